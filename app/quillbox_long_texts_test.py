#!/usr/bin/env python3
"""Long texts in the real quillbox window, in the demo class of the stand-in teacher service, at
1440 x 900 and 800 x 900, in the light and the dark theme. The teacher's side holds a class name of
100,000 characters, a prompt and a comment holding a 360-character address, a prompt of 100,000
characters without a break, a class label of 100,000 characters and notes of 100,000 characters;
the student joins with a 300-character name and writes a 3,000-character word; the study browser
reports a page titled with 100,000 characters and a failure naming a 207-character host.

- No view is wider than the window: the page never scrolls sideways, and no box of its own that
  scrolls (the feedback panel, the prompt) scrolls sideways either.
- Words longer than the line break anywhere; the class card and the header cut their texts, whole in
  their titles and the page's tooltip.
- The tooltip of a cut text stays inside the window, a few lines high, cut with "…".
- Opening the feedback panel that holds the 100,000-character notes takes no task of the page over
  200 ms (the page's own clock: the click with its layout, and the wait for the next frame; the
  frame's drawing is the engine's, as long with short feedback on a busy machine). Showing a whole
  note, which the student asks for, lays it out in well under 1.5 s.

Usage: quillbox_long_texts_test.py --quillbox <automation build> --standin <teacher-service-standin>
"""
import json
import os
import sys

from window_test_frame import (
    ESSAY, H, HOOKS_SCRIPT, JOIN_CODE, Page, Pointer, READING, RECT, SIZES, THEMES, close_assignment, expect,
    find_window, open_page, resize, run_window_test, set_theme, start_service, wait_for, window_origin)

LONG = 100_000
TASK_BOUND_MS = 200
WHOLE_NOTE_BOUND_MS = 1500

# A 360-character address: no space or hyphen to break the line at.
ADDRESS = ("https://library.example.edu/handbooks/" + "/".join(f"RainyAfternoons{i:02d}" for i in range(40)))[:360]
# Words the teacher's service may send: one word, or words of the longest kind.
CLASS_NAME = ("Composition and Rhetoric " * (LONG // 25 + 1))[:LONG]
CLASS_LABEL = ("Period3" * (LONG // 7 + 1))[:LONG]
NOTE = ("rainfall" * (LONG // 8 + 1))[:LONG]
REPLACEMENT = ("drizzle" * (LONG // 7 + 1))[:LONG]
PROMPT = "p" * LONG
STUDENT = "Ada " + "Okafor" * 50
WORD = "w" * 3000
HOST = ".".join(c * 63 for c in "abc") + ".nowhere.invalid"

STARTER = ("The rain started after lunch. I could hear it on the roof of the bus shelter, a soft drumming that got "
           "louder and louder.\n\nThe air smelled like wet pavement and the street looked grey. My shoes were "
           "soaked by the time I got home.")


def teacher_fields():
    return {
        "classroom": {"name": CLASS_NAME},
        "assignments": {
            ESSAY: {
                "classroom_name": CLASS_LABEL,
                "prompt": f"Read the guide at {ADDRESS} before you write.",
                "starter_document": STARTER,
                "student_feedback": {
                    "grade_label": "Draft 1", "grade_score": "6/8", "returned_for_revision": True,
                    "teacher_comment": f"A good start. The rubric is at {ADDRESS} for you.",
                    "inline_annotations": [
                        {"id": "long-note", "type": "comment", "start": 78, "end": 93, "quote": "a soft drumming",
                         "context_before": "bus shelter, ", "context_after": " that got louder", "note": NOTE},
                        {"id": "long-suggestion", "type": "suggestion", "start": 172, "end": 183,
                         "quote": "looked grey", "context_before": "the street ", "context_after": ". My shoes",
                         "note": ADDRESS, "replacement": REPLACEMENT},
                    ],
                },
            },
            READING: {"prompt": PROMPT},
        },
    }


# How wide the page is, and every box of the page's own that scrolls sideways (the toolbars and the
# strip of resource tabs scroll sideways by design, holding no text of the teacher's).
WIDTHS = """
const root = document.documentElement;
const sideways = [...document.querySelectorAll('body *')].filter((e) => {
  if (e.closest('.editor-toolbar, .editor-subtoolbar, #browser-reference-strip') || !e.getClientRects().length) return false;
  const x = getComputedStyle(e).overflowX;
  return (x === 'auto' || x === 'scroll') && e.scrollWidth > e.clientWidth + 1;
}).map((e) => `${e.id || e.getAttribute('class')}: ${e.scrollWidth} > ${e.clientWidth}`);
// Boxes drawn past the window's right edge: as far right as the boxes that clip them let them be seen.
const seenRight = (e) => {
  let right = e.getBoundingClientRect().right;
  for (let p = e.parentElement; p && p !== document.body; p = p.parentElement) {
    if (getComputedStyle(p).overflowX !== 'visible') right = Math.min(right, p.getBoundingClientRect().right);
  }
  return right;
};
const past = [...document.querySelectorAll('body *')].filter((e) => e.getClientRects().length
  && !e.closest('.floating-tooltip') && e.getBoundingClientRect().width && seenRight(e) > innerWidth + 1)
  .slice(0, 5).map((e) => `${e.id || e.getAttribute('class')} right ${Math.round(seenRight(e))}`);
return {page: root.scrollWidth, view: innerWidth, sideways, past};
"""


def no_sideways(page, where):
    g = page.js(WIDTHS)
    expect(g["page"] <= g["view"], f"{where}: the page is {g['page']} px wide in a {g['view']} px window ({g['past']})")
    expect(not g["sideways"], f"{where}: boxes scroll sideways: {g['sideways']}")
    expect(not g["past"], f"{where}: boxes past the window's right edge: {g['past']}")


def settle(page):
    page.wd.async_script("const done = arguments[0];"
                         " requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 50)));")


def each_look(t, page, env, what, check):
    for width, height in SIZES:
        for name in THEMES:
            where = f"{width}x{height} {name}"

            def run(width=width, height=height, name=name, where=where):
                resize(page, env, width, height)
                set_theme(page, name)
                page.js("window.scrollTo(0, 0)")
                settle(page)
                check(where)
            t.check(f"{where}: {what}", run)


# The tooltip now, and an element's text as cut on screen.
TIP = RECT + """
const tip = document.querySelector('.floating-tooltip'); const s = getComputedStyle(tip);
const e = document.querySelector(arguments[0]);
return {shown: tip.classList.contains('is-visible') && Number(s.opacity) === 1, text: tip.textContent, rect: r(tip),
  line: parseFloat(s.lineHeight) || parseFloat(s.fontSize) * 1.3, view: [innerWidth, innerHeight],
  full: e.dataset.fullText, title: e.title, cut: e.scrollWidth > e.clientWidth || e.scrollHeight > e.clientHeight,
  hovered: e.matches(':hover')};
"""


def cut_text_tooltip(page, env, pointer, css, full):
    """The element shows its text cut, whole in its title; the real pointer on it shows the tooltip
    inside the window, at most six lines high, its text the start of the full one cut with "…"."""
    before = page.js(TIP, css)
    expect(before["cut"] and before["full"] == full and before["title"] == full,
           f"{css} is not cut with its whole text kept: cut {before['cut']}, {len(before['full'] or '')} characters")
    ox, oy = window_origin(env, find_window(env))
    step = [0]

    def shown():
        # The pointer onto the element, a pixel further each time: an element drawn again under a
        # resting pointer (the launcher's refresh) gets no pointer event until the pointer moves.
        x, y = page.js("const b = document.querySelector(arguments[0]).getBoundingClientRect();"
                       "return [Math.round(b.left + Math.min(b.width, 200) / 2), Math.round(b.top + b.height / 2)]", css)
        step[0] = (step[0] + 1) % 4
        pointer.move(ox + x + step[0], oy + y)
        settle(page)
        m = page.js(TIP, css)
        return m if m["shown"] and m["text"] else None
    try:
        tip = wait_for("the tooltip", shown, timeout=20, step=0.3)
    except AssertionError:
        raise AssertionError(f"no tooltip over {css}: {page.js(TIP, css)}")
    r, (vw, vh) = tip["rect"], tip["view"]
    expect(r["left"] >= 0 and r["right"] <= vw and r["top"] >= 0 and r["bottom"] <= vh,
           f"the tooltip {r} leaves the {vw}x{vh} window")
    expect(r["height"] <= 6 * tip["line"] + 12, f"the tooltip is {r['height']:.0f} px high ({tip['line']} px lines)")
    expect(tip["text"].endswith("\u2026") and full.startswith(tip["text"][:-1]) and len(tip["text"]) < 1000,
           f"the tooltip says {len(tip['text'])} characters: {tip['text'][:80]!r}…{tip['text'][-20:]!r}")
    pointer.move(ox + 4, oy + vh - 4)
    return tip


def join(page):
    page.wait_ready()
    page.wd.post(f"element/{page.element_id('#join-code')}/value", {"text": JOIN_CODE})
    page.js("const f = document.getElementById('student-name'); f.value = arguments[0];"
            "f.dispatchEvent(new Event('input', {bubbles: true}));", STUDENT)
    page.click("#join-button")
    wait_for("the class card", lambda: page.js("return document.querySelectorAll('.selection-card-button').length")
             == 1, timeout=60)


def click_drawn(page, css):
    """Clicks an element the page may be drawing again (a list redrawn by a refresh): once it holds."""
    def clicked():
        try:
            page.click(css)
            return True
        except AssertionError:  # a stale element: drawn again between finding and clicking it
            return False
    wait_for(f"a click on {css}", clicked, timeout=30)


def open_assignment(page, assignment_id):
    if page.js("return document.body.dataset.appView") == "classes":
        click_drawn(page, ".selection-card-button")
        wait_for("the rows", lambda: page.js(
            "return document.querySelectorAll('.selection-card-assignment').length") >= 3, timeout=30)
    click_drawn(page, f"[data-assignment-id='{assignment_id}']")
    wait_for(f"{assignment_id} open", lambda: page.js(
        H + "return document.body.dataset.appView.startsWith('workspace') && h.state.assignment?.id === arguments[0]"
        " && !!document.querySelector('#editor .ProseMirror')", assignment_id), timeout=60)


# Opens the feedback panel by its button, timing on the page's clock the click's task (with the
# layout it makes), the wait for the next frame and that frame with the one after it.
OPEN_PANEL = """
const done = arguments[0];
const panel = document.getElementById('assignment-feedback');
const button = panel.querySelector('[data-feedback-toggle]');
const t0 = performance.now();
button.click();
const tScript = performance.now();
void panel.scrollHeight;
void document.documentElement.scrollWidth;
const t1 = performance.now();
requestAnimationFrame(() => {
  const t2 = performance.now();
  requestAnimationFrame(() => {
    const t3 = performance.now();
    done({script: tScript - t0, click: t1 - t0, toFrame: t2 - t1, frame: t3 - t2, expanded: panel.classList.contains('is-expanded'),
          more: [...panel.querySelectorAll('[data-feedback-more]')].map((b) => b.textContent)});
  });
});
"""


def check_launcher(t, page, env, pointer):
    def classes(where):
        g = page.js(RECT + "const c = document.querySelector('#classroom-list .selection-card-shell');"
                    "const n = c.querySelector('.selection-title');"
                    "return {card: r(c), list: r(document.getElementById('classroom-list'))};")
        expect(g["card"]["height"] <= 320, f"the class card is {g['card']['height']:.0f} px high")
        no_sideways(page, where)
    each_look(t, page, env, "the class list: the card cuts its 100,000-character name, nothing wider than the window",
              classes)

    def card_tooltip():
        resize(page, env, 1440, 900)
        tip = cut_text_tooltip(page, env, pointer, "#classroom-list .selection-title", CLASS_NAME)
        print(f"     the class name's tooltip: {tip['rect']['width']:.0f}x{tip['rect']['height']:.0f} px", flush=True)
    t.check("the class card's cut name shows its start in a tooltip inside the window", card_tooltip)

    def rows():
        click_drawn(page, ".selection-card-button")
        wait_for("the rows", lambda: page.js(
            "return document.querySelectorAll('.selection-card-assignment').length") >= 3, timeout=30)
    t.check("the class opens", rows)

    def assignments(where):
        heights = page.js("return [...document.querySelectorAll('.selection-card-assignment')]"
                          ".map((b) => b.getBoundingClientRect().height)")
        expect(max(heights) <= 320, f"assignment rows {heights} px high")
        no_sideways(page, where)
    each_look(t, page, env, "the assignment rows: long prompts and the greeting cut, nothing wider than the window",
              assignments)


def check_essay(t, page, env, pointer):
    t.check("the essay opens", lambda: open_assignment(page, ESSAY))

    def workspace(where):
        g = page.js(RECT + "const p = document.getElementById('assignment-prompt');"
                    "return {prompt: r(p), text: p.textContent};")
        expect(ADDRESS in g["text"] and g["prompt"]["right"] <= page.js("return innerWidth"),
               f"the prompt {g['prompt']}")
        no_sideways(page, where)
    each_look(t, page, env, "the prompt with a 360-character address wraps, nothing wider than the window", workspace)

    def header_tooltip():
        resize(page, env, 1440, 900)
        tip = cut_text_tooltip(page, env, pointer, "#assignment-context", CLASS_LABEL)
        print(f"     the 100,000-character class label's tooltip: {tip['rect']['width']:.0f}x"
              f"{tip['rect']['height']:.0f} px", flush=True)
    t.check("the cut 100,000-character class label shows its start in a tooltip inside the window", header_tooltip)

    def opened():
        resize(page, env, 1440, 900)
        page.js("window.scrollTo(0, 0)")
        settle(page)
        expect(not page.js("return document.getElementById('assignment-feedback').classList.contains('is-expanded')"),
               "the panel is open already")
        g = page.wd.async_script(OPEN_PANEL)
        expect(g["expanded"] and g["more"] == ["Show all 100,000 characters"] * 2, f"the panel: {g}")
        print(f"     the panel with two 100,000-character notes opened: click {g['click']:.0f} ms"
              f" ({g['script']:.0f} ms of it script), then {g['toFrame']:.0f} ms to the next frame, {g['frame']:.0f} ms"
              f" for that frame (load {os.getloadavg()[0]:.1f})", flush=True)
        # The frame drawn after it is the engine's painting, as long with the sample's short
        # feedback on this machine under load; the page's own task is the click, with the layout.
        expect(g["click"] <= TASK_BOUND_MS and g["toFrame"] <= TASK_BOUND_MS,
               f"tasks over {TASK_BOUND_MS} ms while the panel opened: {g}")
    t.check("the feedback panel holding 100,000-character notes opens with no task over 200 ms", opened)

    def panel(where):
        expect(page.js("return document.getElementById('assignment-feedback').classList.contains('is-expanded')"),
               "the panel closed")
        no_sideways(page, where)
    each_look(t, page, env, "the open feedback panel: the comment's address and the notes wrap inside it", panel)

    def whole_note():
        resize(page, env, 1440, 900)
        page.js("window.scrollTo(0, 0)")
        g = page.wd.async_script("""const done = arguments[0];
          const panel = document.getElementById('assignment-feedback');
          const t0 = performance.now(); panel.querySelector('[data-feedback-more]').click(); void panel.scrollHeight;
          const t1 = performance.now();
          const texts = [...panel.querySelectorAll('.assignment-feedback-annotation .assignment-feedback-text')];
          done({ms: t1 - t0, longest: Math.max(...texts.map((e) => e.textContent.length)),
                more: panel.querySelectorAll('[data-feedback-more]').length});""")
        expect(g["longest"] == LONG and g["more"] == 1, f"the whole note: {g}")
        print(f"     the whole 100,000-character note laid out in {g['ms']:.0f} ms (load {os.getloadavg()[0]:.1f})",
              flush=True)
        # Asked for by the student, so a longer wait than the panel's opening, but no freeze of the page.
        expect(g["ms"] <= WHOLE_NOTE_BOUND_MS, f"the whole note took {g['ms']:.0f} ms to lay out")
        for width, height in SIZES:
            resize(page, env, width, height)
            settle(page)
            no_sideways(page, f"{width}x{height} with the whole note")
    t.check("Show all shows a 100,000-character note whole, wrapped inside the panel", whole_note)

    def typed():
        page.js(H + "const v = h.state.editorView; v.dispatch(v.state.tr.insertText(' ' + arguments[0],"
                " v.state.doc.content.size - 1));", WORD)
        wait_for("the word in the essay", lambda: WORD in page.js(H + "return h.state.editorView.state.doc.textContent"),
                 timeout=10)
        for width, height in SIZES:
            resize(page, env, width, height)
            settle(page)
            no_sideways(page, f"{width}x{height}")
    t.check("a 3,000-character word in the essay breaks inside the sheet", typed)


BROWSER_EVENTS = H + """
const f = h.frameHooks;
f.handleStudentBrowserEvent({kind: 'visit', url: arguments[0], loading: true, message: 'Loading page\u2026',
  allowed: true, source: 'student_navigation'});
f.handleStudentBrowserEvent({kind: 'title', title: arguments[1]});
f.handleStudentBrowserEvent({kind: 'load_failed', url: arguments[0], loading: false, allowed: true,
  message: arguments[2]});
"""


def check_reading(t, page, env):
    def opened():
        close_assignment(page)
        open_assignment(page, READING)
        page.click("#toggle-browser-button")
        wait_for("the resources panel", lambda: page.js("return document.body.dataset.appView") == "workspace-browser",
                 timeout=30)
        address = f"http://{HOST}/" + "w" * 300
        page.js(BROWSER_EVENTS, address, "T" * LONG, f"Could not load {HOST}: no site has that name.")
    t.check("the reading response opens with its resources, the study browser reporting long texts", opened)

    def reading(where):
        no_sideways(page, where)
    each_look(t, page, env, "the 100,000-character prompt and the study browser's texts: nothing wider than the window",
              reading)


def main():
    def checks(t, args, env, tmp):
        fields = os.path.join(tmp, "teacher-fields.json")
        with open(fields, "w", encoding="utf-8") as f:
            json.dump(teacher_fields(), f)
        start_service(args, env, tmp, "--feedback", fields)
        pointer = Pointer()
        with open_page(Page(env), args.quillbox) as page:
            t.check("the class joined with a 300-character name", lambda: join(page))
            check_launcher(t, page, env, pointer)
            check_essay(t, page, env, pointer)
            check_reading(t, page, env)
            page.check_no_problems(t)
    return run_window_test(__file__, "the long texts test", ["quillbox", "standin"], checks, page_script=HOOKS_SCRIPT)


if __name__ == "__main__":
    sys.exit(main())
