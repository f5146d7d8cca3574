#!/usr/bin/env node
// State change → patch → DOM rendered, in headless Chromium, with 1,000 servers in the state.
//   node bench/view/render_bench.mjs --host build-bench/bench-hosts/view_bench_host
// Each update is timed in the page from sending the command until the DOM has changed (the
// command's round trip, the core's turn, the event stream, the patch decoding and Preact's
// render), and until the next frame after it (which adds the wait for the display's 60 Hz tick).
// The target is 16 ms (one frame) per update.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { request } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";

const root = fileURLToPath(new URL("../..", import.meta.url));
const { values } = parseArgs({
  options: {
    host: { type: "string", default: join(root, "build-bench/bench-hosts/view_bench_host") },
    updates: { type: "string", default: "300" },
  },
});
const updates = Number(values.updates);
const { chromium } = createRequire(join(root, "ui/package.json"))("playwright-core");

const host = spawn(values.host, [], { stdio: ["ignore", "pipe", "inherit"] });
const url = await new Promise((resolve, reject) => {
  host.once("exit", (code) => reject(new Error(`view_bench_host exited (${code})`)));
  createInterface({ input: host.stdout }).once("line", (line) => {
    const match = line.match(/^UI: (\S+)$/);
    match ? resolve(match[1]) : reject(new Error(`unexpected first line: ${line}`));
  });
});
const { origin, searchParams } = new URL(url);

// The patches as a second page sees them: their sizes, by the slices they carry.
const sizes = new Map();
const stream = request(`${origin}/events?token=${searchParams.get("token")}`, (res) => {
  let buffer = "";
  res.setEncoding("utf8");
  res.on("data", (chunk) => {
    buffer += chunk;
    let end;
    while ((end = buffer.indexOf("\n\n")) >= 0) {
      const event = buffer.slice(0, end);
      buffer = buffer.slice(end + 2);
      const data = event.split("\n").find((line) => line.startsWith("data:"));
      if (!data) continue;
      const keys = Object.keys(JSON.parse(data.slice(5)).patch ?? {}).sort().join("+");
      if (!sizes.has(keys)) sizes.set(keys, []);
      sizes.get(keys).push(Buffer.byteLength(data.slice(5).trim()));
    }
  });
});
stream.end();

const profile = mkdtempSync(join(tmpdir(), "kestrune-bench-chromium-"));
const browser = await chromium.launchPersistentContext(profile, {
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run"],
  viewport: { width: 400, height: 720 },
});

function stats(times) {
  const sorted = [...times].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: at(0.5), p95: at(0.95), max: sorted.at(-1) };
}

try {
  const page = browser.pages()[0] ?? (await browser.newPage());
  await page.goto(url);
  await page.waitForSelector(".connection-panel .server-select-ping");

  const scenarios = [
    { name: "latency of the selected server", command: "bench.latency", arg: (i) => ({ ms: 30 + (i % 400) }), watch: ".server-select-ping" },
    { name: "traffic figures", command: "bench.traffic", arg: (i) => ({ bytes: 1_000_000 + i * 7_919 }), watch: ".connection-panel" },
  ];
  const line = (label, value) => console.log(`  ${label.padEnd(44)} ${value}`);
  for (const scenario of scenarios) {
    // The first call connects the tunnel display; it is not measured.
    await page.evaluate(({ command, arg }) => fetch(`/cmd${location.search}`, {
      method: "POST", headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ type: "cmd", id: 1, name: command, args: arg }),
    }), { command: scenario.command, arg: scenario.arg(-1) });
    await page.waitForTimeout(200);
    const args = Array.from({ length: updates }, (_, i) => scenario.arg(i));
    const { times, frame } = await page.evaluate(async ({ command, args, watch }) => {
      const target = document.querySelector(watch);
      // The display's frame interval, to tell "shown in the first frame" from "a frame late".
      const ticks = [];
      await new Promise((resolve) => {
        const tick = (t) => (ticks.push(t), ticks.length < 31 ? requestAnimationFrame(tick) : resolve());
        requestAnimationFrame(tick);
      });
      const gaps = ticks.slice(1).map((t, i) => t - ticks[i]).sort((a, b) => a - b);
      const out = [];
      for (const [i, arg] of args.entries()) {
        const changed = new Promise((resolve) => {
          const observer = new MutationObserver(() => {
            observer.disconnect();
            const updated = performance.now();
            requestAnimationFrame(() => resolve([updated, performance.now()]));
          });
          observer.observe(target, { subtree: true, childList: true, characterData: true, attributes: true });
        });
        const start = performance.now();
        await fetch(`/cmd${location.search}`, {
          method: "POST", headers: { "Content-Type": "application/json" },
          body: JSON.stringify({ type: "cmd", id: i + 2, name: command, args: arg }),
        });
        const [updated, framed] = await changed;
        out.push([updated - start, framed - start]);
      }
      return { times: out, frame: gaps[gaps.length >> 1] };
    }, { command: scenario.command, args, watch: scenario.watch });
    const show = (label, list, note) => {
      const s = stats(list);
      line(label, `median ${s.median.toFixed(2)}  p95 ${s.p95.toFixed(2)}  max ${s.max.toFixed(2)}  (${note})`);
    };
    show(`${scenario.name}: DOM updated, ms (${updates})`, times.map(([updated]) => updated), "target < 16");
    show(`${scenario.name}: next frame, ms`, times.map(([, framed]) => framed), "one frame: painted at once");
    // Each update starts right after a frame, so one frame interval here means the change was
    // painted in the first frame after the command.
    const first = times.filter(([, framed]) => framed <= frame * 1.5).length;
    line(`${scenario.name}: painted in the first frame`, `${((100 * first) / times.length).toFixed(1)} % (frame ${frame.toFixed(1)} ms)`);
  }
  await page.waitForTimeout(300);
  for (const [keys, list] of sizes) {
    if (list.length < 2) continue;
    line(`patch ${keys}, bytes`, `${stats(list).median} (${list.length} patches)`);
  }
  const whole = [...sizes.entries()].find(([, list]) => list.length === 1);
  if (whole) line("whole state on (re)connect, bytes", whole[1][0]);
} finally {
  await browser.close();
  stream.destroy();
  host.kill("SIGTERM");
  rmSync(profile, { recursive: true, force: true });
}
