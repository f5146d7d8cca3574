// The system-wide tunnel for an ordinary user: tunnel_session.mjs inside `unshare --net`.
import { spawn } from "node:child_process";
import { createWriteStream, readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

export function registerTunnelTests({ test, output, build }) {
  test("tunnel: an ordinary user authorises the helper once, connects through a real TUN device, and the helper dies with its client", async () => {
    // A case that cannot run is a failure, never a pass unseen: ./run test runs as root.
    if (process.getuid() !== 0) throw new Error("the tunnel session needs root (a network namespace, a second user)");
    const script = fileURLToPath(new URL("./tunnel_session.mjs", import.meta.url));
    const logFile = join(output, "tunnel-session.log");
    const log = createWriteStream(logFile);
    const child = spawn("unshare", ["--net", "--", process.execPath, script, "--build", build, "--output", output], {
      stdio: ["ignore", "pipe", "pipe"],
    });
    child.stdout.pipe(log);
    child.stderr.pipe(log);
    const code = await new Promise((resolve) => child.on("close", resolve));
    if (code !== 0) {
      const tail = (file) => {
        try {
          return readFileSync(file, "utf8").trimEnd().split("\n").slice(-40).join("\n");
        } catch {
          return "";
        }
      };
      throw new Error(
        `tunnel session failed (exit ${code}):\n${tail(logFile)}\n--- client:\n${tail(join(output, "tunnel-client.log"))}`,
      );
    }
  });
}
