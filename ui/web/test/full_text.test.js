import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  breakablePieces,
  createSettlingLoop,
  cutOffText,
  cutWithEllipsis,
  isCutOff,
  longRunLength,
  longRunPiece,
  setFullText,
  tooltipTextLimit,
} from '../src/full_text.js';

/** Just enough of an element: its text, title, data attributes and box sizes. */
const box = (sizes = {}) => ({ textContent: '', title: '', dataset: {}, scrollWidth: 100, clientWidth: 100, scrollHeight: 20, clientHeight: 20, ...sizes });

test('a text is cut off when its content is wider or taller than its box', () => {
  const cases = [
    // scrollWidth, clientWidth, scrollHeight, clientHeight -> cut
    [100, 100, 20, 20, false],
    [99, 100, 19, 20, false],
    [101, 100, 20, 20, true],
    [100, 100, 41, 40, true],
    [0, 0, 0, 0, false],
  ];
  for (const [scrollWidth, clientWidth, scrollHeight, clientHeight, cut] of cases) {
    assert.equal(isCutOff({ scrollWidth, clientWidth, scrollHeight, clientHeight }), cut, JSON.stringify([scrollWidth, clientWidth, scrollHeight, clientHeight]));
  }
});

test('the full text goes with the text and shows in the tooltip only while the text is cut off', () => {
  const el = box();
  setFullText(/** @type {any} */ (el), 'Okafor 3');
  assert.deepEqual([el.textContent, el.title, el.dataset.fullText], ['Okafor 3', 'Okafor 3', 'Okafor 3']);
  assert.equal(cutOffText(/** @type {any} */ (el)), '');
  el.scrollWidth = 400;
  assert.equal(cutOffText(/** @type {any} */ (el)), 'Okafor 3');
  setFullText(/** @type {any} */ (el), '');
  assert.deepEqual([el.textContent, el.title, el.dataset.fullText], ['', '', '']);
  assert.equal(cutOffText(/** @type {any} */ (el)), '', 'an empty text has no tooltip');
  setFullText(null, 'nothing to write to');
});

test('a tooltip shows a long text cut to a few lines with "…", never inside a surrogate pair', () => {
  assert.equal(cutWithEllipsis('Okafor 3'), 'Okafor 3');
  assert.equal(cutWithEllipsis('x'.repeat(tooltipTextLimit)), 'x'.repeat(tooltipTextLimit), 'a text at the limit stays whole');
  const long = cutWithEllipsis('a'.repeat(100_000));
  assert.equal(long, `${'a'.repeat(tooltipTextLimit - 1)}\u2026`);
  // Generated texts of every length around the limit, with astral characters and spaces where it cuts.
  for (let length = tooltipTextLimit - 3; length <= tooltipTextLimit + 3; length++) {
    for (const unit of ['b', '\u{1F327}', 'ab ', ' \u{1F327}']) {
      const text = unit.repeat(Math.ceil(length / unit.length)).slice(0, length);
      const shown = cutWithEllipsis(text);
      assert.ok(shown.length <= tooltipTextLimit, `${length} ${JSON.stringify(unit)}: ${shown.length}`);
      if (text.length <= tooltipTextLimit) {
        assert.equal(shown, text);
        continue;
      }
      assert.ok(shown.endsWith('\u2026') && text.startsWith(shown.slice(0, -1)), JSON.stringify(shown.slice(-4)));
      assert.ok(!/\s\u2026$/.test(shown), 'no blank before the ellipsis');
      assert.ok(!/[\ud800-\udbff]\u2026$/.test(shown), 'a surrogate pair cut in two');
    }
  }
});

/** Frames run by hand: `tick()` runs the frame that is due. */
function frames() {
  /** @type {Map<number, () => void>} */
  const due = new Map();
  let next = 1;
  return {
    requestFrame: (/** @type {() => void} */ fn) => {
      due.set(next, fn);
      return next++;
    },
    cancelFrame: (/** @type {number} */ id) => void due.delete(id),
    tick() {
      const pending = [...due.values()];
      due.clear();
      for (const fn of pending) fn();
      return pending.length;
    },
    /** Runs frames while one is due, at most `most`; answers how many ran. @param {number} most */
    drain(most) {
      let ran = 0;
      while (ran < most && this.tick()) ran++;
      return ran;
    },
    get due() {
      return due.size;
    },
  };
}

test('the tooltip stops measuring once nothing has moved for a few frames, and starts again when woken', () => {
  const f = frames();
  let at = 'a';
  let measured = 0;
  const loop = createSettlingLoop({
    step: () => {
      measured++;
      return at;
    },
    requestFrame: f.requestFrame,
    cancelFrame: f.cancelFrame,
    stillFrames: 3,
  });
  assert.equal(loop.running, false);
  loop.wake();
  loop.wake();
  assert.equal(f.due, 1, 'one frame at a time');
  const ran = f.drain(1000);
  assert.deepEqual([ran, measured, loop.running], [4, 4, false], 'the first measure and three still frames');
  for (let i = 0; i < 100; i++) f.tick();
  assert.equal(measured, 4, 'a resting tooltip measures nothing more');

  // Moving every frame keeps it following; it stops three frames after the last move.
  loop.wake();
  for (let i = 0; i < 10; i++) {
    at = `moved ${i}`;
    f.tick();
  }
  assert.equal(loop.running, true);
  measured = 0;
  f.drain(1000);
  assert.equal(measured, 3);

  // Going away (null) ends it at once; stop cancels the frame that is due.
  loop.wake();
  at = /** @type {any} */ (null);
  measured = 0;
  f.drain(1000);
  assert.deepEqual([measured, loop.running], [1, false]);
  at = 'b';
  loop.wake();
  loop.stop();
  assert.deepEqual([f.due, loop.running], [0, false]);
});

test('a very long run without a space is laid out in pieces, never cut inside a character', () => {
  // Hand-picked: short texts, and runs at the threshold, stay one piece.
  for (const t of ['', 'rain', `${'a'.repeat(longRunLength)} b`, `${'a b '.repeat(1000)}`]) assert.deepEqual(breakablePieces(t), [t]);
  const pieces = breakablePieces('x'.repeat(100_000));
  assert.equal(pieces.length, 100_000 / longRunPiece);
  assert.ok(pieces.every((p) => p.length === longRunPiece));
  // Generated texts: words and long runs of letters, accents, joined emoji and astral characters.
  const units = ['a', 'e\u0301', '\u{1F327}', '\u{1F469}\u200d\u{1F4BB}', '\u2764\ufe0f', '/', '-'];
  let seed = 7;
  const next = (/** @type {number} */ n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  for (let round = 0; round < 60; round++) {
    let text = '';
    while (text.length < 3000 + next(6000)) {
      const unit = units[next(units.length)];
      text += next(50) === 0 ? ' ' : unit.repeat(1 + next(40));
    }
    const cut = breakablePieces(text);
    assert.equal(cut.join(''), text, 'the pieces are the text');
    for (let i = 1; i < cut.length; i++) {
      const first = cut[i].codePointAt(0) ?? 0;
      const joining = /\p{M}/u.test(String.fromCodePoint(first)) || first === 0x200c || first === 0x200d || (first >= 0xfe00 && first <= 0xfe0f);
      assert.ok(!joining, `piece ${i} starts with ${first.toString(16)}`);
      assert.ok(!(first >= 0xdc00 && first <= 0xdfff), 'a surrogate pair cut in two');
      assert.ok(!cut[i - 1].endsWith('\u200d'), 'a joined sequence cut in two');
    }
    // No run between two break opportunities is much longer than a piece once the text is cut.
    const runs = cut.join('\n').split(/[ \n]/);
    assert.ok(runs.every((r) => r.length <= Math.max(longRunLength, longRunPiece + 16)), `a run of ${Math.max(...runs.map((r) => r.length))}`);
  }
});
