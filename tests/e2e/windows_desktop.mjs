#!/usr/bin/env node
// The Windows desktop mode under Wine on Xvfb: the window shown through the browser, the
// notification-area icon and its menu, and the single instance.
//   node tests/e2e/windows_desktop.mjs [--build build-win64] [--report report.json]
// WINEPREFIX must name a prepared prefix (./run makes one). Wine's browser launcher is pointed at a
// recorder for the run, so "opening the browser" leaves a line per address instead of a window.
import { spawn, spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import {
  assert,
  assertEqual,
  eventually,
  removeTemps,
  runTests,
  settingsRecord,
  startProcess,
  stopStarted,
  tempDir,
  test,
  writeSettingsFile,
} from "./harness.mjs";
import { roamingFolder, settingsFile } from "./wine.mjs";

const root = fileURLToPath(new URL("../..", import.meta.url));
const { values } = parseArgs({
  options: {
    build: { type: "string", default: join(root, "build-win64") },
    "demo-service": { type: "string", default: join(root, "build/kestrune-demo-service") },
    report: { type: "string" },
    only: { type: "string" },
    output: { type: "string", default: join(root, "build-win64/e2e-output") },
  },
});
const output = values.output;
mkdirSync(output, { recursive: true });
const exe = join(values.build, "kestrune.exe");

function run(command, args, env = {}) {
  const result = spawnSync(command, args, { env: { ...process.env, ...env }, encoding: "utf8" });
  if (result.status !== 0) throw new Error(`${command} ${args.join(" ")}: ${result.stderr}`);
  return result.stdout;
}

/** An X server of its own for the run. */
async function startXvfb() {
  const display = `:${90 + (process.pid % 9)}`;
  const child = spawn("Xvfb", [display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"], { stdio: "ignore" });
  await eventually(() => spawnSync("xdpyinfo", ["-display", display]).status === 0, "Xvfb to answer", 20000);
  return { display, stop: () => child.kill("SIGTERM") };
}

/** Wine's browser launcher runs the recorder: every opened address becomes a line of `file`. */
function recordBrowser(env) {
  const folder = tempDir("kestrune-win-browser-");
  const file = join(folder, "opened.txt");
  const recorder = join(folder, "record-browser");
  writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$*" >> '${file}'\n`);
  chmodSync(recorder, 0o755);
  run("wine", ["reg", "add", "HKCU\\Software\\Wine\\WineBrowser", "/v", "Browsers", "/d", recorder, "/f"], env);
  // Wine hands an address to an already running launcher over DDE, which loses one that comes
  // while the last is still being handed over; without it each address starts the launcher anew.
  for (const scheme of ["http", "https"]) {
    spawnSync("wine", ["reg", "delete", `HKCR\\${scheme}\\shell\\open\\ddeexec`, "/f"], { env: { ...process.env, ...env } });
  }
  return () => (existsSync(file) ? readFileSync(file, "utf8").trim().split("\n").filter(Boolean) : []);
}

/**
 * Right-clicks the icon in Wine's notification area and clicks an entry of its menu. Without a window
 * manager Wine's menus take no keyboard, so the entry is clicked where it lies: the menu is two status
 * lines, a separator, Hide/Show Window, a separator and Exit, in rows of a fixed height.
 */
function trayMenu(env, entry) {
  const windows = run("xdotool", ["search", "--onlyvisible", "--class", "explorer"], env).trim().split("\n");
  assert(windows.length > 0 && windows[0], "Wine's notification area window");
  const tray = windows[windows.length - 1];
  const before = new Set(run("xdotool", ["search", "--onlyvisible", "--name", ".*"], env).trim().split("\n"));
  run("xdotool", ["mousemove", "--window", tray, "8", "8", "click", "3"], env);
  let menu;
  for (let i = 0; i < 40 && !menu; i++) {
    spawnSync("sleep", ["0.1"]);
    const now = run("xdotool", ["search", "--onlyvisible", "--name", ".*"], env).trim().split("\n");
    menu = now.find((id) => !before.has(id));
  }
  assert(menu, "the tray menu opened");
  const height = Number(run("xdotool", ["getwindowgeometry", "--shell", menu], env).match(/HEIGHT=(\d+)/)[1]);
  // Rows: 2 items, separator, item, separator, item; a separator is under half an item's height.
  const item = height / (4 + 2 * 0.45);
  const y = entry === "exit" ? height - item / 2 : item * 2.45 + item / 2;
  run("xdotool", ["mousemove", "--window", menu, "30", String(Math.round(y)), "sleep", "0.3", "click", "1"], env);
}

test("windows desktop: the window opens in the browser, a second start raises it and ends, the tray menu hides, shows and exits", async () => {
  const x = await startXvfb();
  const env = { DISPLAY: x.display };
  try {
    const opened = recordBrowser(env);
    rmSync(join(roamingFolder(), "kestrune"), { recursive: true, force: true });
    writeSettingsFile(settingsFile(), settingsRecord({ accessToken: null }));
    const first = await startProcess("wine", [exe], {
      env: { ...process.env, ...env },
      pattern: /System tray initialized successfully/,
      logFile: join(output, "win-desktop-first.log"),
      timeoutMs: 120000,
    });
    const log = () => readFileSync(join(output, "win-desktop-first.log"), "utf8");
    const url = log().match(/UI: (http:\/\/127\.0\.0\.1:\d+\/\?token=\S+)/)?.[1];
    assert(url, "the interface's address in the log");
    await eventually(() => opened().length === 1, "the window shown at start", 60000);
    assertEqual(opened()[0], url, "the browser got the interface's address");

    // A second start finds the running window, asks it to show itself and ends with 0.
    const second = spawnSync("wine", [exe], { env: { ...process.env, ...env }, encoding: "utf8", timeout: 120000 });
    writeFileSync(join(output, "win-desktop-second.log"), `${second.stdout}${second.stderr}`);
    assertEqual(second.status, 0, "second start's exit code");
    assert(second.stdout.includes("Another instance is already running, activating existing window..."), "second start's first line");
    assert(second.stdout.includes("Found existing window: 'Kestrune'"), "the running window found");
    assert(second.stdout.includes("Exiting: another instance is already running"), "second start ends");
    await eventually(() => opened().length === 2, "the window shown again for the second start", 60000);

        trayMenu(env, "window");
    await eventually(() => log().includes("Action: Hide Window"), "Hide Window from the tray");
    trayMenu(env, "window");
    await eventually(() => log().includes("Action: Show Window"), "Show Window from the tray");
    await eventually(() => opened().length === 3, "the window shown from the tray", 60000);
    trayMenu(env, "exit");
    await eventually(() => log().includes("Action: Exit Application"), "Exit from the tray");
    await eventually(() => first.child.exitCode !== null, "the client to end", 30000);
    assertEqual(first.child.exitCode, 0, "exit code after Exit");
  } finally {
    spawnSync("wineserver", ["-k"], { env: { ...process.env, ...env } });
    x.stop();
  }
});

let result;
try {
  result = await runTests(values.only ? new RegExp(values.only) : undefined);
} finally {
  await stopStarted();
  removeTemps();
}
if (values.report) writeFileSync(values.report, JSON.stringify(result));
process.exitCode = result.numFailedTests === 0 ? 0 : 1;
