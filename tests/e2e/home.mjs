// End-to-end connection lifecycle on the home page: the demo service's key responders and the
// development core's local proxy.
import { request } from "node:http";
import { assert, assertEqual, eventually, firstState, freePort } from "./harness.mjs";

const DEMO = { username: "demo", password: "demo1234" };
// The tunnel watch at 10 ms with 40 ms probes: 300 failed probes take seconds, not minutes.
const FAST_WATCH = { KESTRUNE_WATCH_INTERVAL_MS: "10", KESTRUNE_PROBE_TIMEOUT_MS: "40", DISPLAY: "", WAYLAND_DISPLAY: "" };


/** An HTTP POST of `url` through the HTTP proxy on `port`; resolves with the status and the body's length. */
function postThroughProxy(port, url) {
  return new Promise((resolve, reject) => {
    const headers = { Host: new URL(url).host, "Content-Length": "0" };
    const req = request({ host: "127.0.0.1", port, method: "POST", path: url, headers }, (res) => {
      let length = 0;
      res.on("data", (chunk) => (length += chunk.length));
      res.on("end", () => resolve({ status: res.statusCode, length }));
    });
    req.setTimeout(10000, () => req.destroy(new Error(`POST ${url} through the proxy: timed out`)));
    req.on("error", reject);
    req.end();
  });
}

const statusText = (page) => page.locator(".connection-status").innerText();
const figures = (page) => page.locator(".traffic-stats .stat-value").allInnerTexts();

export function registerHomeTests({ test, launch, checkAccessibility, screenshot, setTheme, chooseServer }) {
  async function bothThemes(page, name) {
    for (const theme of ["Dark", "Light"]) {
      await setTheme(page, theme);
      await checkAccessibility(page, `${name} ${theme}`);
      await screenshot(page, `${name}-${theme.toLowerCase()}`);
    }
    await setTheme(page, "Dark");
  }

  test("home: connect through the development core, traffic moves, a dead tunnel offers Reconnect, disconnect", async () => {
    const proxyPort = await freePort();
    const client = await launch("home-connect", {
      account: DEMO,
      settings: { proxy_mode: { tun_enabled: false, mixed_enabled: true, mixed_port: proxyPort } },
      env: FAST_WATCH,
    });
    const { page, demo } = client;
    try {
      const server = await chooseServer(client);
      await page.waitForSelector(".connection-panel .connect-button.disconnected:not([disabled])");
      assert((await page.locator(".server-select-details h3").innerText()) === server, "the chosen server on the card");
      await bothThemes(page, "home-disconnected");

      // Silent servers: the key request waits, then fails with the time-out text.
      demo.signal("SIGUSR1");
      await page.locator(".connect-button").click();
      await page.waitForSelector(".connect-button.connecting");
      await screenshot(page, "home-connecting-dark");
      await setTheme(page, "Light");
      await screenshot(page, "home-connecting-light");
      await setTheme(page, "Dark");
      await page.waitForSelector(".connection-status .status-text.disconnected", { timeout: 20000 });
      assertEqual(await statusText(page), "Error: 超时", "status after a failed connect");
      await page.waitForSelector(".connect-button.disconnected:not([disabled])");
      await bothThemes(page, "home-error");

      demo.signal("SIGUSR1");
      await page.locator(".connect-button").click();
      await page.waitForSelector(".connect-button.connected", { timeout: 20000 });
      assertEqual(await statusText(page), `Connected: ${server}`, "status line");
      assertEqual((await firstState(client.origin, client.token)).vpn.state, "Connected", "tunnel state");
      await page.waitForSelector(".traffic-stats");
      await bothThemes(page, "home-connected");

      const before = await figures(page);
      const api = client.demo.env.KESTRUNE_API_BASE;
      const reply = await postThroughProxy(proxyPort, `${api}/api/server/server_list`);
      assert(reply.status === 200 && reply.length > 0, `the service's answer through the proxy: ${JSON.stringify(reply)}`);
      await eventually(async () => {
        const now = await figures(page);
        return now[0] !== before[0] && now[1] !== before[1];
      }, `traffic figures moving (before ${before.join(", ")})`);

      // The server stops answering: after 300 failed probes the dialog offers Reconnect.
      demo.signal("SIGUSR1");
      const dialog = page.getByRole("alertdialog");
      await dialog.waitFor({ timeout: 60000 });
      const message = await dialog.locator(".timeout-modal-message").innerText();
      const seconds = Number(message.match(/^Timeout for (\d+)s$/)?.[1]);
      assert(seconds >= 300, `dialog message with the count: ${message}`);
      await bothThemes(page, "home-timeout");
      demo.signal("SIGUSR1");
      await dialog.getByRole("button", { name: "Reconnect" }).click();
      await dialog.waitFor({ state: "detached", timeout: 20000 });
      await page.waitForSelector(".connect-button.connected", { timeout: 20000 });

      await page.locator(".connect-button").click();
      await page.waitForSelector(".connect-button.disconnected", { timeout: 20000 });
      assertEqual(await statusText(page), "Disconnected", "status after disconnect");
      assertEqual(await page.locator(".traffic-stats").count(), 0, "no figures while disconnected");
    } finally {
      await client.close();
    }
  });
}
