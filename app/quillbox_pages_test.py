#!/usr/bin/env python3
"""Drives the paginated editor inside quillbox (the automation build) through WebKitWebDriver on a
document whose shape once froze the window: a list nested 32 levels deep, as pasting an essay into
its own last item makes it. The window answers at once, the text keeps a readable column at every
depth (measured on the screen), the pages settle, and the document keeps its nesting.

Usage: quillbox_pages_test.py --quillbox <automation build of quillbox>
"""
import base64
import sys
import time

from window_test_frame import (
    H, HOOKS_SCRIPT, Page, expect, open_page, painted, png_pixels, run_window_test, settled, wait_for)

DEPTH = 32

# Each level holds two items of an essay's sentences and the next level inside its second one,
# about 24,000 characters in all: the document of the report, five pastes deep and more.
NESTED = "\n\n".join(
    f"{'  ' * level}* Level {level + 1}, point {point}: " + " ".join(
        "the rain on the roof was the first sound I remember from the house by the river".split()[:12 + point * 3])
    for level in range(DEPTH) for point in (1, 2))
NESTED = "\n\n".join([NESTED] * 3)

OPEN = H + """
h.state.assignment = {id: 'a-deep', title: 'Essay', policy: {}};
h.state.scheduleOpen = true; h.state.inputAllowed = true;
h.applyAppView(); h.createEditor(arguments[0]);
const v = h.state.editorView; v.focus();
// The caret at the end of the deepest item of the first copy.
let deepest = 0;
v.state.doc.descendants((node, pos) => { if (node.isTextblock && node.textContent.startsWith('Level 32, point 2')) { if (!deepest) deepest = pos + node.nodeSize - 1; } });
v.dispatch(v.state.tr.setSelection(v.state.selection.constructor.create(v.state.doc, deepest)).scrollIntoView());
return deepest;
"""

# The deepest paragraph in view: its box, the page's text column and the editor's box on the screen.
GEOMETRY = """
const root = document.querySelector('#editor .ProseMirror');
const style = getComputedStyle(root);
const box = root.getBoundingClientRect();
const column = box.width - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
const p = [...root.querySelectorAll('p')].find((el) => el.textContent.startsWith('Level 32, point 2'));
p.scrollIntoView({block: 'center'});
const r = p.getBoundingClientRect();
const b = root.getBoundingClientRect();
return {column, left: r.left, top: r.top, width: r.width, height: r.height, textLeft: b.left + parseFloat(style.paddingLeft),
        view: [window.innerWidth, window.innerHeight], dpr: window.devicePixelRatio || 1};
"""

STATS = H + "const s = h.paginationStats; return {busy: !!s.busy, passes: s.measurements, pages: h.editorExtensions.pageCount()};"


def dark_columns(png, width, top, bottom):
    """The x of every column with dark (text) pixels in rows top..bottom of a screenshot."""
    xs = set()
    for i, (r, g, b) in enumerate(png_pixels(png)):
        y, x = divmod(i, width)
        if y > bottom:
            break
        if y >= top and r + g + b < 250:
            xs.add(x)
    return xs


def check_deep_list(t, page):
    answers = []

    def opens_and_answers():
        page.load_editor()
        deepest = page.js(OPEN, NESTED)
        expect(deepest > 0, "the deepest item")
        started = time.monotonic()
        # While the pages are measured, the page answers every call, and a real key shows at once.
        page.keys("x")
        wait_for("the typed key", lambda: page.js(H + "return h.state.editorView.state.doc.textBetween("
                                                  "arguments[0] - 4, arguments[0] + 1)", deepest).endswith("x"),
                 timeout=1, step=0.02)
        answers.append(time.monotonic() - started)
        until = time.monotonic() + 4
        while time.monotonic() < until:
            asked = time.monotonic()
            page.js("return 1")
            answers.append(time.monotonic() - asked)
            time.sleep(0.05)
        expect(max(answers) < 1.0, f"slowest answer {max(answers):.2f} s")
    t.check(f"a list nested {DEPTH} levels deep opens and the window answers within 1 s", opens_and_answers)

    def pages_settle():
        first = settled(page, STATS)
        # Nothing is due once measured: frames later (the resize observers report in them) nothing
        # was measured again.
        painted(page, 30)
        later = page.js(STATS)
        expect(later == first, f"pages measured again with nothing changed: {first} then {later}")
        # About 24,000 characters in a readable column: tens of pages, not hundreds.
        chars = len(page.markdown())
        expect(10 <= first["pages"] <= chars // 600, f"{first['pages']} pages for {chars} characters")
        markers = page.js("return [...document.querySelectorAll('#editor li > .pm-page-break:first-child')].length")
        expect(markers == 0, f"{markers} widgets before an item's text (its marker would go with them)")
    t.check("the pages are measured once and stay; no widget sits before a list item's text", pages_settle)

    def readable_column():
        g = page.js(GEOMETRY)
        expect(abs(g["column"] - 624) < 1, f"content width {g['column']}")
        expect(g["width"] >= g["column"] / 2, f"the deepest text is {g['width']:.0f} px wide of {g['column']:.0f}")
        # Scrolled to it: drawn once the page has painted a frame or two.
        painted(page)
        g = page.js(GEOMETRY)
        shot = base64.b64decode(page.wd.get("screenshot"))
        scale = g["dpr"]
        width = int.from_bytes(shot[16:20], "big")
        top, bottom = int(g["top"] * scale) + 2, int((g["top"] + g["height"]) * scale) - 2
        xs = dark_columns(shot, width, top, bottom)
        expect(xs, "no text on the screen where the deepest item is")
        spread = (max(xs) - min(xs)) / scale
        # Its lines fill the column: the text on the screen spans more than half the page's width.
        expect(spread >= g["column"] / 2, f"the deepest item's text spans {spread:.0f} px on the screen")
        expect(min(xs) / scale - g["textLeft"] <= g["column"] / 2,
               f"the deepest item's text begins {min(xs) / scale - g['textLeft']:.0f} px into the column")
    t.check("the deepest item's text column is at least half the page's content width, on the screen",
            readable_column)

    def keeps_nesting():
        markdown = page.markdown()
        depth = page.js(H + "const doc = h.state.editorView.state.doc; let max = 0;"
                        "const walk = (n, d) => { const c = ['bullet_list', 'ordered_list', 'blockquote'].includes(n.type.name);"
                        " max = Math.max(max, d + (c ? 1 : 0)); n.forEach((k) => walk(k, d + (c ? 1 : 0))); }; walk(doc, 0);"
                        " return max;")
        expect(depth == DEPTH, f"{depth} levels in the editor")
        expect(f"{'  ' * (DEPTH - 1)}* Level 32, point 2" in markdown, "the 32nd level in the stored text")
        expect(markdown.count("Level 32, point 2") == 3, "every copy of the deepest item")
    t.check("the document keeps its 32 levels, written back as they were", keeps_nesting)


# The breaks as stored, and where each page's text ends on the screen: the page's content bottom
# less the top of the widget that ends it (the text stops there; a page one line short leaves a
# line more than the same page of the document opened anew). `over`: how far the text before each
# widget reaches below its page's end (its last character's box).
BREAKS = H + """
const v = h.state.editorView;
const st = v.state.plugins.find((p) => p.key === 'editorPagination$').getState(v.state);
const root = v.dom;
const style = getComputedStyle(root);
const box = root.getBoundingClientRect();
const top = box.top + parseFloat(style.paddingTop);
const right = box.right - parseFloat(style.paddingRight);
const px = (name) => parseFloat(style.getPropertyValue(name));
const stride = px('--editor-page-content-height') + 2 * px('--editor-page-margin-y') + px('--editor-page-gap');
const widgets = [...root.querySelectorAll('.pm-page-break')];
const end = (w) => top + (Number(w.dataset.page) - 2) * stride + px('--editor-page-content-height');
const left = widgets.map((w) => end(w) - w.getBoundingClientRect().top);
const range = document.createRange();
const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
const over = widgets.map((w) => {
  walker.currentNode = w;
  for (let n = walker.previousNode(); n; n = walker.previousNode()) {
    if (!n.data.length || n.parentElement.closest('.pm-page-break')) continue;
    range.setStart(n, n.data.length - 1); range.setEnd(n, n.data.length);
    const rects = range.getClientRects();
    if (rects.length) return rects[rects.length - 1].bottom - end(w);
  }
  return null;
});
const line = parseFloat(getComputedStyle(root.querySelector('p')).lineHeight);
return {busy: !!h.paginationStats.busy, breaks: st.breaks.map((b) => [b.pos, b.page, Math.round(b.spacer)]), left, over, line};
"""

# Long paragraphs of an essay's words: every page ends inside one, at a line start.
ESSAY = "\n\n".join(" ".join(f"{w}{i % 7}" for i, w in enumerate(
    ("the rain on the roof was the first sound I remember from the house by the river " * 30).split()[k:k + 360]))
    for k in range(0, 60, 6))


def settled_breaks(page):
    """The stored breaks once the page says no pass is due."""
    return settled(page, BREAKS)


def expect_same_pages(after, fresh, what):
    """The pages after a change are those of the document opened anew: the same breaks, and on the
    screen every page's text ends where it ends there, within a line of the page's end."""
    expect(after["breaks"] == fresh["breaks"], f"{what} {after['breaks']}\nopened anew {fresh['breaks']}")
    expect(all(abs(gap) < fresh["line"] for gap in fresh["left"]), f"opened anew, space left {fresh['left']}")
    expect(len(after["left"]) == len(fresh["left"]) and all(abs(a - b) < 1 for a, b in zip(after["left"], fresh["left"])),
           f"space left at the pages' ends {[round(g) for g in after['left']]}, opened anew "
           f"{[round(g) for g in fresh['left']]}, a line is {fresh['line']}")


# The essay eight times over, some forty pages.
LONG_ESSAY = "\n\n".join([ESSAY] * 8)

# Paragraphs whose every line holds a word of a larger size (28 pt, lines of 74.67 px).
MIXED = "\n\n".join(" ".join(f"[size=28]{w}[/size]" if i % 7 == 4 else w for i, w in enumerate(
    ("the rain on the roof was the first sound I remember from the house by the river " * 20).split()[k:k + 260]))
    for k in range(0, 40, 5))
MIXED_LINE = 2 * 28 * 4 / 3

# Paragraphs of one line each: every page begins with a paragraph.
SHORT = "\n\n".join(f"{k}: the rain on the roof was the first sound" for k in range(90))


def check_edits_repaginate(t, page):
    def typed_before_a_break():
        page.load_editor()
        page.js(H + "h.createEditor(arguments[0]);", ESSAY)
        before = settled_breaks(page)
        expect(len(before["breaks"]) >= 4, f"{before['breaks']}")
        # Words typed at the start of the paragraph the second page begins in (more than the room
        # left at the end of a line, fewer than a paste): its lines wrap anew, and the widget there
        # no longer stands at a line's start until measured again.
        page.js(H + "const v = h.state.editorView; const $b = v.state.doc.resolve(arguments[0]);"
                "v.dispatch(v.state.tr.insertText('Rain on the roof and rain on the river. ', $b.start()));",
                before["breaks"][0][0])
        after = settled_breaks(page)
        page.js(H + "h.createEditor(arguments[0]);", page.markdown())
        expect_same_pages(after, settled_breaks(page), "after typing")
    t.check("letters typed before a page break move the pages as the document opened anew has them", typed_before_a_break)

    def typed_in_a_long_document():
        page.js(H + "h.createEditor(arguments[0]);", LONG_ESSAY)
        before = settled_breaks(page)
        expect(len(before["breaks"]) >= 30, f"{len(before['breaks'])} pages")
        # As above, on the second page of a document of some forty: the pass after the change runs
        # in slices and shows the pages in view before it ends, with the breaks below it as they
        # were, the one in the changed paragraph inside a line until measured again.
        page.js("document.querySelector('#editor').scrollTop = 0")
        page.js(H + "const v = h.state.editorView; const $b = v.state.doc.resolve(arguments[0]);"
                "v.dispatch(v.state.tr.insertText('Rain on the roof and rain on the river. ', $b.start()));",
                before["breaks"][0][0])
        after = settled_breaks(page)
        page.js(H + "h.createEditor(arguments[0]);", page.markdown())
        expect_same_pages(after, settled_breaks(page), "after typing")
    t.check("letters typed before a page break of a long document move the pages as the document opened anew has them",
            typed_in_a_long_document)

    def wider_letters():
        page.js(H + "h.createEditor(arguments[0]);", ESSAY)
        settled_breaks(page)
        # Wider letters wrap every line anew: every widget stands inside a line until measured.
        page.js("document.getElementById('editor').style.letterSpacing = '0.4px';")
        try:
            after = settled_breaks(page)
            page.js(H + "h.createEditor(arguments[0]);", ESSAY)
            expect_same_pages(after, settled_breaks(page), "after the change")
        finally:
            page.js("document.getElementById('editor').style.letterSpacing = '';")
    t.check("a change of the letters' width measures the pages as the document opened anew has them", wider_letters)

    def bold_paragraph():
        page.js(H + "h.createEditor(arguments[0]);", "**" + ESSAY.split("\n\n")[0] * 3 + "**")
        settled_breaks(page)
        parents = page.js("return [...document.querySelectorAll('#editor .pm-page-break')].map((w) => w.parentElement.tagName)")
        expect(parents and all(p == "P" for p in parents), f"widgets inside {parents}")
    t.check("a page break inside bold text sits in its paragraph, outside the bold", bold_paragraph)

    def mixed_sizes():
        page.js(H + "h.createEditor(arguments[0]);", MIXED)
        mixed = page.js(H + "return h.state.editorView.state.doc.toJSON()")
        page.js(H + "h.createEditor(arguments[0]);", ESSAY)
        settled_breaks(page)
        # The essay replaced by paragraphs whose every line holds a larger word, as a paste would.
        # Where a page ends in a line whose larger word alone reaches below the page's end, the pass
        # places the widget where that word begins, inside the line: the line's words before it
        # stay above and the rest of the paragraph wraps anew, so the pages below are not where
        # the pass found them. The pass that checks it, with the widget in place, finds them.
        page.js(H + "const v = h.state.editorView; const s = v.state;"
                "v.dispatch(s.tr.replaceWith(0, s.doc.content.size, s.schema.nodeFromJSON(arguments[0]).content));", mixed)
        g = settled_breaks(page)
        expect(len(g["over"]) >= 8, f"{len(g['over'])} pages")
        expect(all(x is None or x <= 0.5 for x in g["over"]), f"text reaches {[x if x is None else round(x) for x in g['over']]} px below the pages' ends")
        expect(all(abs(x) < MIXED_LINE for x in g["left"]),
               f"space left at the pages' ends {[round(x) for x in g['left']]}, a line is {MIXED_LINE:.0f}")
    t.check("a document pasted whole whose pages end in lines of mixed sizes keeps every page's text above its end", mixed_sizes)

    def shortened_before_a_break():
        page.js(H + "h.createEditor(arguments[0]);", ESSAY)
        before = settled_breaks(page)
        # The last two words of the line before the second page's first line taken out: the words
        # after them move up into the line, and the widget there no longer stands at a line's start.
        at = before["breaks"][0][0]
        cut = page.js(H + "const v = h.state.editorView; const $b = v.state.doc.resolve(arguments[0]);"
                      "const text = $b.parent.textBetween(0, $b.parentOffset).replace(/ +$/, '');"
                      "const from = text.lastIndexOf(' ', text.lastIndexOf(' ') - 1) + 1;"
                      "v.dispatch(v.state.tr.delete($b.start() + from, $b.start() + text.length));"
                      "return text.length - from;", at)
        expect(5 < cut < 30, f"{cut} characters taken out")
        after = settled_breaks(page)
        page.js(H + "h.createEditor(arguments[0]);", page.markdown())
        fresh = settled_breaks(page)
        expect(fresh["breaks"][0][0] != at - cut, "the second page begins where it did")
        expect_same_pages(after, fresh, "after taking words out")
    t.check("words taken out before a page break move the pages as the document opened anew has them",
            shortened_before_a_break)

    def joined_at_a_page():
        page.js(H + "h.createEditor(arguments[0]);", SHORT)
        settled_breaks(page)
        # A page that begins with a paragraph, joined to the paragraph before it: the widget at
        # the join stands inside the joined paragraph's line until measured again.
        starts = page.js(H + "const v = h.state.editorView; const doc = v.state.doc;"
                         "const st = v.state.plugins.find((p) => p.key === 'editorPagination$').getState(v.state);"
                         "return st.breaks.map((b) => b.pos).filter((p) => { const $p = doc.resolve(p);"
                         " return $p.depth === 1 && $p.parentOffset === 0 && $p.index(0) > 0; });")
        expect(len(starts) >= 2, f"pages beginning with a paragraph at {starts}")
        # Joined, the two lines are one: the page begins a paragraph later.
        page.js(H + "const v = h.state.editorView; v.dispatch(v.state.tr.join(arguments[0] - 1));", starts[1])
        after = settled_breaks(page)
        page.js(H + "h.createEditor(arguments[0]);", page.markdown())
        expect_same_pages(after, settled_breaks(page), "after joining")
    t.check("a paragraph that began a page, joined to the one before it, gives the pages of the document opened anew",
            joined_at_a_page)


def check_late_stylesheet(t, page):
    def geometry_from_the_stylesheet():
        # The page's stylesheet held back until well after its script has run: the start-up waits
        # for it before it reads the editor's page geometry (96 px margins; the fallbacks have 72).
        page.js("localStorage.setItem('pw-test-late-style', '1500')")
        try:
            page.reload_in_mode("stub")
            page.wait_ready()
        finally:
            page.js("localStorage.removeItem('pw-test-late-style')")
        g = page.js("const e = document.getElementById('editor');"
                    "return {held: !!window.__pwStyleHeld, margin: e.style.getPropertyValue('--editor-page-margin-x'),"
                    " width: e.style.getPropertyValue('--editor-page-width')};")
        expect(g["held"], "the stylesheet was not held back")
        expect(g["margin"] == "96px" and g["width"] == "816px", f"the editor's page geometry {g}")
        page.reload_in_mode("stub")
        page.wait_ready()
    t.check("the editor's page geometry comes from a stylesheet that arrives after the page's script", geometry_from_the_stylesheet)


def main():
    def checks(t, args, env, tmp):
        with open_page(Page(env), args.quillbox, "stub") as page:
            check_late_stylesheet(t, page)
            check_deep_list(t, page)
            check_edits_repaginate(t, page)
            page.check_no_problems(t)
    return run_window_test(__file__, "the pages test", ["quillbox"], checks, page_script=HOOKS_SCRIPT)


if __name__ == "__main__":
    sys.exit(main())
