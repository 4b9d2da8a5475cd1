import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  browserZoomFactor,
  clampPdfZoom,
  clampSplit,
  isNavigableUrl,
  pdfDataUrlBytes,
  referenceDocumentKey,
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
