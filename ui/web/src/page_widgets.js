// @ts-check
// The page-break widgets: where each goes, what it draws (the gap between two pages and the next
// page's running header) and the decorations the pagination plugin's state holds. A break inside a
// table row has a widget in every cell that goes on on the next page; the first of them draws the
// gap and the header across the whole row, the others only move their cell's text.
import { PluginKey } from 'prosemirror-state';
import { Decoration, DecorationSet } from 'prosemirror-view';
import { setFullText } from './full_text.js';
import { widgetHeight } from './page_breaks.js';

/** @typedef {import('./page_breaks.js').PageBreak} PageBreak */
/**
 * Where widgets are left out while a pass measures: those of the breaks in [from, to] that sit
 * inside lines of text, or, with `all`, every one there.
 * @typedef {{from: number, to: number, all: boolean}} Hidden
 */

export const paginationKey = new PluginKey('editorPagination');

/** @param {number} v */
const cssPx = (v) => `${v}px`;

/**
 * The widget of a break: its height, the gap band at before-gap from its top and the running
 * header of the page that begins below it. A table row's lead reaches across the row to both
 * edges of the page and is drawn above the cells, so the gap hides their borders too.
 * @param {PageBreak} b @param {(page: number) => string} header the running header's text of a page
 */
function breakWidget(b, header) {
  return () => {
    const el = document.createElement('div');
    el.className = b.cells ? 'pm-page-break pm-page-break-row' : 'pm-page-break';
    el.dataset.page = String(b.page);
    el.setAttribute('contenteditable', 'false');
    el.setAttribute('aria-hidden', 'true');
    el.style.setProperty('--pm-page-break-spacer', cssPx(widgetHeight(b)));
    el.style.setProperty('--pm-page-break-before-gap', cssPx(Math.max(0, b.beforeGap)));
    el.style.setProperty('--pm-page-break-gap', cssPx(Math.max(34, b.gap)));
    if (b.indent) el.style.setProperty('--pm-page-break-indent', cssPx(b.indent));
    if (b.cells) {
      el.style.setProperty('--pm-page-break-indent-end', cssPx(b.indentEnd ?? 0));
      el.style.setProperty('--pm-page-break-clear', cssPx(Math.max(0, b.clear ?? 0)));
    }
    const span = document.createElement('span');
    span.className = 'pm-page-running-header';
    span.dataset.page = String(b.page);
    setFullText(span, header(b.page));
    el.append(span);
    return el;
  };
}

/** The widget of a row's other cell: only as high as brings its text to the next page. @param {number} spacer */
function cellWidget(spacer) {
  return () => {
    const el = document.createElement('div');
    el.className = 'pm-page-break-cell';
    el.setAttribute('contenteditable', 'false');
    el.setAttribute('aria-hidden', 'true');
    el.style.setProperty('--pm-page-break-spacer', cssPx(spacer));
    return el;
  };
}

const wrappers = new Set(['list_item', 'bullet_list', 'ordered_list', 'blockquote']);

/**
 * Where a break's widget goes. A break at the start of a block inside a list item or quote goes
 * before the item (and before the inner lists and quotes that begin there too), so that a list's
 * marker stays beside its text; any other break goes where its line begins. A top-level block keeps its
 * widget inside it: the view looks through a level's own widgets for every block of that level at
 * every change, so widgets between a long document's paragraphs would cost each key their number
 * times the paragraphs'.
 * @param {import('prosemirror-model').Node} doc @param {number} pos
 */
export function widgetPosition(doc, pos) {
  const $pos = doc.resolve(pos);
  const depth = $pos.depth;
  if (depth < 2 || $pos.parentOffset !== 0 || !$pos.parent.isTextblock || !wrappers.has($pos.node(depth - 1).type.name)) return pos;
  let at = $pos.before(depth);
  // It stays inside the top-level list or quote, as a list's widgets always did.
  for (let d = depth; d - 1 >= 2 && $pos.index(d - 1) === 0 && wrappers.has($pos.node(d - 1).type.name); d -= 1) at = $pos.before(d - 1);
  return at;
}

/** The widget key: an unchanged widget (same page and sizes) keeps its element when it moves. @param {PageBreak} b */
const widgetKey = (b) => {
  const r = Math.round;
  const key = `page-break-${b.page}-${r(b.spacer)}-${r(b.beforeGap)}-${r(b.gap)}-${r(b.indent ?? 0)}`;
  return b.cells ? `${key}-row-${r(b.indentEnd ?? 0)}-${r(b.clear ?? 0)}` : key;
};

/**
 * Whether a widget at `pos` sits inside a line of text. Such a widget ends the line before it, so
 * once the text around it changes (an edit, another width) it no longer stands where a line
 * begins and lays the rest of its block out in other lines than the block has without it.
 * @param {import('prosemirror-model').Node} doc @param {number} pos
 */
function splitsLine(doc, pos) {
  const $pos = doc.resolve(pos);
  return $pos.parent.isTextblock && $pos.parentOffset > 0;
}

/** @param {import('prosemirror-model').Node} doc @param {PageBreak} b @param {Hidden | null} hide */
export const isHidden = (doc, b, hide) =>
  Boolean(
    hide &&
      b.pos >= hide.from &&
      b.pos <= hide.to &&
      (hide.all || splitsLine(doc, b.pos) || (b.cells ?? []).some((c) => c.pos <= doc.content.size && splitsLine(doc, c.pos))),
  );

/**
 * The widgets of the breaks, but for those `hide` leaves out.
 * @param {import('prosemirror-model').Node} doc @param {PageBreak[]} breaks @param {Hidden | null} hide
 * @param {(page: number) => string} header the running header's text of a page
 */
export function decorationsFor(doc, breaks, hide, header) {
  const max = doc.content.size;
  /** @type {Decoration[]} */
  const widgets = [];
  // Drawn outside the marks of the text around it: a block inside an inline element is no valid
  // content, and the engine splits the inline around it.
  const placement = { side: -1, ignoreSelection: true, marks: [] };
  for (const b of breaks) {
    if (!(b.pos >= 0 && b.pos <= max) || isHidden(doc, b, hide)) continue;
    if (!b.cells) {
      widgets.push(Decoration.widget(widgetPosition(doc, b.pos), breakWidget(b, header), { ...placement, key: widgetKey(b), height: widgetHeight(b) }));
      continue;
    }
    // A row's lead moves what follows the row by how much the row grew.
    widgets.push(Decoration.widget(b.pos, breakWidget(b, header), { ...placement, key: widgetKey(b), height: b.push ?? widgetHeight(b), row: true }));
    for (const c of b.cells) {
      if (c.pos < 0 || c.pos > max) continue;
      widgets.push(Decoration.widget(c.pos, cellWidget(c.spacer), { ...placement, key: `page-break-cell-${b.page}-${Math.round(c.spacer)}`, height: 0 }));
    }
  }
  return DecorationSet.create(doc, widgets);
}
