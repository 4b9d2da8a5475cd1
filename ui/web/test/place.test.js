import assert from 'node:assert/strict';
import { test } from 'node:test';
import { resumeView } from '../src/place.js';

/** A document whose page scrolls, and whose listeners the test fires. */
function fakeDocument() {
  const listeners = new Map();
  const page = { scrollTop: 0 };
  globalThis.document = /** @type {any} */ ({
    scrollingElement: page,
    addEventListener: (name, f) => listeners.set(name, f),
    removeEventListener: (name) => listeners.delete(name),
  });
  return { page, fire: (name) => listeners.get(name)?.(), listening: () => listeners.size };
}

/**
 * Runs resumeView frame by frame; `atFrame(n)` happens before frame n.
 * @param {{shownFrom?: number, busyUntil?: number, atFrame?: (n: number, d: any) => void, current?: () => boolean}} how
 */
async function resume({ shownFrom = 0, busyUntil = 0, atFrame = () => {}, current }) {
  const d = fakeDocument();
  let n = 0;
  let focuses = 0;
  const frames = [];
  const dom = /** @type {any} */ ({ isConnected: true, getClientRects: () => (n >= shownFrom ? [{}] : []) });
  const done = resumeView({
    dom,
    focus: () => { focuses += 1; },
    scroll: () => { d.page.scrollTop = 500; },
    busy: () => n < busyUntil,
    current,
    boundMs: 1e9,
    now: () => n,
    frame: (f) => frames.push(f),
  });
  while (frames.length && n < 100) {
    n += 1;
    atFrame(n, d);
    // The layout grows the page and a layout pass moves its scroll, until it is done.
    if (n < busyUntil) d.page.scrollTop = 0;
    frames.shift()();
  }
  const { moved: _moved, ...got } = await done;
  return { ...got, focuses, top: d.page.scrollTop, frames: n, listening: d.listening() };
}

test('the editor gets the keyboard once shown, and the scroll is put back until the layout is done', async () => {
  const got = await resume({ shownFrom: 3, busyUntil: 6 });
  assert.deepEqual(got, { focused: true, scrolled: true, focuses: 1, top: 500, frames: 6, listening: 0 });
});

test('what the student does first wins over the place put back', async () => {
  for (const [event, want] of /** @type {const} */ ([
    // A click chooses a place: no focus is forced, the view stays where the student took it.
    ['mousedown', { focused: false, scrolled: false, focuses: 0 }],
    // A key or the wheel moves the view: the keyboard stays, the scroll is not put back.
    ['wheel', { focused: true, scrolled: false, focuses: 1 }],
    ['keydown', { focused: true, scrolled: false, focuses: 1 }],
  ])) {
    const got = await resume({ shownFrom: event === 'mousedown' ? 3 : 0, busyUntil: 8, atFrame: (n, d) => { if (n === 2) d.fire(event); } });
    assert.deepEqual({ focused: got.focused, scrolled: got.scrolled, focuses: got.focuses }, want, event);
    assert.ok(got.frames < 8, `${event}: stops at once`);
    assert.equal(got.listening, 0);
  }
});

test('a document closed before its place is back is left alone', async () => {
  let open = true;
  const got = await resume({ shownFrom: 4, busyUntil: 8, current: () => open, atFrame: (n) => { if (n === 2) open = false; } });
  assert.deepEqual({ focused: got.focused, scrolled: got.scrolled, focuses: got.focuses, listening: got.listening }, { focused: false, scrolled: false, focuses: 0, listening: 0 });
  assert.equal(got.frames, 2);
});
