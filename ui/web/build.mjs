// Builds the web application into a frontend folder and, optionally, the C++ asset table that
// embeds it: every file as one brotli stream, the CSP hash of every script file, and the page half
// of the native bridge that the shell injects.
//
//   node build.mjs --out <frontend folder> [--cpp <generated .cpp>] [--inputs <list>] [--release 1]
//
// --inputs writes the files esbuild bundled, relative to this folder, as a JSON array: the package's
// copyright file must cover every one of them that is not ours.
//
// Outside release builds the bundle gets source maps beside it in the frontend folder; they are
// never embedded, so the shipped table is the same either way.
import { createHash } from 'node:crypto';
import { cpSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliCompressSync, constants as zc } from 'node:zlib';

const here = dirname(fileURLToPath(import.meta.url));

function parseArgs(argv) {
  const args = {};
  for (let i = 0; i < argv.length; i += 2) {
    const key = argv[i];
    const value = argv[i + 1];
    if (!key.startsWith('--') || value === undefined) throw new Error(`unexpected argument ${key}`);
    args[key.slice(2)] = value;
  }
  if (!args.out) throw new Error('usage: node build.mjs --out <folder> [--cpp <file>] [--inputs <file>]');
  return args;
}

async function loadEsbuild() {
  try {
    return await import('esbuild');
  } catch {
    console.error(`build.mjs: esbuild is not installed; run "npm ci" in ${here} (scripts/setup does it)`);
    process.exit(1);
  }
}

// Modules the page imports only when first used: PDF.js behind the reference-PDF viewer, the
// Word writer, and the editor kit (ProseMirror, markdown-it and what is built on them). Each is a
// file of its own, bundled whole, so the page's start-up script holds none of them and still runs
// as one module (language fallbacks first).
export const lazyModules = ['pdf_draw.js', 'docx.js', 'editor_kit.js'];

// The modules that hold the page's state. A lazy module bundled with a copy of one would work on a
// state of its own: it receives what it works on from the page instead.
export const pageStateModules = ['state.js', 'ipc.js'];

/** @param {string} outDir @param {string} file */
const servedPath = (outDir, file) => '/' + relative(outDir, resolve(file)).split(sep).join('/');

function bundleOptions(outDir, release) {
  return {
    bundle: true,
    format: 'esm',
    target: 'es2022',
    minify: true,
    legalComments: 'none',
    entryNames: 'assets/[name]-[hash]',
    assetNames: 'assets/[name]-[hash]',
    outdir: outDir,
    metafile: true,
    write: true,
    logLevel: 'warning',
    sourcemap: release ? false : 'external',
    sourcesContent: true,
  };
}

/** The lazy modules' files: the source path of each to its served path, and what they were built from. */
async function bundleLazy(esbuild, outDir, release) {
  const result = await esbuild.build({
    ...bundleOptions(outDir, release),
    entryPoints: lazyModules.map((m) => join(here, 'src', m)),
  });
  const served = new Map();
  const stateful = new Set(pageStateModules.map((m) => join(here, 'src', m)));
  for (const [file, o] of Object.entries(result.metafile.outputs)) {
    if (!o.entryPoint) continue;
    served.set(resolve(o.entryPoint), servedPath(outDir, file));
    const copies = Object.keys(o.inputs).filter((i) => stateful.has(resolve(i)));
    if (copies.length) throw new Error(`${relative(here, o.entryPoint)} would hold its own copy of ${copies.map((f) => relative(join(here, 'src'), resolve(f))).join(', ')}`);
  }
  return { served, inputs: Object.keys(result.metafile.inputs) };
}

/** A dynamic import of a lazy module is left to the page, under the name of the module's file. */
function lazyImports(served) {
  return {
    name: 'lazy-modules',
    setup(build) {
      build.onResolve({ filter: /^\.\/[a-z_]+\.js$/ }, (args) => {
        const target = served.get(resolve(args.resolveDir, args.path));
        if (!target || args.kind !== 'dynamic-import') return undefined;
        return { path: './' + target.split('/').pop(), external: true };
      });
    },
  };
}

async function bundle(esbuild, outDir, release) {
  const { served, inputs: lazyInputs } = await bundleLazy(esbuild, outDir, release);
  const result = await esbuild.build({
    ...bundleOptions(outDir, release),
    entryPoints: { index: join(here, 'src/main.js') },
    plugins: [lazyImports(served)],
  });
  const [entryFile, entry] = Object.entries(result.metafile.outputs).find(([, o]) => o.entryPoint) ?? [];
  if (!entry) throw new Error('the bundle lacks its script');
  // A static import of a lazy module would put a second copy of it into the start-up script.
  const inlined = [...served.keys()].filter((src) => Object.keys(entry.inputs).some((i) => resolve(i) === src));
  if (inlined.length) throw new Error(`imported statically, so not loaded when first used: ${inlined.map((f) => relative(here, f)).join(', ')}`);
  const outputs = Object.keys(result.metafile.outputs).map((p) => servedPath(outDir, p));
  const script = servedPath(outDir, entryFile);
  const stylesheet = outputs.find((p) => p.endsWith('.css'));
  if (!stylesheet) throw new Error('the bundle lacks its stylesheet');
  // The policy names the page's script by its hash; the lazy modules load under 'self'.
  const inputs = [...new Set([...lazyInputs, ...Object.keys(result.metafile.inputs)].map((i) => relative(here, resolve(i)).split(sep).join('/')))];
  return { script, stylesheet, scripts: [script], inputs: inputs.sort() };
}

function listFiles(dir, base = dir) {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name);
    if (statSync(full).isDirectory()) return listFiles(full, base);
    return ['/' + relative(base, full).split(sep).join('/')];
  });
}

/** The files of a built folder that the program embeds: no source map, no list of hashes. @param {string} outDir */
export function embeddedKeys(outDir) {
  return listFiles(outDir).filter((key) => key !== '/script-hash.txt' && !key.endsWith('.map'));
}

function compress(bytes) {
  return brotliCompressSync(bytes, {
    params: {
      [zc.BROTLI_PARAM_QUALITY]: zc.BROTLI_MAX_QUALITY,
      [zc.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  });
}

function cppString(s) {
  return JSON.stringify(s); // the keys are plain ASCII paths, so JSON quoting is valid C++
}

function cppBytes(buf) {
  const lines = [];
  for (let i = 0; i < buf.length; i += 20) {
    lines.push('    ' + Array.from(buf.subarray(i, i + 20), (b) => `0x${b.toString(16).padStart(2, '0')},`).join(''));
  }
  return lines.join('\n');
}

function generateCpp(files, scriptHashes, shim) {
  const sorted = [...files].sort((a, b) => Buffer.compare(Buffer.from(a.key), Buffer.from(b.key)));
  const arrays = sorted
    .map((f, i) => `// ${f.key}: ${f.served} bytes served\nconstexpr unsigned char kAsset${i}[] = {\n${cppBytes(f.stored)}\n};`)
    .join('\n\n');
  const entries = sorted.map((f, i) => `    {${cppString(f.key)}, kAsset${i}, sizeof kAsset${i}},`).join('\n');
  return `// Generated by ui/web/build.mjs from the web application's build. Do not edit.
#include "ui/embedded_assets.h"

namespace pw::ui {
namespace {

${arrays}

constexpr shell::AssetEntry kEntries[] = {
${entries}
};

constexpr std::string_view kScriptHashes[] = {
${scriptHashes.map((h) => `    ${cppString(h)},`).join('\n')}
};

constexpr std::string_view kPageShim = ${cppString(shim)};

}  // namespace

shell::AssetDescriptor embedded_assets() {
  return shell::AssetDescriptor{kEntries, kScriptHashes, {}, kPageShim};
}

}  // namespace pw::ui
`;
}

// Every %NAME% of the page must be filled: a page that asks for a file by a name the build did not
// replace would load nothing and fail silently.
export function fillPlaceholders(text, values) {
  const out = text.replace(/%([A-Z][A-Z0-9_]*)%/g, (whole, name) => (name in values ? values[name] : whole));
  const left = out.match(/%[A-Z][A-Z0-9_]*%/g);
  if (left) throw new Error(`index.html: placeholder ${[...new Set(left)].join(', ')} left unreplaced`);
  return out;
}

// The bridge's page half is injected as is, with the page's first calls written in; it must carry
// exactly one token placeholder and be plain ASCII so it can live in a C++ string literal.
export function readShim() {
  const source = readFileSync(join(here, 'src/bridge/page-shim.js'), 'utf8');
  const marker = '/*@PW_FIRST_CALLS@*/ null';
  if (source.split(marker).length !== 2) throw new Error(`page-shim.js: expected exactly one ${marker}`);
  const firstCalls = JSON.parse(readFileSync(join(here, 'src/first_calls.json'), 'utf8'));
  const text = source.replace(marker, () => JSON.stringify(firstCalls));
  if (text.split('@PW_TOKEN@').length !== 2) throw new Error('page-shim.js: expected exactly one @PW_TOKEN@');
  if (!/^[\t\n\x20-\x7e]*$/.test(text)) throw new Error('page-shim.js: only printable ASCII is allowed');
  return text;
}

function writeFileWithFolder(path, text) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, text);
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const outDir = resolve(args.out);
  const esbuild = await loadEsbuild();

  rmSync(outDir, { recursive: true, force: true });
  mkdirSync(outDir, { recursive: true });
  cpSync(join(here, 'public'), outDir, { recursive: true });
  const release = args.release === '1';
  const { script, stylesheet, scripts, inputs } = await bundle(esbuild, outDir, release);
  if (args.inputs) writeFileWithFolder(resolve(args.inputs), JSON.stringify(inputs, null, 1) + '\n');
  const page = fillPlaceholders(readFileSync(join(here, 'index.html'), 'utf8'), { SCRIPT: script, STYLESHEET: stylesheet });
  writeFileSync(join(outDir, 'index.html'), page);

  const scriptHashes = scripts.map((s) => `'sha256-${createHash('sha256').update(readFileSync(join(outDir, s))).digest('base64')}'`);
  writeFileSync(join(outDir, 'script-hash.txt'), scriptHashes.join('\n') + '\n');
  const shim = readShim();

  if (args.cpp) {
    const files = embeddedKeys(outDir).map((key) => {
      const served = readFileSync(join(outDir, key));
      return { key, served: served.length, stored: compress(served) };
    });
    writeFileWithFolder(resolve(args.cpp), generateCpp(files, scriptHashes, shim));
  }
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main().catch((err) => {
    console.error(`build.mjs: ${err.message || err}`);
    process.exit(1);
  });
}
