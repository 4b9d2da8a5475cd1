#!/usr/bin/env python3
"""What the student sees of the workspace's bars and messages in the real quillbox window, at the
window sizes students use (1440 x 900 and 800 px wide): the editor toolbar sticks under the top
bar's real height, both find bars open in view while the page is scrolled, the lock card lies in
the visible part of the editor panel and says why, a refused paste stays readable, a longer
status leaves the buttons beside it where they were, the page's notice (the program loaded the
page again) lies over no control of the top bar or the toolbar at any scroll position, and beside it
the top bar's pills (the version, the time left) keep to one line at 1440, 1400, 1200 and 800 px,
while the notice wraps once at most and stays inside the bar. Measured with getBoundingClientRect,
getComputedStyle, the line boxes of a text and what the page finds at a control's middle; the
notice and the pills' text also on the screen (xwd).

Usage: quillbox_layout_test.py --quillbox <automation build of quillbox>
"""
import subprocess
import sys
import time

from window_test_frame import (
    CTRL, FeaturePage, H, HOOKS_SCRIPT, RECT, SHIFT, Screen, expect, near, on_screen, open_page, painted, resize,
    run_window_test, set_theme, wait_for)

ESCAPE = "\ue00c"
# Long enough for several sheets, so the page scrolls well past the editor panel's top.
ESSAY = "\n\n".join(f"Paragraph {i}: the rain keeps a steady beat on the window while the street goes quiet."
                    for i in range(1, 81))
REFUSED = "Only content copied inside Penwright can be pasted here."
OFFLINE = "This assignment requires a live Penwright connection before typing can continue."
HEADER_BUTTONS = ["refresh-button", "feedback-button", "theme-toggle",
                  "request-feedback-button", "toggle-browser-button", "close-assignment-button"]


def scroll_to(page, y):
    wait_for(f"a page that scrolls to {y}", lambda: page.js(
        "return document.documentElement.scrollHeight - innerHeight") >= y, timeout=20)
    page.js("window.scrollTo(0, arguments[0])", y)
    try:
        wait_for("the scroll", lambda: abs(page.js("return scrollY") - y) < 2, timeout=30)
    except AssertionError:
        raise AssertionError(f"scrolled to {y}: " + str(page.js(
            "return [scrollY, document.documentElement.scrollHeight, innerHeight]")))


def open_essay(page, policy=None):
    page.open_assignment({"id": "a-1", "title": "Essay: the sound of rain", "policy": policy or {}}, ESSAY)
    page.js(H + "h.state.scheduleOpen = true; h.state.inputAllowed = true; h.state.windowFocused = true;"
            "h.state.backendReachable = true; h.state.violations = [];")
    # Pagination lays the sheets out a moment later; scrolling before it settles would be moved by it.
    heights = []

    def settled():
        heights.append(page.js("return document.documentElement.scrollHeight"))
        time.sleep(0.3)
        return len(heights) >= 3 and heights[-1] == heights[-2] == heights[-3]
    wait_for("the sheets laid out", settled, timeout=20, step=0)


def bars(page):
    return page.js(RECT + "return {top: r(document.querySelector('.student-topbar')),"
                   " toolbar: r(document.querySelector('.editor-toolbar')),"
                   " panel: r(document.getElementById('editor-panel')), view: innerHeight, y: scrollY}")


def check_bars(t, page, env):
    for width in (800, 1440):
        def toolbar_under_top_bar(width=width):
            resize(page, env, width, 900)
            open_essay(page)
            scroll_to(page, 1200)

            def stuck():
                m = bars(page)
                # Stuck: the panel's top has gone under the top bar, the toolbar stays just below it.
                return m["panel"]["top"] < m["top"]["bottom"] and \
                    m["top"]["bottom"] - 0.5 <= m["toolbar"]["top"] <= m["top"]["bottom"] + 1.5
            try:
                wait_for("the toolbar under the top bar", stuck, timeout=30)
            except AssertionError:
                raise AssertionError(f"{bars(page)}")
        t.check(f"at {width} px wide the toolbar sticks just under the top bar after scrolling", toolbar_under_top_bar)

        def find_bars_in_view(width=width):
            open_essay(page)
            page.js("document.querySelector('#editor .ProseMirror').focus({preventScroll: true})")
            scroll_to(page, 1500)
            page.chord(CTRL, "f")
            wait_for("the find-and-replace row", lambda: page.js(
                "return !document.getElementById('editor-find-replace').classList.contains('is-hidden')"), timeout=30)
            m = page.js(RECT + "return {row: r(document.getElementById('editor-find-replace')),"
                        " toolbar: r(document.querySelector('.editor-toolbar')), view: innerHeight, y: scrollY,"
                        " focused: document.activeElement.id}")
            expect(m["focused"] == "editor-find-input", f"{m}")
            expect(m["row"]["top"] >= m["toolbar"]["bottom"] - 1 and m["row"]["bottom"] <= m["view"], f"{m}")
            expect(abs(m["y"] - 1500) < 2, f"the page jumped to {m['y']}")
            page.keys(ESCAPE)
            page.js("document.activeElement.blur()")
            page.chord(CTRL, "f")
            wait_for("the page find bar", lambda: page.js(
                "return !document.getElementById('find-bar').classList.contains('is-hidden')"), timeout=30)
            m = page.js(RECT + "return {bar: r(document.getElementById('find-bar')),"
                        " top: r(document.querySelector('.student-topbar')), view: innerHeight}")
            expect(m["bar"]["top"] >= m["top"]["bottom"] and m["bar"]["bottom"] <= m["view"], f"{m}")
            page.keys(ESCAPE)
            expect(page.js("return document.getElementById('find-bar').classList.contains('is-hidden')"), "not closed")
        t.check(f"at {width} px wide both find bars open in view while the page is scrolled", find_bars_in_view)


def check_lock_card(t, page, env):
    def card_in_view():
        resize(page, env, 1440, 900)
        open_essay(page, {"allow_offline_editing": False})
        scroll_to(page, 0)
        page.js(H + "h.frameHooks.markBackendUnavailable('layout-test')")
        wait_for("the lock", lambda: page.js(
            "return document.getElementById('editor-panel').classList.contains('is-locked')"), timeout=30)
        for y in (0, 700):
            scroll_to(page, y)

            def measure():
                return page.js(
                    RECT + "const card = document.querySelector('.editor-lock-card');"
                    "const reason = card.querySelector('.editor-lock-reason');"
                    "return {card: r(card), kicker: r(card.querySelector('.kicker')), reason: r(reason),"
                    " text: reason.textContent, shown: getComputedStyle(reason).visibility === 'visible'"
                    "   && getComputedStyle(reason).display !== 'none',"
                    " top: r(document.querySelector('.student-topbar')), view: innerHeight}")

            def inside():
                m = measure()
                return m["card"]["top"] >= m["top"]["bottom"] and m["card"]["bottom"] <= m["view"]
            try:
                wait_for(f"the card in view at scroll {y}", inside, timeout=30)
            except AssertionError:
                raise AssertionError(f"{measure()}")
            m = measure()
            expect(m["text"] == OFFLINE and m["shown"] and m["reason"]["height"] > 0, f"{m}")
            expect(m["kicker"]["top"] >= m["top"]["bottom"] and m["reason"]["bottom"] <= m["view"], f"{m}")
        page.js(H + "h.state.assignment.policy = {}; h.frameHooks.markBackendUnavailable('layout-test')")
        wait_for("the editor back", lambda: not page.js(
            "return document.getElementById('editor-panel').classList.contains('is-locked')"), timeout=30)
    t.check("at 1440 x 900 the lock card lies in the visible part of the panel and gives the reason", card_in_view)


NOTICE = "The page stopped unexpectedly and was reloaded."
# The notice's ink in the light theme.
NOTICE_INK = (32, 33, 36)
# The controls of the top bar and the editor toolbar in view, each with what the page finds near its
# top (at 800 px the toolbar scrolls sideways, its scroll bar over the controls' lower half): the
# control itself unless something lies over it. A control scrolled out of its bar's view is left out.
CONTROLS = RECT + """
const all = [...document.querySelectorAll('.student-topbar button, .student-topbar select, .editor-toolbar button,'
  + ' .editor-toolbar select')].filter((e) => !e.closest('#page-notice') && e.getClientRects().length);
const seen = [];
for (const e of all) {
  const b = r(e); const bar = r(e.closest('.student-topbar, .editor-toolbar'));
  const x = (b.left + b.right) / 2, y = b.top + Math.min(7, b.height / 2);
  if (x < bar.left || x > bar.right || y < 0 || y >= innerHeight) continue;
  const at = document.elementFromPoint(x, y);
  seen.push({name: e.dataset.command || e.id || e.getAttribute('aria-label') || e.className, rect: b,
             covered: !at || !e.contains(at), by: at ? (at.id || at.className || at.tagName) : 'nothing'});
}
return {notice: r(document.getElementById('page-notice')), y: scrollY, controls: seen};
"""


def check_notice(t, page, env):
    for width in (1440, 1200, 800):
        def nothing_under_it(width=width):
            resize(page, env, width, 900)
            set_theme(page, "light")
            open_essay(page)
            # As a page the program loaded again shows it.
            page.js(H + "h.showNotice(arguments[0])", NOTICE)
            try:
                end = page.js("return document.documentElement.scrollHeight - innerHeight")
                for y in (0, 350, 1200, end):
                    scroll_to(page, y)
                    painted(page)
                    m = page.js(CONTROLS)
                    toolbar = m["controls"]
                    expect(len(toolbar) >= 12, f"at scroll {y} only {toolbar} in view")
                    covered = [(c["name"], c["by"]) for c in toolbar if c["covered"]]
                    expect(not covered, f"at scroll {y} the notice {m['notice']} lies over {covered}")
                    # On the screen: the notice is drawn, and no control is drawn over by its ink.
                    n = m["notice"]
                    rect = on_screen(env, (n["left"], n["top"], n["width"], n["height"]))
                    wait_for("the notice on the screen", lambda: Screen(env).share(rect, near(NOTICE_INK, 30)) > 0.5,
                             timeout=10)
                    screen = Screen(env)
                    inked = [c["name"] for c in toolbar if screen.share(on_screen(env, (
                        c["rect"]["left"], c["rect"]["top"], c["rect"]["width"], c["rect"]["height"])),
                        near(NOTICE_INK, 30)) > 0.5]
                    expect(not inked, f"at scroll {y} the screen shows the notice's ink over {inked}")
            finally:
                page.js("document.getElementById('page-notice-close').click()")
        t.check(f"at {width} px wide the page's notice lies over no control of the top bar or the toolbar, scrolled"
                " or not", nothing_under_it)


# The top bar's pills (the version, the time left and any other in its actions) that show, each with
# its lines: the distinct line boxes of its text. And the bar and the notice, whose sentence may wrap.
PILLS = RECT + """
const lines = (e) => {
  const range = document.createRange(); range.selectNodeContents(e);
  return new Set([...range.getClientRects()].filter((b) => b.width > 0).map((b) => Math.round(b.top))).size;
};
const pills = [...document.querySelectorAll('.student-topbar-actions .pill, .student-topbar-actions .app-version-pill')]
  .filter((e) => e.getClientRects().length)
  .map((e) => ({name: e.id || e.className, text: e.textContent, lines: lines(e), rect: r(e),
                lineHeight: parseFloat(getComputedStyle(e).lineHeight)}));
const notice = document.getElementById('page-notice');
return {pills, bar: r(document.querySelector('.student-topbar')),
        notice: notice.getClientRects().length ? r(notice) : null,
        noticeLines: lines(document.getElementById('page-notice-text'))};
"""
# What the real program shows in the pills: its version and release, and an evening's time left.
VERSION = {"app_version": "0.1.1", "app_release_id": "0.1.1-20260517.025420"}
# The pills' text in the light theme: the page's ink.
PILL_INK = (32, 33, 36)
TIME_LEFT_MS = (9 * 60 + 57) * 60_000 + 30_000


def ink_rows(screen, rect, ink):
    """The screen rows of a rectangle in which some pixel is drawn in the ink colour."""
    x0, y0, w, h = (int(v) for v in rect)
    wanted = near(ink, 60)
    return [y for y in range(y0, y0 + h) if any(wanted(screen.pixel(x, y)) for x in range(x0, x0 + w))]


def check_pills(t, page, env):
    for width in (1440, 1400, 1200, 800):
        def one_line(width=width):
            resize(page, env, width, 900)
            set_theme(page, "light")
            open_essay(page)
            scroll_to(page, 0)
            page.js(H + "Object.assign(h.state.bootstrap, arguments[0]); h.frameHooks.renderAppVersion();"
                    "h.state.sessionEndAt = new Date(Date.now() + arguments[1]); h.applyAppView();",
                    VERSION, TIME_LEFT_MS)
            page.js("document.getElementById('page-notice-close').click()")
            painted(page)
            alone = page.js(PILLS)
            names = {p["name"] for p in alone["pills"]}
            expect(names == {"app-version", "session-timer"} and any(
                p["text"].startswith("Time left: 9h 5") for p in alone["pills"]), f"the pills {alone['pills']}")
            # Where the pills fit without the notice, they must keep to one line beside it.
            expect(all(p["lines"] == 1 for p in alone["pills"]), f"without the notice {alone['pills']}")
            page.js(H + "h.showNotice(arguments[0])", NOTICE)
            try:
                painted(page)
                m = page.js(PILLS)
                wrapped = [(p["name"], p["text"], p["lines"], p["rect"]["height"])
                           for p in m["pills"] if p["lines"] != 1]
                expect(not wrapped, f"with the notice {m['notice']} these pills wrap: {wrapped}")
                n, bar = m["notice"], m["bar"]
                expect(n and bar["top"] <= n["top"] and n["bottom"] <= bar["bottom"] and n["right"] <= bar["right"],
                       f"the notice {n} spills out of the top bar {bar}")
                # Its sentence wraps once at most: with less room it takes a row of its own.
                expect(m["noticeLines"] <= 2, f"the notice {n} is squeezed into {m['noticeLines']} lines")
                # On the screen: the notice is drawn, and each pill's text is drawn on one line, its
                # ink no higher than one line box.
                rect = on_screen(env, (n["left"], n["top"], n["width"], n["height"]))
                wait_for("the notice on the screen", lambda: Screen(env).share(rect, near(NOTICE_INK, 30)) > 0.5,
                         timeout=10)
                screen = Screen(env)
                for p in m["pills"]:
                    b = p["rect"]
                    rows = ink_rows(screen, on_screen(env, (b["left"], b["top"], b["width"], b["height"])),
                                    PILL_INK)
                    expect(rows, f"no text of {p['name']} on the screen at {b}")
                    expect(rows[-1] - rows[0] + 1 <= p["lineHeight"],
                           f"{p['name']} ({p['text']!r}) is drawn {rows[-1] - rows[0] + 1} px high on the screen,"
                           f" more than its line of {p['lineHeight']} px")
                pills = ", ".join(f"{p['text']!r} {p['rect']['width']:.0f}x{p['rect']['height']:.0f}"
                                  for p in m["pills"])
                print(f"     {width} px: {pills}; the notice {n['width']:.0f}x{n['height']:.0f}"
                      f" ({m['noticeLines']} lines) in a bar {bar['height']:.0f} px high", flush=True)
            finally:
                page.js("document.getElementById('page-notice-close').click()")
        t.check(f"at {width} px wide with the page's notice each pill of the top bar keeps to one line, on the page and"
                " on the screen, and the notice, wrapped once at most, stays inside the bar", one_line)


def status(page):
    return page.js("const s = document.getElementById('save-status'); return [s.textContent, s.title]")


# Notes each text the header's status line takes, on the page's clock (performance.now(), in ms).
WATCH_LINE = """
window.__lineWatch?.disconnect();
const s = document.getElementById('save-status');
window.__lineLog = [{t: performance.now(), text: s.textContent}];
window.__lineWatch = new MutationObserver(() => window.__lineLog.push({t: performance.now(), text: s.textContent}));
window.__lineWatch.observe(s, {childList: true, characterData: true, subtree: true});
"""


def check_messages(t, page, env):
    def refusal_readable():
        resize(page, env, 1440, 900)
        page.answer("save_document", {"status": "Encrypted autosave complete.", "persisted": True})
        page.answer("publish_live_session", {"status": "Presence updated."})
        subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=b"outside words", env=env, check=True,
                       timeout=10, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        open_essay(page)
        page.js(H + "h.state.internalClipboardSlice = null; h.state.internalClipboardText = '';"
                "window.__pwCalls.length = 0;")
        page.cursor_at_end()
        page.js(WATCH_LINE)
        page.chord(CTRL, "v")
        wait_for("the refusal", lambda: status(page) == [REFUSED, REFUSED], timeout=30)
        # Timed on the page's clock: the test itself may be held up for seconds on a busy machine.
        lines = lambda: page.js("return window.__lineLog")  # noqa: E731
        shown = next(e["t"] for e in lines() if e["text"] == REFUSED)
        wait_for("1.5 s on the page's clock", lambda: page.js("return performance.now()") >= shown + 1500, timeout=30)
        after = [e for e in lines() if e["t"] > shown and e["text"] != REFUSED]
        expect(not after or after[0]["t"] >= shown + 1500,
               f"{after[0]['text']!r} replaced the refusal after {after[0]['t'] - shown:.0f} ms" if after else "")
        # The next key press gives the line to the save the refusal scheduled, which runs on time.
        page.keys(("down", SHIFT), ("up", SHIFT))
        wait_for("the save status", lambda: status(page)[0] in ("Saving\u2026", "Encrypted autosave complete."),
                 timeout=30)
        wait_for("the save", lambda: page.calls("save_document"), timeout=20)
    t.check("a refused paste stays readable 1.5 s later; the next key press gives way to the save status",
            refusal_readable)

    long_text = "Exported to /tmp/penwright-exports/english-10/Essay the sound of rain, final version for Ms Reed.docx."
    for width in (1440, 800):
        def buttons_stay(width=width):
            resize(page, env, width, 900)
            open_essay(page)
            scroll_to(page, 0)
            measure = lambda: page.js(  # noqa: E731
                RECT + "const out = {}; for (const id of arguments[0]) {"
                " const e = document.getElementById(id); if (e && e.getClientRects().length) out[id] = r(e); }"
                "out.pill = r(document.querySelector('.sync-pill')); return out;", HEADER_BUTTONS)
            page.js(H + "h.showStatus('Saved.')")
            before = measure()
            expect({"refresh-button", "close-assignment-button"} <= set(before), f"{before}")
            page.js(H + "h.showStatus(arguments[0])", long_text)
            after = measure()
            for key, b in before.items():
                a = after[key]
                expect(abs(a["left"] - b["left"]) <= 1 and abs(a["top"] - b["top"]) <= 1
                       and abs(a["height"] - b["height"]) <= 1, f"{key} moved: {b} -> {a}")
            s = page.js("const s = document.getElementById('save-status'); const c = getComputedStyle(s);"
                        "return {text: s.textContent, title: s.title, overflow: c.textOverflow, white: c.whiteSpace,"
                        " cut: s.scrollWidth > s.clientWidth}")
            expect(s == {"text": long_text, "title": long_text, "overflow": "ellipsis", "white": "nowrap", "cut": True},
                   f"{s}")
        t.check(f"at {width} px wide a long status is ellipsised with its text in the title; no button moves",
                buttons_stay)


def main():
    def checks(t, args, env, tmp):
        with open_page(FeaturePage(env), args.quillbox, "stub") as page:
            check_bars(t, page, env)
            check_lock_card(t, page, env)
            check_messages(t, page, env)
            check_notice(t, page, env)
            check_pills(t, page, env)
            page.check_no_problems(t)
    return run_window_test(__file__, "the layout test", ["quillbox"], checks, page_script=HOOKS_SCRIPT)


if __name__ == "__main__":
    sys.exit(main())
