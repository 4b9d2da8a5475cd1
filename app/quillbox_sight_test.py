#!/usr/bin/env python3
"""What the student sees while writing, in the real quillbox window, in the demo class of the
stand-in teacher service, at 1440 x 900 and 800 x 900, in the light and the dark theme:

- the status line is in sight wherever the student is in the essay: a refused paste (held, in the
  warning tone, until the student's next key or for 2 s by the page's clock, a save's status
  waiting meanwhile) and a failed save show on screen (not under the top bar, not covered), also when the
  header with #save-status has scrolled away; typing on a line under the footer that stays at the
  window's bottom brings the line out from under it;
- nothing leaves the sheet: with a 300-character last name every running header (the first page's,
  drawn from the sheet's attribute, and those of later pages) stays between the sheet's margins on
  screen (no ink outside, read from a screenshot), ends in "…" and keeps its whole text in the
  title; a long class name and title stay inside the workspace header, their text in the title;
  the real pointer on the cut title shows its whole text in the page's tooltip.

Usage: quillbox_sight_test.py --quillbox <automation build> --standin <teacher-service-standin>
"""
import subprocess
import sys
import time

from window_test_frame import (
    CTRL, ESSAY, H, HOOKS_SCRIPT, Page, Pointer, RECT, SHIFT, SIZES, THEMES, expect, full_text_shown, header_with,
    join_demo, load, no_tooltip_shown, open_assignment, open_page, page_rows, resize, rgb, run_window_test, scroll_to,
    set_theme, settle, start_service, wait_for)

STUDENT = "Ada Okafor"
LONG_LAST = "Okafor" * 50
REFUSED = "Only content copied inside Penwright can be pasted here."
SAVE_FAILED = "Saved locally. Sync resumes when connection returns."

# Where each element showing a text is, and whether the student sees it there: drawn, inside the
# window below the top bar, and the topmost element at its middle.
SEEN = RECT + """
const below = document.querySelector('.student-topbar').getBoundingClientRect().bottom;
const drawn = (e) => { for (let x = e; x; x = x.parentElement) { const c = getComputedStyle(x);
  if (c.display === 'none' || c.visibility !== 'visible' && x === e || Number(c.opacity) === 0) return false; } return true; };
const seen = (e) => { const b = e.getBoundingClientRect();
  if (!b.width || !b.height || !drawn(e)) return false;
  if (b.top < below - 0.5 || b.bottom > innerHeight + 0.5 || b.left < -0.5 || b.right > innerWidth + 0.5) return false;
  const hit = document.elementFromPoint((b.left + b.right) / 2, (b.top + b.bottom) / 2);
  return !!hit && (hit === e || e.contains(hit)); };
const holders = [document.getElementById('save-status'), ...document.querySelectorAll('.editor-status-text')];
return {y: scrollY, below, view: innerHeight, shown: holders.filter((e) => e.textContent === arguments[0] && seen(e))
  .map((e) => ({name: e.id || e.className, rect: r(e), color: getComputedStyle(e).color, title: e.title})),
  all: holders.map((e) => [e.id || e.className, e.textContent, r(e)])};
"""


# ---------------------------------------------------------------- the status in sight

def lengthen_essay(page):
    """Forty more paragraphs after the teacher's draft: three sheets or more to scroll through."""
    page.js(H + "const v = h.state.editorView; const s = v.state; const p = s.schema.nodes.paragraph;"
            "const more = []; for (let i = 1; i <= 40; i++) more.push(p.create(null, s.schema.text("
            "'Paragraph ' + i + ': the rain keeps a steady beat on the window while the street goes quiet,'"
            " + ' and the gutters carry the water down the hill past the bakery and the closed bookshop.')));"
            "v.dispatch(s.tr.insert(s.doc.content.size, more));")
    heights = []

    def settled():
        heights.append(page.js("return document.documentElement.scrollHeight"))
        time.sleep(0.3)
        return len(heights) >= 3 and heights[-1] == heights[-2] == heights[-3] and heights[-1] > 3000
    wait_for("the sheets laid out", settled, timeout=30, step=0)


def refuse_paste(page):
    page.js(H + "h.state.internalClipboardSlice = null; h.state.internalClipboardText = '';"
            "const v = h.state.editorView; v.focus({preventScroll: true});")
    page.chord(CTRL, "v")


def seen_status(page, text):
    return page.js(SEEN, text)


# Notes each text the status line takes, on the page's clock: when (performance.now(), ms), whether
# it is held, and the colour the footer's line is drawn in then.
WATCH_STATUS = """
window.__statusWatch?.disconnect();
window.__statusLog = [];
const line = document.getElementById('save-status'); const footer = document.querySelector('.editor-status');
if (!window.__keyWatch) { window.__keyWatch = true;
  document.addEventListener('keydown', () => { if (window.__keyAt === null) window.__keyAt = performance.now(); }, true); }
window.__statusWatch = new MutationObserver(() => window.__statusLog.push({t: performance.now(), text: line.textContent,
  held: footer.classList.contains('is-held'), color: getComputedStyle(footer.querySelector('.editor-status-text')).color}));
window.__statusWatch.observe(line, {childList: true, characterData: true, subtree: true});
window.__statusWatch.observe(footer, {attributes: true, attributeFilter: ['class']});
"""


def status_log(page):
    return page.js("return window.__statusLog")


def logged(page, what, found):
    """Waits for an entry of the status line's log that found() accepts; answers it."""
    return wait_for(what, lambda: next((e for e in status_log(page) if found(e)), None), timeout=30)


def check_status_in_sight(t, page, env, where):
    def status_in_sight():
        subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=b"words from another program", env=env,
                       check=True, timeout=10, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        tone = page.js("const p = document.createElement('span'); p.style.color = 'var(--warn-ink)';"
                       "document.body.append(p); const c = getComputedStyle(p).color; p.remove(); return c;")
        end = page.js("return document.documentElement.scrollHeight - innerHeight")
        for y in (0, end // 2, end):
            scroll_to(page, y)
            # A line that does not show the refusal yet, so what is seen is this paste's.
            page.js(H + "h.showStatus('Saved.')")
            page.js(WATCH_STATUS)
            refuse_paste(page)
            try:
                m = wait_for("the refusal on screen", lambda: (lambda g: g if g["shown"] else None)(
                    seen_status(page, REFUSED)), timeout=30)
            except AssertionError:
                raise AssertionError(f"at scroll {y}: {seen_status(page, REFUSED)}")
            expect(all(s["title"] == REFUSED for s in m["shown"]), f"{m['shown']}")
            # How the line was drawn while held, from the page's own log: a loaded machine may see
            # the screen after the hold has ended.
            refused = logged(page, "the refusal in the log", lambda e: e["text"] == REFUSED and e["held"])
            if y > 0:
                # The header has scrolled away: the footer shows the line, in the warning tone.
                footer = [s for s in m["shown"] if s["name"] == "editor-status-text"]
                expect(footer, f"at scroll {y} the footer does not show it: {m}")
                expect(refused["color"] == tone, f"a held refusal in {refused['color']}, the warning tone is {tone}")
            if y < end:
                # The student's next key gives the line back.
                page.js("window.__keyAt = null")
                page.keys(("down", SHIFT), ("up", SHIFT))
                given_up = logged(page, "the hold given up", lambda e: e["t"] > refused["t"] and not e["held"])
                key_at = page.js("return window.__keyAt")
                expect(key_at is not None, "the page had no key")
                # Unless the key came after the hold's own end (a loaded machine), the key ended it.
                if key_at - refused["t"] < 1900:
                    expect(given_up["t"] - refused["t"] < 1990,
                           f"held {given_up['t'] - refused['t']:.0f} ms although a key came after"
                           f" {key_at - refused['t']:.0f} ms")
                continue
            # A save's status that comes meanwhile (this one, or the app's own) waits out the hold.
            # Both times are the page's, so however late this script runs, the hold is measured as
            # the student had it.
            page.js(H + "h.showStatus(arguments[0])", SAVE_FAILED)
            released = logged(page, "the hold's end", lambda e: e["t"] > refused["t"] and not e["held"])
            held_for = (released["t"] - refused["t"]) / 1000
            print(f"     {where}: the refusal held {held_for:.2f} s, then {released['text']!r} (load {load()})",
                  flush=True)
            expect(held_for >= 1.99, f"the refusal gave way to {released['text']!r} after {held_for:.2f} s")

        def failed_save_seen():
            # Said again until seen: a status of the app's own may come after it.
            page.js(H + "h.showStatus(arguments[0])", SAVE_FAILED)
            m = seen_status(page, SAVE_FAILED)
            return m if m["shown"] else None
        m = wait_for("a failed save on screen", failed_save_seen, timeout=30)
        expect(m["y"] > 0, f"a failed save at the end of the essay: {m}")
    t.check(f"{where}: a refused paste (held 2 s, or until a key) and a failed save are on screen at the top, "
            "middle and end of the essay", status_in_sight)

    def caret_clear_of_footer():
        # The caret at the end of paragraph 20, its line scrolled under the footer, then a key typed.
        page.js(H + "const v = h.state.editorView; let at = null, n = 0;"
                "v.state.doc.forEach((node, offset) => { n += 1; if (n === 22) at = offset + node.nodeSize - 1; });"
                "const Sel = v.state.selection.constructor; v.focus({preventScroll: true});"
                "v.dispatch(v.state.tr.setSelection(Sel.create(v.state.doc, at)));")
        measure = lambda: page.js(RECT + "const s = getSelection(); const g = document.createRange();"  # noqa: E731
                                  "g.setStart(s.focusNode, s.focusOffset); const c = g.getClientRects();"
                                  "return {caret: c.length ? r({getBoundingClientRect: () => c[c.length - 1]}) : null,"
                                  " footer: r(document.querySelector('.editor-footer')),"
                                  " toolbar: r(document.querySelector('.editor-toolbar')), view: innerHeight, y: scrollY};")
        settle(page)
        page.js("window.scrollBy(0, arguments[0] - innerHeight / 2)", measure()["caret"]["top"])
        settle(page)
        before = measure()
        page.js("window.scrollBy(0, arguments[0])", before["caret"]["bottom"] - before["footer"]["top"] - 4)
        settle(page)
        m = measure()
        expect(m["caret"]["bottom"] > m["footer"]["top"], f"the caret is not under the footer to begin with: {before} {m}")
        page.keys("s")
        try:
            wait_for("the caret line above the footer", lambda: measure()["caret"]["bottom"] <= measure()["footer"]["top"],
                     timeout=30)
        except AssertionError:
            raise AssertionError(f"{measure()}")
        m = measure()
        expect(m["caret"]["top"] >= m["toolbar"]["bottom"] and abs(m["footer"]["bottom"] - m["view"]) <= 1, f"{m}")
        page.keys("\ue003")  # Backspace: the essay as it was
    t.check(f"{where}: typing on a line under the footer brings it above the footer, below the toolbar",
            caret_clear_of_footer)


# ---------------------------------------------------------------- nothing leaves the sheet

HEADERS = RECT + """
const pm = document.querySelector('#editor .ProseMirror');
const first = getComputedStyle(pm, '::before');
const spans = [...pm.querySelectorAll('.pm-page-running-header')];
return {sheet: r(pm), marginX: parseFloat(getComputedStyle(pm).paddingLeft), marginY: parseFloat(getComputedStyle(pm).paddingTop),
  header: pm.getAttribute('data-mla-header'),
  first: {left: first.left, right: first.right, overflow: first.overflow, cut: first.textOverflow, white: first.whiteSpace},
  spans: spans.map((s) => ({page: s.dataset.page, text: s.textContent, title: s.title, full: s.dataset.fullText, rect: r(s),
    padLeft: parseFloat(getComputedStyle(s).paddingLeft), padRight: parseFloat(getComputedStyle(s).paddingRight),
    cut: getComputedStyle(s).textOverflow, overflow: getComputedStyle(s).overflowX, clipped: s.scrollWidth > s.clientWidth})),
  surface: r(document.getElementById('editor')), canvas: getComputedStyle(document.getElementById('editor')).backgroundColor,
  paper: getComputedStyle(pm).backgroundColor, view: innerWidth};
"""


def ink_columns(rows, top, bottom, left, right, background):
    """The x of every pixel in rows top..bottom and columns left..right that differs clearly from
    the background."""
    xs = set()
    for row in rows[max(0, int(top)):int(bottom)]:
        for x in range(max(0, int(left)), min(len(row), int(right))):
            if sum(abs(a - b) for a, b in zip(row[x], background)) > 120:
                xs.add(x)
    return xs


def check_headers(t, page, env, pointer, where):
    def running_headers():
        page.js("const f = document.getElementById('student-name'); f.value = arguments[0];"
                "f.dispatchEvent(new Event('input', {bubbles: true}));", f"Ada {LONG_LAST}")
        wait_for("the long header", lambda: page.js(HEADERS)["header"] == f"{LONG_LAST} 1", timeout=30)
        scroll_to(page, 0)
        page.js("document.querySelector('#editor .ProseMirror').scrollIntoView({block: 'start'});"
                "window.scrollBy(0, -200)")
        g = page.js(HEADERS)
        expect(len(g["spans"]) >= 2, f"only {len(g['spans'])} later pages")
        f = g["first"]
        expect(f["overflow"] == "hidden" and f["cut"] == "ellipsis" and f["white"] == "nowrap", f"first page's header {f}")
        expect(abs(float(f["left"][:-2]) - g["marginX"]) < 1 and abs(float(f["right"][:-2]) - g["marginX"]) < 1,
               f"the first page's header box {f} is not between the margins ({g['marginX']} px)")
        for s in g["spans"]:
            want = f"{LONG_LAST} {s['page']}"
            expect(s["text"] == want and s["title"] == want and s["full"] == want,
                   f"page {s['page']}: {s['text'][:20]}…, title {s['title'][:20]}…, full {str(s['full'])[:20]}…")
            expect(s["cut"] == "ellipsis" and s["overflow"] == "hidden" and s["clipped"], f"page {s['page']}: {s}")
            expect(s["rect"]["left"] >= g["sheet"]["left"] - 0.5 and s["rect"]["right"] <= g["sheet"]["right"] + 0.5,
                   f"page {s['page']}'s header {s['rect']} leaves the sheet {g['sheet']}")
        # On screen: the first header's line holds ink only between the sheet's margins.
        rows = page_rows(page)
        sheet, mx = g["sheet"], g["marginX"]
        y = sheet["top"] + g["marginY"] / 2
        if 0 <= y - 10 and y + 10 <= len(rows):
            surface = g["surface"]
            outside = ink_columns(rows, y - 10, y + 10, surface["left"] + 2, surface["right"] - 2, rgb(g["canvas"]))
            stray = [x for x in outside if x < sheet["left"] - 1 or x > sheet["right"] + 1]
            expect(not stray, f"ink outside the sheet at x {sorted(stray)[:5]}…")
            inside = list(ink_columns(rows, y - 10, y + 10, sheet["left"] + 2, sheet["right"] - 2, rgb(g["paper"])))
            expect(inside, "no header drawn on the first page")
            expect(min(inside) >= sheet["left"] + mx - 2 and max(inside) <= sheet["right"] - mx + 2,
                   f"the first page's header ink {min(inside)}..{max(inside)} leaves the margins "
                   f"{sheet['left'] + mx}..{sheet['right'] - mx}")
        # The second page's header on screen.
        page.js("document.querySelector('.pm-page-running-header').scrollIntoView({block: 'center'})")
        g = page.js(HEADERS)
        span = g["spans"][0]["rect"]
        rows = page_rows(page)
        outside = ink_columns(rows, span["top"], span["bottom"] + 2, g["surface"]["left"] + 2, g["surface"]["right"] - 2,
                              rgb(g["canvas"]))
        stray = [x for x in outside if x < g["sheet"]["left"] - 1 or x > g["sheet"]["right"] + 1]
        expect(not stray, f"page 2's header: ink outside the sheet at x {sorted(stray)[:5]}…")
        # Hovered, the cut header shows its whole text in the page's tooltip.
        full_text_shown(page, env, pointer, ".pm-page-running-header")
        # A header shown whole has none.
        page.js("const f = document.getElementById('student-name'); f.value = arguments[0];"
                "f.dispatchEvent(new Event('input', {bubbles: true}));", STUDENT)
        wait_for("the short header", lambda: LONG_LAST not in page.js(HEADERS)["spans"][0]["text"], timeout=30)
        page.js("document.querySelector('.pm-page-running-header').scrollIntoView({block: 'center'})")
        no_tooltip_shown(page, env, pointer, ".pm-page-running-header")
    t.check(f"{where}: with a 300-character last name every running header stays between the sheet's margins, "
            "cut with an ellipsis, its whole text in its title and, hovered, in the page's tooltip", running_headers)

    def workspace_header():
        scroll_to(page, 0)
        long_class = "Advanced Placement English Literature and Composition " * 6
        long_title = "Essay:" + "the-sound-of-rain-on-a-tin-roof-" * 8
        with header_with(page, title=long_title, classroom_name=long_class):
            g = page.js(RECT + "const shell = document.querySelector('.assignment-shell');"
                        "return {shell: r(shell), view: innerWidth, els: ['assignment-context', 'assignment-title'].map((id) => {"
                        " const e = document.getElementById(id); return {id, rect: r(e), text: e.textContent, title: e.title,"
                        " cut: e.scrollWidth > e.clientWidth + 1 || e.scrollHeight > e.clientHeight + 1}; })}")
            for e in g["els"]:
                expect(e["title"] == e["text"], f"#{e['id']}: title {e['title'][:30]!r}")
                expect(e["rect"]["left"] >= g["shell"]["left"] - 0.5 and e["rect"]["right"] <= g["shell"]["right"] + 0.5
                       and e["rect"]["right"] <= g["view"], f"#{e['id']} {e['rect']} leaves {g['shell']}")
                expect(e["cut"], f"#{e['id']} is shown whole: the test's text is not long enough")
            # The title is cut at its second line: hovered, its whole text shows in the page's tooltip.
            full_text_shown(page, env, pointer, "#assignment-title")
    t.check(f"{where}: a long class name and title stay inside the workspace header, whole in their titles and"
            " the page's tooltip",
            workspace_header)


def main():
    def checks(t, args, env, tmp):
        start_service(args, env, tmp)
        with open_page(Page(env), args.quillbox) as page:
            t.check("the demo class joined", lambda: join_demo(page, STUDENT))
            t.check("the essay opens, a long one", lambda: (open_assignment(page, ESSAY), lengthen_essay(page)))
            pointer = Pointer()
            for width, height in SIZES:
                for name in THEMES:
                    where = f"{width}x{height} {name}"
                    t.check(f"{where}: window and theme", lambda: (resize(page, env, width, height),
                                                                   set_theme(page, name)))
                    check_status_in_sight(t, page, env, where)
                    check_headers(t, page, env, pointer, where)
                    page.js("const f = document.getElementById('student-name'); f.value = arguments[0];"
                            "f.dispatchEvent(new Event('input', {bubbles: true}));", STUDENT)
            page.check_no_problems(t)
    return run_window_test(__file__, "the sight test", ["quillbox", "standin"], checks, page_script=HOOKS_SCRIPT)


if __name__ == "__main__":
    sys.exit(main())
