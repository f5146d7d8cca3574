import { describe, expect, it, vi } from "vitest";
import { Bridge, browserTransport, pickTransport, type Transport } from "../src/bridge";
import { Store, parseCoreMessage } from "../src/store";
import { fullState } from "./helpers";

function fakeTransport() {
  const sent: string[] = [];
  let deliver: (text: string) => void = () => {};
  let fail = false;
  const transport: Transport = {
    start: (d) => {
      deliver = d;
    },
    send: (text) => {
      sent.push(text);
      return fail ? Promise.reject(new Error("host gone")) : Promise.resolve();
    },
  };
  return {
    transport,
    sent,
    deliver: (text: string) => deliver(text),
    failSends: () => {
      fail = true;
    },
  };
}

function started() {
  const fake = fakeTransport();
  const store = new Store();
  const bridge = new Bridge(fake.transport, store);
  bridge.start();
  return { ...fake, store, bridge };
}

const stateMessage = (patch: object) => JSON.stringify({ type: "state", patch });

describe("state messages", () => {
  it("the first message fills every slice and makes the store ready", () => {
    const { store, deliver } = started();
    expect(store.ready.value).toBe(false);
    const state = fullState({ route: "/settings", theme: "Light" });
    deliver(stateMessage(state));
    expect(store.ready.value).toBe(true);
    for (const [name, value] of Object.entries(state)) {
      expect(store.slices[name as keyof typeof state].value).toEqual(value);
    }
  });

  it("a patch replaces only the slices it names, each one whole", () => {
    const { store, deliver } = started();
    deliver(stateMessage(fullState({ vpn: { state: "Connected", server: "Tokyo 01", connection_id: "18446744073709551615" } })));
    const textsBefore = store.slices.texts.value;
    deliver(stateMessage({ vpn: { state: "Disconnected" }, route: "/servers" }));
    expect(store.slices.vpn.value).toEqual({ state: "Disconnected" });
    expect(store.slices.route.value).toBe("/servers");
    expect(store.slices.texts.value).toBe(textsBefore);
  });

  it("latencies come whole with a new list and by changed position after, positions past the list dropped", () => {
    const { store, deliver } = started();
    deliver(stateMessage(fullState({ server_latencies: [null, null, 41] })));
    deliver(stateMessage({ server_latencies: { "0": 12, "2": "timeout", "9": 5 } }));
    expect(store.slices.server_latencies.value).toEqual([12, null, "timeout"]);
    deliver(stateMessage({ server_latencies: [null] }));
    expect(store.slices.server_latencies.value).toEqual([null]);
  });

  it("64-bit identifiers stay exact strings", () => {
    const { store, deliver } = started();
    deliver(stateMessage(fullState({ selected_server: "-9223372036854775808" })));
    expect(store.slices.selected_server.value).toBe("-9223372036854775808");
  });

  it("several messages in one delivery are read line by line", () => {
    const { store, deliver } = started();
    deliver(`${stateMessage(fullState())}\n${stateMessage({ theme: "Light" })}\n`);
    expect(store.slices.theme.value).toBe("Light");
  });

  it("a patch naming an unknown slice changes nothing else", () => {
    const { store, deliver } = started();
    deliver(stateMessage(fullState()));
    deliver(stateMessage({ no_such_slice: 1 }));
    expect(store.slices.route.value).toBe("/");
  });

  it.each([
    ["not JSON", "{"],
    ["a bare value", "42"],
    ["an array", "[]"],
    ["an unknown type", JSON.stringify({ type: "patch", patch: { theme: "Light" } })],
    ["a state without patch", JSON.stringify({ type: "state" })],
    ["a patch that is an array", JSON.stringify({ type: "state", patch: [] })],
    ["a reply without id", JSON.stringify({ type: "reply", ok: true })],
    ["a reply with a fractional id", JSON.stringify({ type: "reply", id: 1.5, ok: true })],
    ["a reply without ok", JSON.stringify({ type: "reply", id: 1 })],
  ])("ignores %s", (_label, text) => {
    expect(parseCoreMessage(text)).toBeNull();
    const { store, deliver } = started();
    deliver(stateMessage(fullState()));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    deliver(text);
    warn.mockRestore();
    expect(store.slices.theme.value).toBe("Dark");
  });
});

describe("commands", () => {
  it("each command carries a fresh id, its name and its arguments", () => {
    const { bridge, sent } = started();
    void bridge.send("router.navigate", { path: "/servers" });
    void bridge.send("settings.set_theme", { theme: "Light" });
    expect(sent.map((text) => JSON.parse(text))).toEqual([
      { type: "cmd", id: 1, name: "router.navigate", args: { path: "/servers" } },
      { type: "cmd", id: 2, name: "settings.set_theme", args: { theme: "Light" } },
    ]);
  });

  it("replies settle their own command, in any order", async () => {
    const { bridge, deliver } = started();
    const first = bridge.send("window.minimize", {});
    const second = bridge.send("window.close", {});
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    deliver(JSON.stringify({ type: "reply", id: 2, ok: false, error: "unknown command" }));
    deliver(JSON.stringify({ type: "reply", id: 1, ok: true }));
    warn.mockRestore();
    await expect(first).resolves.toEqual({ ok: true });
    await expect(second).resolves.toEqual({ ok: false, error: "unknown command" });
  });

  it("a command the transport cannot deliver settles as failed", async () => {
    const { bridge, failSends } = started();
    failSends();
    await expect(bridge.send("window.close", {})).resolves.toEqual({ ok: false, error: "Error: host gone" });
  });
});

describe("transports", () => {
  it("inside the desktop host, commands go to the script message handler and messages come through __kestruneReceive", () => {
    const postMessage = vi.fn();
    const win = { webkit: { messageHandlers: { kestrune: { postMessage } } } } as unknown as Parameters<typeof pickTransport>[0];
    const store = new Store();
    const bridge = new Bridge(pickTransport(win), store);
    bridge.start();
    void bridge.send("window.minimize", {});
    expect(JSON.parse(postMessage.mock.calls[0]?.[0] as string)).toMatchObject({ name: "window.minimize" });
    (win as unknown as { __kestruneReceive: (text: string) => void }).__kestruneReceive(stateMessage({ theme: "Light" }));
    expect(store.slices.theme.value).toBe("Light");
  });

  it("in a browser, events and commands carry the page's own token and the POST answer is the reply", async () => {
    const sources: { url: string; onmessage: ((event: { data: string }) => void) | null }[] = [];
    class FakeEventSource {
      onmessage: ((event: { data: string }) => void) | null = null;
      constructor(readonly url: string) {
        sources.push(this);
      }
    }
    const fetch = vi.fn(async (_url: string, _init: RequestInit) => new Response(JSON.stringify({ type: "reply", id: 1, ok: true })));
    const win = {
      location: { search: "?token=a%2Bb&x=1" },
      EventSource: FakeEventSource,
      fetch,
    } as unknown as Parameters<typeof browserTransport>[0];
    const store = new Store();
    const bridge = new Bridge(browserTransport(win), store);
    bridge.start();
    expect(sources[0]?.url).toBe("/events?token=a%2Bb");
    sources[0]?.onmessage?.({ data: stateMessage({ route: "/login" }) });
    expect(store.slices.route.value).toBe("/login");

    await expect(bridge.send("router.navigate", { path: "/" })).resolves.toEqual({ ok: true });
    const [url, init] = fetch.mock.calls[0]!;
    expect(url).toBe("/cmd?token=a%2Bb");
    expect(init.method).toBe("POST");
    expect(JSON.parse(init.body as string)).toMatchObject({ type: "cmd", name: "router.navigate" });
  });

  it("in a browser, a refused POST without a reply body settles the command as failed", async () => {
    const win = {
      location: { search: "" },
      EventSource: class {
        onmessage = null;
      },
      fetch: async () => new Response("", { status: 403 }),
    } as unknown as Parameters<typeof browserTransport>[0];
    const bridge = new Bridge(browserTransport(win), new Store());
    bridge.start();
    await expect(bridge.send("window.close", {})).resolves.toEqual({ ok: false, error: "Error: HTTP 403" });
  });
});
