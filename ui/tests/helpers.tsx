import { render } from "preact";
import { act } from "preact/test-utils";
import { App } from "../src/App";
import { Store } from "../src/store";
import type { Reply, Send } from "../src/bridge";
import type { AppSnapshot } from "../src/schema";

export const TEXTS_EN: Readonly<Record<string, string>> = {
  app_name: "Kestrune VPN",
  lang: "en",
  close: "Close",
  minimize: "Minimize",
  nav_home: "Home",
  nav_servers: "Servers",
  nav_settings: "Settings",
  status_connected: "Connected",
  status_connecting: "Connecting...",
  status_disconnecting: "Disconnecting...",
  status_disconnected: "Disconnected",
  status_error: "Error",
};

export function fullState(overrides: Partial<AppSnapshot> = {}): AppSnapshot {
  return {
    route: "/",
    theme: "Dark",
    language: "En",
    texts: TEXTS_EN,
    auth: { state: "LoggedIn", username: "", user_id: "0" },
    vpn: { state: "Disconnected" },
    traffic: { upload_total: "0", download_total: "0", memory: "0", connections: 0 },
    servers: [],
    server_latencies: [],
    shown_latencies: { revision: 0, rows: {}, groups: {} },
    selected_server: "9223372036854775807",
    auto_select: true,
    profile: { state: "Loading" },
    update: { state: "Idle" },
    pending_update: null,
    connection_mode: "Intelligent",
    proxy_mode: { tun_enabled: false, mixed_enabled: false, mixed_port: 1080 },
    window: { visible: true },
    pages: {},
    ...overrides,
  };
}

export interface SentCommand {
  readonly name: string;
  readonly args: unknown;
}

/** A send function that records commands and answers them with success. */
export function recordingSend(): { send: Send; sent: SentCommand[] } {
  const sent: SentCommand[] = [];
  const send: Send = (name, args) => {
    sent.push({ name, args });
    return Promise.resolve<Reply>({ ok: true });
  };
  return { send, sent };
}

/** The whole view over a fresh store, rendered into a new element; `unmount` takes it away again. */
export function mountApp(): { root: HTMLElement; store: Store; sent: SentCommand[]; unmount: () => void } {
  const root = document.createElement("div");
  document.body.appendChild(root);
  const store = new Store();
  const { send, sent } = recordingSend();
  act(() => render(<App value={{ store, send }} />, root));
  const unmount = () => {
    act(() => render(null, root));
    root.remove();
  };
  return { root, store, sent, unmount };
}
