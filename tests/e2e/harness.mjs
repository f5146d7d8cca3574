// Small pieces of the end-to-end run: a sequential test list, the client process, the settings file.
import { spawn } from "node:child_process";
import { createCipheriv, createDecipheriv } from "node:crypto";
import {
  chownSync,
  createWriteStream,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
  statSync,
  writeFileSync,
} from "node:fs";
import { request } from "node:http";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createRequire } from "node:module";
import { createInterface } from "node:readline";
import { isDeepStrictEqual } from "node:util";

const tests = [];

/** A headless Chromium with a fresh profile and the window's 400 × 720 viewport. */
export function launchBrowser(profilePrefix) {
  const { chromium } = createRequire(new URL("../../ui/package.json", import.meta.url))("playwright-core");
  return chromium.launchPersistentContext(tempDir(profilePrefix), {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run"],
    viewport: { width: 400, height: 720 },
  });
}
export const test = (name, fn) => tests.push({ name, fn });

// Every process a test started and has not yet seen end, with its stop. Whatever a test leaves
// running (also when its set-up failed half way) is stopped once it ends, and all of it when the
// run ends, however it ends.
const running = new Map();
export async function stopStarted() {
  await Promise.all([...running.values()].map((stop) => stop()));
}
process.on("exit", () => {
  for (const child of running.keys()) child.kill("SIGKILL");
});

// Logs of the processes the running test started; a failure prints their ends, since CI keeps
// only the console.
let testLogs = [];
const LOG_TAIL_LINES = 40;

function printLogTails() {
  for (const file of testLogs) {
    let lines;
    try {
      lines = readFileSync(file, "utf8").trimEnd().split("\n");
    } catch {
      continue;
    }
    console.log(`      --- last ${Math.min(lines.length, LOG_TAIL_LINES)} lines of ${file}`);
    for (const line of lines.slice(-LOG_TAIL_LINES)) console.log(`      | ${line}`);
  }
}

/** Runs the tests in order (only those whose name `only` matches, when given); returns the counts in the JSON shape ./run reads. */
export async function runTests(only) {
  let passed = 0;
  let failed = 0;
  for (const { name, fn } of tests) {
    if (only && !only.test(name)) continue;
    testLogs = [];
    try {
      await fn();
      passed++;
      console.log(`  \u2713 ${name}`);
    } catch (error) {
      failed++;
      console.log(`  \u2717 ${name}\n${String(error?.stack ?? error).replace(/^/gm, "      ")}`);
      printLogTails();
    } finally {
      await stopStarted();
    }
  }
  console.log(`end-to-end: ${passed} passed, ${failed} failed`);
  return { numPassedTests: passed, numFailedTests: failed };
}

export function assert(condition, message) {
  if (!condition) throw new Error(message);
}

export function assertEqual(actual, expected, what) {
  if (!isDeepStrictEqual(actual, expected)) {
    throw new Error(`${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
  }
}

const temps = [];
export function tempDir(prefix) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  temps.push(dir);
  return dir;
}
export function removeTemps() {
  for (const dir of temps) rmSync(dir, { recursive: true, force: true });
}

// The settings file: AES-256-GCM over the compact JSON record, tag appended, with the installation's key pair.
const SETTINGS_KEY = process.env.KESTRUNE_SETTINGS_KEY ?? "Orchard-Lantern-Quiet-Meadow-042";
const SETTINGS_NONCE = process.env.KESTRUNE_SETTINGS_NONCE ?? "PlumNectar#7";

/**
 * A fresh HOME with XDG folders; `accessToken` null means nobody is signed in. TUN stays off so no
 * elevation is asked. `settings` overrides fields of the stored record.
 */
/** The settings record a test starts from: signed in with `accessToken` (null: signed out). */
export function settingsRecord({ accessToken, refreshToken, settings = {} }) {
  return {
    access_token: accessToken,
    refresh_token: refreshToken ?? (accessToken === null ? null : "e2e-refresh-token"),
    theme: "Dark",
    connection_mode: "Intelligent",
    last_server_id: null,
    auto_select_server: true,
    proxy_mode: { tun_enabled: false, mixed_enabled: false, mixed_port: 1080 },
    language: "En",
    window_position: null,
    ...settings,
  };
}

/** Writes `record` as the client's encrypted settings file at `file`. */
export function writeSettingsFile(file, record) {
  const cipher = createCipheriv("aes-256-gcm", Buffer.from(SETTINGS_KEY, "ascii"), Buffer.from(SETTINGS_NONCE, "ascii"));
  const body = Buffer.concat([cipher.update(JSON.stringify(record), "utf8"), cipher.final(), cipher.getAuthTag()]);
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file, body);
}

/** The settings record in the client's encrypted settings file at `file`. */
export function readSettingsFile(file) {
  const body = readFileSync(file);
  const decipher = createDecipheriv("aes-256-gcm", Buffer.from(SETTINGS_KEY, "ascii"), Buffer.from(SETTINGS_NONCE, "ascii"));
  decipher.setAuthTag(body.subarray(body.length - 16));
  return JSON.parse(Buffer.concat([decipher.update(body.subarray(0, body.length - 16)), decipher.final()]).toString("utf8"));
}

export function makeHome({ accessToken, refreshToken, settings = {} }) {
  const home = tempDir("kestrune-e2e-home-");
  const config = join(home, ".config");
  writeSettingsFile(join(config, "kestrune", "config.data"), settingsRecord({ accessToken, refreshToken, settings }));
  const runtime = join(home, "run");
  mkdirSync(runtime, { mode: 0o700 });
  return {
    HOME: home,
    XDG_CONFIG_HOME: config,
    XDG_DATA_HOME: join(home, ".local", "share"),
    XDG_CACHE_HOME: join(home, ".cache"),
    XDG_RUNTIME_DIR: runtime,
  };
}

/** Hands the folders of `home` (as `makeHome` returned it) and all they hold to another user. */
export function giveHome(home, { uid, gid }) {
  const give = (path) => {
    chownSync(path, uid, gid);
    if (statSync(path).isDirectory()) for (const entry of readdirSync(path)) give(join(path, entry));
  };
  give(home.HOME);
}

/** The settings record stored under `home` (as `makeHome` returned it). */
export function readSettings(home) {
  return readSettingsFile(join(home.XDG_CONFIG_HOME, "kestrune", "config.data"));
}

/**
 * Polls `fn` until it returns a truthy value; fails after `timeoutMs` with `what`. The bound is for
 * a busy two-core machine; a fast one returns as soon as the value is there.
 */
export async function eventually(fn, what, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    let value;
    try {
      value = await fn();
    } catch (error) {
      if (Date.now() > end) throw error;
    }
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

/**
 * Starts a program and resolves with the match of `pattern` on its stdout: on the first line when
 * `firstLine`, else on any line. All its output goes to `logFile`. `user` ({uid, gid}) runs it as
 * another user.
 */
export function startProcess(command, args, { env, pattern, firstLine, logFile, timeoutMs = 60000, user }) {
  const child = spawn(command, args, { env, stdio: ["ignore", "pipe", "pipe"], ...(user ?? {}) });
  const log = createWriteStream(logFile);
  testLogs.push(logFile);
  child.stderr.pipe(log);
  const stop = () =>
    new Promise((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) return resolve();
      child.once("exit", () => resolve());
      child.kill("SIGTERM");
      setTimeout(() => child.kill("SIGKILL"), 3000).unref();
    });
  running.set(child, stop);
  child.once("exit", () => running.delete(child));
  child.once("error", () => running.delete(child));
  return new Promise((resolve, reject) => {
    let settled = false;
    let seen = 0;
    const fail = (error) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      void stop();
      reject(error);
    };
    const timer = setTimeout(() => fail(new Error(`${command}: no line matching ${pattern} within ${timeoutMs} ms`)), timeoutMs);
    child.once("error", fail);
    child.once("exit", (code, signal) => fail(new Error(`${command} exited early (code ${code}, signal ${signal}); see ${logFile}`)));
    createInterface({ input: child.stdout }).on("line", (line) => {
      log.write(`${line}\n`);
      seen++;
      if (settled) return;
      const match = line.match(pattern);
      if (match) {
        settled = true;
        clearTimeout(timer);
        resolve({ match, child, stop });
      } else if (firstLine && seen === 1) {
        fail(new Error(`${command}: first stdout line ${JSON.stringify(line)} does not match ${pattern}`));
      }
    });
  });
}

/** A raw HTTP request with full control of the headers; resolves with the status and body. */
export function rawRequest(url, { method = "GET", headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = request(url, { method, headers }, (res) => {
      // Event streams never end: the status line and headers are the answer.
      if (String(res.headers["content-type"] ?? "").startsWith("text/event-stream")) {
        res.destroy();
        return resolve({ status: res.statusCode, body: "" });
      }
      let text = "";
      res.setEncoding("utf8");
      res.on("data", (chunk) => (text += chunk));
      res.on("end", () => resolve({ status: res.statusCode, body: text }));
    });
    req.setTimeout(5000, () => req.destroy(new Error(`${method} ${url}: timed out`)));
    req.on("error", reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

/** A TCP port on 127.0.0.1 that was free a moment ago. */
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** A real session of a demo account, signed in through the demo service's API. */
export async function demoSession(apiBase, username, password) {
  const { status, body } = await rawRequest(`${apiBase}/api/authentication/password_login`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ username, password }),
  });
  if (status !== 200) throw new Error(`demo sign-in of ${username}: status ${status} ${body}`);
  const tokens = JSON.parse(body);
  return { accessToken: tokens.access_token, refreshToken: tokens.refresh_token };
}

/** The first message of the event stream: the whole state. */
export function firstState(origin, token) {
  return new Promise((resolve, reject) => {
    const req = request(`${origin}/events?token=${encodeURIComponent(token)}`, (res) => {
      let buffer = "";
      res.setEncoding("utf8");
      res.on("data", (chunk) => {
        buffer += chunk;
        const line = buffer.split("\n").slice(0, -1).find((l) => l.startsWith("data:"));
        if (line) {
          res.destroy();
          try {
            resolve(JSON.parse(line.slice(5).trim()).patch);
          } catch (error) {
            reject(error);
          }
        }
      });
    });
    req.setTimeout(5000, () => req.destroy(new Error("no state on the event stream")));
    req.on("error", reject);
    req.end();
  });
}
