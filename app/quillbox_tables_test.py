#!/usr/bin/env python3
"""Drives the paginated editor inside quillbox (the automation build) through WebKitWebDriver on a
three-column table whose rows are of every height, across several page ends, at a window 1440 and
800 px wide: the gap between two pages spans the whole row, no cell's text is drawn in it (on the
screen and in the page's layout), a row that fits on a page moves whole, a row taller than a page
breaks every cell at one height, the running header is drawn in its place, and an edit in a cell
gives the pages of the document opened anew.

Usage: quillbox_tables_test.py --quillbox <automation build of quillbox>
"""
import base64
import sys

from window_test_frame import (
    H, HOOKS_SCRIPT, Page, expect, open_page, painted, png_pixels, resize, run_window_test, settled)

WORDS = "the rain on the roof was the first sound I remember from the house by the river".split()


def words(n, shift=0):
    return " ".join(WORDS[(i + shift) % len(WORDS)] for i in range(n))


# Rows of every height: short ones of a line or two, middling ones, and tall ones whose longest
# cell runs over more than a page, beside cells of a few lines. "tall" marks the rows taller than
# a page at either width.
SHAPES = [(3, 12, 5), (30, 8, 60), (90, 40, 10), (260, 120, 12), (6, 6, 6), (50, 70, 20),
          (12, 300, 40), (80, 20, 80), (4, 4, 90), (240, 240, 30), (20, 60, 35), (70, 10, 70),
          (5, 9, 3), (100, 55, 25), (45, 45, 45), (220, 15, 150), (8, 80, 16), (35, 35, 90)]
TALL = {i for i, shape in enumerate(SHAPES) if max(shape) >= 200}
ROWS = [f"| {' | '.join(words(n, i + c) for c, n in enumerate(shape))} |" for i, shape in enumerate(SHAPES)]
TABLE = "\n".join([ROWS[0], "|---|---|---|", *ROWS[1:]])
DOCUMENT = f"{words(120)}\n\n{TABLE}\n\n{words(80, 3)}"

OPEN = H + """
h.state.assignment = {id: 'a-table', title: 'Essay', policy: {}};
h.state.scheduleOpen = true; h.state.inputAllowed = true;
h.applyAppView(); h.createEditor(arguments[0]);
"""

# The pages as the page lays them out, in the window's coordinates: each page gap (the band a
# widget draws) and the running header drawn below it, every line of text of every cell, and the
# breaks as stored.
LAYOUT = H + """
const v = h.state.editorView;
const root = v.dom;
const st = v.state.plugins.find((p) => p.key === 'editorPagination$').getState(v.state);
const style = getComputedStyle(root);
const px = (name) => parseFloat(style.getPropertyValue(name));
const box = root.getBoundingClientRect();
const vars = (w, name) => parseFloat(w.style.getPropertyValue(name));
const bands = [...root.querySelectorAll('.pm-page-break')].map((w) => {
  const r = w.getBoundingClientRect();
  const top = r.top + vars(w, '--pm-page-break-before-gap');
  const head = w.querySelector('.pm-page-running-header');
  const hr = head.getBoundingClientRect();
  const range = document.createRange(); range.selectNodeContents(head);
  const tr = range.getBoundingClientRect();
  return {page: Number(w.dataset.page), row: !!w.closest('table'), top, bottom: top + vars(w, '--pm-page-break-gap'),
          left: r.left, right: r.right, header: [tr.left, tr.top, tr.right, tr.bottom], headerText: head.textContent};
});
const range = document.createRange();
const rows = [...root.querySelectorAll('tr')].map((tr) => [...tr.children].map((td) => {
  const rects = [];
  const walker = document.createTreeWalker(td, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (n.parentElement.closest('.pm-page-break, .pm-page-break-cell')) continue;
    range.selectNodeContents(n);
    for (const r of range.getClientRects()) if (r.width > 0) rects.push([r.left, r.top, r.right, r.bottom]);
  }
  return rects;
}));
return {busy: !!h.paginationStats.busy, bands, rows, sheet: [box.left, box.right], marginX: px('--editor-page-margin-x'),
        marginY: px('--editor-page-margin-y'), breaks: st.breaks.map((b) => [b.pos, b.page, Math.round(b.spacer), (b.cells || []).length]),
        view: [innerWidth, innerHeight], dpr: devicePixelRatio || 1};
"""


def check_layout(g, width):
    """The page's layout: every gap spans the row, no cell text lies in a gap or its margins, rows
    that fit are on one page, tall rows go on at one height, the header sits in its place."""
    row_bands = [b for b in g["bands"] if b["row"]]
    expect(len(row_bands) >= 3, f"at {width} px, {len(row_bands)} page ends inside the table")
    left, right = g["sheet"]
    half = g["marginY"] / 2
    # No text of any cell in a gap, nor in the margins on either side of it.
    for i, row in enumerate(g["rows"]):
        for c, rects in enumerate(row):
            for (_, top, _, bottom) in rects:
                for b in g["bands"]:
                    expect(bottom <= b["top"] - half or top >= b["bottom"] + half,
                           f"at {width} px, row {i} cell {c}: text at {top:.0f}..{bottom:.0f} in the gap of page {b['page']} "
                           f"({b['top']:.0f}..{b['bottom']:.0f})")
    for b in row_bands:
        expect(abs(b["left"] - left) <= 1 and abs(b["right"] - right) <= 1,
               f"at {width} px, the gap of page {b['page']} spans {b['left']:.0f} to {b['right']:.0f}, the page {left:.0f} to {right:.0f}")
        hl, ht, hr, hb = b["header"]
        expect(abs(hr - (right - g["marginX"])) <= 2 and b["bottom"] < ht and hb < b["bottom"] + g["marginY"],
               f"at {width} px, the header of page {b['page']} ({b['headerText']!r}) at {b['header']}, the gap ends at {b['bottom']:.0f}")
    tops = sorted(b["top"] for b in g["bands"])

    def page_of(y):
        return sum(1 for t in tops if t < y)
    for i, row in enumerate(g["rows"]):
        pages = {page_of(top) for rects in row for (_, top, _, _) in rects}
        if i not in TALL:
            expect(len(pages) == 1, f"at {width} px, row {i} {SHAPES[i]} fits on a page but is on pages {sorted(pages)}")
            continue
        # Each page the row goes on to: its cells' text goes on at one height.
        for p in sorted(pages)[1:]:
            firsts = [min(top for (_, top, _, _) in rects if page_of(top) == p) for rects in row
                      if any(page_of(top) == p for (_, top, _, _) in rects)]
            expect(max(firsts) - min(firsts) <= 1, f"at {width} px, row {i} goes on at {firsts} on page {p + 1}")
    expect(any(len({page_of(t) for rects in g["rows"][i] for (_, t, _, _) in rects}) > 1 for i in TALL),
           f"at {width} px, no tall row broken")


def near(p, colour, tolerance=12):
    return all(abs(a - b) <= tolerance for a, b in zip(p, colour))


def check_screen(page, width):
    """The screen: scrolled to each page end inside the table, the gap is canvas from one edge of
    the page to the other (no text, no cell border), the margins beside it hold no text, and the
    running header is drawn."""
    canvas = page.js("return getComputedStyle(document.getElementById('editor')).getPropertyValue('--editor-canvas')").strip()
    expect(canvas.startswith("#") and len(canvas) == 7, f"canvas colour {canvas!r}")
    colour = tuple(int(canvas[k:k + 2], 16) for k in (1, 3, 5))
    count = page.js("return document.querySelectorAll('#editor table .pm-page-break').length")
    for k in range(count):
        page.js("document.querySelectorAll('#editor table .pm-page-break')[arguments[0]].scrollIntoView({block: 'center'})", k)
        painted(page)
        g = page.js(LAYOUT)
        b = [x for x in g["bands"] if x["row"]][k]
        shot = base64.b64decode(page.wd.get("screenshot"))
        w = int.from_bytes(shot[16:20], "big")
        scale = g["dpr"]
        pixels = png_pixels(shot)
        x0, x1 = int(b["left"] * scale) + 2, int(b["right"] * scale) - 2
        band = (int(b["top"] * scale) + 1, int(b["bottom"] * scale) - 1)
        margins = [(int((b["top"] - g["marginY"] / 2) * scale), int(b["top"] * scale) - 1),
                   (int(b["bottom"] * scale) + 1, int((b["bottom"] + g["marginY"] / 2) * scale))]
        hl, ht, hr, hb = (int(v * scale) for v in b["header"])
        off_band = ink = 0
        seen = 0
        for i, p in enumerate(pixels):
            y, x = divmod(i, w)
            if y > margins[1][1]:
                break
            if x < x0 or x > x1:
                continue
            dark = sum(p) < 300
            if band[0] <= y <= band[1]:
                seen += 1
                off_band += not near(p, colour)
            elif hl <= x <= hr and ht <= y <= hb:
                ink += dark
            elif any(a <= y <= z for a, z in margins):
                expect(not dark, f"at {width} px, text at ({x / scale:.0f}, {y / scale:.0f}) in the margin beside the gap of page {b['page']}")
        expect(seen > 0, f"at {width} px, the gap of page {b['page']} is not on the screen")
        expect(off_band == 0, f"at {width} px, {off_band} of {seen} pixels of the gap of page {b['page']} are not the canvas {canvas}")
        expect(ink > 0, f"at {width} px, the header {b['headerText']!r} of page {b['page']} is not drawn")


def check_tables(t, page, env):
    for width in (1440, 800):
        def layout(width=width):
            resize(page, env, width, 900)
            page.js(OPEN, DOCUMENT)
            check_layout(settled(page, LAYOUT), width)
        t.check(f"at {width} px, a table's page gaps span whole rows and hold no cell's text in the page's layout", layout)
        t.check(f"at {width} px, on the screen a table's page gaps are bare across the page, its header drawn",
                lambda width=width: check_screen(page, width))

        def edit_in_a_cell(width=width):
            page.js(OPEN, DOCUMENT)
            before = settled(page, LAYOUT)
            # Words typed at the start of the table's first cell, whose row grows by a line: every
            # row after it moves, and the rows a page ends in are measured again.
            page.js(H + "const v = h.state.editorView; let at = -1;"
                    "v.state.doc.descendants((n, pos) => { if (at < 0 && n.type.name === 'table_cell') at = pos + 1; });"
                    "v.dispatch(v.state.tr.insertText('Rain on the roof and rain on the river. ', at));")
            after = settled(page, LAYOUT)
            expect(after["breaks"] != before["breaks"], "the pages did not change")
            check_layout(after, width)
            page.js(OPEN, page.markdown())
            fresh = settled(page, LAYOUT)
            expect(after["breaks"] == fresh["breaks"], f"after the edit {after['breaks']}\nopened anew {fresh['breaks']}")
        t.check(f"at {width} px, words typed in a table cell give the pages of the document opened anew", edit_in_a_cell)


def main():
    def checks(t, args, env, tmp):
        with open_page(Page(env), args.quillbox, "stub") as page:
            page.load_editor()
            check_tables(t, page, env)
            page.check_no_problems(t)
    return run_window_test(__file__, "the tables test", ["quillbox"], checks, page_script=HOOKS_SCRIPT)


if __name__ == "__main__":
    sys.exit(main())
