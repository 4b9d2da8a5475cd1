#!/usr/bin/env python3
"""The panels and the class card as the student sees them in the real quillbox window, in the demo
class of the stand-in teacher service, at 1440 x 900 and 800 x 900, in the light and the dark theme
(measured with getBoundingClientRect, getComputedStyle and the visible text):

- the class card keeps its structure (the decorative element, hidden from assistive technology,
  inside the part that opens the class; "Leave" a child of the card itself) and shows its name at
  its top, with no empty band above it, and "Leave" on a band of its own under a rule, apart from
  the part that opens the class;
- the feedback panel collapsed shows its header alone (no heading cut off below it); expanded, the
  mark and the comment are tiles, each rubric line has its score at its right, each note is a card
  with its status and Resolve at its top, its passage quoted and its suggestion set apart;
- the resources panel is a header row ("RESOURCES", what is shown, cut with "…" and whole in its
  title, "Hide resources"), one row of tabs, one address row and the view, in that order on screen
  (in the page the address row comes before the tabs, as designed); a PDF
  shows its pages and size, never "application/pdf"; no time of a schedule line breaks.

Usage: quillbox_panels_test.py --quillbox <automation build> --standin <teacher-service-standin>
"""
import re
import sys

from window_test_frame import (
    ESSAY, HOOKS_SCRIPT, Page, READING, RECT, SIZES, THEMES, close_assignment, expect, join_demo, open_assignment,
    open_page, press_across, resize, run_window_test, scroll_to, set_theme, settle, start_service, wait_for)


# The colour a custom property gives, as the engine computes colours.
TOKEN = ("const token = (name) => { const p = document.createElement('span'); p.style.color = `var(${name})`;"
         " document.body.append(p); const c = getComputedStyle(p).color; p.remove(); return c; };")


def near(a, b, tolerance=1.5):
    return abs(a - b) <= tolerance


def inside(inner, outer, slack=0.5):
    return (inner["left"] >= outer["left"] - slack and inner["right"] <= outer["right"] + slack
            and inner["top"] >= outer["top"] - slack and inner["bottom"] <= outer["bottom"] + slack)


def each_look(t, page, env, what, check):
    for width, height in SIZES:
        for name in THEMES:
            where = f"{width}x{height} {name}"

            def run(width=width, height=height, name=name):
                resize(page, env, width, height)
                set_theme(page, name)
                settle(page)
                check(where)
            t.check(f"{where}: {what}", run)


# ---------------------------------------------------------------- the class card

CARD = RECT + """
const card = document.querySelector('#classroom-list .selection-card-shell');
const open = card.querySelector('.selection-card-button');
const visual = card.querySelector('.selection-card-visual');
const leave = card.querySelector('.selection-card-action');
const title = card.querySelector('.selection-title');
// Every box in the card that holds no text and is taller than a line rule: a band with nothing in it.
const bands = [...card.querySelectorAll('*')].filter((e) => !e.textContent.trim() && e.getBoundingClientRect().height > 4)
  .map((e) => e.className);
// The colour the student sees beside Leave: the card's own, the band Leave sits on.
const beside = document.elementFromPoint(r(leave).left - 4, (r(leave).top + r(leave).bottom) / 2);
return {card: r(card), open: r(open), leave: r(leave), title: r(title), bands,
  visual: visual && {inOpen: visual.parentElement === open, hidden: visual.getAttribute('aria-hidden'), rect: r(visual)},
  leaveParent: leave.parentElement === card, besideIsCard: beside === card,
  openBg: getComputedStyle(open).backgroundColor, cardBg: getComputedStyle(card).backgroundColor,
  rule: getComputedStyle(open).borderBottomWidth, ruleColor: getComputedStyle(open).borderBottomColor};
"""


def check_card(t, page, env):
    def card(where):
        scroll_to(page, 0)
        g = page.js(CARD)
        expect(g["visual"] and g["visual"]["inOpen"] and g["visual"]["hidden"] == "true",
               f"the card's decorative element: {g['visual']}")
        expect(g["leaveParent"], "Leave is not a child of the card itself")
        expect(not g["bands"], f"empty boxes in the card: {g['bands']}")
        expect(g["visual"]["rect"]["height"] == 0, f"the decorative element is drawn: {g['visual']['rect']}")
        expect(g["title"]["top"] - g["card"]["top"] <= 24, f"{g['title']['top'] - g['card']['top']} px above the class name")
        expect(g["leave"]["top"] >= g["open"]["bottom"] - 0.5 and inside(g["leave"], g["card"]),
               f"Leave {g['leave']} is not under the opening part {g['open']} inside the card {g['card']}")
        expect(g["rule"] == "1px" and g["besideIsCard"] and g["cardBg"] != g["openBg"],
               f"Leave's band is not set apart: rule {g['rule']}, band {g['cardBg']} under {g['openBg']},"
               f" beside Leave the card: {g['besideIsCard']}")
        expect(near(g["leave"]["height"], 34), f"Leave is {g['leave']['height']} px high")
    each_look(t, page, env, "the class card: the name at its top, no empty band, Leave on a band apart", card)


# ---------------------------------------------------------------- the feedback panel

FEEDBACK = RECT + TOKEN + """
const panel = document.getElementById('assignment-feedback');
const p = r(panel);
// What the student sees of the panel: each heading drawn, and whether it lies whole inside it.
const headings = [...panel.querySelectorAll('h2, h3, .assignment-feedback-label')].filter((e) => e.getClientRects().length)
  .map((e) => ({text: e.textContent, rect: r(e), whole: r(e).top >= p.top - 0.5 && r(e).bottom <= p.bottom + 0.5}));
const out = {panel: p, expanded: panel.classList.contains('is-expanded'), visible: panel.innerText.trim(), headings};
if (!out.expanded) return out;
const style = (e, pseudo) => getComputedStyle(e, pseudo);
const mark = panel.querySelector('[data-feedback-section="mark"]');
const comment = panel.querySelector('[data-feedback-section="comment"]');
out.mark = mark && {bg: style(mark).backgroundColor, size: parseFloat(style(mark.querySelector('.assignment-feedback-text')).fontSize)};
out.comment = comment && {bg: style(comment).backgroundColor};
out.panelBg = style(panel).backgroundColor;
out.rubric = [...panel.querySelectorAll('.assignment-feedback-rubric')].map((a) => {
  const score = a.querySelector('.assignment-feedback-replacement'), name = a.querySelector('.assignment-feedback-text');
  return {article: r(a), score: r(score), name: r(name), text: score.textContent, pad: parseFloat(style(a).paddingRight)}; });
out.notes = [...panel.querySelectorAll('.assignment-feedback-annotation-comment, .assignment-feedback-annotation-suggestion')].map((a) => {
  const q = a.querySelector('.assignment-feedback-quote'), head = a.querySelector('.assignment-feedback-annotation-head');
  const resolve = a.querySelector('.assignment-feedback-resolve'), note = a.querySelector('.assignment-feedback-text');
  const suggestion = a.querySelector('.assignment-feedback-replacement');
  return {type: a.className, article: r(a), rule: style(a).borderLeftColor, ruleWidth: parseFloat(style(a).borderLeftWidth),
    articleBg: style(a).backgroundColor, resolve: r(resolve), head: r(head), note: note && r(note),
    quote: q && {rect: r(q), italic: style(q).fontStyle, rule: parseFloat(style(q).borderLeftWidth), open: style(q, '::before').content,
                 close: style(q, '::after').content},
    suggestion: suggestion && {rect: r(suggestion), bg: style(suggestion).backgroundColor,
      open: style(suggestion.querySelector('.assignment-feedback-replacement-text'), '::before').content}}; });
out.accent = token('--accent');
return out;
"""


def check_feedback(t, page, env):
    def collapsed(where):
        scroll_to(page, 0)
        page.js("const b = document.querySelector('[data-feedback-toggle]');"
                "if (b.getAttribute('aria-expanded') === 'true') b.click();")
        g = page.js(FEEDBACK)
        expect(not g["expanded"], "still expanded")
        lines = [line.strip() for line in g["visible"].splitlines() if line.strip()]
        expect(lines == ["Teacher feedback", "Revision requested", "Show feedback"], f"the collapsed panel shows {lines}")
        cut = [h for h in g["headings"] if not h["whole"]]
        expect(not cut, f"headings cut off by the collapsed panel: {cut}")
    each_look(t, page, env, "the collapsed feedback shows its header alone, no heading cut off", collapsed)

    def expanded(where):
        scroll_to(page, 0)
        page.js("const b = document.querySelector('[data-feedback-toggle]');"
                "if (b.getAttribute('aria-expanded') !== 'true') b.click();")
        wait_for("the feedback expanded", lambda: page.js(FEEDBACK)["expanded"], timeout=30)
        g = page.js(FEEDBACK)
        expect(g["mark"] and g["comment"], "no mark or comment tile")
        expect(g["mark"]["bg"] != g["panelBg"] and g["comment"]["bg"] != g["panelBg"],
               f"the mark and comment are not tiles: {g['mark']['bg']}, {g['comment']['bg']} on {g['panelBg']}")
        expect(g["mark"]["size"] >= 20, f"the mark is {g['mark']['size']} px")
        expect(g["rubric"], "no rubric lines")
        for line in g["rubric"]:
            expect(re.match(r"^(Marked score \d+/\d+|Points \d+)$", line["text"]), line["text"])
            expect(near(line["score"]["right"], line["article"]["right"] - line["pad"] - 1, 2.5)
                   and line["score"]["left"] >= line["name"]["right"] - 0.5
                   and line["score"]["top"] < line["name"]["bottom"],
                   f"the score {line['score']} is not at the right of its line {line['name']} in {line['article']}")
        kinds = {("suggestion" if "suggestion" in n["type"] else "comment") for n in g["notes"]}
        expect(kinds == {"comment", "suggestion"}, f"notes {kinds}")
        rules = set()
        for n in g["notes"]:
            rules.add(n["rule"])
            expect(n["ruleWidth"] >= 3, f"a note without its coloured rule: {n['ruleWidth']}")
            expect(inside(n["resolve"], n["article"]) and n["resolve"]["top"] <= (n["note"] or n["quote"]["rect"])["top"],
                   f"Resolve {n['resolve']} is not at the top of its note {n['article']}")
            q = n["quote"]
            expect(q and q["italic"] == "italic" and q["rule"] >= 2 and q["open"] == '"\u201c"' and q["close"] == '"\u201d"',
                   f"the passage is not quoted: {q}")
            if "suggestion" in n["type"]:
                s = n["suggestion"]
                expect(s and s["bg"] != n["articleBg"] and s["open"] == '"\u201c"',
                       f"the suggestion is not set apart: {s}, note on {n['articleBg']}")
                expect(n["rule"] == g["accent"], f"a suggestion's rule {n['rule']}, the accent {g['accent']}")
        expect(len(rules) == 2, f"comment and suggestion look alike: {rules}")
        page.js("document.querySelector('[data-feedback-toggle]').click()")
    each_look(t, page, env, "the expanded feedback: mark and comment tiles, scores at the right, each note a card "
              "with Resolve at its top, its passage quoted, its suggestion set apart", expanded)


# ---------------------------------------------------------------- the resources panel

PANEL = RECT + """
const shell = document.getElementById('browser-shell');
shell.scrollIntoView({block: 'start'});
const head = shell.querySelector('.browser-header');
const label = head.querySelector('.label'), meta = document.getElementById('browser-meta');
const hide = document.getElementById('browser-hide'), strip = document.getElementById('browser-reference-strip');
const controls = shell.querySelector('.browser-controls'), content = document.getElementById('browser-content');
const shown = (e) => e.getClientRects().length > 0;
const tabs = [...strip.querySelectorAll('button')];
const lineHeight = (e) => parseFloat(getComputedStyle(e).lineHeight) || parseFloat(getComputedStyle(e).fontSize) * 1.6;
return {shell: r(shell), head: r(head), label: r(label), meta: r(meta), hide: r(hide), metaText: meta.textContent,
  metaTitle: meta.title, metaLine: lineHeight(meta), strip: r(strip), stripScroll: [strip.scrollWidth, strip.clientWidth],
  tabs: tabs.map((b) => ({text: b.textContent, rect: r(b), active: b.classList.contains('is-active'),
    unavailable: b.classList.contains('is-unavailable'), cut: b.scrollWidth > b.clientWidth + 1})),
  controls: shown(controls) ? [...controls.children].map((e) => ({id: e.id, rect: r(e)})) : null,
  controlsRect: shown(controls) ? r(controls) : null, content: r(content),
  order: [...shell.children].map((e) => e.id || e.className),
  text: shell.innerText, times: [...document.querySelectorAll('#assignment-meta .time-text')].map((e) => ({text: e.textContent,
    lines: e.getClientRects().length}))};
"""


def check_panel_rows(g, where):
    one = lambda a, b: a["top"] < b["bottom"] and b["top"] < a["bottom"]  # noqa: E731 (share a row)
    expect(one(g["label"], g["meta"]) and one(g["meta"], g["hide"]), f"the header is not one row: {g}")
    expect(g["label"]["right"] <= g["meta"]["left"] - 4 and g["meta"]["right"] <= g["hide"]["left"] - 4,
           f"the label {g['label']}, the text {g['meta']} and Hide {g['hide']} run into each other")
    expect(g["meta"]["height"] <= g["metaLine"] + 1, f"the header's text takes {g['meta']['height']} px")
    expect(g["metaTitle"] == g["metaText"], f"title {g['metaTitle']!r} for {g['metaText']!r}")
    expect(inside(g["head"], g["shell"]), f"the header {g['head']} leaves the panel {g['shell']}")
    tops = {round(tab["rect"]["top"]) for tab in g["tabs"]}
    expect(len(tops) == 1, f"the tabs lie on {len(tops)} rows: {g['tabs']}")
    expect(all(inside(tab["rect"], g["strip"]) for tab in g["tabs"]) and g["stripScroll"][0] <= g["stripScroll"][1] + 1,
           f"tabs outside the strip {g['strip']}: {g['tabs']} {g['stripScroll']}")
    cut = [tab["text"] for tab in g["tabs"] if tab["cut"] and not tab["unavailable"]]
    expect(not cut, f"tabs that could open a resource cut short: {cut}")
    # The page keeps the design's order; the tabs are drawn above the address row all the same.
    expect(g["order"] == ["browser-header", "browser-controls", "browser-reference-strip", "browser-content"],
           f"the panel's rows in the page: {g['order']}")
    expect(g["head"]["bottom"] <= g["strip"]["top"] + 0.5, f"the tabs {g['strip']} are not under the header {g['head']}")
    if g["controls"]:
        tops = {round(c["rect"]["top"]) for c in g["controls"]}
        expect(len(tops) == 1, f"the address row lies on {len(tops)} rows: {g['controls']}")
        url = [c for c in g["controls"] if c["id"] == "browser-url"][0]
        expect(url["rect"]["width"] >= 120, f"the address field is {url['rect']['width']} px wide")
        expect(g["strip"]["bottom"] <= g["controlsRect"]["top"] + 0.5 and g["controlsRect"]["bottom"] <= g["content"]["top"] + 0.5,
               f"not tabs, then address row, then view: {g['strip']} {g['controlsRect']} {g['content']}")
    else:
        expect(g["strip"]["bottom"] <= g["content"]["top"] + 0.5, f"the view {g['content']} is not under the tabs")
    expect(all(tm["lines"] == 1 for tm in g["times"]) and g["times"], f"a time breaks in the schedule line: {g['times']}")


def check_resources(t, page, env):
    def open_panel():
        close_assignment(page)
        open_assignment(page, READING)
        page.click("#toggle-browser-button")
        wait_for("the resources panel", lambda: page.js("return document.body.dataset.appView") == "workspace-browser",
                 timeout=30)
    t.check("the reading assignment's resources open", open_panel)

    def tab(prefix):
        texts = page.js("return [...document.querySelectorAll('#browser-reference-strip button')].map((b) => b.textContent)")
        at = [i for i, text in enumerate(texts) if text.startswith(prefix)]
        expect(at, f"no {prefix} tab in {texts}")
        page.js("document.querySelectorAll('#browser-reference-strip button')[arguments[0]].click()", at[0])

    def web_panel(where):
        tab("Web")
        wait_for("the address row", lambda: page.js(
            "return !document.getElementById('browser-shell').classList.contains('is-web-controls-hidden')"), timeout=30)
        settle(page)
        g = page.js(PANEL)
        expect([x["text"] for x in g["tabs"]][0] == "Web" and g["tabs"][0]["active"], f"{g['tabs']}")
        check_panel_rows(g, where)
    each_look(t, page, env, "the study browser: header row, one row of tabs, one address row, the view; "
              "no time breaks", web_panel)

    def pdf_panel(where):
        tab("PDF")
        wait_for("the PDF drawn", lambda: page.js(
            "return document.querySelector('.browser-reference-pdf')?.dataset.pdfState === 'ready'"), timeout=30)
        settle(page)
        g = page.js(PANEL)
        check_panel_rows(g, where)
        facts = page.js("return document.querySelector('#browser-content .browser-reference-meta').textContent")
        expect(re.match(r"^\d+ pages? \u00b7 \d+(\.\d)? (bytes|KB|MB)$", facts), f"the PDF is described as {facts!r}")
        expect("application/pdf" not in g["text"], "the panel shows the raw type application/pdf")
        view = page.js(RECT + "const v = document.querySelector('#browser-content .browser-reference-pdf');"
                       "return {view: r(v), content: r(document.getElementById('browser-content'))};")
        expect(inside(view["view"], view["content"]) and view["view"]["height"] >= 240, f"the pages {view}")
    each_look(t, page, env, "a reference PDF: the same rows, its pages and size, never its type", pdf_panel)

    def held_across_redraw():
        tab("PDF")
        web = "#browser-reference-strip button:first-child"
        expect(page.js("return document.querySelector(arguments[0]).textContent", web) == "Web", "no Web tab first")
        press_across(page, web, "window.__PENWRIGHT_STUDENT_TEST_HOOKS__.frameHooks.renderWorkspace()")
        wait_for("the study browser's address row", lambda: page.js(
            "return !document.getElementById('browser-shell').classList.contains('is-web-controls-hidden')"), timeout=30)
    t.check("a tab pressed before the panel is drawn again and released after it takes effect", held_across_redraw)


def main():
    def checks(t, args, env, tmp):
        start_service(args, env, tmp)
        with open_page(Page(env), args.quillbox) as page:
            t.check("the demo class joined", lambda: join_demo(page, "Ada Okafor"))
            check_card(t, page, env)
            t.check("the essay opens with the teacher's feedback", lambda: open_assignment(page, ESSAY))
            check_feedback(t, page, env)
            check_resources(t, page, env)
            page.check_no_problems(t)
    return run_window_test(__file__, "the panels test", ["quillbox", "standin"], checks, page_script=HOOKS_SCRIPT)


if __name__ == "__main__":
    sys.exit(main())
