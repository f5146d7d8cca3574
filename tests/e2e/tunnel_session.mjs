#!/usr/bin/env node
// The system-wide tunnel for an ordinary user, end to end. Runs as root inside a private network
// namespace (tunnel.mjs starts it under `unshare --net`), so the machine's interfaces are never
// touched: the client runs as `nobody` with a HOME of its own, a setuid stand-in for pkexec starts
// the tunnel helper, and the development core's TUN device comes and goes in this namespace.
//   node tests/e2e/tunnel_session.mjs --build DIR --output DIR
import { execFileSync } from "node:child_process";
import { createSocket } from "node:dgram";
import { chmodSync, chownSync, copyFileSync, readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import {
  assert,
  assertEqual,
  demoSession,
  eventually,
  firstState,
  makeHome,
  readSettings,
  removeTemps,
  startProcess,
  stopStarted,
  tempDir,
  launchBrowser,
} from "./harness.mjs";

const root = fileURLToPath(new URL("../..", import.meta.url));
const { values } = parseArgs({
  options: { build: { type: "string", default: join(root, "build") }, output: { type: "string", default: join(root, "build/e2e-output") } },
});
const build = values.build;
const output = values.output;
const NOBODY = 65534;
const DEVICE = "kdevcore0";


const ip = (...args) => execFileSync("ip", args, { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
const deviceShown = () => {
  try {
    return ip("-4", "addr", "show", "dev", DEVICE);
  } catch {
    return null;
  }
};

/** The pids of running tunnel helpers (there is at most one per client). */
function helperPids() {
  const pids = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readFileSync(`/proc/${entry}/comm`, "utf8").trim().startsWith("kestrune-tunne")) pids.push(Number(entry));
    } catch {
      // The process ended meanwhile.
    }
  }
  return pids;
}

/** Datagrams into the tunnel's far side: what the system sends through the device. */
async function sendThroughTunnel(count) {
  const socket = createSocket("udp4");
  for (let i = 0; i < count; i++) {
    await new Promise((resolve, reject) => socket.send(Buffer.alloc(512, i), 9, "172.19.0.2", (e) => (e ? reject(e) : resolve())));
  }
  socket.close();
}

function chownTree(path, uid) {
  chownSync(path, uid, uid);
  if (!statSync(path).isDirectory()) return;
  for (const entry of readdirSync(path)) chownTree(join(path, entry), uid);
}

async function main() {
  ip("link", "set", "lo", "up");
  assert(deviceShown() === null, "no TUN device before the test");

  // An installation of its own that `nobody` can reach wherever the build lives, with pkexec's
  // stand-in setuid root in it, in a folder only root can write.
  const bin = tempDir("kestrune-e2e-install-");
  chmodSync(bin, 0o755);
  for (const file of ["kestrune", "kestrune-tunnel-helper", "libbox.so", "pkexec-stand-in"]) {
    copyFileSync(join(build, file), join(bin, file));
    chmodSync(join(bin, file), 0o755);
  }
  const pkexec = join(bin, "pkexec-stand-in");
  chmodSync(pkexec, 0o4755);

  const demo = await startProcess(join(build, "kestrune-demo-service"), ["--port", "0"], {
    env: { ...process.env },
    pattern: /^API: (http:\/\/127\.0\.0\.1:\d+)/,
    logFile: join(output, "tunnel-demo-service.log"),
  });
  const api = demo.match[1];
  const tokens = await demoSession(api, "demo", "demo1234");
  const home = makeHome({ ...tokens, settings: { proxy_mode: { tun_enabled: false, mixed_enabled: true, mixed_port: 1080 } } });
  chmodSync(home.HOME, 0o755);
  chownTree(home.HOME, NOBODY);

  const clientLog = join(output, "tunnel-client.log");
  const client = await startProcess(
    "setpriv",
    ["--reuid", String(NOBODY), "--regid", String(NOBODY), "--clear-groups", "--", join(bin, "kestrune"), "--serve-ui=0"],
    {
      env: {
        PATH: process.env.PATH,
        ...home,
        KESTRUNE_API_BASE: api,
        KESTRUNE_TEST_PKEXEC: pkexec,
        KESTRUNE_TEST_DIALOG_ANSWER: "yes",
        DISPLAY: "",
        WAYLAND_DISPLAY: "",
      },
      pattern: /^UI: (http:\/\/127\.0\.0\.1:\d+\/\?token=([^\s&]+))$/,
      firstLine: true,
      logFile: clientLog,
    },
  );
  const [, url, token] = client.match;
  const origin = new URL(url).origin;
  const log = () => readFileSync(clientLog, "utf8");
  const authorisations = () => (log().match(/\[pkexec stand-in\] uid 65534 authorised/g) ?? []).length;

  const browser = await launchBrowser("kestrune-e2e-chromium-");
  try {
    const page = browser.pages()[0] ?? (await browser.newPage());
    await page.goto(url);
    await page.waitForSelector(".main-layout");

    // The user turns System Proxy on and answers Yes: the helper is authorised, nothing restarts.
    await page.locator(".bottom-nav > a.nav-item").nth(2).click();
    const system = page.getByRole("checkbox", { name: "System Proxy", exact: true });
    await system.waitFor({ state: "attached" });
    // The switch is drawn by its label; a click there toggles the box as a person's would.
    await page.locator("label.switch", { has: system }).click();
    await eventually(() => readSettings(home).proxy_mode.tun_enabled === true, "TUN stored on after Yes");
    assert(log().includes("[Dialog] Permission Needed:"), "the question was asked");
    assertEqual(authorisations(), 1, "authorisations after Yes");
    assertEqual(helperPids().length, 1, "running helpers after Yes");
    assert(await system.isChecked(), "the switch stays on");

    // Connect: the TUN device comes up in this namespace with the document's address.
    await page.locator(".bottom-nav > a.nav-item").nth(1).click();
    const select = page.locator(".server-item:has(h3:text-is('Singapore 1')) .select-btn");
    await select.waitFor({ timeout: 15000 });
    await select.click();
    await page.waitForSelector(".home-page .server-select-details h3:text-is('Singapore 1')", { timeout: 15000 });
    const connectAndSeeTraffic = async () => {
      await page.locator(".connect-button").click();
      await page.waitForSelector(".connect-button.connected", { timeout: 30000 });
      const shown = deviceShown();
      assert(shown?.includes("inet 172.19.0.1/30") && /state (UP|UNKNOWN)|,UP/.test(ip("link", "show", DEVICE)), `device: ${shown}`);
      await sendThroughTunnel(20);
      await eventually(async () => {
        const figures = await page.locator(".traffic-stats .stat-value").allInnerTexts();
        return figures.length > 0 && figures[0] !== "0 B";
      }, "upload figure above zero on the home page");
    };
    await connectAndSeeTraffic();
    assertEqual((await firstState(origin, token)).vpn.state, "Connected", "state");
    assert(!log().includes("Running elevated"), "the client is not elevated");

    // Disconnect removes the device; the helper stays for the next connect.
    await page.locator(".connect-button").click();
    await page.waitForSelector(".connect-button.disconnected", { timeout: 30000 });
    await eventually(() => deviceShown() === null, "device removed after Disconnect");
    await connectAndSeeTraffic();
    assertEqual(authorisations(), 1, "one authorisation for every connect of the run");

    // The helper is killed mid-session: the figures drop to zero, Disconnect reports the stop
    // failure, and the next Connect asks for a new authorisation and works.
    const [killed] = helperPids();
    process.kill(killed, "SIGKILL");
    await eventually(() => deviceShown() === null, "device gone with the helper");
    await eventually(async () => {
      const figures = await page.locator(".traffic-stats .stat-value").allInnerTexts();
      // Upload, download, connections.
      return figures.length === 3 && figures[0] === "0 B" && figures[1] === "0 B" && figures[2] === "0";
    }, "figures zero once the helper is gone");
    await page.locator(".connect-button").click();
    await page.waitForSelector(".connect-button.disconnected", { timeout: 30000 });
    const notice = await page.locator(".connection-panel .error-message").innerText();
    assertEqual(notice, "停止失败: the tunnel helper has stopped", "notice after the helper died");
    await connectAndSeeTraffic();
    assertEqual(authorisations(), 2, "a new authorisation after the helper died");

    // The client ends: so does its helper, and the device goes with it.
    await client.stop();
    await eventually(() => helperPids().length === 0, "helper gone with its client");
    await eventually(() => deviceShown() === null, "device gone with the helper");

    const settings = readSettings(home);
    assertEqual(statSync(join(home.XDG_CONFIG_HOME, "kestrune", "config.data")).uid, NOBODY, "owner of config.data");
    assertEqual([settings.access_token, settings.refresh_token], [tokens.accessToken, tokens.refreshToken], "tokens kept");
    assertEqual(settings.proxy_mode.tun_enabled, true, "TUN kept on");
  } finally {
    await browser.close();
  }
}

try {
  await main();
  console.log("tunnel session: passed");
} catch (error) {
  console.log(`tunnel session: FAILED\n${error?.stack ?? error}`);
  process.exitCode = 1;
} finally {
  await stopStarted();
  removeTemps();
}
