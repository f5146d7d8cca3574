import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { RegionGroupView, ServerItemView, ServerListView } from "../src/schema";
import { Store } from "../src/store";
import { fullState, type SentCommand, mountApp } from "./helpers";

const item = (over: Partial<ServerItemView> = {}): ServerItemView => ({
  index: 0,
  key: "-5",
  class: "server-item",
  name: "Tokyo 1",
  tier_icon: "",
  flag: "🇯🇵",
  country: "Japan",
  ping: { text: "40ms", class: "ping-value good" },
  ping_label: "Latency",
  button: { class: "select-btn", label: "Select" },
  locked: false,
  ...over,
});

const group = (over: Partial<RegionGroupView> = {}): RegionGroupView => ({
  name: "Tokyo",
  collapsed: false,
  arrow_class: "region-arrow",
  flag: "🇯🇵",
  count: "(1)",
  ping: { text: "40ms", class: "region-ping good" },
  servers: [item({ flag: null, country: null })],
  ...over,
});

const VIEW: ServerListView = {
  title: "Select Server",
  auto_select: { class: "auto-select-btn active", label: "⚡ Auto Select", active: true },
  refresh: "🔄 Refresh",
  tabs: [
    { view: "Latency", label: "⚡ Latency", active: true, class: "tab-btn active" },
    { view: "Region", label: "🌍 Region", active: false, class: "tab-btn" },
  ],
  view: "Latency",
  error: null,
  loading: false,
  loading_text: "Loading...",
  rows: [
    item(),
    item({
      index: 1,
      key: "7",
      name: "Tokyo 2",
      tier_icon: "💎",
      ping: { text: "Testing...", class: "ping-value " },
      button: { class: "select-btn locked", label: "🔒 Upgrade" },
      locked: true,
    }),
  ],
  groups: [],
  latency_revision: 3,
  upgrade: null,
};

let root: HTMLElement;
let store: Store;
let sent: SentCommand[];
let unmount: () => void;

beforeEach(() => ({ root, store, sent, unmount } = mountApp()));
afterEach(() => unmount());

function show(view: Partial<ServerListView> = {}) {
  act(() =>
    store.applyPatch(
      fullState({ route: "/servers", texts: { servers_refresh: "🔄 Refresh" }, pages: { server_list: { ...VIEW, ...view } } }),
    ),
  );
}

const $ = <E extends Element = HTMLElement>(selector: string) => root.querySelector(selector) as E;
const all = (selector: string) => Array.from(root.querySelectorAll(selector));

describe("server list page", () => {
  it("renders the header, tabs and rows in the published order with their classes", () => {
    show();
    expect($(".servers-page > .page.server-list-container")).not.toBeNull();
    expect($(".server-list-header h2").textContent).toBe("Select Server");
    expect($(".auto-select-btn").className).toBe("auto-select-btn active");
    expect(all(".server-tabs > button").map((b) => b.className)).toEqual(["tab-btn active", "tab-btn"]);
    expect(all(".server-item h3").map((h) => h.textContent)).toEqual(["Tokyo 1", "Tokyo 2"]);
    expect(all(".server-item .tier-icon").map((s) => s.textContent)).toEqual(["💎"]);
    expect(all(".ping-value").map((s) => s.className)).toEqual(["ping-value good", "ping-value "]);
    expect($(".server-flag").textContent).toBe("🇯🇵");
    expect($(".server-details p").textContent).toBe("Japan");
    expect(all(".select-btn").map((b) => b.textContent)).toEqual(["Select", "🔒 Upgrade"]);
  });

  it("shows the loading block and spinner while loading, and the error above the list", () => {
    show({ loading: true, rows: [], error: "Network error" });
    expect($<HTMLButtonElement>(".refresh-btn").disabled).toBe(true);
    expect($(".refresh-btn .spinner")).not.toBeNull();
    expect($(".server-list > .loading").textContent).toBe("Loading...");
    const page = $(".server-list-container");
    expect(Array.from(page.children).map((el) => el.className)).toEqual([
      "server-list-header",
      "server-tabs",
      "error-message",
      "server-list",
    ]);
  });

  it("sends the select, auto-select, refresh and tab commands", () => {
    show();
    act(() => void all(".select-btn")[1]!.dispatchEvent(new MouseEvent("click", { bubbles: true })));
    act(() => $<HTMLButtonElement>(".auto-select-btn").click());
    act(() => $<HTMLButtonElement>(".refresh-btn").click());
    act(() => (all(".tab-btn")[1] as HTMLButtonElement).click());
    expect(sent).toEqual([
      { name: "servers.select", args: { index: 1, key: "7" } },
      { name: "servers.auto_select", args: {} },
      { name: "servers.refresh", args: {} },
      { name: "servers.set_view", args: { view: "Region" } },
    ]);
  });

  it("folds groups from the header and keyboard, refreshes a group without folding it", () => {
    show({ view: "Region", rows: [], groups: [group(), group({ name: "Osaka", collapsed: true, arrow_class: "region-arrow collapsed", servers: [] })] });
    expect(all(".region-group")).toHaveLength(2);
    expect(all(".region-servers")).toHaveLength(1);
    expect($(".region-servers .server-flag")).toBeNull();
    expect(all(".region-arrow").map((a) => a.className)).toEqual(["region-arrow", "region-arrow collapsed"]);
    act(() => $(".region-header").click());
    act(() => void $(".region-refresh-btn").dispatchEvent(new MouseEvent("click", { bubbles: true })));
    act(() => void all(".region-header-left")[1]!.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    expect(sent).toEqual([
      { name: "servers.toggle_group", args: { name: "Tokyo" } },
      { name: "servers.refresh_group", args: { name: "Tokyo" } },
      { name: "servers.toggle_group", args: { name: "Osaka" } },
    ]);
    expect($(".region-refresh-btn").getAttribute("aria-label")).toBe("🔄 Refresh: Tokyo");
  });

  it("closes the upgrade dialog from the overlay and Escape but not from inside", () => {
    show({
      upgrade: {
        icon: "🔒",
        title: "Upgrade Required",
        prefix: "This server requires ",
        tier: "💎 Plus",
        suffix: " membership",
        cancel: "Cancel",
        upgrade: "Upgrade Now",
      },
    });
    expect($(".upgrade-modal-message").textContent).toBe("This server requires 💎 Plus membership");
    expect($(".tier-highlight").textContent).toBe("💎 Plus");
    expect(document.activeElement?.className).toBe("modal-btn cancel-btn");
    act(() => $(".upgrade-modal").click());
    expect(sent).toEqual([]);
    act(() => $(".upgrade-modal-overlay").click());
    act(() => void document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    act(() => $<HTMLButtonElement>(".upgrade-btn").click());
    expect(sent.map((c) => c.name)).toEqual(["servers.close_upgrade", "servers.close_upgrade", "servers.upgrade_now"]);
  });

  it("draws a pass's latencies from the overlay of its own revision over rows and group headers", () => {
    show();
    const pings = () => all(".ping-value").map((s) => `${s.textContent}|${s.className}`);
    const overlay = (revision: number, rows: Record<string, { text: string; class: string }>, groups = {}) =>
      act(() => store.applyPatch({ shown_latencies: { revision, rows, groups } }));
    overlay(3, { "1": { text: "120ms", class: "ping-value medium" } });
    expect(pings()).toEqual(["40ms|ping-value good", "120ms|ping-value medium"]);
    // Later patches of the same revision carry only what changed; earlier entries stay.
    overlay(3, { "0": { text: "Timeout", class: "ping-value bad" } });
    expect(pings()).toEqual(["Timeout|ping-value bad", "120ms|ping-value medium"]);
    // An overlay begun for a newer view does not belong to these rows.
    overlay(4, { "0": { text: "7ms", class: "ping-value good" } });
    expect(pings()).toEqual(["40ms|ping-value good", "Testing...|ping-value "]);

    show({ view: "Region", rows: [], groups: [group()], latency_revision: 4 });
    overlay(4, { "0": { text: "7ms", class: "ping-value good" } }, { Tokyo: { text: "7ms", class: "region-ping good" } });
    expect($(".region-ping").textContent).toBe("7ms");
    expect(all(".region-servers .ping-value").map((s) => s.textContent)).toEqual(["7ms"]);
  });
});
