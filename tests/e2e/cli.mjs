// End-to-end command line: `kestrune status|connect|disconnect|servers|show|quit` against a
// browser-mode client signed in to the demo service, checked against the page it serves.
import { execFile } from "node:child_process";
import { readFileSync } from "node:fs";
import { createConnection } from "node:net";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { assert, assertEqual, demoSession, eventually, firstState, freePort, makeHome } from "./harness.mjs";

const DEMO = { username: "demo", password: "demo1234" };
const NO_DISPLAY = { DISPLAY: "", WAYLAND_DISPLAY: "", LANG: "C.UTF-8", LANGUAGE: "", LC_ALL: "", LC_MESSAGES: "" };

/** Runs the program with `args`; resolves with its exit code, stdout and stderr (never rejects). */
function run(program, args, env) {
  return new Promise((resolve) => {
    execFile(program, args, { env, timeout: 90000 }, (error, stdout, stderr) => {
      const code = error ? (typeof error.code === "number" ? error.code : -1) : 0;
      resolve({ code, stdout, stderr });
    });
  });
}

/** One line on the control socket; resolves with the reply line. */
function rawLine(socketPath, line) {
  return new Promise((resolve, reject) => {
    const socket = createConnection(socketPath);
    let buffer = "";
    socket.setEncoding("utf8");
    socket.on("connect", () => socket.write(line));
    socket.on("data", (chunk) => {
      buffer += chunk;
      const end = buffer.indexOf("\n");
      if (end >= 0) {
        socket.destroy();
        resolve(buffer.slice(0, end));
      }
    });
    socket.on("error", reject);
    socket.setTimeout(15000, () => socket.destroy(new Error(`no reply to ${JSON.stringify(line)}`)));
  });
}

const COMPLETION = fileURLToPath(new URL("../../packaging/linux/completions/kestrune", import.meta.url));

/** What the bash completion offers for `words` typed after the program; one entry a line. */
async function complete(program, env, words) {
  const script = `source "${COMPLETION}"; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _kestrune; printf '%s\\n' "\${COMPREPLY[@]}"`;
  const { stdout } = await run("bash", ["-c", script, "bash", program, ...words], env);
  return stdout.split("\n").filter((line) => line !== "");
}

const STATUS_KEYS = ["error", "mode", "proxy", "selected", "server", "signed_in", "state", "traffic", "user"];

export function registerCliTests({ test, launch, output, programs }) {
  const cli = (client, args) => run(programs.client, args, { ...process.env, ...client.env });
  const withEnv = (client) => ({ ...client, env: { ...client.demo.env, ...client.home, ...NO_DISPLAY } });

  test("command line: without a running client every command says so with exit code 3; usage errors exit 2", async () => {
    const home = makeHome({ accessToken: null });
    const env = { ...process.env, ...home, ...NO_DISPLAY };
    const status = await run(programs.client, ["status"], env);
    assertEqual(status.code, 3, "status exit code");
    assert(status.stderr.includes("No Kestrune client is running."), `status stderr: ${status.stderr}`);
    const json = await run(programs.client, ["status", "--json"], env);
    assertEqual(json.code, 3, "status --json exit code");
    assertEqual(JSON.parse(json.stdout).error.code, "no_client", "status --json error code");
    const connect = await run(programs.client, ["connect", "Singapore 1"], env);
    assertEqual(connect.code, 3, "connect exit code");
    assert(connect.stderr.includes("--start"), `connect tells how to start the client: ${connect.stderr}`);
    for (const args of [["servers", "--bogus"], ["status", "extra"], ["connect", "a", "b"], ["connect", "--timeout", "0"]]) {
      const usage = await run(programs.client, args, env);
      assertEqual(usage.code, 2, `exit code of ${args.join(" ")}`);
      assert(usage.stderr.includes(`kestrune ${args[0]} --help`), `${args.join(" ")} points at the help: ${usage.stderr}`);
    }
    const help = await run(programs.client, ["connect", "--help"], env);
    assertEqual(help.code, 0, "connect --help exit code");
    assert(help.stdout.startsWith("Usage: kestrune connect"), `connect --help: ${help.stdout}`);
    const japanese = await run(programs.client, ["status"], { ...env, LANG: "ja_JP.UTF-8" });
    assert(japanese.stderr.includes("Kestrune クライアントは実行されていません。"), `status in Japanese: ${japanese.stderr}`);
  });

  test("command line: signed out, status says so and connect fails with the reason", async () => {
    const client = withEnv(await launch("cli-signed-out", { accessToken: null }));
    try {
      const status = await cli(client, ["status", "--json"]);
      assertEqual(status.code, 0, `status exit code (${status.stderr})`);
      const shape = JSON.parse(status.stdout);
      assertEqual(Object.keys(shape).sort(), STATUS_KEYS, "status keys");
      assertEqual([shape.signed_in, shape.user, shape.state, shape.server], [false, null, "disconnected", null], "status");
      const text = await cli(client, ["status"]);
      assert(text.stdout.startsWith("Not signed in\nTunnel: Disconnected\n"), `status text: ${text.stdout}`);
      const connect = await cli(client, ["connect", "--json"]);
      assertEqual(connect.code, 1, "connect exit code");
      assertEqual(JSON.parse(connect.stdout).error.code, "not_signed_in", "connect error");
      assert(connect.stderr.includes("Not signed in"), `connect stderr: ${connect.stderr}`);
      assertEqual((await firstState(client.origin, client.token)).route, "/login", "the window stays on the login page");
    } finally {
      await client.close();
    }
  });

  test("command line: servers match the page, connect by name shows Connected in the page and in status, disconnect", async () => {
    const proxyPort = await freePort();
    const client = withEnv(
      await launch("cli-connect", {
        account: DEMO,
        settings: { proxy_mode: { tun_enabled: false, mixed_enabled: true, mixed_port: proxyPort } },
      }),
    );
    const { page } = client;
    try {
      // The profile is read by the home page; the command line reports whom it names.
      await eventually(async () => JSON.parse((await cli(client, ["status", "--json"])).stdout).user === "demo", "user demo");

      const servers = await cli(client, ["servers", "--json"]);
      assertEqual(servers.code, 0, `servers exit code (${servers.stderr})`);
      const list = JSON.parse(servers.stdout).servers;
      assert(list.length > 0, "servers listed");
      assertEqual(
        Object.keys(list[0]).sort(),
        ["city", "country", "id", "latency_ms", "locked", "name", "selected", "tier", "timed_out"],
        "server keys",
      );
      // The same names, and the same locks, as the server list page shows.
      await page.locator(".bottom-nav > a.nav-item").nth(1).click();
      await page.waitForSelector(".servers-page .server-list > .server-item");
      const rows = await page.$$eval(".server-list > .server-item", (items) =>
        items.map((item) => ({
          name: item.querySelector("h3").textContent,
          locked: item.querySelector(".select-btn").classList.contains("locked"),
        })),
      );
      const byName = (a, b) => a.name.localeCompare(b.name);
      assertEqual(
        list.map(({ name, locked }) => ({ name, locked })).sort(byName),
        rows.sort(byName),
        "the command line's servers against the page's rows",
      );
      // Bash completion: subcommands, options, and the names the client has.
      const env = { ...process.env, ...client.env };
      assertEqual(await complete(programs.client, env, ["co"]), ["connect"], "completion of a subcommand");
      assertEqual(await complete(programs.client, env, ["connect", "--s"]), ["--start"], "completion of an option");
      assertEqual(await complete(programs.client, env, ["connect", "Sing"]), ["Singapore\\ 1", "Singapore\\ 2"], "names");
      const table = await cli(client, ["servers"]);
      assert(/^\s+Name\s+City\s+Latency\s+Plan$/m.test(table.stdout), `servers table header: ${table.stdout}`);
      assert(/Seoul 1\s+Seoul\s+.*Ultimate \(locked\)/.test(table.stdout), `a locked row: ${table.stdout}`);

      const unknown = await cli(client, ["connect", "singapur", "--json"]);
      assertEqual(unknown.code, 1, "unknown server exit code");
      const unknownError = JSON.parse(unknown.stdout).error;
      assertEqual([unknownError.code, unknownError.candidates], ["unknown_server", ["Singapore 1", "Singapore 2"]], "close names");
      assert(unknown.stderr.includes("Close names: Singapore 1, Singapore 2"), `unknown stderr: ${unknown.stderr}`);

      const locked = await cli(client, ["connect", "Seoul 1"]);
      assertEqual(locked.code, 1, "locked server exit code");
      assert(locked.stderr.includes("Seoul 1 needs the Ultimate plan."), `locked stderr: ${locked.stderr}`);

      const connect = await cli(client, ["connect", "Singapore 1", "--json"]);
      assertEqual(connect.code, 0, `connect exit code (${connect.stderr})`);
      const connected = JSON.parse(connect.stdout);
      assertEqual([connected.state, connected.server, connected.selected], ["connected", "Singapore 1", "Singapore 1"], "connect result");
      // The window went through Select and Connect itself.
      await page.waitForSelector(".home-page .connect-button.connected", { timeout: 20000 });
      assertEqual(await page.locator(".connection-status").innerText(), "Connected: Singapore 1", "the page's status line");
      const status = JSON.parse((await cli(client, ["status", "--json"])).stdout);
      assertEqual([status.state, status.server, status.proxy.mixed_port], ["connected", "Singapore 1", proxyPort], "status --json");
      const log = readFileSync(join(output, "cli-connect-client.log"), "utf8");
      for (const line of ["[Control] Connect requested", "Connecting to server: Singapore 1", "VPN started successfully"]) {
        assert(log.includes(line), `client log has "${line}"`);
      }
      const again = await cli(client, ["connect"]);
      assertEqual(again.code, 0, "connect while connected to the selected server");

      const disconnect = await cli(client, ["disconnect", "--json"]);
      assertEqual(disconnect.code, 0, `disconnect exit code (${disconnect.stderr})`);
      assertEqual(JSON.parse(disconnect.stdout).state, "disconnected", "disconnect result");
      await page.waitForSelector(".home-page .connect-button.disconnected");
      assertEqual((await firstState(client.origin, client.token)).vpn.state, "Disconnected", "tunnel state in the core");
    } finally {
      await client.close();
    }
  });

  test("command line: garbage on the control socket gets an error reply and the client goes on", async () => {
    const client = withEnv(await launch("cli-garbage", { accessToken: null }));
    try {
      const socketPath = join(client.home.XDG_RUNTIME_DIR, "kestrune", "activate.sock");
      for (const line of ["not json\n", '{"v":1,"cmd":"connect","server":7}\n', '{"v":2,"cmd":"status"}\n', "\u0000\uffff\n"]) {
        const reply = JSON.parse(await rawLine(socketPath, line));
        assertEqual([reply.ok, reply.error.code], [false, "bad_request"], `reply to ${JSON.stringify(line)}`);
      }
      const status = await cli(client, ["status"]);
      assertEqual(status.code, 0, "status after the garbage");
    } finally {
      await client.close();
    }
  });

  test("command line: connect --start starts a client and connects, show prints its address, quit ends it", async () => {
    const proxyPort = await freePort();
    const client = withEnv(
      await launch("cli-start-service", {
        account: DEMO,
        settings: { proxy_mode: { tun_enabled: false, mixed_enabled: true, mixed_port: proxyPort } },
      }),
    );
    // The launched client only provides the demo service; the command line starts its own in another home.
    const tokens = await demoSession(client.demo.env.KESTRUNE_API_BASE, DEMO.username, DEMO.password);
    const home = makeHome({
      ...tokens,
      settings: { proxy_mode: { tun_enabled: false, mixed_enabled: true, mixed_port: await freePort() } },
    });
    const env = { ...process.env, ...client.demo.env, ...home, ...NO_DISPLAY };
    try {
      const connect = await run(programs.client, ["connect", "--start", "Singapore 1", "--json"], env);
      assertEqual(connect.code, 0, `connect --start exit code (${connect.stderr})`);
      assertEqual(JSON.parse(connect.stdout).state, "connected", "connected through the started client");
      const shown = await run(programs.client, ["show", "--json"], env);
      assert(/^http:\/\/127\.0\.0\.1:\d+\/\?token=/.test(JSON.parse(shown.stdout).url ?? ""), `show: ${shown.stdout}`);
      const quit = await run(programs.client, ["quit"], env);
      assertEqual(quit.code, 0, `quit exit code (${quit.stderr})`);
      assertEqual((await run(programs.client, ["status"], env)).code, 3, "status after quit");
    } finally {
      await run(programs.client, ["quit", "--timeout", "5"], env);
      await client.close();
    }
  });
}
