import type { ComponentChildren } from "preact";
import { BottomNav } from "./BottomNav";
import { TitleBar } from "./TitleBar";

/** The frame of the signed-in pages; the signed-out guard lives in the core's router. */
export function MainLayout({ children }: { readonly children: ComponentChildren }) {
  return (
    <div class="main-layout">
      <TitleBar />
      <div class="content" role="main">
        {children}
      </div>
      <BottomNav />
    </div>
  );
}
