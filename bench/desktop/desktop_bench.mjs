#!/usr/bin/env node
// The desktop client against a bare web view window with the same engine settings, under Xvfb:
// time from exec to the first rendered state, the summed PSS of each process tree after start
// and after some minutes connected through the development core, and how long a client started
// hidden takes to show its window with the current state once asked.
//   desktop_bench.mjs --bare <bare_window> --client <kestrune> --service <kestrune-demo-service> --core-dir <dir of libbox.so>
//     [--only startup,show,watch]
// KESTRUNE_BENCH_MINUTES (default 10) is how long the connected client is watched;
// KESTRUNE_BENCH_RUNS (default 7) how many start-ups of each program are measured after a warm-up.
import { execFileSync, spawn } from "node:child_process";
import { chownSync, closeSync, createWriteStream, existsSync, openSync, readdirSync, readFileSync, readSync } from "node:fs";
import { connect as connectSocket } from "node:net";
import { createRequire } from "node:module";
import { join } from "node:path";
import { performance } from "node:perf_hooks";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import { demoSession, freePort, giveHome, makeHome, removeTemps, tempDir } from "../../tests/e2e/harness.mjs";

const root = fileURLToPath(new URL("../..", import.meta.url));
const { values } = parseArgs({
  options: {
    bare: { type: "string" },
    client: { type: "string" },
    service: { type: "string" },
    "core-dir": { type: "string" },
    only: { type: "string", default: "startup,show,watch" },
  },
});
for (const name of ["bare", "client", "service", "core-dir"]) {
  if (!values[name]) throw new Error(`--${name} is required`);
}
const MINUTES = Number(process.env.KESTRUNE_BENCH_MINUTES ?? 10);
const RUNS = Math.max(1, Number(process.env.KESTRUNE_BENCH_RUNS ?? 7));
const SETTLE_MS = 5000; // after the first render, before memory is read: late allocations settle
const TARGETS = { render: 1.1, pss: 1.1, growthMb: 5, showMs: 100 };
const only = new Set(values.only.split(","));
const work = tempDir("kestrune-desktop-bench-");
const logs = (name) => join(work, `${name}.log`);

// A user never runs the window as root, and a root client counts as elevated and takes the tunnel
// core into its own process. Run as root, the driver starts every measured program (and the
// desktop's session bus and tray host, which only serve their own user) as `nobody`.
const USER = process.getuid?.() === 0 ? { uid: 65534, gid: 65534 } : null;
/** The command and arguments that run `command` as the measured user. */
const asUser = (command, args) =>
  USER === null
    ? [command, args]
    : ["setpriv", ["--reuid", String(USER.uid), "--regid", String(USER.gid), "--clear-groups", "--", command, ...args]];
/** A fresh home (as `makeHome` makes it) that the measured user owns. */
function userHome(options) {
  const home = makeHome(options);
  if (USER !== null) giveHome(home, USER);
  return home;
}
/** A fresh folder that the measured user owns. */
function userDir(prefix) {
  const dir = tempDir(prefix);
  if (USER !== null) chownSync(dir, USER.uid, USER.gid);
  return dir;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];
const mb = (kb) => (kb * 1024) / 1e6;
const fmt = (x, digits = 1) => x.toFixed(digits);

// Everything started here is ended when the driver ends, also on Ctrl-C.
const started = new Set();
function track(child) {
  started.add(child);
  child.once("exit", () => started.delete(child));
  return child;
}
function killAll() {
  for (const child of started) child.kill("SIGKILL");
}
process.on("exit", killAll);
for (const signal of ["SIGINT", "SIGTERM"]) {
  process.on(signal, () => {
    killAll();
    removeTemps();
    process.exit(130);
  });
}

/** Starts a program and resolves with the milliseconds from exec to the first stdout line matching `pattern`. */
function startTimed(command, args, { env, pattern, name, timeoutMs = 60000, measured = true }) {
  const log = createWriteStream(logs(name));
  const t0 = performance.now();
  const [program, argv] = measured ? asUser(command, args) : [command, args];
  const child = track(spawn(program, argv, { env, stdio: ["ignore", "pipe", "pipe"] }));
  child.stderr.pipe(log);
  const lines = [];
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${name}: no line matching ${pattern} within ${timeoutMs} ms; see ${logs(name)}`)), timeoutMs);
    child.once("exit", (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`${name} exited (code ${code}, signal ${signal}); see ${logs(name)}`));
    });
    let done = false;
    createInterface({ input: child.stdout }).on("line", (line) => {
      log.write(`${line}\n`);
      lines.push(line);
      if (done || !pattern.test(line)) return;
      done = true;
      clearTimeout(timer);
      child.removeAllListeners("exit");
      resolve({ ms: performance.now() - t0, child, lines, match: line.match(pattern) });
    });
  });
}

async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once("exit", resolve));
  child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), 3000);
  await exited;
  clearTimeout(timer);
  await sleep(300); // the engine's helper processes notice their parent is gone
}

/** The process tree under `pid`: every descendant, found through the parent ids in /proc. */
function processTree(pid) {
  const children = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // ended while listing
    }
  }
  const tree = [];
  const queue = [pid];
  while (queue.length) {
    const next = queue.shift();
    tree.push(next);
    queue.push(...(children.get(next) ?? []));
  }
  return tree;
}

/** Summed PSS (kB) of the tree under `pid`, with the part of each program by name. */
function treePss(pid) {
  const parts = new Map();
  let total = 0;
  for (const p of processTree(pid)) {
    try {
      const rollup = readFileSync(`/proc/${p}/smaps_rollup`, "utf8");
      const kb = Number(rollup.match(/^Pss:\s+(\d+) kB/m)?.[1] ?? 0);
      const name = readFileSync(`/proc/${p}/comm`, "utf8").trim();
      parts.set(name, (parts.get(name) ?? 0) + kb);
      total += kb;
    } catch {
      // ended while reading
    }
  }
  return { total, parts };
}
/** Processor time (clock ticks, user and system) used so far by the tree under `pid`. */
function treeTicks(pid) {
  let ticks = 0;
  for (const p of processTree(pid)) {
    try {
      const stat = readFileSync(`/proc/${p}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {
      // ended while reading
    }
  }
  return ticks;
}

const describeParts = (parts) =>
  [...parts].sort((a, b) => b[1] - a[1]).map(([name, kb]) => `${name} ${fmt(mb(kb))}`).join(", ");


/** An X server of our own, a session bus and (when installed) a tray host, as on a desktop. */
async function startDesktop() {
  let display = null;
  for (let n = 140; n < 240 && display === null; n++) {
    if (existsSync(`/tmp/.X11-unix/X${n}`) || existsSync(`/tmp/.X${n}-lock`)) continue;
    // The screen is kept in a file, so the show-window figure can watch the pixels themselves.
    const x = track(
      spawn("Xvfb", [`:${n}`, "-screen", "0", "1280x1024x24", "-fbdir", work, "-nolisten", "tcp"], { stdio: "ignore" }),
    );
    for (let i = 0; i < 100 && !existsSync(`/tmp/.X11-unix/X${n}`) && x.exitCode === null; i++) await sleep(100);
    if (existsSync(`/tmp/.X11-unix/X${n}`)) display = `:${n}`;
    else x.kill("SIGKILL");
  }
  if (display === null) throw new Error("no free X display");
  const env = { ...process.env, DISPLAY: display, NO_AT_BRIDGE: "1", LANG: "C.UTF-8", LANGUAGE: "en" };
  delete env.WAYLAND_DISPLAY;
  const session = { ...env, ...userHome({ accessToken: null }) };
  const bus = track(spawn(...asUser("dbus-daemon", ["--session", "--nofork", "--print-address=1"]), { env: session, stdio: ["ignore", "pipe", "ignore"] }));
  env.DBUS_SESSION_BUS_ADDRESS = await new Promise((resolve) => createInterface({ input: bus.stdout }).once("line", resolve));
  try {
    execFileSync("sh", ["-c", "command -v gtk-sni-tray-standalone"], { stdio: "ignore" });
    track(spawn(...asUser("gtk-sni-tray-standalone", ["--watcher"]), { env: { ...session, DBUS_SESSION_BUS_ADDRESS: env.DBUS_SESSION_BUS_ADDRESS }, stdio: "ignore" }));
    await sleep(1000);
  } catch {
    console.log("(no tray host installed: the client runs without one)");
  }
  return env;
}

/**
 * Xvfb's screen file (XWD): a few pixels of a rectangle read straight from it. The file is the
 * server's own frame buffer, so what it holds is what a user would see.
 */
function screenReader() {
  const fd = openSync(join(work, "Xvfb_screen0"), "r");
  const header = Buffer.alloc(100);
  readSync(fd, header, 0, 100, 0);
  const field = (i) => header.readUInt32BE(i * 4);
  const start = field(0) + field(19) * 12;
  const bytesPerLine = field(12);
  const row = Buffer.alloc(4 * 1280);
  return {
    /** The pixels on a grid of every `step`-th pixel of the rectangle. */
    sample({ x, y, width, height }, step = 8) {
      const pixels = [];
      for (let dy = 0; dy < height; dy += step) {
        readSync(fd, row, 0, width * 4, start + (y + dy) * bytesPerLine + x * 4);
        for (let dx = 0; dx < width; dx += step) pixels.push(row.readUInt32LE(dx * 4) & 0xffffff);
      }
      return pixels;
    },
    close: () => closeSync(fd),
  };
}

/** The geometry of the client's window once it is viewable, or null. */
function windowRect(env) {
  try {
    const id = execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Kestrune$"], { env, encoding: "utf8" })
      .trim()
      .split("\n")[0];
    const g = Object.fromEntries(
      execFileSync("xdotool", ["getwindowgeometry", "--shell", id], { env, encoding: "utf8" })
        .trim()
        .split("\n")
        .map((l) => l.split("=")),
    );
    return { x: Number(g.X), y: Number(g.Y), width: Number(g.WIDTH), height: Number(g.HEIGHT) };
  } catch {
    return null;
  }
}

/**
 * Sends one request line to the client's control socket, as `kestrune show` does; resolves when
 * written. The socket answers only its own user, so when the client runs as another user a small
 * program of that user connects first and sends the line once told to: the time starts before
 * it is told, so the hand-over counts against the client, never for it.
 */
function sendControl(env, request) {
  const path = join(env.XDG_RUNTIME_DIR, "kestrune", "activate.sock");
  const line = `${JSON.stringify(request)}\n`;
  if (USER === null) {
    return new Promise((resolve, reject) => {
      const socket = connectSocket(path);
      socket.once("error", reject);
      socket.once("connect", () => {
        const t0 = performance.now();
        socket.end(line, () => resolve({ t0 }));
      });
    });
  }
  const sender = `const s = require("node:net").connect(${JSON.stringify(path)});
s.on("connect", () => { process.stdout.write("connected\\n"); process.stdin.once("data", () => s.end(${JSON.stringify(line)}, () => process.exit(0))); });
s.on("error", (e) => { console.error(e.message); process.exit(1); });`;
  const [program, argv] = asUser(process.execPath, ["-e", sender]);
  const child = track(spawn(program, argv, { stdio: ["pipe", "pipe", "inherit"] }));
  return new Promise((resolve, reject) => {
    child.once("exit", (code) => code !== 0 && reject(new Error(`the control request could not be sent (exit ${code})`)));
    createInterface({ input: child.stdout }).once("line", () => {
      const t0 = performance.now();
      child.stdin.end("go\n");
      resolve({ t0 });
    });
  });
}

/**
 * A client started with --hidden, signed in and settled, is asked to show its window; the figure
 * is the time from the request to the first moment the window's part of the screen holds the
 * painted view (more than a few colours: an unpainted window is one colour). Each round is a new
 * start, as after a start with the session.
 */
async function showWindow({ desktop, clientEnv }) {
  try {
    execFileSync("sh", ["-c", "command -v xdotool"], { stdio: "ignore" });
  } catch {
    console.log("show window: not measured, xdotool is not installed");
    return;
  }
  const screen = screenReader();
  const times = [];
  const idle = [];
  let rect = null;
  try {
    for (let round = 0; round <= RUNS; round++) {
      const env = clientEnv();
      const client = await startTimed(values.client, ["--hidden"], { env, pattern: /\[Startup\] App component mounted$/, name: "hidden" });
      // The tray icon, the profile and the server list arrive after the start; the window is
      // asked for once they have, as a user clicking the tray icon would.
      await sleep(SETTLE_MS);
      // What the hidden client costs while it waits in the tray: its view is kept painted.
      const ticks = treeTicks(client.child.pid);
      await sleep(2000);
      if (round > 0) idle.push((treeTicks(client.child.pid) - ticks) / 2); // ticks are 1/100 s: per cent of a core
      if (windowRect(desktop) !== null) throw new Error("the window is on screen before it is asked for");
      // What the window's place shows before (other windows, the screen's background): the
      // window counts as painted once most of it has changed to more than a few colours, as an
      // unpainted window is one colour.
      const before = rect !== null ? screen.sample(rect) : null;
      const painted = () => {
        const now = screen.sample(rect);
        const changed = before === null ? now.length : now.filter((p, i) => p !== before[i]).length;
        return new Set(now).size > 3 && changed >= now.length / 2;
      };
      const { t0 } = await sendControl(env, { v: 1, cmd: "show" });
      let shownMs = null;
      const deadline = t0 + 10000;
      while (performance.now() < deadline) {
        if (rect === null) rect = windowRect(desktop);
        if (rect !== null && painted()) {
          shownMs = performance.now() - t0;
          break;
        }
        await new Promise((resolve) => setImmediate(resolve));
      }
      if (shownMs === null) throw new Error(`the window did not show a painted view within 10 s; see ${logs("hidden")}`);
      if (round > 0) times.push(shownMs);
      await stop(client.child);
    }
  } finally {
    screen.close();
  }
  const ms = median(times);
  console.log(`show window: request on the control socket to the painted window, a --hidden start settled ${SETTLE_MS / 1000} s`);
  console.log(
    `  ${fmt(ms, 1)} ms median, worst ${fmt(Math.max(...times), 1)} ms (runs: ${times.map((x) => fmt(x, 1)).join(", ")}); target <= ${TARGETS.showMs} ms: ${ms <= TARGETS.showMs ? "met" : "NOT met"}`,
  );
  console.log(`  processor use while hidden, the whole process tree: ${fmt(median(idle), 1)} % of a core (median; runs: ${idle.map((x) => fmt(x, 1)).join(", ")})`);
}

async function main() {
  const desktop = await startDesktop();
  // Every client of the run shares one session, and a refresh hands out a new refresh token: a
  // session that expired during the start-up rounds would sign the later clients out.
  const service = await startTimed(values.service, ["--port", "0", "--access-lifetime", String(10 * 3600)], {
    env: process.env,
    pattern: /^API: (http:\/\/127\.0\.0\.1:\d+)/,
    name: "demo-service",
    measured: false,
  });
  const apiBase = service.match[1];
  const tokens = await demoSession(apiBase, "demo", "demo1234");
  const clientEnv = (settings = {}) => ({
    ...desktop,
    ...userHome({ ...tokens, settings }),
    KESTRUNE_API_BASE: apiBase,
    KESTRUNE_WEB_BASE: apiBase,
    KESTRUNE_UPDATE_URL: `${apiBase}/update`,
    LIBBOX_PATH: values["core-dir"],
  });

  if (only.has("startup")) await startUp({ desktop, clientEnv });
  if (only.has("show")) await showWindow({ desktop, clientEnv });
  if (only.has("watch")) await watchConnected({ clientEnv });
}

/** Start-up time and memory of the client against the bare web view, round by round. */
async function startUp({ desktop, clientEnv }) {
  const programs = {
    // A home of its own as the client has, so both start with the same empty caches.
    bare: () =>
      startTimed(values.bare, [userDir("kestrune-bench-bare-")], {
        env: { ...desktop, ...userHome({ accessToken: null }) },
        pattern: /^rendered$/,
        name: "bare",
      }),
    desktop: () => startTimed(values.client, [], { env: clientEnv(), pattern: /\[Startup\] App component mounted$/, name: "desktop" }),
    browser: () => startTimed(values.client, ["--serve-ui=0"], { env: clientEnv(), pattern: /^UI: /, name: "browser" }),
  };
  const times = { bare: [], desktop: [], browser: [] };
  const pss = { bare: [], desktop: [] };
  const parts = {};
  console.log(`start-up: ${RUNS} runs of each after a warm-up, signed in as demo; memory read ${SETTLE_MS / 1000} s after the first render`);
  console.log(`  every program runs as ${USER === null ? "the driver's own user" : "nobody (the driver runs as root)"}, each start with a fresh home`);
  for (let round = 0; round <= RUNS; round++) {
    for (const [name, start] of Object.entries(programs)) {
      const run = await start();
      if (round > 0) times[name].push(run.ms);
      if (round > 0 && name in pss) {
        await sleep(SETTLE_MS);
        const read = treePss(run.child.pid);
        pss[name].push(read.total);
        parts[name] = read.parts;
      }
      await stop(run.child);
    }
  }

  const bareMs = median(times.bare);
  const desktopMs = median(times.desktop);
  const row = (label, xs) => `  ${label.padEnd(34)} ${fmt(median(xs), 0).padStart(6)} ms   (runs: ${xs.map((x) => fmt(x, 0)).join(", ")})`;
  console.log("first rendered state, from exec (median):");
  console.log(row("bare window, page painted", times.bare));
  console.log(row("desktop client, state painted", times.desktop));
  console.log(row("browser host, \"UI:\" line", times.browser));
  // The machine's speed drifts by several per cent from one minute to the next, moving both medians;
  // a round's two runs are seconds apart, so the median of the rounds' own ratios is the steadier
  // figure, and the one held against the target.
  const renderRatio = median(times.desktop.map((ms, i) => ms / times.bare[i]));
  console.log(
    `  desktop / bare: ${fmt(renderRatio, 2)}x, median of the rounds' ratios (target <= ${TARGETS.render}x: ${renderRatio <= TARGETS.render ? "met" : "NOT met"}); ratio of the medians ${fmt(desktopMs / bareMs, 2)}x`,
  );
  console.log(`  browser host / bare: ${fmt(median(times.browser) / bareMs, 2)}x`);

  const barePss = median(pss.bare);
  const desktopPss = median(pss.desktop);
  console.log("summed PSS of the process tree after start (median, MB):");
  console.log(`  bare window     ${fmt(mb(barePss)).padStart(6)}   (${describeParts(parts.bare)})`);
  console.log(`  desktop client  ${fmt(mb(desktopPss)).padStart(6)}   (${describeParts(parts.desktop)})`);
  const pssRatio = desktopPss / barePss;
  console.log(`  desktop / bare: ${fmt(pssRatio, 2)}x (target <= ${TARGETS.pss}x: ${pssRatio <= TARGETS.pss ? "met" : "NOT met"})`);
}

/**
 * The client connected through the development core for MINUTES: the Connect button is found in
 * the same view served by the browser host (headless Chromium at the window's size) and clicked
 * in the desktop window with xdotool. When it cannot connect, the client is watched signed in
 * and idle, and the report says so.
 */
async function watchConnected({ clientEnv }) {
  const settings = { proxy_mode: { tun_enabled: false, mixed_enabled: true, mixed_port: await freePort() } };
  const env = clientEnv(settings);
  const client = await startTimed(values.client, [], { env, pattern: /\[Startup\] App component mounted$/, name: "desktop-watched" });
  await sleep(SETTLE_MS);
  const connected = await connect(client, clientEnv(settings), env);
  const variant = connected.ok ? "connected through the development core" : "signed in and idle (NOT connected)";
  if (!connected.ok) console.log(`connected variant missing: ${connected.reason}`);

  console.log(`memory over ${MINUTES} min, ${variant}:`);
  const first = treePss(client.child.pid).total;
  console.log(`  0 min: ${fmt(mb(first))} MB`);
  const end = performance.now() + MINUTES * 60000;
  let last = first;
  for (let minute = 1; performance.now() < end; minute++) {
    await sleep(Math.min(60000, end - performance.now()));
    if (client.child.exitCode !== null || client.child.signalCode !== null) throw new Error("the client ended while watched");
    last = treePss(client.child.pid).total;
    console.log(`  ${fmt(Math.min(minute, MINUTES), minute > MINUTES ? 1 : 0)} min: ${fmt(mb(last))} MB`);
  }
  const growth = mb(last - first);
  console.log(`  growth over ${MINUTES} min: ${fmt(growth, 2)} MB (target <= ${TARGETS.growthMb} MB: ${growth <= TARGETS.growthMb ? "met" : "NOT met"})${connected.ok ? "" : " -- idle, not connected"}`);
  const errors = client.lines.filter((l) => /^\S+ error /.test(l));
  if (errors.length) console.log(`  error lines logged by the client: ${errors.length}, the last: ${errors.at(-1)}`);
  console.log(`N = ${MINUTES} min (KESTRUNE_BENCH_MINUTES)`);
  await stop(client.child);
}

// Long enough for a latency pass over the demo's servers and the automatic choice after it.
const SERVER_PASS_MS = 3000;

async function connect(client, viewEnv, desktopEnv) {
  try {
    execFileSync("sh", ["-c", "command -v xdotool"], { stdio: "ignore" });
  } catch {
    return { ok: false, reason: "xdotool is not installed" };
  }
  let point;
  try {
    point = await connectButton(viewEnv);
  } catch (error) {
    return { ok: false, reason: `the Connect button was not found: ${error.message}` };
  }
  if (!point.ok) return point;
  const id = execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Kestrune$"], { env: desktopEnv, encoding: "utf8" })
    .trim()
    .split("\n")[0];
  const geometry = Object.fromEntries(
    execFileSync("xdotool", ["getwindowgeometry", "--shell", id], { env: desktopEnv, encoding: "utf8" })
      .trim()
      .split("\n")
      .map((l) => l.split("=")),
  );
  const x = Number(geometry.X) + Math.round(point.x);
  const y = Number(geometry.Y) + Math.round(point.y);
  const click = (at) =>
    execFileSync("xdotool", ["mousemove", "--sync", String(Number(geometry.X) + Math.round(at.x)), String(Number(geometry.Y) + Math.round(at.y)), "click", "1"], { env: desktopEnv });
  click(point.servers);
  await sleep(SERVER_PASS_MS);
  click(point.home);
  await sleep(1500);
  execFileSync("xdotool", ["mousemove", "--sync", String(x), String(y), "click", "1"], { env: desktopEnv });
  const deadline = performance.now() + 30000;
  while (performance.now() < deadline) {
    if (client.lines.some((l) => /VPN started successfully/.test(l))) return { ok: true };
    const failed = client.lines.find((l) => /Failed to (start VPN|set config|get connection keys)/.test(l));
    if (failed) return { ok: false, reason: `the client logged: ${failed}` };
    await sleep(200);
  }
  return { ok: false, reason: `no "VPN started successfully" within 30 s of the click at (${x}, ${y}); see ${logs("desktop-watched")}` };
}

/** Where the Connect button is in a 400 × 720 page of the same view, and whether it is offered. */
async function connectButton(env) {
  const { chromium } = createRequire(join(root, "ui/package.json"))("playwright-core");
  const host = await startTimed(values.client, ["--serve-ui=0"], { env, pattern: /^UI: (\S+)$/, name: "layout-host" });
  const browser = await chromium.launchPersistentContext(tempDir("kestrune-bench-chromium-"), {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run"],
    viewport: { width: 400, height: 720 },
  });
  try {
    const page = browser.pages()[0] ?? (await browser.newPage());
    await page.goto(host.match[1]);
    const centre = (box) => ({ x: box.x + box.width / 2, y: box.y + box.height / 2 });
    // A visit to the server list lets the automatic choice pick a server; then home offers Connect.
    const nav = page.locator(".bottom-nav > a.nav-item");
    await nav.nth(1).waitFor({ timeout: 15000 });
    const servers = centre(await nav.nth(1).boundingBox());
    const home = centre(await nav.nth(0).boundingBox());
    await nav.nth(1).click();
    await page.locator(".server-item").first().waitFor({ timeout: 15000 });
    await sleep(SERVER_PASS_MS);
    await nav.nth(0).click();
    const button = page.locator(".connect-button");
    await button.waitFor({ timeout: 15000 });
    await sleep(1000); // the profile and panel views arrive after the first state
    const label = (await button.textContent())?.trim();
    if (await button.isDisabled()) return { ok: false, reason: `the home page offers no Connect: its button reads "${label}" and is disabled` };
    return { ok: true, ...centre(await button.boundingBox()), servers, home };
  } finally {
    await browser.close();
    await stop(host.child);
  }
}

try {
  await main();
} finally {
  killAll();
  removeTemps();
}
