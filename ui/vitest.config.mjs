import { defineConfig } from "vitest/config";
import { ICON_MODULE, iconModuleSource, renderIco } from "./scripts/icon.mjs";

const iconPlugin = {
  name: "app-icon",
  resolveId: (id) => (id === ICON_MODULE ? "\0" + ICON_MODULE : null),
  load: (id) => (id === "\0" + ICON_MODULE ? iconModuleSource(renderIco()) : null),
};

export default defineConfig({
  plugins: [iconPlugin],
  oxc: { jsx: { runtime: "automatic", importSource: "preact" } },
  test: {
    environment: "happy-dom",
    // The stylesheet sections are imported as text ("?raw"); vitest blanks CSS it does not process.
    css: true,
    include: ["tests/**/*.test.{ts,tsx}"],
  },
});
