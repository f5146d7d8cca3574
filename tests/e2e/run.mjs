#!/usr/bin/env node
// End-to-end tests: the Release client's browser host (`kestrune --serve-ui`) in headless Chromium.
//   node tests/e2e/run.mjs [--client build/kestrune] [--report report.json] [--output DIR] [--only REGEX]
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import {
  assert,
  assertEqual,
  demoSession,
  firstState,
  giveHome,
  makeHome,
  rawRequest,
  removeTemps,
  runTests,
  startProcess,
  stopStarted,
  tempDir,
  test,
} from "./harness.mjs";
import { registerLoginTests } from "./login.mjs";
import { registerSettingsTests } from "./settings.mjs";
import { registerServerListTests } from "./servers.mjs";
import { registerHomeTests } from "./home.mjs";
import { registerUpdateTests } from "./updates.mjs";
import { registerScreenTests } from "./screens.mjs";
import { registerTunnelTests } from "./tunnel.mjs";
import { registerCliTests } from "./cli.mjs";

const root = fileURLToPath(new URL("../..", import.meta.url));
const { values } = parseArgs({
  options: {
    client: { type: "string", default: join(root, "build/kestrune") },
    "demo-service": { type: "string", default: join(root, "build/kestrune-demo-service") },
    "update-service": { type: "string", default: join(root, "build/demo-update-service") },
    "next-client": { type: "string", default: join(root, "build/kestrune-next") },
    report: { type: "string" },
    only: { type: "string" },
    output: { type: "string", default: join(root, "build/e2e-output") },
  },
});
const output = values.output;
mkdirSync(output, { recursive: true });

// The test tools are the view's npm packages.
const uiRequire = createRequire(join(root, "ui/package.json"));
const { chromium } = uiRequire("playwright-core");
const axeSource = readFileSync(uiRequire.resolve("axe-core/axe.min.js"), "utf8");

const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];

/** The demo service on any free port; the client's API calls go there instead of the real service. */
async function startDemoService(name) {
  const started = await startProcess(values["demo-service"], ["--port", "0"], {
    env: { ...process.env },
    pattern: /^API: (http:\/\/127\.0\.0\.1:\d+)/,
    logFile: join(output, `${name}-demo-service.log`),
  });
  const { match, child, stop } = started;
  return {
    env: { KESTRUNE_API_BASE: match[1] },
    stop,
    logFile: join(output, `${name}-demo-service.log`),
    signal: (signal) => child.kill(signal),
  };
}

/** Opens a client's page in a fresh browser profile. */
async function openPage(url) {
  const browser = await chromium.launchPersistentContext(tempDir("kestrune-e2e-chromium-"), {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 400, height: 720 },
    reducedMotion: "reduce",
  });
  try {
    const page = browser.pages()[0] ?? (await browser.newPage());
    await page.goto(url);
    await page.waitForSelector(".app");
    return { browser, page };
  } catch (error) {
    await browser.close();
    throw error;
  }
}

/**
 * Starts the client (by default the build's; `client` names another copy) with its own HOME and
 * opens its page in a fresh browser profile. `account` signs a demo account in beforehand;
 * otherwise `accessToken` is stored as it is (null: signed out). `settings` overrides stored
 * settings; `env` adds to the client's environment; `user` ({uid, gid}) runs the client as that
 * user, who is given the home folder.
 */
async function launch(name, { accessToken = null, account, settings, client: program = values.client, env = {}, user }) {
  const demo = await startDemoService(name);
  const tokens = account
    ? await demoSession(demo.env.KESTRUNE_API_BASE, account.username, account.password)
    : { accessToken };
  const home = makeHome({ ...tokens, settings });
  if (user) giveHome(home, user);
  const client = await startProcess(program, ["--serve-ui=0"], {
    env: { ...process.env, ...demo.env, ...home, ...env },
    user,
    pattern: /^UI: (http:\/\/127\.0\.0\.1:(\d+)\/\?token=([^\s&]+))$/,
    firstLine: true,
    logFile: join(output, `${name}-client.log`),
  });
  const [, url, , token] = client.match;
  const origin = new URL(url).origin;
  const { browser, page } = await openPage(url);
  const close = async () => {
    await browser.close();
    await client.stop();
    await demo.stop();
  };
  return { page, url, origin, token, close, home, demo, process: client.child };
}

/** Sends a command from inside the page, with the page's own token, and returns the reply. */
function command(page, name, args) {
  return page.evaluate(
    async ({ name, args }) => {
      const response = await fetch(`/cmd${location.search}`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ type: "cmd", id: 424242, name, args }),
      });
      return JSON.parse(await response.text());
    },
    { name, args },
  );
}

// Rules left out, each for a reason:
// - page-has-heading-one, landmark-one-main, region: best-practice rules on document structure. The
//   markup of every page is fixed (the signed-in pages have no h1; the title bar sits outside any
//   landmark), so they could only be met by changing it. The WCAG A/AA rules all run.
const AXE_DISABLED = ["page-has-heading-one", "landmark-one-main", "region"];

/** axe-core over the whole page; every violation is reported with its elements. */
async function checkAccessibility(page, where) {
  if (!(await page.evaluate(() => "axe" in window))) await page.addScriptTag({ content: axeSource });
  // Colours are judged once theme transitions have ended, not halfway between two themes.
  await page.evaluate(() =>
    Promise.all(document.getAnimations().filter((a) => a instanceof CSSTransition).map((a) => a.finished.catch(() => {}))),
  );
  const { violations, incomplete } = await page.evaluate(async (disabled) => {
    const rules = Object.fromEntries(disabled.map((id) => [id, { enabled: false }]));
    const result = await window.axe.run(document, { rules });
    // The first check's message says why (for contrast: the colours and the ratio found).
    const node = (n) => `${n.target.join(" ")}${n.any[0]?.message ? ` (${n.any[0].message})` : ""}`;
    const describe = (v) => `${v.id}: ${v.help} [${v.nodes.map(node).join(", ")}]`;
    return { violations: result.violations.map(describe), incomplete: result.incomplete.map(describe) };
  }, AXE_DISABLED);
  // Checks axe cannot decide (such as contrast over translucent layers) are listed for a human to judge.
  for (const note of incomplete) console.log(`    note (${where}), axe could not decide: ${note}`);
  assert(violations.length === 0, `${where}: accessibility violations:\n${violations.join("\n")}`);
}

async function screenshot(page, name) {
  await page.screenshot({ path: join(output, `${name}.png`) });
}

const appClass = (page) => page.getAttribute(".app", "class");

async function setTheme(page, theme) {
  const reply = await command(page, "settings.set_theme", { theme });
  assertEqual(reply.ok, true, `settings.set_theme ${theme} reply`);
  await page.waitForSelector(`.app.theme-${theme.toLowerCase()}`);
}

test("the host refuses every request without its token, and foreign origins", async () => {
  const client = await launch("refusal", { accessToken: null });
  try {
    const wrong = "0".repeat(client.token.length);
    const cmd = JSON.stringify({ type: "cmd", id: 1, name: "settings.set_theme", args: { theme: "Light" } });
    const attempts = [
      ["GET", "/", undefined, {}],
      ["GET", "/index.html", undefined, {}],
      ["GET", `/?token=${wrong}`, undefined, {}],
      ["GET", "/events", undefined, {}],
      ["GET", `/events?token=${wrong}`, undefined, {}],
      ["POST", "/cmd", cmd, {}],
      ["POST", `/cmd?token=${wrong}`, cmd, {}],
      ["POST", `/cmd?token=${client.token}`, cmd, { Origin: "http://evil.example" }],
      ["POST", `/cmd?token=${client.token}`, cmd, { Host: "evil.example" }],
      ["GET", `/events?token=${client.token}`, undefined, { Host: "evil.example" }],
    ];
    for (const [method, path, body, headers] of attempts) {
      const { status } = await rawRequest(`${client.origin}${path}`, { method, body, headers });
      assert(status >= 400 && status < 500, `${method} ${path} ${JSON.stringify(headers)}: status ${status}, expected a refusal`);
    }
    assertEqual(await appClass(client.page), "app theme-dark", "theme after refused commands");
    const own = await rawRequest(`${client.origin}/?token=${client.token}`);
    assertEqual(own.status, 200, "the page with its token");
  } finally {
    await client.close();
  }
});

test("without a stored token the client shows /login with the minimal title bar, in both themes", async () => {
  const client = await launch("signed-out", { accessToken: null });
  const { page } = client;
  try {
    const state = await firstState(client.origin, client.token);
    assertEqual(state.auth, { state: "LoggedOut" }, "auth");
    assertEqual(state.route, "/login", "route");
    await page.waitForSelector(".app > .login-page > .titlebar.titlebar-minimal");
    assertEqual(await page.locator(".main-layout, .bottom-nav").count(), 0, "main layout on /login");
    assertEqual(await page.locator(".titlebar-controls > button").count(), 1, "buttons of the minimal title bar");
    await checkAccessibility(page, "/login dark");
    await screenshot(page, "login-dark");

    const inner = await page.innerHTML(".app");
    await setTheme(page, "Light");
    assertEqual(await appClass(page), "app theme-light", "class after the theme command");
    assertEqual(await page.innerHTML(".app"), inner, "application content after the theme change");
    await checkAccessibility(page, "/login light");
    await screenshot(page, "login-light");
  } finally {
    await client.close();
  }
});

const DEMO = { username: "demo", password: "demo1234" };

const PAGES = [
  { route: "/", page: "home-page", name: "home" },
  { route: "/servers", page: "servers-page", name: "servers" },
  { route: "/settings", page: "settings-page", name: "settings" },
];

test("with a stored token the client starts signed in on /, and navigation keeps the frame", async () => {
  const client = await launch("signed-in", { account: DEMO });
  const { page } = client;
  try {
    const state = await firstState(client.origin, client.token);
    assertEqual(state.auth, { state: "LoggedIn", username: "", user_id: "0" }, "auth");
    assertEqual(state.route, "/", "route");
    await page.waitForSelector(".main-layout > .content > .home-page", { state: "attached" });
    // Marks survive only if navigation keeps the same title bar and navigation elements.
    await page.evaluate(() => {
      document.querySelector(".titlebar").dataset.e2eMark = "kept";
      document.querySelector(".bottom-nav").dataset.e2eMark = "kept";
    });

    for (const theme of ["Dark", "Light"]) {
      if (theme === "Light") await setTheme(page, "Light");
      for (const [index, { route, page: pageClass, name }] of PAGES.entries()) {
        await page.locator(".bottom-nav > a.nav-item").nth(index).click();
        await page.waitForSelector(`.main-layout > .content > .${pageClass}`, { state: "attached" });
        const classes = await page.$$eval(".bottom-nav > .nav-item", (links) => links.map((a) => a.className));
        assertEqual(classes, PAGES.map((_, i) => (i === index ? "nav-item active" : "nav-item")), `nav classes on ${route}`);
        const marks = await page.$$eval("[data-e2e-mark]", (els) => els.map((el) => el.className));
        assertEqual(marks, ["titlebar", "bottom-nav"], `frame kept on ${route}`);
        assertEqual((await firstState(client.origin, client.token)).route, route, "route in the core");
        await checkAccessibility(page, `${route} ${theme}`);
        await screenshot(page, `${name}-${theme.toLowerCase()}`);
      }
    }
  } finally {
    await client.close();
  }
});

test("keyboard focus runs through the title bar and the navigation with a visible ring, and a reload gets the whole state", async () => {
  const client = await launch("keyboard", { account: DEMO });
  const { page } = client;
  try {
    await page.waitForSelector(".main-layout");
    // Title bar first, then the page's own controls, then the navigation up to its last link.
    const order = [];
    let last = false;
    while (order.length < 20 && !last) {
      await page.keyboard.press("Tab");
      const stop = await page.evaluate(() => {
        const el = document.activeElement;
        const style = getComputedStyle(el);
        const ring = style.outlineStyle !== "none" && style.outlineWidth !== "0px";
        return { entry: `${el.className}|${ring}`, last: el.matches(".bottom-nav > a:last-child") };
      });
      order.push(stop.entry);
      last = stop.last;
    }
    assertEqual(order.slice(0, 2), ["titlebar-btn titlebar-btn-minimize|true", "titlebar-btn titlebar-btn-close|true"], "title bar first");
    assertEqual(order.slice(-3), ["nav-item active|true", "nav-item|true", "nav-item|true"], "navigation last");
    assert(order.every((entry) => entry.endsWith("|true")), `every stop shows a focus ring: ${order.join(", ")}`);
    await page.keyboard.press("Enter"); // the settings link
    await page.waitForSelector(".settings-page", { state: "attached" });
    await setTheme(page, "Light");
    await page.reload();
    await page.waitForSelector(".app.theme-light > .main-layout > .content > .settings-page", { state: "attached" });
  } finally {
    await client.close();
  }
});

/** Picks the fastest demo server on the server list; resolves with its name once home shows it. */
async function chooseServer({ page }) {
  const name = "Singapore 1";
  await page.waitForSelector(".main-layout");
  await page.locator(".bottom-nav > a.nav-item").nth(1).click();
  const select = page.locator(`.server-item:has(h3:text-is('${name}')) .select-btn`);
  await select.waitFor({ timeout: 15000 });
  await select.click();
  await page.waitForSelector(`.home-page .server-select-details h3:text-is('${name}')`, { timeout: 15000 });
  return name;
}

registerLoginTests({ test, launch, output, checkAccessibility, screenshot, setTheme });
registerSettingsTests({ test, launch, checkAccessibility, screenshot, setTheme });
registerServerListTests({ test, launch, checkAccessibility, screenshot, setTheme });
registerHomeTests({ test, launch, checkAccessibility, screenshot, setTheme, chooseServer });

registerUpdateTests({
  test,
  launch,
  openPage,
  command,
  output,
  checkAccessibility,
  screenshot,
  setTheme,
  programs: { client: values.client, next: values["next-client"], updateService: values["update-service"] },
});

registerScreenTests({
  test,
  launch,
  command,
  output,
  setTheme,
  screenshot,
  chooseServer,
  programs: { next: values["next-client"], updateService: values["update-service"] },
});

registerTunnelTests({ test, output, build: dirname(values.client) });
registerCliTests({ test, launch, output, programs: { client: values.client } });

let result;
try {
  result = await runTests(values.only ? new RegExp(values.only) : undefined);
} finally {
  await stopStarted();
  removeTemps();
}
if (values.report) writeFileSync(values.report, JSON.stringify(result));
console.log(`screenshots and logs: ${output}`);
process.exitCode = result.numFailedTests === 0 ? 0 : 1;
