import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { ConnectionPanelView, ProfileCardView } from "../src/schema";
import { Store } from "../src/store";
import { fullState, type SentCommand, mountApp } from "./helpers";

const PANEL: ConnectionPanelView = {
  server_card: {
    flag: "🇩🇪",
    title: "Berlin 1",
    subtitle: "Germany",
    latency: { text: "85ms", class: "ping-value good " },
    latency_label: "Latency",
  },
  status: { text: "Disconnected", class: "status-text disconnected" },
  network_notice: null,
  modes: { connection: "Smart", proxy: "System Proxy" },
  error_message: null,
  button: { class: "connect-button disconnected", label: "Connect", enabled: true, action: "connect" },
  traffic: null,
  timeout_dialog: null,
  timeout_count: 0,
};

const PROFILE: ProfileCardView = {
  face: "loaded",
  username: "alice",
  vip: true,
  vip_text: "👑 VIP",
  plan_text: "Plus",
  expires_label: "Expires",
  expiry: "2030-01-02",
  expiry_class: "stat-value expiring-soon",
  subscribe: "Subscribe",
};

let root: HTMLElement;
let store: Store;
let sent: SentCommand[];
let unmount: () => void;

beforeEach(() => ({ root, store, sent, unmount } = mountApp()));
afterEach(() => unmount());

function show(panel: Partial<ConnectionPanelView> = {}, profile: ProfileCardView = PROFILE) {
  act(() =>
    store.applyPatch(
      fullState({ pages: { connection_panel: { ...PANEL, ...panel }, user_profile_card: profile } }),
    ),
  );
}

const $ = <E extends Element = HTMLElement>(selector: string) => root.querySelector(selector) as E;

describe("home page", () => {
  it("stacks the profile card above the connection panel with the published texts", () => {
    show();
    const home = $(".home-page");
    expect(Array.from(home.children).map((el) => el.className)).toEqual(["user-profile-card", "page connection-panel"]);
    expect($(".vip-badge").textContent).toBe("👑 VIP");
    expect($(".plan-text").textContent).toBe("Plus");
    expect($(".profile-stat span:last-child").className).toBe("stat-value expiring-soon");
    expect($(".subscribe-button").textContent).toBe("🎁 Subscribe");
    expect($(".server-select-flag").textContent).toBe("🇩🇪");
    expect($(".server-select-ping span").className).toBe("ping-value good ");
    expect($(".mode-badge.proxy").textContent).toBe("System Proxy");
  });

  it("renders the loading and failed faces of the profile card", () => {
    show({}, { face: "loading", text: "Loading..." });
    // The spinner at its smaller size: a ring with a coloured arc, turning.
    const spinner = getComputedStyle($(".user-profile-card.loading .spinner-small"));
    expect([spinner.width, spinner.borderTopStyle, spinner.borderTopWidth, spinner.borderRadius]).toEqual([
      "18px",
      "solid",
      "2px",
      "50%",
    ]);
    expect(spinner.borderTopColor).not.toBe(spinner.borderRightColor);
    expect(spinner.getPropertyValue("animation")).toMatch(/\bspin\b.*\binfinite\b/);
    show({}, { face: "failed", text: "Load failed: Network error" });
    expect($(".user-profile-card.error").textContent).toBe("⚠️Load failed: Network error");
  });

  it("sends the commands of the button, the subscribe button, the server card and the dialog", () => {
    show();
    act(() => $<HTMLButtonElement>(".connect-button").click());
    act(() => $<HTMLButtonElement>(".subscribe-button").click());
    act(() => $(".server-select-card").click());
    show({
      button: { class: "connect-button connected", label: "Disconnect", enabled: true, action: "disconnect" },
      timeout_dialog: { title: "Connection Failed", message: "Timeout for 300s", disconnect: "Disconnect", reconnect: "Reconnect" },
    });
    act(() => $<HTMLButtonElement>(".connect-button").click());
    act(() => $<HTMLButtonElement>(".upgrade-btn").click());
    expect(sent.map((c) => c.name)).toEqual([
      "connection.connect",
      "profile.subscribe",
      "router.navigate",
      "connection.disconnect",
      "connection.reconnect",
    ]);
    expect($(".timeout-modal-message").textContent).toBe("Timeout for 300s");
  });

  it("shows traffic figures only when published and a disabled button while processing", () => {
    show({
      button: { class: "connect-button connecting", label: "Processing...", enabled: false, action: "none" },
    });
    expect($<HTMLButtonElement>(".connect-button").disabled).toBe(true);
    expect($(".traffic-stats")).toBeNull();
    show({
      traffic: [
        { icon: "⬆️", value: "1.50 KB", label: "Upload" },
        { icon: "⬇️", value: "10.00 MB", label: "Download" },
        { icon: "🔗", value: "3", label: "Connections" },
      ],
    });
    expect(Array.from(root.querySelectorAll(".stat-item .stat-value")).map((e) => e.textContent)).toEqual([
      "1.50 KB",
      "10.00 MB",
      "3",
    ]);
  });
});
