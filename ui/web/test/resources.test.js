import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  browserAddress,
  browserZoomFactor,
  byteSizeText,
  clampPdfZoom,
  clampSplit,
  isNavigableUrl,
  openingResourceStatus,
  pdfDataUrlBytes,
  pdfFactsText,
  referenceDocumentKey,
  referencePdfFacts,
  resourcesAfterChange,
  studyBrowserEventEffect,
  viewportFor,
} from '../src/resources_model.js';

test('the study browser sits 8 px inside the content area and zooms with its width', () => {
  const cases = [
    // content width -> viewport width, zoom
    [436, 420, 0.72],
    [776, 760, 0.86],
    [1116, 1100, 1],
    [1016, 1000, 0.959],
    [100, 84, 0.72],
    [10, 1, 0.72],
  ];
  for (const [content, width, zoom] of cases) {
    const v = viewportFor({ left: 500, top: 60, width: content, height: 300 });
    assert.deepEqual(v, { x: 508, y: 68, width, height: 284, zoom_factor: zoom }, String(content));
  }
  assert.equal(browserZoomFactor(0), 0.72);
  assert.equal(viewportFor({ left: 0, top: 0, width: 5, height: 5 }).height, 1);
});

test('split and PDF zoom clamps', () => {
  for (const [given, want] of [[10, 28], [99, 72], [42, 42], [55.5, 55.5], ['x', 42], [0, 28]]) assert.equal(clampSplit(given), want, String(given));
  for (const [given, want] of [[0, 110], ['x', 110], [60, 75], [255, 240], [125, 125]]) assert.equal(clampPdfZoom(given), want, String(given));
});

test('reference documents: key and PDF data URL decoding', () => {
  const long = `data:application/pdf;base64,${'A'.repeat(200)}`;
  assert.equal(referenceDocumentKey({ id: ' d1 ', data_url: long }), `d1:${long.length}:${long.slice(0, 48)}:${long.slice(-48)}`);
  assert.equal(referenceDocumentKey({ data_url: 'x' }), 'reference-document:1:x:x');
  assert.equal(referenceDocumentKey({}), '');
  const cases = [
    ['data:application/pdf;base64,JVBERg==', [0x25, 0x50, 0x44, 0x46]],
    ['  DATA:Application/PDF;name=a.pdf;BASE64,JVBERg==  ', [0x25, 0x50, 0x44, 0x46]],
    ['data:application/pdf,%25PDF%FF%e2%A', [0x25, 0x50, 0x44, 0x46, 0xff, 0xe2, 0x25, 0x41]],
    ['data:text/plain;base64,JVBERg==', null],
    ['data:application/pdfx,abc', null],
    ['', null],
  ];
  for (const [url, want] of cases) {
    const got = pdfDataUrlBytes(url);
    assert.deepEqual(got && [...got], want, url);
  }
  assert.throws(() => pdfDataUrlBytes('data:application/pdf;base64,%%%'));
});

test('navigable addresses', () => {
  for (const [url, want] of [['https://a.example', true], [' About:Blank ', false], ['', false], [null, false]]) {
    assert.equal(isNavigableUrl(url), want, String(url));
  }
});

test('an opened assignment names what its panel shows first', () => {
  const cases = [
    // linked active, PDF active, browser enabled -> status
    [true, false, true, 'Linked assignment reference ready.'],
    [false, true, true, 'PDF reference ready.'],
    [false, false, true, 'Browser ready.'],
    [false, false, false, 'Resources ready.'],
  ];
  for (const [linkedActive, pdfActive, browserEnabled, want] of cases) {
    assert.equal(openingResourceStatus({ linkedActive, pdfActive, browserEnabled }), want, want);
  }
});

test('the study browser loads a home address with https:// in front when it names no scheme', () => {
  for (const [given, want] of [
    [' example.org ', 'https://example.org/'],
    ['HTTP://Example.org/a', 'http://example.org/a'],
    ['', ''],
    [null, ''],
    ['https://exa mple.org', 'https://exa mple.org'],
  ]) {
    assert.equal(browserAddress(given), want, String(given));
  }
});

test('a teacher\'s change moves the resources panel: status, address and title, home followed', () => {
  const web = (home = 'https://example.org/start') => ({ browser_policy: { browser_enabled: true, home_url: home } });
  const off = { browser_policy: { browser_enabled: false, home_url: 'https://example.org/start' } };
  const pdfOnly = { ...off, reference_documents: [{ id: 'd1' }] };
  const linkedOnly = { linked_assignment_ids: ['old-1'] };
  const at = (url, title = 'Start page') => ({ currentUrl: url, currentUrlTitle: title });
  const start = 'https://example.org/start';
  const cases = [
    // name, before, after, where the student was, what follows (null status: unchanged)
    ['browser off, nothing else left', web(), off, at(start), { url: null, title: null, status: 'Resources disabled.', close: true, announce: true }],
    ['browser off, a PDF stays', web(), pdfOnly, at(start), { url: null, title: null, status: null, close: false, announce: false }],
    ['browser off, linked work stays', web(), { ...off, ...linkedOnly }, at(start), { url: null, title: null, status: null, close: false, announce: false }],
    ['last PDF removed', pdfOnly, off, at(null, null), { url: null, title: null, status: 'Resources disabled.', close: true, announce: true }],
    ['never had resources', {}, { title: 'renamed' }, at(null, null), { url: null, title: null, status: 'Resources disabled.', close: true, announce: false }],
    ['browser on again', off, web('https://example.org/again'), at(null, null), { url: 'https://example.org/again', title: null, status: 'Browser ready.', close: false, announce: true }],
    ['browser on, bare home', off, web('example.org'), at(null, null), { url: 'https://example.org/', title: null, status: 'Browser ready.', close: false, announce: true }],
    ['browser on, no home', off, web(''), at(null, null), { url: null, title: null, status: 'Browser ready.', close: false, announce: true }],
    ['first resource added', {}, web(), at(null, null), { url: start, title: null, status: 'Browser ready.', close: false, announce: true }],
    ['home moved, student on it', web(), web('https://example.org/new'), at(start), { url: 'https://example.org/new', title: null, status: null, close: false, announce: false }],
    ['home moved, written bare', web('example.org/start'), web('https://example.org/new'), at(start), { url: 'https://example.org/new', title: null, status: null, close: false, announce: false }],
    ['home moved, no address yet', web(), web('https://example.org/new'), at(null, null), { url: 'https://example.org/new', title: null, status: null, close: false, announce: false }],
    ['home moved, student elsewhere', web(), web('https://example.org/new'), at('https://example.org/other', 'Other'), { url: 'https://example.org/other', title: 'Other', status: null, close: false, announce: false }],
    ['home removed, student on it', web(), web(''), at(start), { url: null, title: null, status: null, close: false, announce: false }],
    ['home unchanged', web(), { ...web(), title: 'renamed' }, at(start), { url: start, title: 'Start page', status: null, close: false, announce: false }],
  ];
  for (const [name, before, after, where, want] of cases) {
    const got = resourcesAfterChange({ before, after, ...where });
    assert.deepEqual(
      got,
      { currentUrl: want.url, currentUrlTitle: want.title, status: want.status, closePanel: want.close, announce: want.announce },
      name,
    );
  }
  // Linked work the service still reports counts as a resource left.
  const kept = resourcesAfterChange({ before: web(), after: off, afterLinked: [{ assignment_id: 'old-1' }], ...at(start) });
  assert.deepEqual([kept.closePanel, kept.currentUrl, kept.status], [false, null, null]);
});

test('a reference PDF is described by its pages and size, never its type', () => {
  const sizes = [[0, '0 bytes'], [1, '1 byte'], [812, '812 bytes'], [1024, '1 KB'], [4300, '4.2 KB'],
    [49152, '48 KB'], [1023 * 1024, '1023 KB'], [1363148, '1.3 MB'], [25 * 1024 * 1024, '25 MB']];
  for (const [n, want] of sizes) assert.equal(byteSizeText(n), want, `${n} bytes`);
  assert.equal(pdfFactsText({ pages: 1, bytes: 2400 }), '1 page \u00b7 2.3 KB');
  assert.equal(pdfFactsText({ pages: 12, bytes: 49152 }), '12 pages \u00b7 48 KB');
  assert.equal(pdfFactsText({ pages: null, bytes: 49152 }), '48 KB', 'before the pages are counted');
  assert.equal(pdfFactsText({ pages: 0, bytes: 0 }), '');
  // Before its copy is loaded the view has the size the assignment gives; then the copy's own facts.
  const doc = { id: 'd1', title: 'Map', mime_type: 'application/pdf', size_bytes: 49152 };
  const facts = [
    [undefined, '48 KB'],
    [{ pages: 3, bytes: { length: 2400 } }, '3 pages \u00b7 2.3 KB'],
    [{ bytes: { length: 1024 } }, '1 KB'],
  ];
  for (const [loaded, want] of facts) assert.equal(referencePdfFacts(doc, loaded), want, JSON.stringify(loaded));
  assert.equal(referencePdfFacts({ title: 'No size' }, null), '');
});

test('a page the study browser could not load is named and held, never ready, and records nothing', () => {
  const failed = 'Could not load simple.wikipedia.org: no connection.';
  const cases = [
    // payload -> effect
    [
      { kind: 'load_failed', url: 'https://simple.wikipedia.org/wiki/Rain', loading: false, message: failed },
      { loading: false, url: 'https://simple.wikipedia.org/wiki/Rain', status: failed, held: true, dirty: false },
    ],
    // Without a message the address is named; a stray loading flag never keeps the panel loading.
    [
      { kind: 'load_failed', url: 'http://127.0.0.1:9/', loading: true, message: null },
      { loading: false, url: 'http://127.0.0.1:9/', status: 'Could not load http://127.0.0.1:9/.', held: true, dirty: false },
    ],
    [{ kind: 'load_failed', message: failed }, { loading: false, status: failed, held: true, dirty: false }],
    // Beside it: a page that loads is ready and saved, and its status is not held.
    [
      { kind: 'load', url: 'https://simple.wikipedia.org/wiki/Rain', loading: false, message: 'Page ready.' },
      { loading: false, url: 'https://simple.wikipedia.org/wiki/Rain', status: 'Page ready.', held: false, dirty: true },
    ],
    [
      { kind: 'visit', url: 'https://a.org/', loading: true, message: 'Loading page…', source: null },
      {
        loading: true, url: 'https://a.org/', webTab: true, history: 'https://a.org/',
        visit: { url: 'https://a.org/', allowed: true, source: 'embedded_navigation' }, status: 'Loading page…', held: false, dirty: true,
      },
    ],
    [
      { kind: 'blocked', url: 'https://b.org/', message: null, source: 'blocked_navigation' },
      {
        loading: false, visit: { url: 'https://b.org/', allowed: false, source: 'blocked_navigation' },
        violation: { kind: 'blocked_url', detail: 'Blocked navigation to https://b.org/' },
        status: 'That site is not on the teacher allowlist.', held: true, dirty: true,
      },
    ],
    [{ kind: 'title', title: 'Rain' }, { title: 'Rain', dirty: true }],
    [{ kind: 'edge_scroll', delta_y: -120 }, null],
    [{ kind: 'something new' }, null],
    [null, null],
  ];
  for (const [payload, want] of cases) assert.deepEqual(studyBrowserEventEffect(payload), want, JSON.stringify(payload));
});
