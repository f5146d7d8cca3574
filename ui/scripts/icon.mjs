// Renders assets/app.svg to a 256 x 256 PNG and wraps it in a one-image ICO container.
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";

const svgPath = fileURLToPath(new URL("../assets/app.svg", import.meta.url));

export function renderIco() {
  const png = execFileSync("rsvg-convert", ["--width=256", "--height=256", "--format=png", svgPath]);
  const header = Buffer.alloc(6 + 16);
  header.writeUInt16LE(0, 0); // reserved
  header.writeUInt16LE(1, 2); // type: icon
  header.writeUInt16LE(1, 4); // one image
  header.writeUInt8(0, 6); // width 256 is written as 0
  header.writeUInt8(0, 7); // height 256 is written as 0
  header.writeUInt8(0, 8); // no palette
  header.writeUInt8(0, 9); // reserved
  header.writeUInt16LE(1, 10); // colour planes
  header.writeUInt16LE(32, 12); // bits per pixel
  header.writeUInt32LE(png.length, 14);
  header.writeUInt32LE(header.length, 18);
  return Buffer.concat([header, png]);
}

export const ICON_MODULE = "kestrune:app-icon";

export function iconModuleSource(ico) {
  return `export default ${JSON.stringify(ico.toString("base64"))};\n`;
}
