#!/usr/bin/env node
// End-to-end tests of the Windows build: `kestrune.exe --serve-ui` under Wine, driven from headless
// Chromium on Linux, against the demo service and the development core (libbox.dll beside the exe).
//   node tests/e2e/windows.mjs [--build build-win64] [--report report.json] [--only REGEX]
// WINEPREFIX must name a prepared prefix (./run makes one).
import { spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { request } from "node:http";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import {
  assert,
  assertEqual,
  demoSession,
  eventually,
  firstState,
  freePort,
  launchBrowser,
  readSettingsFile,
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
    "update-service": { type: "string", default: join(root, "build/demo-update-service") },
    report: { type: "string" },
    only: { type: "string" },
    output: { type: "string", default: join(root, "build-win64/e2e-output") },
  },
});
const output = values.output;
mkdirSync(output, { recursive: true });
const exe = join(values.build, "kestrune.exe");
const nextExe = join(values.build, "kestrune-next.exe");
const core = join(values.build, "libbox.dll");



async function startDemoService(name) {
  const started = await startProcess(values["demo-service"], ["--port", "0"], {
    env: { ...process.env },
    pattern: /^API: (http:\/\/127\.0\.0\.1:\d+)/,
    logFile: join(output, `${name}-demo-service.log`),
  });
  return { apiBase: started.match[1], signal: (s) => started.child.kill(s) };
}

/**
 * The Windows client under Wine with a fresh settings file (tests run one after the other, so the
 * prefix's one roaming folder is theirs), and its page in a fresh Chromium profile.
 */
async function launch(name, { account, settings, program = exe, env = {} }) {
  const demo = await startDemoService(name);
  const tokens = account ? await demoSession(demo.apiBase, account.username, account.password) : { accessToken: null };
  rmSync(join(roamingFolder(), "kestrune"), { recursive: true, force: true });
  writeSettingsFile(settingsFile(), settingsRecord({ ...tokens, settings }));
  const client = await startProcess("wine", [program, "--serve-ui=0"], {
    env: { ...process.env, KESTRUNE_API_BASE: demo.apiBase, KESTRUNE_WEB_BASE: demo.apiBase, ...env },
    pattern: /^UI: (http:\/\/127\.0\.0\.1:(\d+)\/\?token=([^\s&]+))\r?$/,
    logFile: join(output, `${name}-client.log`),
    timeoutMs: 120000,
  });
  const [, url, , token] = client.match;
  const browser = await launchBrowser("kestrune-e2e-chromium-");
  const page = browser.pages()[0] ?? (await browser.newPage());
  await page.goto(url);
  await page.waitForSelector(".app");
  const close = async () => {
    await browser.close();
    await client.stop();
  };
  return { page, url, origin: new URL(url).origin, token, close, demo, process: client.child };
}

const DEMO = { username: "demo", password: "demo1234" };
const state = (client) => firstState(client.origin, client.token);

async function signIn(page) {
  await page.waitForSelector(".login-card .login-form");
  await page.fill("#username", DEMO.username);
  await page.fill("#password", DEMO.password);
  await page.locator(".login-form button[type=submit]").click();
  await page.waitForSelector(".main-layout > .content > .home-page", { state: "attached", timeout: 30000 });
}

test("windows: password sign-in lands on / and the settings file in %APPDATA% reads as the Linux build writes it", async () => {
  const client = await launch("win-sign-in", {});
  try {
    assertEqual((await state(client)).route, "/login", "first route");
    await signIn(client.page);
    assertEqual((await state(client)).auth.state, "LoggedIn", "auth");
    const stored = await eventually(() => {
      const record = readSettingsFile(settingsFile());
      return record.access_token ? record : null;
    }, "the token in the settings file");
    assertEqual(Object.keys(stored), Object.keys(settingsRecord({ accessToken: null })), "the nine keys in order");
    assert(typeof stored.refresh_token === "string" && stored.refresh_token.length > 0, "refresh token stored");
    const log = readFileSync(join(output, "win-sign-in-client.log"), "utf8");
    assert(/Config path: .*AppData\\Roaming\\kestrune\\kestrune\\config\\config\.data/.test(log), "config path logged");
  } finally {
    await client.close();
  }
});

test("windows: the server list fills in latencies measured over Winsock", async () => {
  const client = await launch("win-servers", { account: DEMO });
  const { page } = client;
  try {
    await page.waitForSelector(".main-layout");
    await page.locator(".bottom-nav > a.nav-item").nth(1).click();
    await page.waitForFunction(
      () => {
        const values = [...document.querySelectorAll(".server-list > .server-item .ping-value")];
        return values.length >= 10 && values.every((v) => /^\d+ms$/.test(v.textContent ?? ""));
      },
      undefined,
      { timeout: 60000 },
    );
    const latencies = await page.$$eval(".server-list > .server-item .ping-value", (vs) =>
      vs.map((v) => Number.parseInt(v.textContent ?? "", 10)),
    );
    assertEqual([...latencies].sort((a, b) => a - b), latencies, "latency order");
  } finally {
    await client.close();
  }
});

/** An HTTP POST of `url` through the HTTP proxy on `port`. */
function postThroughProxy(port, url) {
  return new Promise((resolve, reject) => {
    const req = request(
      { host: "127.0.0.1", port, method: "POST", path: url, headers: { Host: new URL(url).host, "Content-Length": "0" } },
      (res) => {
        let length = 0;
        res.on("data", (chunk) => (length += chunk.length));
        res.on("end", () => resolve({ status: res.statusCode, length }));
      },
    );
    req.setTimeout(10000, () => req.destroy(new Error(`POST ${url} through the proxy: timed out`)));
    req.on("error", reject);
    req.end();
  });
}

test("windows: connect through libbox.dll, traffic moves through its proxy, disconnect", async () => {
  const proxyPort = await freePort();
  const client = await launch("win-connect", {
    account: DEMO,
    settings: { proxy_mode: { tun_enabled: false, mixed_enabled: true, mixed_port: proxyPort } },
  });
  const { page } = client;
  try {
    const name = "Singapore 1";
    await page.waitForSelector(".main-layout");
    await page.locator(".bottom-nav > a.nav-item").nth(1).click();
    const select = page.locator(`.server-item:has(h3:text-is('${name}')) .select-btn`);
    await select.waitFor({ timeout: 30000 });
    await select.click();
    await page.waitForSelector(`.home-page .server-select-details h3:text-is('${name}')`, { timeout: 30000 });
    await page.locator(".connect-button:not([disabled])").click();
    await page.waitForSelector(".connect-button.connected", { timeout: 30000 });
    assertEqual(await page.locator(".connection-status").innerText(), `Connected: ${name}`, "status line");
    const before = await page.locator(".traffic-stats .stat-value").allInnerTexts();
    const reply = await postThroughProxy(proxyPort, `${client.demo.apiBase}/api/server/server_list`);
    assert(reply.status === 200 && reply.length > 0, `the service's answer through the proxy: ${JSON.stringify(reply)}`);
    await eventually(async () => {
      const now = await page.locator(".traffic-stats .stat-value").allInnerTexts();
      return now[0] !== before[0] && now[1] !== before[1];
    }, "traffic figures moving");
    // The settings page names the core it loaded from beside the program.
    await page.locator(".bottom-nav > a.nav-item").nth(2).click();
    await eventually(
      async () => /Core: kestrune development core/.test(await page.locator(".settings-page").innerText()),
      "About naming the development core",
    );
    await page.locator(".bottom-nav > a.nav-item").nth(0).click();
    await page.locator(".connect-button.connected").click();
    await page.waitForSelector(".connect-button.disconnected", { timeout: 30000 });
  } finally {
    await client.close();
  }
});

test("windows: settings take effect at once and are stored in the settings file", async () => {
  const client = await launch("win-settings", {
    account: DEMO,
    settings: { proxy_mode: { tun_enabled: false, mixed_enabled: true, mixed_port: 1080 } },
  });
  const { page } = client;
  try {
    await page.waitForSelector(".main-layout");
    await page.locator(".bottom-nav > a.nav-item").nth(2).click();
    await page.waitForSelector(".settings-page");
    const port = page.getByRole("spinbutton", { name: "Proxy Port" });
    await port.fill("8080");
    await page.locator(".settings-section").nth(2).getByRole("button", { name: "Light" }).click();
    await page.waitForSelector(".app.theme-light");
    await eventually(() => {
      const record = readSettingsFile(settingsFile());
      return record.theme === "Light" && record.proxy_mode.mixed_port === 8080;
    }, "theme and port in the settings file");
  } finally {
    await client.close();
  }
});

test("windows: self-update from the demo update service renames the running kestrune.exe aside and restarts into the new build", async () => {
  const install = tempDir("kestrune-e2e-win-install-");
  const release = tempDir("kestrune-e2e-win-release-");
  copyFileSync(exe, join(install, "kestrune.exe"));
  copyFileSync(core, join(install, "libbox.dll"));
  copyFileSync(nextExe, join(release, "kestrune.exe"));
  copyFileSync(core, join(release, "libbox.dll"));
  const installed = join(install, "kestrune.exe");
  // The service publishes under the platform tag of the x86_64 Windows build.
  const service = await startProcess(values["update-service"], [release, "0", "windows_x86_64"], {
    env: { ...process.env },
    pattern: /^Update service: (http:\/\/127\.0\.0\.1:\d+\S*)/,
    logFile: join(output, "win-self-update-update-service.log"),
  }).then((started) => ({ url: started.match[1], stop: started.stop }));
  let client;
  try {
    client = await launch("win-self-update", { program: installed, env: { KESTRUNE_UPDATE_URL: service.url } });
    const { page } = client;
    await page.waitForSelector(".update-overlay > .update-dialog .update-info", { timeout: 60000 });
    assert(/^1 files to update/.test(await page.textContent(".update-size")), "one file to update");
    await page.click(".update-actions .btn-primary");
    await page.waitForSelector(".update-overlay > .update-dialog .restart-required", { timeout: 120000 });
    // The running program's file was renamed aside; the new build now has its name.
    assert(readFileSync(installed).equals(readFileSync(nextExe)), "installed executable is the new build");
    const aside = readdirSync(install).filter((n) => n.startsWith("kestrune.exe.old-"));
    assertEqual(aside.length, 1, `the old executable moved aside: ${readdirSync(install).join(", ")}`);
    assertEqual(client.process.exitCode, null, "old process still running");

    await page.click(".update-actions .btn-primary");
    await eventually(() => client.process.exitCode !== null, "the old process to end", 60000);
    assertEqual(client.process.exitCode, 0, "old process exit code");
    const log = join(output, "win-self-update-client.log");
    const urls = await eventually(() => {
      const lines = readFileSync(log, "utf8").match(/^UI: http:\/\/127\.0\.0\.1:\d+\/\?token=\S+$/gm) ?? [];
      return lines.length >= 2 ? lines : null;
    }, "the restarted client's address", 120000);
    // The restarted build finds every file as the manifest lists it.
    await eventually(() => readFileSync(log, "utf8").includes("All files are up to date"), "the restarted client's update check", 60000);
    assertEqual(urls.length, 2, "one restarted client");
    // The restarted program removes the file it replaced once that file is free.
    await eventually(() => readdirSync(install).every((n) => !n.startsWith("kestrune.exe.old-")), "the old file removed", 60000);
  } finally {
    await client?.close();
    await service.stop();
    // The restarted client is no child of this run: Wine's server ends it with the prefix's others.
    spawnSync("wineserver", ["-k"]);
  }
});

let result;
try {
  result = await runTests(values.only ? new RegExp(values.only) : undefined);
} finally {
  await stopStarted();
  removeTemps();
}
if (values.report) (await import("node:fs")).writeFileSync(values.report, JSON.stringify(result));
process.exitCode = result.numFailedTests === 0 ? 0 : 1;
