import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  clampZoom,
  effectiveEditorPreferences,
  normalizeEditorPreferences,
  normalizeLineHeight,
  preferenceStyle,
  readEditorPreferences,
  wheelZoom,
} from '../src/preferences.js';

const store = (value) => ({ getItem: () => value });

test('stored preferences are read and normalised', () => {
  assert.deepEqual(readEditorPreferences(store('{"fontFamily":"Comic","fontSize":"7","lineHeight":"compact"}')), {
    fontFamily: 'times', fontSize: 12, lineHeight: 'single',
  });
  assert.deepEqual(readEditorPreferences(store('not json')), { fontFamily: 'times', fontSize: 12, lineHeight: 'double' });
  assert.deepEqual(readEditorPreferences(store(null)), { fontFamily: 'times', fontSize: 12, lineHeight: 'double' });
  assert.deepEqual(readEditorPreferences({ getItem: () => { throw new Error('denied'); } }).lineHeight, 'double');
  assert.deepEqual(normalizeEditorPreferences(null).fontFamily, 'times');
  assert.equal(normalizeLineHeight('one-half'), 'one-half');
  assert.equal(normalizeLineHeight('toString'), 'double');
});

test('the teacher\'s policy over the student\'s preferences', () => {
  const own = { fontFamily: 'verdana', fontSize: 16, lineHeight: 'single' };
  const policy = (p) => ({ editor_policy: p });
  assert.deepEqual(effectiveEditorPreferences(policy({ font_family: 'arial', font_size: 12, line_height: 'relaxed', font_locked: false }), own),
    { fontFamily: 'verdana', fontSize: 16, lineHeight: 'double' });
  assert.deepEqual(effectiveEditorPreferences(policy({ font_family: 'georgia', font_size: 14, line_height: 'one-half', font_locked: true }), own),
    { fontFamily: 'georgia', fontSize: 14, lineHeight: 'one-half' });
  assert.deepEqual(effectiveEditorPreferences(policy({ font_family: 'georgia', font_size: 14, line_height: 'one-half', font_locked: false }), own),
    { fontFamily: 'verdana', fontSize: 16, lineHeight: 'one-half' });
  assert.deepEqual(effectiveEditorPreferences({}, own), own);
  assert.deepEqual(preferenceStyle(own), {
    '--editor-content-font-family': 'Verdana, Geneva, sans-serif',
    '--editor-content-font-size': '16pt',
    '--editor-content-line-height': '1',
  });
});

test('zoom: clamped, and Ctrl+wheel steps once per 80 units', () => {
  assert.equal(clampZoom(1.56 + 0.08), 1.6);
  assert.equal(clampZoom(0.5), 0.8);
  assert.equal(clampZoom(Number.NaN), 1);
  let acc = 0;
  const steps = [];
  for (const d of [40, 30, 20]) {
    const r = wheelZoom(acc, d);
    acc = r.accumulated;
    steps.push(r.step);
  }
  assert.deepEqual(steps, [0, 0, -0.08]);
  assert.equal(acc, 0);
  assert.deepEqual(wheelZoom(0, -1000), { accumulated: 0, step: 0.08 });
  assert.equal(clampZoom(1 - 0.08), 0.92);
});
