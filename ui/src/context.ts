import { createContext } from "preact";
import { useContext } from "preact/hooks";
import type { Send } from "./bridge";
import type { Store } from "./store";

export interface AppContextValue {
  readonly store: Store;
  readonly send: Send;
}

export const AppContext = createContext<AppContextValue | null>(null);

export function useApp(): AppContextValue {
  const value = useContext(AppContext);
  if (value === null) throw new Error("useApp outside AppContext");
  return value;
}

/** Text of a key in the current language; a key the core does not publish shows nothing. */
export function useTexts(): (key: string) => string {
  const texts = useApp().store.slices.texts.value;
  return (key) => texts[key] ?? "";
}
