// End-to-end self-update: a client installed in a temporary folder finds a newer build on the demo
// update service, replaces its own executable while it runs and restarts into the new version.
import { chmodSync, copyFileSync, mkdirSync, readFileSync, readdirSync, readlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { assert, assertEqual, startProcess, tempDir } from "./harness.mjs";

const DIALOG = ".update-overlay > .update-dialog";

/** Waits until `read` returns a value, polling; fails with `what` after `timeoutMs`. */
async function eventually(read, what, timeoutMs = 60000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await read();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

/** Processes running the program at `path` (found through /proc), other than `except`. */
function processesOf(path, except = []) {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry) || except.includes(Number(entry))) continue;
    try {
      const exe = readlinkSync(`/proc/${entry}/exe`);
      if (exe === path || exe === `${path} (deleted)`) found.push(Number(entry));
    } catch {
      // gone, or not ours to look at
    }
  }
  return found;
}

/** A folder holding `program` as "kestrune", the way an installation holds it. */
export function installation(prefix, program) {
  const dir = tempDir(prefix);
  mkdirSync(dir, { recursive: true });
  copyFileSync(program, join(dir, "kestrune"));
  chmodSync(join(dir, "kestrune"), 0o755);
  return dir;
}

/** The demo update service publishing every file of `folder`; `log()` is what it printed, a line per request. */
export async function startUpdateService(programs, output, name, folder, extra = []) {
  const logFile = join(output, `${name}-update-service.log`);
  const service = await startProcess(programs.updateService, [folder, "0", ...extra], {
    env: { ...process.env },
    pattern: /^Update service: (http:\/\/127\.0\.0\.1:\d+\S*)/,
    logFile,
  });
  return { url: service.match[1], stop: service.stop, log: () => readFileSync(logFile, "utf8") };
}

/** A stand-in for the desktop's URL handler (xdg-open) that notes every address it is given. */
function recordingOpener() {
  const folder = tempDir("kestrune-e2e-opener-");
  const opened = join(folder, "opened");
  writeFileSync(opened, "", { mode: 0o666 });
  chmodSync(opened, 0o666);
  writeFileSync(join(folder, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
  chmodSync(folder, 0o755);
  return { path: folder, opened: () => readFileSync(opened, "utf8").split("\n").filter(Boolean) };
}

async function bothThemes(page, name, { checkAccessibility, screenshot, setTheme }) {
  for (const theme of ["Dark", "Light"]) {
    await setTheme(page, theme);
    await checkAccessibility(page, `${name} ${theme.toLowerCase()}`);
    await screenshot(page, `${name}-${theme.toLowerCase()}`);
  }
  await setTheme(page, "Dark");
}

/** Signs in with the demo service's password account; the tokens are stored for a restarted client too. */
async function signIn(page) {
  await page.fill("#username", "demo");
  await page.fill("#password", "demo1234");
  await page.click(".login-form button[type=submit]");
  await page.waitForSelector(".main-layout > .content > .home-page", { state: "attached", timeout: 20000 });
}

/** Dismisses the offer the start-up check opened, signs in and asks again from the settings page. */
async function offerFromSettings(page, command) {
  await page.waitForSelector(`${DIALOG} .update-info`, { timeout: 20000 });
  await page.click(".update-actions .btn-secondary"); // Remind Later
  await page.waitForSelector(".update-overlay", { state: "detached" });
  await signIn(page);
  await command(page, "router.navigate", { path: "/settings" });
  await page.waitForSelector(".settings-page", { state: "attached" });
  assertEqual(await page.textContent(".update-check button"), "Check for Updates", "button after Remind Later");
  await page.click(".update-check button");
  await page.waitForSelector(`${DIALOG} .update-info`, { timeout: 20000 });
  assertEqual(await page.textContent(".update-check button"), "Found updates 1", "button behind the offer");
}

export function registerUpdateTests({ test, launch, openPage, command, output, programs, ...tools }) {
  test("self-update: the dialog runs the update, the running executable is replaced and Restart Now starts the new version", async () => {
    const install = installation("kestrune-e2e-install-", programs.client);
    const release = installation("kestrune-e2e-release-", programs.next);
    const installed = join(install, "kestrune");
    // Slow chunks keep the progress face up long enough to look at it.
    const service = await startUpdateService(programs, output, "self-update", release, [
      "--chunk-size",
      "8192",
      "--chunk-delay-ms",
      "60",
    ]);
    let client;
    let restarted = [];
    let next;
    try {
      client = await launch("self-update", {
        accessToken: null,
        client: installed,
        env: { KESTRUNE_UPDATE_URL: service.url },
      });
      const { page } = client;

      // The start-up check finds the newer executable and opens the dialog, even over the login page.
      await page.waitForSelector(`${DIALOG} .update-info`, { timeout: 20000 });
      await bothThemes(page, "update-available-login", tools);
      await offerFromSettings(page, command);
      assertEqual(await page.textContent(".version-info"), "Update Available", "offer heading");
      assert(/^1 files to update, Total \d+\.\d\d (KB|MB)$/.test(await page.textContent(".update-size")), "offer size");
      assertEqual(await page.textContent(".release-notes pre"), "Demo release", "release notes");
      await bothThemes(page, "update-available", tools);

      await page.click(".update-actions .btn-primary");
      await page.waitForSelector(`${DIALOG} .download-progress .progress-fill`);
      const heading = await page.textContent(".download-progress > p");
      assert(/^Downloading update\.\.\. \([01]\/1\)$/.test(heading), `progress heading ${heading}`);
      await bothThemes(page, "update-downloading", tools);
      const seen = await page.textContent(".progress-text");
      assert(/^\d{1,3}\.\d%$/.test(seen), `progress text ${seen}`);

      await page.waitForSelector(`${DIALOG} .restart-required`, { timeout: 60000 });
      assertEqual(await page.locator(".update-header .close-btn").count(), 0, "close button on the completed face");
      // The old process still runs while its file already holds the new build.
      assertEqual(client.process.exitCode, null, "old process still running");
      assert(readFileSync(installed).equals(readFileSync(programs.next)), "installed executable is the new build");
      await bothThemes(page, "update-completed", tools);

      const oldPid = client.process.pid;
      await page.click(".update-actions .btn-primary");
      await eventually(() => client.process.exitCode !== null, "the old process to end");
      assertEqual(client.process.exitCode, 0, "old process exit code");

      // The new process writes its address to the same output.
      const log = join(output, "self-update-client.log");
      const urls = await eventually(() => {
        const lines = readFileSync(log, "utf8").match(/^UI: http:\/\/127\.0\.0\.1:\d+\/\?token=\S+$/gm) ?? [];
        return lines.length >= 2 ? lines : null;
      }, "the restarted client's address");
      restarted = processesOf(installed, [oldPid]);
      assertEqual(restarted.length, 1, "processes running the installed executable after the restart");

      next = await openPage(urls[1].slice(4));
      await command(next.page, "router.navigate", { path: "/settings" });
      await next.page.waitForSelector(".settings-page", { state: "attached" });
      const version = await next.page.locator(".settings-section .setting-item p", { hasText: /^Kestrune VPN v/ }).first().textContent();
      assertEqual(version, "Kestrune VPN v0.6.1", "version shown by the restarted client");
      // Its own start-up check finds nothing to do.
      await eventually(
        () => readFileSync(log, "utf8").includes("All files are up to date"),
        "the restarted client's update check",
      );
      assertEqual(await next.page.locator(".update-overlay").count(), 0, "dialog after the restart");
    } finally {
      if (next) await next.browser.close();
      for (const pid of restarted) {
        try {
          process.kill(pid, "SIGTERM");
        } catch {
          // already gone
        }
      }
      if (client) await client.close();
      await service.stop();
    }
  });

  test("update errors: a failed download shows the error face, Close returns to the check button", async () => {
    const install = installation("kestrune-e2e-install-", programs.client);
    const release = installation("kestrune-e2e-release-", programs.next);
    const service = await startUpdateService(programs, output, "update-error", release);
    let client;
    try {
      client = await launch("update-error", {
        accessToken: null,
        client: join(install, "kestrune"),
        env: { KESTRUNE_UPDATE_URL: service.url },
      });
      const { page } = client;
      await offerFromSettings(page, command);

      // The service goes away before the download: the error face shows the updater's own text.
      await service.stop();
      await page.click(".update-actions .btn-primary");
      await page.waitForSelector(`${DIALOG} .update-error`, { timeout: 20000 });
      const message = await page.textContent(".update-error .error-message");
      assert(message.startsWith("下载失败: "), `error text ${message}`);
      await bothThemes(page, "update-error", tools);
      await page.keyboard.press("Escape");
      await page.waitForSelector(".update-overlay", { state: "detached" });
      assertEqual(await page.textContent(".update-check button"), "Check for Updates", "button after Close");

      // A manual check against the missing service fails the same way and can be retried.
      await page.click(".update-check button");
      await page.waitForSelector(`${DIALOG} .update-error`, { timeout: 20000 });
      assert((await page.textContent(".update-error .error-message")).startsWith("网络请求失败: "), "check error text");
      await page.click(".update-actions .btn-secondary");
      await page.waitForSelector(".update-overlay", { state: "detached" });
      assertEqual(await page.textContent(".update-check button"), "Check for Updates", "button after the failed check");
      assert(readFileSync(join(install, "kestrune")).equals(readFileSync(programs.client)), "installation untouched");
    } finally {
      if (client) await client.close();
      await service.stop();
    }
  });

  test("managed installation: a program folder the user cannot write offers the download page and downloads nothing", async () => {
    const install = installation("kestrune-e2e-managed-", programs.client);
    const release = installation("kestrune-e2e-release-", programs.next);
    const installed = join(install, "kestrune");
    const service = await startUpdateService(programs, output, "managed", release);
    const opener = recordingOpener();
    // As after a package install: the folder is not the user's. Root may write anywhere, so as root
    // the client runs as an ordinary user.
    chmodSync(install, 0o555);
    const user = process.getuid() === 0 ? { uid: 65534, gid: 65534 } : undefined;
    let client;
    try {
      client = await launch("managed", {
        accessToken: null,
        client: installed,
        env: { KESTRUNE_UPDATE_URL: service.url, PATH: `${opener.path}:${process.env.PATH}` },
        user,
      });
      const { page } = client;
      // The start-up check still runs and finds the newer release.
      await page.waitForSelector(`${DIALOG} .update-info .managed-notice`, { timeout: 20000 });
      assertEqual(
        await page.textContent(".managed-notice"),
        "Your system's package manager updates this installation. The new version is also on the download page.",
        "managed notice",
      );
      assertEqual(await page.textContent(".version-info"), "Update Available", "offer heading");
      assertEqual(
        await page.locator(".update-actions button").allTextContents(),
        ["Open Download Page", "Remind Later"],
        "actions of the managed offer",
      );
      await bothThemes(page, "update-managed", tools);

      // Asked to update all the same (a stale view), the core refuses: the offer stays, so the
      // download page still opens from it and closes it.
      assertEqual((await command(page, "update.start", {})).ok, true, "update.start reply");
      await page.click(".update-actions .btn-primary");
      await page.waitForSelector(".update-overlay", { state: "detached" });
      await eventually(() => opener.opened().length > 0, "the download page to be opened");
      assertEqual(opener.opened(), ["https://kestrune.example/download"], "addresses opened");

      const requests = service.log().match(/^Request: .*$/gm) ?? [];
      assert(requests.length > 0 && requests.every((line) => line.includes("/manifest.")), `requests: ${requests.join(", ")}`);
      const log = readFileSync(join(output, "managed-client.log"), "utf8");
      assert(log.includes("is not writable: updates come from the system's package manager"), "managed line in the log");
      assert(!log.includes("Downloading: "), "no download in the log");
      assert(readFileSync(installed).equals(readFileSync(programs.client)), "installation untouched");
    } finally {
      chmodSync(install, 0o755);
      if (client) await client.close();
      await service.stop();
    }
  });
}
