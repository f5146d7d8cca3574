// Bundles the view into one self-contained index.html (script, stylesheet sections and icon inline)
// and, with --cpp, writes the bundle as a C++ source for the kestrune_ui_bundle library.
//   node scripts/build.mjs [--outdir DIR] [--cpp FILE]
import * as esbuild from "esbuild";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import { ICON_MODULE, iconModuleSource, renderIco } from "./icon.mjs";
import { bundleCpp } from "./embed.mjs";

const uiDir = fileURLToPath(new URL("..", import.meta.url));
const { values } = parseArgs({
  options: { outdir: { type: "string", default: join(uiDir, "dist") }, cpp: { type: "string" } },
});

const ico = renderIco();

const iconPlugin = {
  name: "app-icon",
  setup(build) {
    build.onResolve({ filter: /^kestrune:app-icon$/ }, () => ({ path: ICON_MODULE, namespace: "app-icon" }));
    build.onLoad({ filter: /.*/, namespace: "app-icon" }, () => ({ contents: iconModuleSource(ico), loader: "js" }));
  },
};

// "file.css?raw" imports a stylesheet section as text.
const rawPlugin = {
  name: "raw",
  setup(build) {
    build.onResolve({ filter: /\?raw$/ }, (args) => ({ path: join(args.resolveDir, args.path.slice(0, -4)), namespace: "raw" }));
    build.onLoad({ filter: /.*/, namespace: "raw" }, (args) => ({ contents: readFileSync(args.path, "utf8"), loader: "text" }));
  },
};

const result = await esbuild.build({
  entryPoints: [join(uiDir, "src/main.tsx")],
  bundle: true,
  minify: true,
  format: "iife",
  target: ["es2020", "safari15", "chrome100"],
  jsx: "automatic",
  jsxImportSource: "preact",
  legalComments: "none",
  plugins: [iconPlugin, rawPlugin],
  write: false,
  logLevel: "warning",
});

// The script sits inside a <script> element, so "</script" must never appear literally in it.
const script = result.outputFiles[0].text.replaceAll("</script", "<\\/script");
const template = readFileSync(join(uiDir, "index.html"), "utf8");
const html = template.replace("<!--app-script-->", () => `<script>${script}</script>`);

const files = [
  { path: "/index.html", mime: "text/html; charset=utf-8", content: Buffer.from(html, "utf8") },
  { path: "/app.ico", mime: "image/x-icon", content: ico },
];

mkdirSync(values.outdir, { recursive: true });
for (const file of files) writeFileSync(join(values.outdir, file.path.slice(1)), file.content);
if (values.cpp) {
  mkdirSync(dirname(values.cpp), { recursive: true });
  writeFileSync(values.cpp, bundleCpp(files));
}
