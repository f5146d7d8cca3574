// End-to-end server list against the demo service: live latencies, the two views, folding,
// region refresh, selection, the upgrade dialog and automatic choice.
import { assert, assertEqual, eventually, firstState } from "./harness.mjs";

/** The server with the lowest measured latency in the core's state (the earlier one on a tie). */
function fastest(state) {
  const measured = state.servers
    .map((s, i) => ({ ...s, latency: state.server_latencies[i] }))
    .filter((s) => typeof s.latency === "number");
  return measured.reduce((best, s) => (s.latency < best.latency ? s : best));
}
const CITIES = [
  "Frankfurt",
  "Hong Kong",
  "London",
  "Los Angeles",
  "New York",
  "Osaka",
  "Seoul",
  "Singapore",
  "Taipei",
  "Tokyo",
];

async function signIn(page) {
  await page.waitForSelector(".login-card .login-form");
  await page.fill("#username", "demo"); // plan 3: the plan 4 servers stay locked
  await page.fill("#password", "demo1234");
  await page.keyboard.press("Enter");
  await page.waitForSelector(".main-layout > .content > .home-page", { state: "attached", timeout: 20000 });
}

async function openServers(page) {
  await page.locator(".bottom-nav > a.nav-item").nth(1).click();
  await page.waitForSelector(".servers-page .server-list-container");
}

/** Waits until every row of the latency view shows a measurement. */
/** Every row measured and the list in latency order: results fill in where the rows stand, and the list sorts when the pass ends. */
async function allMeasured(page, count) {
  await page.waitForFunction(
    (count) => {
      const values = Array.from(document.querySelectorAll(".server-list > .server-item .ping-value"));
      if (values.length !== count || !values.every((v) => /^\d+ms$/.test(v.textContent ?? ""))) return false;
      const ms = values.map((v) => Number.parseInt(v.textContent ?? "", 10));
      return ms.every((x, i) => i === 0 || ms[i - 1] <= x);
    },
    count,
    { timeout: 15000 },
  );
}

const rowNames = (page) => page.$$eval(".server-list > .server-item h3", (hs) => hs.map((h) => h.textContent));

async function bothThemes(page, name, { checkAccessibility, screenshot, setTheme }) {
  for (const theme of ["Dark", "Light"]) {
    await setTheme(page, theme);
    await checkAccessibility(page, `${name} ${theme}`);
    await screenshot(page, `${name}-${theme.toLowerCase()}`);
  }
  await setTheme(page, "Dark");
}

export function registerServerListTests({ test, launch, ...tools }) {
  test("the server list fills in latencies and shows both views, folding and region refresh", async () => {
    const client = await launch("servers-views", { accessToken: null });
    const { page } = client;
    try {
      await signIn(page);
      await openServers(page);
      await allMeasured(page, 14);
      const names = await rowNames(page);
      // The demo's delays set the order; which one wins is measured, not assumed, as a busy
      // machine can shift close delays.
      assertEqual(names[0], fastest(await firstState(client.origin, client.token)).name, "fastest server first");
      const latencies = await page.$$eval(".server-list > .server-item .ping-value", (vs) =>
        vs.map((v) => Number.parseInt(v.textContent ?? "", 10)),
      );
      assertEqual([...latencies].sort((a, b) => a - b), latencies, "latency order");
      const locked = await page.$$eval(".server-item", (items) =>
        items.filter((i) => i.querySelector(".select-btn.locked")).map((i) => i.querySelector("h3")?.textContent),
      );
      // A selected locked server shows "Selected" instead; the automatic choice of a busy
      // machine's measurements can be one of them.
      const selected = await page.locator(".server-item.selected h3").textContent();
      const abovePlan = ["Seoul 1", "Singapore 2"].filter((name) => name !== selected);
      assertEqual(locked.sort(), abovePlan, "servers above plan 3");
      await bothThemes(page, "servers-latency", tools);

      await page.locator(".server-tabs > .tab-btn").nth(1).click();
      await page.waitForSelector(".tab-btn.active:has-text('Region')");
      assertEqual(await page.$$eval(".region-name", (ns) => ns.map((n) => n.textContent)), CITIES, "groups by city");
      assertEqual(await page.locator(".region-group:has(.region-name:text-is('Tokyo')) .region-count").textContent(), "(2)", "count");
      await bothThemes(page, "servers-region", tools);

      const tokyo = page.locator(".region-group:has(.region-name:text-is('Tokyo'))");
      await tokyo.locator(".region-header").click();
      await tokyo.locator(".region-arrow.collapsed").waitFor();
      assertEqual(await tokyo.locator(".region-servers").count(), 0, "folded group rows");
      await tokyo.locator(".region-header-left").press("Enter");
      await tokyo.locator(".region-servers").waitFor();

      // Record every text the two headers show while only Tokyo is probed again.
      await page.evaluate(() => {
        const seen = (window.__pings = { Tokyo: [], Osaka: [] });
        for (const name of Object.keys(seen)) {
          const header = Array.from(document.querySelectorAll(".region-group")).find(
            (g) => g.querySelector(".region-name")?.textContent === name,
          );
          const ping = () => header.querySelector(".region-ping").textContent;
          seen[name].push(ping());
          new MutationObserver(() => seen[name].push(ping())).observe(header, { subtree: true, childList: true, characterData: true });
        }
      });
      await tokyo.locator(".region-refresh-btn").click();
      await page.waitForFunction(() => {
        const t = window.__pings.Tokyo;
        return t.includes("Testing...") && /^\d+ms$/.test(t[t.length - 1]);
      });
      assertEqual(await tokyo.locator(".region-servers").count(), 1, "refresh does not fold");
      const pings = await page.evaluate(() => window.__pings);
      assert(pings.Osaka.every((p) => /^\d+ms$/.test(p)), `Osaka changed during Tokyo's refresh: ${JSON.stringify(pings.Osaka)}`);
    } finally {
      await client.close();
    }
  });

  test("locked servers open the upgrade dialog; Select and Auto Select return home with the choice", async () => {
    const client = await launch("servers-select", { accessToken: null });
    const { page } = client;
    try {
      await signIn(page);
      await openServers(page);
      await allMeasured(page, 14);

      // Both servers above plan 3 are Ultimate ones; the automatic choice may have taken one.
      const lockedRow = page.locator(".server-list > .server-item:has(.select-btn.locked)").first();
      const lockedName = await lockedRow.locator("h3").textContent();
      const locked = page.locator(`.server-item:has(h3:text-is('${lockedName}'))`);
      await locked.locator(".select-btn.locked").click();
      await page.waitForSelector(".upgrade-modal-overlay .upgrade-modal[role=dialog]");
      assertEqual(await page.textContent(".upgrade-modal-message"), "This server requires 👑 Ultimate membership", "dialog");
      assertEqual(await page.evaluate(() => document.activeElement?.className), "modal-btn cancel-btn", "focus in the dialog");
      await bothThemes(page, "servers-upgrade", tools);
      await page.click(".upgrade-modal-title"); // inside: stays open
      assertEqual(await page.locator(".upgrade-modal").count(), 1, "dialog after an inside click");
      await page.keyboard.press("Escape");
      await page.waitForSelector(".upgrade-modal-overlay", { state: "detached" });
      await locked.locator(".select-btn").click();
      await page.waitForSelector(".upgrade-modal-overlay .upgrade-modal");
      await page.mouse.click(5, 300); // the overlay, outside the dialog
      await page.waitForSelector(".upgrade-modal-overlay", { state: "detached" });
      assertEqual((await firstState(client.origin, client.token)).route, "/servers", "route after the dialog");

      await page.locator(".server-item:has(h3:text-is('Tokyo 1')) .select-btn").click();
      await page.waitForSelector(".home-page .server-select-details h3:text-is('Tokyo 1')", { state: "attached" });
      let state = await firstState(client.origin, client.token);
      assertEqual(state.auto_select, false, "automatic choice after Select");

      // The list shows the last pass's figures until its reload: wait for the new pass.
      await page.evaluate(() => {
        window.__retested = false;
        new MutationObserver(() => {
          const values = document.querySelectorAll(".server-list .ping-value");
          if (Array.from(values).some((v) => v.textContent === "Testing...")) window.__retested = true;
        }).observe(document.body, { subtree: true, childList: true, characterData: true });
      });
      await openServers(page);
      await page.waitForSelector(".server-item.selected:has(h3:text-is('Tokyo 1')) .select-btn.selected");
      await page.waitForFunction(() => window.__retested);
      await allMeasured(page, 14);
      assertEqual(await page.getAttribute(".auto-select-btn", "class"), "auto-select-btn", "auto-select off");
      await page.click(".auto-select-btn");
      await page.waitForSelector(".home-page .server-select-details", { state: "attached" });
      // A result still on its way ends its pass with the automatic choice again, so what must
      // hold is that the fastest is selected once every measurement is in.
      let last;
      state = await eventually(async () => {
        last = await firstState(client.origin, client.token);
        const settled = last.server_latencies.every((l) => l !== null);
        return settled && last.selected_server === fastest(last).key ? last : null;
      }, "Auto Select picks the fastest measured server").catch((error) => {
        throw new Error(`${error.message}: ${JSON.stringify({ selected: last?.selected_server, latencies: last?.server_latencies })}`);
      });
      const best = fastest(state);
      await page.waitForSelector(`.home-page .server-select-details h3:text-is('${best.name}')`, { state: "attached" });
      assertEqual(state.auto_select, true, "automatic choice after Auto Select");
      assertEqual(state.route, "/", "route after Auto Select");
    } finally {
      await client.close();
    }
  });
}
