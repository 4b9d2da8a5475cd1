import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { embeddedKeys, fillPlaceholders, lazyModules } from '../build.mjs';

const here = dirname(fileURLToPath(import.meta.url));

test('every placeholder of the page is filled, or the build fails', () => {
  assert.equal(fillPlaceholders('<a src="%SCRIPT%"> 100% sure', { SCRIPT: '/x.js' }), '<a src="/x.js"> 100% sure');
  assert.throws(() => fillPlaceholders('%SCRIPT% %STYLESHEET%', { SCRIPT: '/x.js' }), /%STYLESHEET% left unreplaced/);
});

/** Builds the application into a fresh folder (without the compressed table, which takes long). */
function build(release) {
  const dir = mkdtempSync(join(tmpdir(), 'pw-build-'));
  const out = join(dir, 'dist');
  const list = join(dir, 'inputs.json');
  execFileSync(process.execPath, [join(here, '..', 'build.mjs'), '--out', out, '--inputs', list, ...(release ? ['--release', '1'] : [])]);
  const script = /<script type="module" crossorigin src="\/([^"]+)"/.exec(readFileSync(join(out, 'index.html'), 'utf8'))[1];
  return { dir, out, script, embedded: embeddedKeys(out), inputs: JSON.parse(readFileSync(list, 'utf8')) };
}

for (const release of [true, false]) {
  test(`${release ? 'release' : 'development'} build: PDF.js, the Word writer and the editor kit load when first used; no source map is embedded`, () => {
    const { dir, out, script, embedded } = build(release);
    try {
      const page = readFileSync(join(out, script), 'utf8');
      const assets = readdirSync(join(out, 'assets'));
      for (const m of lazyModules) {
        const file = assets.find((f) => f.startsWith(m.replace('.js', '-')) && f.endsWith('.js'));
        assert.ok(file, `${m} has a file of its own`);
        assert.ok(page.includes(`import("./${file}")`), `the page's script imports ${file} when needed`);
        assert.ok(embedded.includes(`/assets/${file}`), `${file} is embedded`);
      }
      assert.ok(!page.includes('pdfjsWorker'), 'PDF.js is not in the start-up script');
      assert.ok(!page.includes('ProseMirror'), 'ProseMirror is not in the start-up script');
      assert.ok(page.length < 200_000, `the start-up script is small (${page.length} bytes)`);
      const hashes = readFileSync(join(out, 'script-hash.txt'), 'utf8').trim().split('\n');
      assert.deepEqual(hashes, [`'sha256-${createHash('sha256').update(readFileSync(join(out, script))).digest('base64')}'`],
        'the policy names the page script by its hash, and only it');
      assert.deepEqual(embedded.filter((k) => k.endsWith('.map')), []);
      assert.equal(assets.some((f) => f.endsWith('.map')), !release, 'source maps sit beside the bundle outside release builds');
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
}

test('the list of bundled files names ours and the packages\' of every module, the lazy ones too, as they lie in the web folder', () => {
  const { dir, inputs } = build(true);
  try {
    const web = join(here, '..');
    assert.deepEqual(inputs, [...new Set(inputs)].sort(), 'sorted, each once');
    for (const file of ['src/main.js', ...lazyModules.map((m) => `src/${m}`)]) assert.ok(inputs.includes(file), `${file} is listed`);
    for (const pkg of ['prosemirror-view', 'markdown-it', 'pdfjs-dist']) {
      assert.ok(inputs.some((i) => i.startsWith(`node_modules/${pkg}/`)), `a file of ${pkg} is listed`);
    }
    const missing = inputs.filter((i) => !existsSync(join(web, i)));
    assert.deepEqual(missing, [], 'every listed file is there');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
