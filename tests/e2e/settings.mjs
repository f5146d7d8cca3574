// End-to-end settings page and password dialog against the demo service.
import { existsSync, readFileSync, readlinkSync } from "node:fs";
import { join } from "node:path";
import { assert, assertEqual, eventually, firstState, rawRequest, readSettings } from "./harness.mjs";

const DEMO = { username: "demo", password: "demo1234" };
// No display for the client: the permission question is answered No without a window.
const NO_DISPLAY = { DISPLAY: "", WAYLAND_DISPLAY: "" };

async function openSettings(page) {
  await page.waitForSelector(".main-layout");
  await page.locator(".bottom-nav > a.nav-item").nth(2).click();
  await page.waitForSelector(".settings-container h2");
}

/** Whether this process (and so the client it starts) may create TUN devices: CAP_NET_ADMIN. */
function mayCreateTun() {
  const line = readFileSync("/proc/self/status", "utf8").match(/^CapEff:\s*([0-9a-f]+)$/m);
  return line !== null && (BigInt(`0x${line[1]}`) & (1n << 12n)) !== 0n;
}

const switchOf = (page, label) => page.getByRole("checkbox", { name: label, exact: true });

export function registerSettingsTests({ test, launch, checkAccessibility, screenshot, setTheme }) {
  test("settings: switches, port field, connection mode, theme and language take effect at once and are stored", async () => {
    const client = await launch("settings-controls", {
      account: DEMO,
      settings: { proxy_mode: { tun_enabled: false, mixed_enabled: true, mixed_port: 1080 } },
      env: NO_DISPLAY,
    });
    const { page, home } = client;
    try {
      await openSettings(page);
      const system = switchOf(page, "System Proxy");
      const local = switchOf(page, "HTTP/SOCKS5 Proxy");
      assert(await local.isChecked(), "local proxy on");
      assert(await local.isDisabled(), "the only proxy mode on can be switched off");
      assert(await system.isEnabled(), "system proxy switch enabled");

      const port = page.getByRole("spinbutton", { name: "Proxy Port" });
      const stored = async () => (await firstState(client.origin, client.token)).proxy_mode.mixed_port;
      for (const [typed, expected] of [["08080", 8080], ["0", 8080], ["65536", 8080], ["+1080", 1080]]) {
        await port.fill(typed);
        await eventually(async () => (await stored()) === expected, `port ${expected} after "${typed}"`);
      }
      await eventually(() => readSettings(home).proxy_mode.mixed_port === 1080, "port 1080 in the settings file");

      // With rights Global is taken at once; without them the question gets no answer (No) and Smart stays.
      const modes = page.locator(".settings-section").nth(1).locator(".mode-btn");
      await modes.nth(1).click();
      const expected = mayCreateTun() ? "Global" : "Intelligent";
      await eventually(async () => readSettings(home).connection_mode === expected && (await modes.nth(1).isEnabled()), `${expected} stored`);
      await eventually(async () => (await firstState(client.origin, client.token)).connection_mode === expected, `${expected} shown`);
      // The page draws the published state a moment later.
      const active = modes.nth(expected === "Global" ? 1 : 0);
      await eventually(async () => (await active.getAttribute("aria-pressed")) === "true", "active mode button");

      const about = await page.locator(".settings-section", { has: page.locator("h3", { hasText: "About" }) }).innerText();
      assert(about.includes("Kestrune VPN v0.6.0"), `About shows the version: ${about}`);
      assert(/Core: \S/.test(about), `About shows the core: ${about}`);

      for (const theme of ["Dark", "Light"]) {
        await page.locator(".settings-section").nth(2).getByRole("button", { name: theme }).click();
        await page.waitForSelector(`.app.theme-${theme.toLowerCase()}`);
        await eventually(() => readSettings(home).theme === theme, `${theme} stored`);
        await checkAccessibility(page, `settings ${theme}`);
        await screenshot(page, `settings-${theme.toLowerCase()}`);
      }

      const texts = {
        Ja: { title: "設定", logout: "ログアウト", nav: "設定" },
        ZhTW: { title: "設定", logout: "登出", about: "關於" },
      };
      for (const [language, expected] of Object.entries(texts)) {
        await page.selectOption(".language-select", language);
        await page.waitForSelector(`.btn-logout:has-text("${expected.logout}")`);
        assertEqual(await page.locator(".settings-container h2").innerText(), expected.title, `${language} title`);
        if (expected.about) {
          const headings = await page.locator(".settings-section h3").allInnerTexts();
          assert(headings.includes(expected.about), `about heading among ${headings.join(", ")}`);
        }
        assertEqual((await firstState(client.origin, client.token)).texts.settings_logout, expected.logout, `${language} texts`);
        await eventually(() => readSettings(home).language === language, `${language} stored`);
        await checkAccessibility(page, `settings ${language}`);
        await screenshot(page, `settings-${language.toLowerCase()}-light`);
      }
      await setTheme(page, "Dark");
      await screenshot(page, "settings-zhtw-dark");
    } finally {
      await client.close();
    }
  });

  test("settings: Launch at Login writes the session's autostart entry for this program and removes it", async () => {
    const client = await launch("settings-autostart", { account: DEMO, env: NO_DISPLAY });
    const { page, home } = client;
    const entry = join(home.XDG_CONFIG_HOME, "autostart", "com.kestrune.Vpn.desktop");
    const preferences = () => JSON.parse(readFileSync(join(home.XDG_CONFIG_HOME, "kestrune", "preferences.json"), "utf8"));
    try {
      await openSettings(page);
      const autostart = switchOf(page, "Launch at Login");
      // The box itself is drawn as the slider; the user clicks that.
      const slider = page.locator("label.switch", { has: autostart });
      assert(!(await autostart.isChecked()), "off at first");
      assert(!existsSync(entry), "no entry at first");

      await slider.click();
      await eventually(() => existsSync(entry) && preferences().launch_at_login === true, "the entry and the stored choice");
      const program = readlinkSync(`/proc/${client.process.pid}/exe`);
      assert(readFileSync(entry, "utf8").includes(`\nExec=${program} --hidden\n`), `entry starts ${program} hidden`);
      await eventually(async () => (await autostart.isChecked()) && (await autostart.isEnabled()), "switch on");
      await checkAccessibility(page, "settings startup");

      await slider.click();
      await eventually(() => !existsSync(entry) && preferences().launch_at_login === false, "the entry removed");
      await eventually(async () => !(await autostart.isChecked()), "switch off");
    } finally {
      await client.close();
    }
  });

  test("password dialog: local checks, a wrong current password, Retry keeps the values, success", async () => {
    const client = await launch("settings-password", { account: DEMO, env: NO_DISPLAY });
    const { page } = client;
    try {
      // The profile (has a password) arrives with the home page's card.
      await page.waitForSelector(".main-layout");
      await openSettings(page);
      await page.getByRole("button", { name: "Change Password" }).click();
      const dialog = page.getByRole("dialog");
      const current = dialog.getByLabel("Enter current password");
      const fresh = dialog.getByLabel("Enter new password");
      const confirm = dialog.getByLabel("Confirm new password");
      await current.fill("demo1234");
      await fresh.fill("short");
      await confirm.fill("short");
      await dialog.getByRole("button", { name: "Confirm" }).click();
      await dialog.getByRole("alert").getByText("Password must be at least 6 characters").waitFor();
      await fresh.fill("demo1234");
      await confirm.fill("demo1234");
      await dialog.getByRole("button", { name: "Confirm" }).click();
      await dialog.getByText("New password must be different from current password").waitFor();

      await current.fill("not-the-password");
      await fresh.fill("brand-new-1");
      await confirm.fill("brand-new-1");
      await dialog.getByRole("button", { name: "Confirm" }).click();
      await dialog.getByText("Failed to change password: Network error").waitFor();
      await checkAccessibility(page, "password dialog error");
      await screenshot(page, "password-error-dark");
      await dialog.getByRole("button", { name: "Retry" }).click();
      assertEqual(await fresh.inputValue(), "brand-new-1", "new password kept by Retry");
      await current.fill("demo1234");
      await dialog.getByRole("button", { name: "Confirm" }).click();
      await dialog.getByText("Password changed successfully").waitFor();
      await setTheme(page, "Light");
      await checkAccessibility(page, "password dialog success");
      await screenshot(page, "password-success-light");
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });

      // The service now takes the new password only.
      const { status } = await rawRequest(`${client.demo.env.KESTRUNE_API_BASE}/api/authentication/password_login`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ username: "demo", password: "brand-new-1" }),
      });
      assertEqual(status, 200, "sign-in with the new password");
    } finally {
      await client.close();
    }
  });

  test("password change with an ended session signs out; logout clears the stored tokens", async () => {
    const client = await launch("settings-expired", { account: DEMO, env: NO_DISPLAY });
    const { page, home } = client;
    try {
      await openSettings(page);
      await page.getByRole("button", { name: "Change Password" }).click();
      const dialog = page.getByRole("dialog");
      // The service forgets the session: neither token works any more.
      const stored = readSettings(home);
      await rawRequest(`${client.demo.env.KESTRUNE_API_BASE}/api/authentication/logout`, {
        method: "POST",
        headers: { Authorization: `Bearer ${stored.access_token}`, "Content-Type": "application/json" },
        body: "{}",
      });
      await dialog.getByLabel("Enter current password").fill("demo1234");
      await dialog.getByLabel("Enter new password").fill("another-1");
      await dialog.getByLabel("Confirm new password").fill("another-1");
      await dialog.getByRole("button", { name: "Confirm" }).click();
      await page.waitForSelector(".login-page .login-card");
      assertEqual((await firstState(client.origin, client.token)).route, "/login", "route after the ended session");
    } finally {
      await client.close();
    }

    const again = await launch("settings-logout", { account: DEMO, env: NO_DISPLAY });
    try {
      await openSettings(again.page);
      await again.page.getByRole("button", { name: "Logout" }).click();
      await again.page.waitForSelector(".login-page .login-card");
      assertEqual((await firstState(again.origin, again.token)).auth, { state: "LoggedOut" }, "auth after logout");
      await eventually(() => {
        const record = readSettings(again.home);
        return record.access_token === null && record.refresh_token === null;
      }, "tokens cleared in the settings file");
    } finally {
      await again.close();
    }
  });
}
