#!/usr/bin/env node
// The Debian package as a user gets it: built by `./run package`, installed with dpkg, started,
// checked by the distribution's validators, and removed again. Needs root (dpkg).
//   node tests/package/run.mjs --deb build/kestrune_0.6.0_amd64.deb [--report report.json] [--only REGEX]
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, lstatSync, mkdirSync, readFileSync, readlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import {
  assert,
  assertEqual,
  eventually,
  giveHome,
  makeHome,
  removeTemps,
  runTests,
  startProcess,
  stopStarted,
  tempDir,
  test,
  launchBrowser,
} from "../e2e/harness.mjs";

const root = fileURLToPath(new URL("../..", import.meta.url));
const { values } = parseArgs({
  options: {
    deb: { type: "string" },
    "demo-service": { type: "string", default: join(root, "build/kestrune-demo-service") },
    report: { type: "string" },
    only: { type: "string" },
    output: { type: "string", default: join(root, "build/package-test-output") },
  },
});
const output = values.output;
mkdirSync(output, { recursive: true });

const PACKAGE = "kestrune";
const FOLDER = "/usr/lib/kestrune";
// An ordinary user, as the installed program is meant to be run.
const USER = { uid: 65534, gid: 65534 };

/** Runs a program; resolves with its status and output, whatever the status. */
function run(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: "utf8", ...options });
  if (result.error) throw result.error;
  return { status: result.status, stdout: result.stdout, stderr: result.stderr };
}

function must(command, args, options) {
  const result = run(command, args, options);
  assert(result.status === 0, `${command} ${args.join(" ")}: status ${result.status}\n${result.stdout}${result.stderr}`);
  return result.stdout;
}

const installedState = () => run("dpkg-query", ["-W", "-f=${Status}", PACKAGE]).stdout;
const isInstalled = () => installedState().includes("install ok installed");

let installedFiles = null;
// The home of the user who ran the installed program, kept to see that removal leaves it alone.
let userHome = null;
function install() {
  if (installedFiles) return installedFiles;
  must("dpkg", ["-i", values.deb]);
  // Files and links only: shared folders such as /usr/share/icons stay after removal.
  installedFiles = must("dpkg", ["-L", PACKAGE])
    .split("\n")
    .filter((path) => path && existsSync(path) && !lstatSync(path).isDirectory());
  return installedFiles;
}

/** The installed program's environment for an ordinary user: no development overrides. */
function cleanEnv(extra) {
  const env = { ...process.env, LANG: "C.UTF-8", LANGUAGE: "en", ...extra };
  delete env.LIBBOX_PATH;
  delete env.KESTRUNE_UPDATE_URL;
  return env;
}

test("the package carries the program, its core, its desktop files and computed dependencies, and lintian finds no error", async () => {
  const contents = must("dpkg-deb", ["-c", values.deb]);
  const expected = [
    `.${FOLDER}/kestrune`,
    `.${FOLDER}/libbox.so`,
    "./usr/bin/kestrune -> ../lib/kestrune/kestrune",
    "./usr/share/applications/com.kestrune.Vpn.desktop",
    "./usr/share/metainfo/com.kestrune.Vpn.metainfo.xml",
    "./usr/share/icons/hicolor/scalable/apps/com.kestrune.Vpn.svg",
    "./usr/share/icons/hicolor/48x48/apps/com.kestrune.Vpn.png",
    "./usr/share/icons/hicolor/256x256/apps/com.kestrune.Vpn.png",
    "./usr/share/doc/kestrune/copyright",
    "./usr/share/doc/kestrune/changelog.gz",
  ];
  // The privileged helper and its polkit action travel with the program once the tree has them.
  if (existsSync(join(root, "build/kestrune-tunnel-helper"))) expected.push(`.${FOLDER}/kestrune-tunnel-helper`);
  if (existsSync(join(root, "packaging/linux/com.kestrune.Vpn.policy"))) {
    expected.push("./usr/share/polkit-1/actions/com.kestrune.Vpn.policy");
  }
  for (const entry of expected) assert(contents.includes(entry), `${entry} in the package:\n${contents}`);
  for (const line of contents.split("\n").filter(Boolean)) {
    assert(/^\S+ root\/root /.test(line), `owned by root: ${line}`);
  }

  const depends = must("dpkg-deb", ["-f", values.deb, "Depends"]);
  for (const library of ["libc6", "libwebkit2gtk-4.1-0", "libgtk-3-0", "libcurl4", "libzstd1", "libayatana-appindicator3-1", "libnotify4"]) {
    assert(depends.includes(library), `${library} among the computed dependencies: ${depends}`);
  }

  const lintian = run("lintian", ["--tag-display-limit", "0", values.deb]);
  writeFileSync(join(output, "lintian.txt"), lintian.stdout + lintian.stderr);
  const errors = (lintian.stdout + lintian.stderr).split("\n").filter((line) => line.startsWith("E:"));
  assertEqual(errors, [], "lintian errors");
});

test("installed: the command names the program and the core it finds beside itself, explains itself and refuses unknown options", async () => {
  assert(!isInstalled(), `${PACKAGE} is installed already (${installedState()}); remove it before this test`);
  install();
  assertEqual(readlinkSync("/usr/bin/kestrune"), "../lib/kestrune/kestrune", "the command's link");
  const env = cleanEnv({});
  const version = must("/usr/bin/kestrune", ["--version"], { env, cwd: "/" }).split("\n");
  assertEqual(version[0], "Kestrune VPN 0.6.0", "first line of --version");
  // The development core answers with its own version; "library not loaded" would mean the
  // search from the program's folder failed.
  assert(/^Core: \S/.test(version[1]) && !version[1].includes("library not loaded"), `core line: ${version[1]}`);
  assertEqual(version[1], `Core: ${must(join(root, "build/kestrune"), ["--version"], { env: { ...env, LIBBOX_PATH: join(root, "build") } }).split("\n")[1].slice(6)}`, "core version");

  const help = must("/usr/bin/kestrune", ["--help"], { env });
  for (const option of ["--serve-ui[=PORT]", "--hidden", "--version", "--help"]) {
    assert(help.includes(option), `--help lists ${option}:\n${help}`);
  }
  const unknown = run("/usr/bin/kestrune", ["--no-such-option"], { env });
  assertEqual(unknown.status, 2, "status for an unknown option");
  assert(unknown.stderr.startsWith("usage: kestrune "), `usage on standard error: ${unknown.stderr}`);

  must("desktop-file-validate", ["/usr/share/applications/com.kestrune.Vpn.desktop"]);
  must("appstreamcli", ["validate", "--no-net", "--explain", "/usr/share/metainfo/com.kestrune.Vpn.metainfo.xml"]);
});

test("installed: an ordinary user starts it in browser mode, signs in, and is told the package manager updates it", async () => {
  install();
  const demo = await startProcess(values["demo-service"], ["--port", "0"], {
    env: { ...process.env },
    pattern: /^API: (http:\/\/127\.0\.0\.1:\d+)/,
    logFile: join(output, "demo-service.log"),
  });
  const home = makeHome({ accessToken: null });
  giveHome(home, USER);
  const logFile = join(output, "installed-client.log");
  const client = await startProcess("/usr/bin/kestrune", ["--serve-ui=0"], {
    env: cleanEnv({ ...home, KESTRUNE_API_BASE: demo.match[1] }),
    pattern: /^UI: (http:\/\/127\.0\.0\.1:\d+\/\?token=\S+)$/,
    firstLine: true,
    logFile,
    user: USER,
  });
  const browser = await launchBrowser("kestrune-package-chromium-");
  try {
    const page = browser.pages()[0] ?? (await browser.newPage());
    await page.goto(client.match[1]);
    await page.waitForSelector(".login-page");
    await page.fill("#username", "demo");
    await page.fill("#password", "demo1234");
    await page.click(".login-form button[type=submit]");
    await page.waitForSelector(".main-layout > .content > .home-page", { state: "attached", timeout: 20000 });
    await page.locator(".bottom-nav > a.nav-item").nth(2).click();
    const about = page.locator(".settings-section", { has: page.locator("h3", { hasText: "About" }) });
    await eventually(async () => /Core: \S/.test(await about.innerText()), "the core version on the settings page");
    assert(!(await about.innerText()).includes("library not loaded"), "the installed program loads its core");
    await page.screenshot({ path: join(output, "installed-settings.png") });
    const log = readFileSync(logFile, "utf8");
    assert(log.includes(`Installation folder ${FOLDER} is not writable`), "the installation is left to the package manager");
  } finally {
    await browser.close();
    await client.stop();
    await demo.stop();
  }
  // The user's own settings stay theirs.
  assert(existsSync(join(home.XDG_CONFIG_HOME, "kestrune", "config.data")), "settings file written");
  userHome = home;
});

test("removed: nothing of the package is left outside the user's settings", async () => {
  const files = install();
  must("dpkg", ["--purge", PACKAGE]);
  assert(!isInstalled(), "package gone");
  const left = files.filter((path) => lstatSync(path, { throwIfNoEntry: false }) !== undefined);
  assertEqual(left, [], "files of the package after removal");
  assert(!existsSync(FOLDER), `${FOLDER} removed`);
  assert(!existsSync("/usr/bin/kestrune"), "command removed");
  if (userHome) {
    assert(existsSync(join(userHome.XDG_CONFIG_HOME, "kestrune", "config.data")), "the user's settings stay");
  }
});

if (!values.deb) {
  console.error("usage: run.mjs --deb PACKAGE.deb [--report FILE] [--only REGEX]");
  process.exit(2);
}
if (process.getuid() !== 0) {
  console.error("the package test installs with dpkg and needs root");
  process.exit(1);
}
let result;
try {
  result = await runTests(values.only ? new RegExp(values.only) : undefined);
} finally {
  await stopStarted();
  // Whatever failed on the way, the machine is left without the package.
  if (installedFiles && isInstalled()) run("dpkg", ["--purge", PACKAGE]);
  removeTemps();
}
if (values.report) writeFileSync(values.report, JSON.stringify(result));
console.log(`logs: ${output}`);
process.exitCode = result.numFailedTests === 0 ? 0 : 1;
