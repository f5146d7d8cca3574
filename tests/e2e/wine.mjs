// The Wine prefix the Windows end-to-end scripts share (WINEPREFIX; ./run makes one).
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";

export const prefix = process.env.WINEPREFIX;
if (!prefix || !existsSync(join(prefix, "system.reg"))) throw new Error("WINEPREFIX must name a prepared Wine prefix");

/** The Windows user's roaming folder inside the prefix, where the client keeps its settings. */
export function roamingFolder() {
  const users = join(prefix, "drive_c", "users");
  const user = readdirSync(users).find((name) => name !== "Public" && existsSync(join(users, name, "AppData", "Roaming")));
  if (!user) throw new Error(`no user profile under ${users}`);
  return join(users, user, "AppData", "Roaming");
}

/** The settings file of the client run in the prefix. */
export const settingsFile = () => join(roamingFolder(), "kestrune", "kestrune", "config", "config.data");
