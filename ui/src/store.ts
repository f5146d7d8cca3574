import { batch, computed, signal, type Signal } from "@preact/signals";
import { SLICE_NAMES, type AppSnapshot, type CoreMessage, type LatencyOverlay, type ServerLatency, type SliceName, type StatePatch } from "./schema";

export type Slices = { readonly [K in SliceName]: Signal<AppSnapshot[K]> };

// Placeholders until the core's first message; nothing renders from them (see `ready`).
const EMPTY: AppSnapshot = {
  route: "/",
  theme: "Dark",
  language: "System",
  texts: {},
  auth: { state: "LoggedOut" },
  vpn: { state: "Disconnected" },
  traffic: { upload_total: "0", download_total: "0", memory: "0", connections: 0 },
  servers: [],
  server_latencies: [],
  shown_latencies: { revision: 0, rows: {}, groups: {} },
  selected_server: null,
  auto_select: true,
  profile: { state: "Loading" },
  update: { state: "Idle" },
  pending_update: null,
  connection_mode: "Intelligent",
  proxy_mode: { tun_enabled: false, mixed_enabled: false, mixed_port: 1080 },
  window: { visible: true },
  pages: {},
};

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** Reads one core message; anything that is not a well-formed message yields null. */
export function parseCoreMessage(text: string): CoreMessage | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObject(value)) return null;
  if (value.type === "state" && isObject(value.patch)) {
    return { type: "state", patch: value.patch as StatePatch };
  }
  if (value.type === "reply" && Number.isSafeInteger(value.id) && typeof value.ok === "boolean") {
    const reply = { type: "reply" as const, id: value.id as number, ok: value.ok };
    return typeof value.error === "string" ? { ...reply, error: value.error } : reply;
  }
  return null;
}

/** The overlay after a patch of it: entries of the same revision add up, another revision starts afresh. */
export function mergeOverlay(held: LatencyOverlay, patch: LatencyOverlay): LatencyOverlay {
  if (patch.revision !== held.revision) return patch;
  return {
    revision: held.revision,
    rows: { ...held.rows, ...patch.rows },
    groups: { ...held.groups, ...patch.groups },
  };
}

/** The latencies after a patch of them: a list replaces them all, an object of positions only those. */
export function mergeLatencies(
  held: readonly ServerLatency[],
  patch: readonly ServerLatency[] | Readonly<Record<string, ServerLatency>>,
): readonly ServerLatency[] {
  if (Array.isArray(patch)) return patch;
  const merged = [...held];
  for (const [position, latency] of Object.entries(patch)) {
    const at = Number(position);
    if (Number.isSafeInteger(at) && at >= 0 && at < merged.length) merged[at] = latency;
  }
  return merged;
}

/** The view's copy of the published state: one signal per slice, so a patch re-renders only its readers. */
export class Store {
  readonly slices: Slices;
  private readonly received = signal<ReadonlySet<SliceName>>(new Set());
  /** True once the core has sent the slices the frame needs. */
  readonly ready = computed(() => {
    const got = this.received.value;
    return got.has("route") && got.has("theme") && got.has("texts");
  });

  constructor() {
    const slices: Partial<Record<SliceName, Signal<unknown>>> = {};
    for (const name of SLICE_NAMES) slices[name] = signal<unknown>(EMPTY[name]);
    this.slices = slices as Slices;
  }

  /** Replaces every known slice the patch names (the latency overlay merges); unknown names are ignored. */
  applyPatch(patch: StatePatch): void {
    batch(() => {
      const received = new Set(this.received.value);
      for (const name of SLICE_NAMES) {
        if (!Object.prototype.hasOwnProperty.call(patch, name)) continue;
        if (name === "server_latencies") {
          const latencies = this.slices.server_latencies;
          latencies.value = mergeLatencies(latencies.value, patch.server_latencies!);
        } else if (name === "shown_latencies") {
          const overlay = this.slices.shown_latencies;
          overlay.value = mergeOverlay(overlay.value, patch.shown_latencies!);
        } else {
          (this.slices[name] as Signal<unknown>).value = (patch as Partial<AppSnapshot>)[name];
        }
        received.add(name);
      }
      if (received.size !== this.received.value.size) this.received.value = received;
    });
  }
}
