import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { editorSchema, parseMarkdown } from '../src/dialect.js';
import {
  bytesToBase64,
  crc32,
  docxBytes,
  docxEntries,
  docxFileName,
  documentXml,
  exportDecision,
  storedZipBytes,
} from '../src/docx.js';
import { studentLastName } from '../src/text.js';

const here = dirname(fileURLToPath(import.meta.url));
const golden = join(here, 'fixtures', 'export-golden.docx');
// Debian's own interpreter: the python3-docx package lives there, not in any other Python.
const python = '/usr/bin/python3';

const s = editorSchema;
const t = (x, marks = []) => s.text(x, marks.map(([name, attrs]) => s.mark(name, attrs)));
const p = (content, attrs) => s.node('paragraph', attrs, content);

/** The fixed document of the golden file: every node and mark the export writes. */
function fixtureDoc() {
  return s.node('doc', null, [
    s.node('heading', { level: 1, align: 'center' }, [t('Unit 3: Essay')]),
    p([
      t('Plain '),
      t('bold', [['strong']]),
      t(' '),
      t('italic', [['em']]),
      t(' '),
      t('under', [['underline']]),
      t(' '),
      t('link', [['link', { href: 'https://example.org' }], ['underline']]),
      t(' '),
      t('mark', [['highlight', { color: '#caffbf' }]]),
      t(' '),
      t('odd', [['highlight', { color: '#123456' }]]),
      s.node('hard_break'),
      t('x\ty & <z> "q" \'a\''),
    ], { align: 'justify' }),
    p([t('bad\u0001\u0008\u000b\u001f\r\ufffe\uffff\ud800 end \ud83d\ude00')], { align: 'right' }),
    s.node('bullet_list', null, [
      s.node('list_item', null, [p([t('\t\tindented item')]), p([t('second paragraph')])]),
    ]),
    s.node('ordered_list', { order: 3 }, [
      s.node('list_item', null, [p([t('three')])]),
      s.node('list_item', null, [p([t('four')])]),
    ]),
    s.node('blockquote', null, [p([t('quoted')])]),
    s.node('horizontal_rule'),
    s.node('table', null, [
      s.node('table_row', null, [s.node('table_cell', null, [t('A')]), s.node('table_cell', null, [t('B')])]),
      s.node('table_row', null, [s.node('table_cell', null, []), s.node('table_cell', null, [t('C')])]),
    ]),
    p([]),
  ]);
}

function fixtureBytes() {
  return docxBytes(fixtureDoc().toJSON(), studentLastName('  Ada  M. Lovelace-King, '));
}

/** The entries of a ZIP by its central directory. */
function readZip(bytes) {
  const buf = Buffer.from(bytes);
  const end = buf.length - 22;
  assert.equal(buf.readUInt32LE(end), 0x06054b50);
  const count = buf.readUInt16LE(end + 10);
  const cdSize = buf.readUInt32LE(end + 12);
  let at = buf.readUInt32LE(end + 16);
  assert.equal(at + cdSize, end, 'central directory ends where the end record starts');
  const entries = [];
  for (let i = 0; i < count; i += 1) {
    assert.equal(buf.readUInt32LE(at), 0x02014b50);
    const [method, time, date] = [buf.readUInt16LE(at + 10), buf.readUInt16LE(at + 12), buf.readUInt16LE(at + 14)];
    const crc = buf.readUInt32LE(at + 16);
    const size = buf.readUInt32LE(at + 20);
    const nameLength = buf.readUInt16LE(at + 28);
    const offset = buf.readUInt32LE(at + 42);
    const name = buf.toString('utf8', at + 46, at + 46 + nameLength);
    const dataAt = offset + 30 + buf.readUInt16LE(offset + 26);
    entries.push({ name, method, time, date, crc, data: buf.subarray(dataAt, dataAt + size) });
    at += 46 + nameLength;
  }
  return entries;
}

test('CRC-32 of known inputs', () => {
  const e = new TextEncoder();
  assert.equal(crc32(e.encode('')), 0);
  assert.equal(crc32(e.encode('123456789')), 0xcbf43926);
  assert.equal(crc32(e.encode('The quick brown fox jumps over the lazy dog')), 0x414fa339);
});

test('the exported bytes of the fixed document equal the golden file', (t) => {
  const bytes = fixtureBytes();
  if (process.env.PW_UPDATE_GOLDEN === '1') writeFileSync(golden, bytes);
  assert.ok(Buffer.from(bytes).equals(readFileSync(golden)), 'export differs from test/fixtures/export-golden.docx');
  t.diagnostic(`${bytes.length} bytes`);
});

test('stored ZIP: five entries in order, method 0, zero dates, CRC and sizes of the stored bytes', () => {
  const entries = readZip(fixtureBytes());
  assert.deepEqual(entries.map((e) => e.name), [
    '[Content_Types].xml', '_rels/.rels', 'word/_rels/document.xml.rels', 'word/header1.xml', 'word/document.xml',
  ]);
  for (const e of entries) {
    assert.deepEqual([e.method, e.time, e.date], [0, 0, 0], e.name);
    assert.equal(e.crc, crc32(e.data), e.name);
    assert.match(e.data.toString('utf8'), /^<\?xml version="1.0" encoding="UTF-8"\?><[^\n]*$/);
  }
  const sized = storedZipBytes([{ name: 'a', content: 'xyz' }, { name: 'bé', content: new Uint8Array([1, 2]) }]);
  assert.equal(sized.length, 3 + 2 + 76 * 2 + 2 * (1 + 3) + 22);
});

test('characters XML cannot carry are dropped; tab and line feed keep their runs', () => {
  const xml = documentXml(fixtureDoc().toJSON());
  // eslint-disable-next-line no-control-regex
  assert.ok(!/[\u0000-\u0008\u000b-\u001f\ufffe\uffff]/.test(xml));
  assert.match(xml, /<w:t xml:space="preserve">bad end \ud83d\ude00<\/w:t>/);
  assert.match(xml, /<w:t xml:space="preserve">x<\/w:t><\/w:r><w:r><w:rPr>[^]*?<\/w:rPr><w:tab\/><\/w:r>/);
  assert.match(xml, /y &amp; &lt;z&gt; &quot;q&quot; &apos;a&apos;/);
});

test('document walk: lists, indentation, alignment, rows, headings and empty documents', () => {
  const xml = documentXml(fixtureDoc().toJSON());
  const cases = [
    ['heading keeps with next, centred, bold prefixless', /<w:pPr><w:keepNext\/><w:spacing [^>]*\/><w:jc w:val="center"\/><\/w:pPr>/],
    ['justified paragraph', /<w:jc w:val="both"\/>/],
    ['bullet item with two leading tabs', /<w:ind w:left="720" w:firstLine="1440"\/><\/w:pPr><w:r><w:rPr>[^]*?<\/w:rPr><w:t xml:space="preserve">\* <\/w:t><\/w:r><w:r>[^]*?<w:tab\/><\/w:r><w:r>[^]*?<w:tab\/><\/w:r>/],
    ['ordered list starting at 3', /3\. <\/w:t>[^]*?three[^]*?4\. <\/w:t>[^]*?four/],
    ['row with an empty first cell', /<w:ind w:firstLine="720"\/><\/w:pPr><w:r>[^]*?<w:tab\/><\/w:r><w:r>[^]*?>C<\/w:t>/],
    ['link blue and underlined once', /<w:color w:val="0563C1"\/><w:sz w:val="24"\/><w:u w:val="single"\/><\/w:rPr><w:t xml:space="preserve">link</],
    ['highlight outside the swatches', /<w:shd w:val="clear" w:color="auto" w:fill="FFF2A8"\/><\/w:rPr><w:t xml:space="preserve">odd</],
    ['page break for the rule', /<w:br w:type="page"\/>/],
  ];
  for (const [name, re] of cases) assert.match(xml, re, name);
  const empty = documentXml(parseMarkdown('').toJSON());
  assert.match(empty, /<w:body><w:p><w:pPr>[^]*?<\/w:pPr><w:r><w:rPr>[^]*?<\/w:rPr><w:t xml:space="preserve"><\/w:t><\/w:r><\/w:p><w:sectPr>/);
  assert.equal(documentXml(null), empty);
});

test('file names, decisions, last names and Base64', () => {
  assert.equal(docxFileName('Unit 3: Essay!'), 'unit-3-essay.docx');
  assert.equal(docxFileName('?!'), 'penwright-document.docx');
  assert.equal(docxFileName(undefined), 'penwright-document.docx');
  assert.equal(docxFileName('x'.repeat(90)), `${'x'.repeat(70)}.docx`);
  assert.deepEqual(exportDecision('pdf', {}), { action: 'ignore' });
  assert.deepEqual(exportDecision('docx', null).action, 'blocked');
  assert.deepEqual(exportDecision('docx', { policy: { export_allowed: false } }), {
    action: 'blocked', kind: 'export_blocked', message: 'Export is disabled for this assignment.',
  });
  assert.deepEqual(exportDecision('docx', { policy: { export_allowed: true } }), { action: 'export' });
  for (const [name, want] of [['Ada Lovelace', 'Lovelace'], ['  ', 'Student'], ['Jo O\'Neil-', 'O\'Neil-'], ['(x).', 'x'], ['__', 'Student']]) {
    assert.equal(studentLastName(name), want, name);
  }
  const big = new Uint8Array(100000).map((_, i) => i % 251);
  assert.equal(bytesToBase64(big), Buffer.from(big).toString('base64'));
  assert.equal(docxEntries(null, 'X')[3].content.includes('<w:t xml:space="preserve">X </w:t>'), true);
});

test('python3-docx opens the file and reads its paragraphs, runs and page break', () => {
  const dir = mkdtempSync(join(tmpdir(), 'pw-docx-'));
  try {
    const file = join(dir, 'export.docx');
    writeFileSync(file, fixtureBytes());
    const out = JSON.parse(execFileSync(python, [join(here, 'docx_check.py'), file], { encoding: 'utf8' }));
    assert.equal(out.zip_bad_entry, null);
    assert.ok(out.entries.every(([, method]) => method === 0));
    assert.deepEqual(out.page, [8.5, 11, 0.75]);
    assert.equal(out.header, 'Lovelace-King 1');
    const texts = out.paragraphs.map((x) => x.text);
    assert.deepEqual(texts, [
      'Unit 3: Essay',
      'Plain bold italic under link mark odd\nx\ty & <z> "q" \'a\'',
      'bad end \u{1F600}',
      '* \t\tindented item',
      'second paragraph',
      '3. three',
      '4. four',
      'quoted',
      '\n',
      'A\tB',
      '\tC',
      '',
    ]);
    const runs = out.paragraphs[1].runs;
    const run = (text) => runs.find((r) => r.text === text);
    assert.equal(run('bold').bold, true);
    assert.equal(run('italic').italic, true);
    assert.equal(run('under').underline, true);
    assert.deepEqual([run('link').underline, run('link').color], [true, '0563C1']);
    assert.equal(run('mark').fill, 'CAFFBF');
    assert.ok(runs.every((r) => r.font === 'Times New Roman' && r.size === 12));
    assert.equal(out.paragraphs[0].align, 1);
    assert.equal(out.paragraphs[2].align, 2);
    assert.deepEqual([out.paragraphs[3].left, out.paragraphs[3].first], [720, 1440]);
    assert.equal(out.paragraphs[7].left, 720);
    assert.equal(out.paragraphs[8].runs[0].page_break, true);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
