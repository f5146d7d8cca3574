import type { ComponentChildren, ComponentType } from "preact";
import { useApp, useTexts } from "../context";
import type { Route } from "../schema";
import { GearIcon, GlobeIcon, HomeIcon } from "./icons";

interface Entry {
  readonly route: Route;
  readonly icon: ComponentType;
  readonly label: string;
}

const ENTRIES: readonly Entry[] = [
  { route: "/", icon: HomeIcon, label: "nav_home" },
  { route: "/servers", icon: GlobeIcon, label: "nav_servers" },
  { route: "/settings", icon: GearIcon, label: "nav_settings" },
];

/** A link whose navigation goes through the core's router. */
export function RouterLink(props: { readonly to: Route; readonly class: string; readonly children: ComponentChildren }) {
  const { store, send } = useApp();
  const current = store.slices.route.value === props.to;
  return (
    <a
      href={props.to}
      class={props.class}
      aria-current={current ? "page" : undefined}
      onClick={(event) => {
        // Modified clicks keep the browser's own meaning (new tab, new window).
        if (event.button !== 0 || event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return;
        event.preventDefault();
        void send("router.navigate", { path: props.to });
      }}
    >
      {props.children}
    </a>
  );
}

export function BottomNav() {
  const { store } = useApp();
  const t = useTexts();
  const route = store.slices.route.value;
  return (
    <nav class="bottom-nav">
      {ENTRIES.map(({ route: to, icon: Icon, label }) => (
        <RouterLink key={to} to={to} class={route === to ? "nav-item active" : "nav-item"}>
          <span class="nav-icon">
            <Icon />
          </span>
          <span class="nav-label">{t(label)}</span>
        </RouterLink>
      ))}
    </nav>
  );
}
