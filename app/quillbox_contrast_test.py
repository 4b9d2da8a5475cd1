#!/usr/bin/env python3
"""Text contrast of every control of the page in the real quillbox window, in the light and the dark
theme: buttons, fields and their placeholders, selects, pills and links, each text against the
background it is painted on (the element's and its ancestors' backgrounds laid over each other), as
the engine computes their styles. Every ratio must reach 4.5:1 (WCAG AA for text).

The engine gives no computed style for a placeholder (getComputedStyle(field, '::placeholder') is
the field's own), so a placeholder is measured where it is drawn: in the field's screenshot, the
most common colour is the background and the colour farthest from it in contrast is the text's
(an edge pixel of a letter is only lighter, so this never flatters the placeholder).

The page is walked through the demo class of the stand-in teacher service so that the controls the
script creates are there too: class cards, assignment rows and their pills, the workspace with the
teacher's feedback, and the resources panel with its reference strip and PDF controls. Controls of an
inactive part (disabled, or in a closed assignment's row) have no contrast requirement and are left
out.

Usage: quillbox_contrast_test.py --quillbox <automation build> --standin <teacher-service-standin>
"""
import base64
import collections
import sys

from window_test_frame import (
    ESSAY, HOOKS_SCRIPT, JOIN_CODE, Page, READING, STUDENT, expect, open_page, png_pixels, run_window_test, set_theme,
    start_service, wait_for)

MINIMUM = 4.5
# Shown to measure them, each group at a time (a dialog's backdrop darkens what lies under it).
OVERLAYS = [("the find bars and the toolbar menus",
             ["find-bar", "editor-find-replace", "editor-export-menu", "editor-highlight-menu"]),
            ("the support dialog", ["feedback-modal"]),
            ("the link dialog", ["link-modal", "link-remove"])]

# The contrast of each text of each control, as [name, ratio, text colour, background].
MEASURE = r"""
const parse = (c) => {
  if (!c || c === 'transparent') return [0, 0, 0, 0];
  let m = c.match(/^rgba?\(([^)]*)\)$/);
  if (m) { const p = m[1].split(/[\s,\/]+/).filter(Boolean).map(Number); return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1]; }
  m = c.match(/^color\(srgb ([^)]*)\)$/);
  if (m) { const p = m[1].split(/[\s\/]+/).filter(Boolean).map(Number); return [p[0] * 255, p[1] * 255, p[2] * 255, p.length > 3 ? p[3] : 1]; }
  throw new Error('unknown colour ' + c);
};
// A colour laid over another (straight alpha).
const over = (top, under) => {
  const a = top[3] + under[3] * (1 - top[3]);
  if (!a) return [0, 0, 0, 0];
  return [0, 1, 2].map((i) => (top[i] * top[3] + under[i] * under[3] * (1 - top[3])) / a).concat([a]);
};
const luminance = (c) => {
  const f = (v) => { v /= 255; return v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * f(c[0]) + 0.7152 * f(c[1]) + 0.0722 * f(c[2]);
};
const ratio = (a, b) => { const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };
const chain = (el) => { const out = []; for (let e = el; e; e = e.parentElement) out.unshift(e); return out; };
const background = (el) => chain(el).reduce((bg, e) => over(parse(getComputedStyle(e).backgroundColor), bg), [255, 255, 255, 1]);
const opacity = (el) => chain(el).reduce((o, e) => o * Number(getComputedStyle(e).opacity), 1);
const hex = (c) => '#' + c.slice(0, 3).map((v) => Math.round(v).toString(16).padStart(2, '0')).join('');
const nameOf = (el) => el.id ? '#' + el.id : el.tagName.toLowerCase() + (el.className && typeof el.className === 'string'
  ? '.' + el.className.trim().split(/\s+/).join('.') : '');
const measure = (name, colour, el) => {
  const bg = background(el);
  const fg = parse(colour);
  const shown = over([fg[0], fg[1], fg[2], fg[3] * opacity(el)], bg);
  return [name, Math.round(ratio(shown, bg) * 100) / 100, hex(shown), hex(bg)];
};
if (arguments[0] === 'self-check') {
  const white = [255, 255, 255, 1];
  return [ratio([0, 0, 0, 1], white), ratio([0x77, 0x77, 0x77, 1], white), ratio(over([0, 0, 0, 0.5], white), white)];
}
if (arguments[0] === 'tones') {
  // Each tone the page gives its status texts, on the session timer pill and the writing state.
  const rows = [];
  for (const el of [document.getElementById('session-timer'), document.getElementById('writing-state')]) {
    const before = el.dataset.tone;
    for (const tone of ['good', 'warn', 'danger', 'muted']) {
      el.dataset.tone = tone;
      rows.push(measure(nameOf(el) + '[data-tone=' + tone + ']', getComputedStyle(el).color, el));
    }
    el.dataset.tone = before;
  }
  return [rows, []];
}
// What is not drawn in this state is measured in the state that shows it.
const drawn = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden' && opacity(el) > 0;
const inactive = (el) => el.disabled || !!el.closest('.is-disabled, [aria-disabled="true"]');
const fields = 'input:not([type=checkbox]):not([type=radio]):not([type=range]):not([type=hidden]), select, textarea';
const controls = [...document.querySelectorAll('button, a[href], .button-link, .pill, .app-version-pill, .assignment-open-pill, ' + fields)];
const out = [];
const placeholders = [];
for (const el of new Set(controls)) {
  if (inactive(el) || !drawn(el)) continue;
  if (el.matches(fields)) {
    out.push(measure(nameOf(el), getComputedStyle(el).color, el));
    if (el.placeholder && !el.value) placeholders.push([nameOf(el) + '::placeholder', el]);
    continue;
  }
  // Each piece of text inside the control, in the colour of the element that holds it.
  const holders = [el, ...el.querySelectorAll('*')].filter((e) =>
    [...e.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim()));
  for (const h of holders) {
    if (!drawn(h)) continue;
    const text = [...h.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join('').trim();
    out.push(measure(nameOf(el) + (h === el ? '' : ' ' + nameOf(h)) + ' "' + text.slice(0, 24) + '"', getComputedStyle(h).color, h));
  }
}
return [out, placeholders];
"""


def luminance(c):
    def f(v):
        v /= 255
        return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4
    return 0.2126 * f(c[0]) + 0.7152 * f(c[1]) + 0.0722 * f(c[2])


def ratio(a, b):
    x, y = sorted([luminance(a), luminance(b)], reverse=True)
    return (x + 0.05) / (y + 0.05)


class Screen:
    """The window's page as drawn, from one screenshot taken when first needed. Element screenshots
    come back black here for most elements, so fields are cut out of the whole view."""

    def __init__(self, page):
        self.page = page
        self.rows = None

    def pixel_rows(self):
        if self.rows is None:
            # What changed just before must be drawn first: two frames, then a moment.
            self.page.wd.async_script("const done = arguments[0];"
                                      " requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 100)));")
            png = base64.b64decode(self.page.wd.get("screenshot"))
            width = int.from_bytes(png[16:20], "big")
            pixels = list(png_pixels(png))
            self.rows = [pixels[at:at + width] for at in range(0, len(pixels), width)]
        return self.rows


def drawn_contrast(screen, element):
    """The contrast of the text drawn in an element against its background, leaving out a 3-pixel
    frame (the field's border); of a text area only its first lines, away from its resize grip."""
    place = ("const e = arguments[0]; const r = e.getBoundingClientRect(); const k = devicePixelRatio;"
             " const bottom = e.tagName === 'TEXTAREA' ? Math.min(r.bottom, r.top + r.height / 2) : r.bottom;"
             " return [r.left * k, r.top * k, r.right * k, bottom * k, r.top >= 0 && r.bottom <= innerHeight]")
    left, top, right, bottom, inside = screen.page.js(place, element)
    if not inside:
        screen.page.js("arguments[0].scrollIntoView({block: 'center'})", element)
        screen.rows = None
        left, top, right, bottom, inside = screen.page.js(place, element)
    rows = screen.pixel_rows()
    inner = [p for row in rows[round(top) + 3:round(bottom) - 3] for p in row[round(left) + 3:round(right) - 3]]
    expect(inner, f"nothing drawn at {left, top, right, bottom}")
    background = collections.Counter(inner).most_common(1)[0][0]
    text = max(inner, key=lambda p: ratio(p, background))
    return round(ratio(text, background), 2), "#%02x%02x%02x" % text, "#%02x%02x%02x" % background


def check_contrast(t, page, where, mode=None):
    def both_themes():
        low = []
        for name in ("light", "dark"):
            set_theme(page, name)
            rows, placeholders = page.js(MEASURE, mode)
            expect(len(rows) >= 5, f"only {len(rows)} texts measured")
            screen = Screen(page)
            rows += [[name, *drawn_contrast(screen, element)] for name, element in placeholders]
            low += [f"{name}: {r[0]} {r[1]}:1 ({r[2]} on {r[3]})" for r in rows if r[1] < MINIMUM]
            worst = min(rows, key=lambda r: r[1])
            print(f"  {where}, {name}: {len(rows)} texts, lowest {worst[1]}:1 ({worst[0]})", flush=True)
        set_theme(page, "light")
        expect(not low, "below 4.5:1:\n    " + "\n    ".join(low))
    t.check(f"every control's text reaches 4.5:1 in both themes: {where}", both_themes)


def walk(t, page):
    def launcher():
        page.wait_ready()
        wait_for("the launcher", lambda: page.js(
            "return document.getElementById('classroom-list').textContent") != "", timeout=30)
    t.check("the launcher is shown", launcher)

    def measuring():
        got = page.js(MEASURE, "self-check")
        expect(abs(got[0] - 21) < 1e-9 and abs(got[1] - 4.48) < 0.01 and 3.5 < got[2] < 4.5, f"{got}")
        # A placeholder drawn black on white, then one drawn in the field's background colour.
        field = page.wd.element("#join-code")
        sheet = "const s = [...document.styleSheets].find((x) => x.href && x.href.endsWith('.css'));"
        for colour, low, high in [("#000", 15, 21.1), ("#fff", 1, 1.5)]:
            page.js(sheet + "s.insertRule('#join-code { background: #fff !important; }', s.cssRules.length);"
                    "s.insertRule('#join-code::placeholder { color: ' + arguments[0] + ' !important; }', s.cssRules.length);",
                    colour)
            try:
                wait_for("the probe drawn", lambda: page.js(
                    "return getComputedStyle(document.getElementById('join-code')).backgroundColor") == "rgb(255, 255, 255)",
                    timeout=30)
                got = drawn_contrast(Screen(page), field)
            finally:
                page.js(sheet + "s.deleteRule(s.cssRules.length - 1); s.deleteRule(s.cssRules.length - 1);")
            expect(low <= got[0] <= high, f"placeholder {colour} on #fff: {got}")
    t.check("the measure gives known contrast ratios, also for a drawn placeholder", measuring)
    check_contrast(t, page, "the launcher before joining")

    def joined():
        page.wd.post(f"element/{page.element_id('#join-code')}/value", {"text": JOIN_CODE})
        page.wd.post(f"element/{page.element_id('#student-name')}/value", {"text": STUDENT})
        page.click("#join-button")
        wait_for("the class card", lambda: page.js("return document.querySelectorAll('.selection-card-button').length")
                 == 1, timeout=30)
    t.check("joining the demo class shows its card", joined)
    check_contrast(t, page, "the class cards")

    def rows():
        page.click(".selection-card-button")
        wait_for("the assignment rows", lambda: page.js(
            "return document.querySelectorAll('.selection-card-assignment').length") >= 3, timeout=30)
    t.check("the class shows its assignment rows", rows)
    check_contrast(t, page, "the assignment rows")

    def essay():
        page.click(f"[data-assignment-id='{ESSAY}']")
        wait_for("the essay with the teacher's feedback", lambda: page.js(
            "return document.body.dataset.appView === 'workspace'"
            " && !document.getElementById('assignment-feedback').classList.contains('is-hidden')"), timeout=30)
    t.check("the essay opens with the teacher's feedback", essay)
    check_contrast(t, page, "the workspace with feedback")
    check_contrast(t, page, "the tones of the status pill and the writing state", "tones")

    def shown(ids, on):
        page.js("for (const id of arguments[0]) document.getElementById(id).classList.toggle('is-hidden', !arguments[1]);",
                ids, on)
    for what, ids in OVERLAYS:
        t.check(f"{what} shown", lambda ids=ids: shown(ids, True))
        check_contrast(t, page, what)
        t.check(f"{what} hidden again", lambda ids=ids: shown(ids, False))

    def resources():
        page.click("#close-assignment-button")
        wait_for("the rows again", lambda: page.js("return document.body.dataset.appView") == "assignments", timeout=30)
        page.click(f"[data-assignment-id='{READING}']")
        wait_for("the reading assignment", lambda: page.js(
            "return document.body.dataset.appView === 'workspace'"), timeout=30)
        page.click("#toggle-browser-button")
        wait_for("the resources panel", lambda: page.js(
            "return document.body.dataset.appView === 'workspace-browser'"), timeout=30)
        tabs = page.js("return [...document.querySelectorAll('#browser-reference-strip button')].map(b => b.textContent)")
        pdf = [i for i, text in enumerate(tabs) if text.startswith("PDF")]
        expect(pdf, f"{tabs}")
        page.click(f"#browser-reference-strip button:nth-child({pdf[0] + 1})")
        wait_for("the PDF controls", lambda: page.js(
            "return document.querySelectorAll('.browser-pdf-controls button').length") > 0, timeout=30)
    t.check("the reading assignment's resources show the PDF", resources)
    check_contrast(t, page, "the resources panel with a PDF")

    def web():
        page.click("#browser-reference-strip button:nth-child(1)")
        wait_for("the address row", lambda: page.js(
            "return !document.getElementById('browser-shell').classList.contains('is-web-controls-hidden')"), timeout=30)
        # Emptied, as a student does to type another address: the placeholder shows.
        page.wd.post(f"element/{page.element_id('#browser-url')}/clear", {})
        expect(page.js("return document.getElementById('browser-url').value") == "", "the address stayed")
    t.check("the study browser's address row is shown, its address emptied", web)
    check_contrast(t, page, "the resources panel with the study browser")


def main():
    def checks(t, args, env, tmp):
        start_service(args, env, tmp)
        with open_page(Page(env), args.quillbox) as page:
            walk(t, page)
            page.check_no_problems(t)
    return run_window_test(__file__, "the contrast test", ["quillbox", "standin"], checks, page_script=HOOKS_SCRIPT)


if __name__ == "__main__":
    sys.exit(main())
