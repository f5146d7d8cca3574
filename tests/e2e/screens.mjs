// End-to-end look of every page and dialog: which dialog takes the pointer, and every screen in
// the five languages and both themes, with its texts inside their boxes.
import { assert, assertEqual, firstState, freePort } from "./harness.mjs";
import { installation, startUpdateService } from "./updates.mjs";

const DEMO = { username: "demo", password: "demo1234" };
// The tunnel watch at 10 ms with 40 ms probes (a dead tunnel is found in seconds); no display, so
// nothing opens a native window.
const FAST_WATCH = { KESTRUNE_WATCH_INTERVAL_MS: "10", KESTRUNE_PROBE_TIMEOUT_MS: "40", DISPLAY: "", WAYLAND_DISPLAY: "" };
const LANGUAGES = [
  ["En", "en"],
  ["ZhCN", "zh-CN"],
  ["ZhTW", "zh-TW"],
  ["Ja", "ja"],
  ["Ko", "ko"],
];
const NAV_SETTINGS = ".bottom-nav > a.nav-item:nth-child(3)";

/**
 * Layout faults of the page as drawn: a button or tab whose text takes more than one line or
 * leaves its box, and a label narrower than one of its words (a word broken over two lines or
 * running out of the label).
 */
function layoutFaults() {
  const LABELS = ".setting-label, .nav-label, .stat-label, .ping-label, .form-group > label, .badge, .plan-badge, .vip-badge";
  const faults = [];
  const describe = (el) => `${el.tagName.toLowerCase()}.${String(el.className).trim().split(/\s+/).join(".")}`;
  // Rendered at all; a label squeezed to no width at all is still shown, and a fault.
  const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== "hidden";
  // The lines a range's text takes: rectangles more than half a line apart vertically.
  const lineCount = (rects) => {
    const lines = [];
    for (const r of rects) {
      if (r.width === 0 || r.height === 0) continue;
      if (!lines.some((l) => Math.abs(l.top + l.height / 2 - (r.top + r.height / 2)) < Math.max(l.height, r.height) / 2)) {
        lines.push(r);
      }
    }
    return lines.length;
  };
  const textRects = (el, own = false) => {
    const rects = [];
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.data.trim()) continue;
      if (own && node.parentElement !== el) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      rects.push(...range.getClientRects());
    }
    return rects;
  };
  const inner = (el) => {
    const box = el.getBoundingClientRect();
    const style = getComputedStyle(el);
    return {
      left: box.left + parseFloat(style.borderLeftWidth) - 0.5,
      right: box.right - parseFloat(style.borderRightWidth) + 0.5,
    };
  };

  for (const el of document.querySelectorAll("button, [role='tab']")) {
    const text = el.textContent.trim();
    if (!text || !shown(el)) continue;
    const rects = textRects(el);
    if (lineCount(rects) > 1) faults.push(`${describe(el)} "${text}" takes ${lineCount(rects)} lines`);
    const box = inner(el);
    const left = Math.min(...rects.map((r) => r.left));
    const right = Math.max(...rects.map((r) => r.right));
    if (left < box.left || right > box.right) {
      faults.push(`${describe(el)} "${text}" leaves its box (${(right - left).toFixed(1)}px of text, ${(box.right - box.left).toFixed(1)}px of box)`);
    }
  }

  for (const el of document.querySelectorAll(LABELS)) {
    if (!shown(el)) continue;
    const box = inner(el);
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      // The label's own words; a description inside it wraps as prose.
      if (node.parentElement !== el) continue;
      for (const match of node.data.matchAll(/\S+/g)) {
        const range = document.createRange();
        range.setStart(node, match.index);
        range.setEnd(node, match.index + match[0].length);
        const rects = Array.from(range.getClientRects());
        const broken = lineCount(rects) > 1;
        const out = rects.some((r) => r.left < box.left || r.right > box.right);
        if (broken || out) faults.push(`${describe(el)}: the word "${match[0]}" ${broken ? "is broken over lines" : "runs out of the label"}`);
      }
    }
  }
  return faults;
}

export function registerScreenTests({ test, launch, command, output, setTheme, screenshot, chooseServer, programs }) {
  /** Both themes: a screenshot each, and no layout fault anywhere. */
  async function bothThemes(page, name, tag, faults) {
    await page.waitForFunction((tag) => document.documentElement.lang === tag, tag);
    for (const theme of ["Dark", "Light"]) {
      await setTheme(page, theme);
      await page.evaluate(() => document.fonts.ready);
      for (const fault of await page.evaluate(layoutFaults)) faults.push(`${name} ${tag}: ${fault}`);
      await screenshot(page, `screens-${name}-${tag}-${theme.toLowerCase()}`);
    }
    await setTheme(page, "Dark");
  }

  test("dialogs: the one drawn on top takes the pointer, and an open dialog covers the bottom navigation", async () => {
    const proxyPort = await freePort();
    const deadPort = await freePort();
    const client = await launch("dialog-layers", {
      account: DEMO,
      settings: { proxy_mode: { tun_enabled: false, mixed_enabled: true, mixed_port: proxyPort } },
      env: { ...FAST_WATCH, KESTRUNE_UPDATE_URL: `http://127.0.0.1:${deadPort}/releases` },
    });
    const { page, demo } = client;
    const route = async () => (await firstState(client.origin, client.token)).route;
    // What the pointer meets at the middle of `selector`'s box.
    const hitAt = (selector, target) =>
      page.evaluate(
        ({ selector, target }) => {
          const box = document.querySelector(selector).getBoundingClientRect();
          const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
          return hit?.closest(target) !== null && hit?.closest(target) !== undefined;
        },
        { selector, target },
      );
    try {
      await chooseServer(client);

      // A click where the navigation is lands on the dialog's overlay (which closes the dialog),
      // never on the navigation.
      const overlays = [
        ["/servers", 1, ".server-item .select-btn.locked", ".upgrade-modal-overlay"],
        ["/settings", 2, ".account-actions .btn-secondary", ".password-dialog-overlay"],
      ];
      for (const [path, nav, opener, overlay] of overlays) {
        await page.locator(".bottom-nav > a.nav-item").nth(nav).click();
        await page.locator(opener).first().click();
        await page.waitForSelector(overlay);
        const home = ".bottom-nav > a.nav-item:nth-child(1)";
        assert(!(await hitAt(home, ".bottom-nav")), `${overlay}: the navigation is under the pointer`);
        const box = await page.locator(home).boundingBox();
        await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
        await page.waitForSelector(overlay, { state: "detached" });
        assertEqual(await route(), path, `route after a click on the navigation over ${overlay}`);
      }

      // The update dialog (a failed check: its error face) stays open while the tunnel dies under
      // it; the dead-tunnel dialog is drawn on top and takes the pointer and the keyboard.
      await page.locator(".bottom-nav > a.nav-item").nth(0).click();
      await page.locator(".connect-button").click();
      await page.waitForSelector(".connect-button.connected", { timeout: 20000 });
      await page.locator(NAV_SETTINGS).click();
      await page.locator(".update-check button").click();
      await page.waitForSelector(".update-overlay .update-error", { timeout: 20000 });
      await command(page, "router.navigate", { path: "/" });
      await page.waitForSelector(".home-page", { state: "attached" });
      demo.signal("SIGUSR1");
      const dialog = page.getByRole("alertdialog");
      await dialog.waitFor({ timeout: 60000 });
      await screenshot(page, "dialog-layers-timeout-over-update");
      assert(await hitAt(".timeout-modal .upgrade-btn", ".timeout-modal .upgrade-btn"), "Reconnect is under the pointer");
      assert(await hitAt(".timeout-modal .cancel-btn", ".timeout-modal .cancel-btn"), "Disconnect is under the pointer");
      assert(await page.evaluate(() => document.querySelector(".timeout-modal").contains(document.activeElement)), "focus in the dead-tunnel dialog");
      await page.keyboard.press("Escape");
      await page.keyboard.press("Tab");
      assert(await page.evaluate(() => document.querySelector(".timeout-modal").contains(document.activeElement)), "focus kept by the dead-tunnel dialog");
      assertEqual(await page.locator(".update-overlay .update-error").count(), 1, "update dialog after Escape on the dialog above");

      demo.signal("SIGUSR1");
      await dialog.locator(".upgrade-btn").click({ timeout: 5000 });
      await dialog.waitFor({ state: "detached", timeout: 20000 });
      await page.waitForSelector(".connect-button.connected", { timeout: 20000 });
      assertEqual(await page.locator(".update-overlay .update-error").count(), 1, "update dialog after Reconnect");
      // The update dialog is on top again.
      assert(await page.evaluate(() => document.querySelector(".update-dialog").contains(document.activeElement)), "focus back in the update dialog");
      await page.keyboard.press("Escape");
      await page.waitForSelector(".update-overlay", { state: "detached" });
    } finally {
      await client.close();
    }
  });

  test("every page and dialog in five languages and both themes: texts on one line inside their buttons and tabs, labels never narrower than a word", async () => {
    const faults = [];
    // A release that differs from the running program: the start-up check offers it.
    const release = installation("kestrune-e2e-screens-release-", programs.next);
    for (const [language, tag] of LANGUAGES) {
      const proxyPort = await freePort();
      const service = await startUpdateService(programs, output, `screens-${tag}`, release);
      let client;
      try {
        client = await launch(`screens-${tag}`, {
          accessToken: null,
          settings: { language, proxy_mode: { tun_enabled: false, mixed_enabled: true, mixed_port: proxyPort } },
          env: { ...FAST_WATCH, KESTRUNE_UPDATE_URL: service.url },
        });
        const { page, demo } = client;
        const shoot = (name) => bothThemes(page, name, tag, faults);

        await page.waitForSelector(".update-overlay .update-info", { timeout: 20000 });
        await shoot("update-available");
        await page.click(".update-actions .btn-secondary"); // Remind Later
        await page.waitForSelector(".update-overlay", { state: "detached" });

        for (const [index, name] of ["login-password", "login-email", "login-qr"].entries()) {
          await page.locator(".login-tabs > *").nth(index).click();
          await shoot(name);
        }
        await page.locator(".login-tabs > *").nth(0).click();
        await page.fill("#username", DEMO.username);
        await page.fill("#password", DEMO.password);
        await page.keyboard.press("Enter");
        await page.waitForSelector(".main-layout .home-page .user-profile-card:not(.loading)", { timeout: 20000 });
        await shoot("home");

        await page.locator(".bottom-nav > a.nav-item").nth(1).click();
        await page.waitForFunction(
          () => {
            const values = Array.from(document.querySelectorAll(".server-list > .server-item .ping-value"));
            return values.length > 0 && values.every((v) => /^\d+ms$/.test(v.textContent ?? ""));
          },
          undefined,
          { timeout: 15000 },
        );
        await shoot("servers-latency");
        await page.locator(".server-tabs > *").nth(1).click();
        await page.waitForSelector(".region-group");
        await shoot("servers-region");
        await page.locator(".server-tabs > *").nth(0).click();
        await page.locator(".server-item .select-btn.locked").first().click();
        await page.waitForSelector(".upgrade-modal");
        await shoot("upgrade");
        await page.keyboard.press("Escape");
        await page.waitForSelector(".upgrade-modal-overlay", { state: "detached" });
        await chooseServer(client);
        await shoot("home-selected");

        await page.locator(NAV_SETTINGS).click();
        await page.waitForSelector(".settings-container h2");
        await shoot("settings");
        await page.evaluate(() => {
          const container = document.querySelector(".settings-container");
          container.scrollTop = container.scrollHeight;
        });
        await shoot("settings-end");
        await page.locator(".account-actions .btn-secondary").click();
        await page.waitForSelector(".password-dialog");
        await shoot("password");
        await page.keyboard.press("Escape");
        await page.waitForSelector(".password-dialog-overlay", { state: "detached" });
        await service.stop();
        await page.locator(".update-check button").click();
        await page.waitForSelector(".update-overlay .update-error", { timeout: 20000 });
        await shoot("update-error");
        await page.keyboard.press("Escape");
        await page.waitForSelector(".update-overlay", { state: "detached" });

        await page.locator(".bottom-nav > a.nav-item").nth(0).click();
        await page.locator(".connect-button").click();
        await page.waitForSelector(".traffic-stats", { timeout: 20000 });
        await shoot("home-connected");
        demo.signal("SIGUSR1");
        await page.getByRole("alertdialog").waitFor({ timeout: 60000 });
        await shoot("home-timeout");
      } finally {
        if (client) await client.close();
        await service.stop();
      }
    }
    assert(faults.length === 0, `layout faults:\n${faults.join("\n")}`);
  });
}
