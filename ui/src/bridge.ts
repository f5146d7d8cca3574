import type { CommandMessage, CommandName, Commands } from "./schema";
import { parseCoreMessage, type Store } from "./store";

/** A way to exchange message lines with the core. */
export interface Transport {
  /** Starts delivering the core's messages. */
  start(deliver: (text: string) => void): void;
  /** Sends one message; a reply that comes back synchronously is delivered like any other message. */
  send(text: string): Promise<void>;
}

export interface Reply {
  readonly ok: boolean;
  readonly error?: string;
}

export type Send = <N extends CommandName>(name: N, args: Commands[N]) => Promise<Reply>;

export class Bridge {
  private nextId = 1;
  private readonly pending = new Map<number, (reply: Reply) => void>();

  constructor(
    private readonly transport: Transport,
    private readonly store: Store,
  ) {}

  start(): void {
    this.transport.start((text) => this.receive(text));
  }

  /** Handles text from the core: one JSON message per line. */
  receive(text: string): void {
    for (const line of text.split("\n")) {
      if (line.trim() === "") continue;
      const message = parseCoreMessage(line);
      if (message === null) {
        console.warn("[Bridge] ignored a malformed message");
        continue;
      }
      if (message.type === "state") {
        this.store.applyPatch(message.patch);
      } else {
        const resolve = this.pending.get(message.id);
        this.pending.delete(message.id);
        resolve?.(message.error === undefined ? { ok: message.ok } : { ok: message.ok, error: message.error });
      }
    }
  }

  readonly send: Send = (name, args) => {
    const id = this.nextId++;
    const message: CommandMessage = { type: "cmd", id, name, args };
    return new Promise<Reply>((resolve) => {
      this.pending.set(id, (reply) => {
        if (!reply.ok) console.warn(`[Bridge] ${name} refused: ${reply.error ?? ""}`);
        resolve(reply);
      });
      this.transport.send(JSON.stringify(message)).catch((error: unknown) => {
        this.pending.delete(id);
        resolve({ ok: false, error: String(error) });
      });
    });
  };
}

interface WebkitHost {
  webkit?: { messageHandlers?: { kestrune?: { postMessage(text: string): void } } };
  __kestruneReceive?: (text: string) => void;
}

/** The desktop host's script message handler; the core answers through window.__kestruneReceive. */
export function webkitTransport(win: Window & WebkitHost): Transport | null {
  const handler = win.webkit?.messageHandlers?.kestrune;
  if (!handler) return null;
  return {
    start(deliver) {
      win.__kestruneReceive = deliver;
    },
    send(text) {
      handler.postMessage(text);
      return Promise.resolve();
    },
  };
}

/** The browser host: server-sent events in, POST out, both behind the page's own token. */
export function browserTransport(win: Window & typeof globalThis): Transport {
  const token = new URLSearchParams(win.location.search).get("token") ?? "";
  const query = `?token=${encodeURIComponent(token)}`;
  let deliver: (text: string) => void = () => {};
  return {
    start(onText) {
      deliver = onText;
      const events = new win.EventSource(`/events${query}`);
      events.onmessage = (event: MessageEvent<string>) => deliver(event.data);
    },
    async send(text) {
      const response = await win.fetch(`/cmd${query}`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: text,
      });
      const body = await response.text();
      if (body.trim() !== "") deliver(body);
      else if (!response.ok) throw new Error(`HTTP ${response.status}`);
    },
  };
}

export function pickTransport(win: Window & typeof globalThis & WebkitHost): Transport {
  return webkitTransport(win) ?? browserTransport(win);
}
