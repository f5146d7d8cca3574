// End-to-end sign-in by each of the three methods against the demo service.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { assert, assertEqual, firstState } from "./harness.mjs";

const FAILED = "Login failed, please check your credentials";

/** Waits for the demo service to print the e-mail code of `email` into its log. */
async function mailedCode(logFile, email) {
  const pattern = new RegExp(`^E-mail code for ${email.replace(/[.]/g, "\\.")}: (\\S+)$`, "m");
  for (let i = 0; i < 100; i++) {
    const match = readFileSync(logFile, "utf8").match(pattern);
    if (match) return match[1];
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`no e-mail code for ${email} in ${logFile}`);
}

async function landsHome(client) {
  await client.page.waitForSelector(".main-layout > .content > .home-page", { state: "attached", timeout: 20000 });
  const state = await firstState(client.origin, client.token);
  assertEqual(state.route, "/", "route after sign-in");
  assertEqual(state.auth.state, "LoggedIn", "auth after sign-in");
}

/** Checks the page in both themes and keeps a screenshot of each. */
async function bothThemes({ page }, name, { checkAccessibility, screenshot, setTheme }) {
  await setTheme(page, "Dark");
  await checkAccessibility(page, `${name} dark`);
  await screenshot(page, `${name}-dark`);
  await setTheme(page, "Light");
  await checkAccessibility(page, `${name} light`);
  await screenshot(page, `${name}-light`);
  await setTheme(page, "Dark");
}

export function registerLoginTests({ test, launch, output, ...tools }) {
  test("password sign-in: the button waits for both fields, a failure keeps the form, success lands on /", async () => {
    const client = await launch("login-password", { accessToken: null });
    const { page } = client;
    try {
      await page.waitForSelector(".login-card .login-form");
      const submit = page.locator(".login-form button[type=submit]");
      assert(await submit.isDisabled(), "submit enabled with empty fields");
      await page.fill("#username", "demo");
      assert(await submit.isDisabled(), "submit enabled without a password");
      await page.fill("#password", "not-the-password");
      assert(await submit.isEnabled(), "submit disabled with both fields filled");
      await page.keyboard.press("Enter");
      await page.waitForSelector(`.login-form > .error-message:has-text("${FAILED}")`);
      assert(await page.locator("#username").isEnabled(), "inputs locked after a failure");
      await bothThemes(client, "login-password", tools);

      await page.fill("#password", "demo1234");
      await submit.click();
      await landsHome(client);
    } finally {
      await client.close();
    }
  });

  test("e-mail sign-in with the code the demo service prints lands on /", async () => {
    const client = await launch("login-email", { accessToken: null });
    const { page } = client;
    const email = "mailonly@kestrune.example";
    try {
      await page.locator(".login-tabs > button").nth(1).click();
      await page.waitForSelector("#email");
      const send = page.locator(".send-code-btn");
      assert(await send.isDisabled(), "send-code enabled without an address");
      await page.fill("#email", email);
      await send.click();
      await page.waitForFunction(() => /^\d+s$/.test(document.querySelector(".send-code-btn")?.textContent ?? ""));
      assert(await send.isDisabled(), "send-code enabled during the countdown");
      await bothThemes(client, "login-email", tools);
      const code = await mailedCode(join(output, "login-email-demo-service.log"), email);
      await page.fill("#email_code", code);
      await page.locator(".login-form button[type=submit]").click();
      await landsHome(client);
    } finally {
      await client.close();
    }
  });

  test("QR sign-in completes when the demo service confirms the scan and lands on /", async () => {
    const client = await launch("login-qr", { accessToken: null });
    const { page } = client;
    try {
      await page.locator(".login-tabs > button").nth(2).click();
      await page.waitForSelector(".qrcode-wrapper > img.qrcode-image[src^='data:image/svg+xml;base64,']");
      await bothThemes(client, "login-qr", tools);
      await landsHome(client);
    } finally {
      await client.close();
    }
  });
}
