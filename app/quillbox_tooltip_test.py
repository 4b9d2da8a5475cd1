#!/usr/bin/env python3
"""One tooltip per control, gone when the pointer leaves: the real pointer (the X test extension)
over a toolbar button of the demo class's essay, at 1440 x 900 and 800 x 900, in the light and dark
themes. The page's own tooltip shows; no X window of a native tooltip is mapped beside it (the
button's title would give one); once the pointer leaves (onto the page, or out of the window) the
page's tooltip is hidden within 0.3 s of the page learning it, by the page's own clock (the path
from the X server to the page is the machine's, not the page's). A button that keeps the keyboard
focus keeps its tooltip, which follows it when it moves and measures nothing once all is still. A
header or status cut short on screen shows its whole text in the page's tooltip; a whole one shows
none. A dialog opened over a button takes its tooltip off the screen: the page's link dialog (Ctrl+K
over "underline") and the program's question behind "Request feedback", while the page waits inside
it and draws nothing. And "hide resources" goes when xdotool moves the pointer out of the window.
A button that moves from under the resting pointer leaves no tooltip on the screen, where it was or
beside it: "Join" once the class card comes above the join form (joined by a click and by Enter), and
"Open resources", clicked, becoming "Hide resources" and moving away at 1440 px (at 800 px it stays
under the pointer, and its tooltip says the new text), also when Escape took its tooltip away before
the click and the page learns of the resting pointer only from the press. What the screen shows is read with xwd.

Usage: quillbox_tooltip_test.py --quillbox <automation build of quillbox>
                                --standin <teacher-service-standin>
"""
import re
import sys
import time

from window_test_frame import (
    ESSAY, H, HOOKS_SCRIPT, JOIN_CODE, Page, Pointer, READING, STUDENT, Screen, TIP_OVER, answer_dialog, expect,
    find_window, full_text_shown, header_with, is_tooltip, load, near, no_tooltip_shown, on_screen, open_page, point_at,
    resize, run, run_window_test, set_theme, start_service, titled_windows, wait_for, window_origin, window_size)

BOLD = "button[data-command='bold']"
UNDERLINE = "button[data-command='underline']"
# The page's tooltip in the light theme: the ink colour at 92 % over the page.
TIP_INK = (32, 33, 36)
RECT_OF = ("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
           " return {left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width};")
TIP_RECT = ("const r = document.querySelector('.floating-tooltip').getBoundingClientRect();"
            " return [r.left, r.top, r.width, r.height];")
# GTK shows a tooltip half a second after the pointer stops; this waits well past that.
NATIVE_TOOLTIP_DELAY = 1.5
HIDDEN_WITHIN = 0.3

# The page's tooltip times (performance.now(), ms): its last showing for an element, when the page
# learned that the pointer had left that element, and its hiding.
TIMES = H + "return h.tooltipTimes();"

TIP = """
const tip = document.querySelector('.floating-tooltip'); const r = tip.getBoundingClientRect();
const b = document.querySelector(arguments[0]).getBoundingClientRect(); const s = getComputedStyle(tip);
return {shown: tip.classList.contains('is-visible'), text: tip.textContent, opacity: Number(s.opacity),
        top: r.top, bottom: r.bottom, left: r.left, right: r.right, buttonTop: b.top, width: innerWidth,
        all: document.querySelectorAll('.floating-tooltip').length};
"""


def tooltip_times(page):
    return page.js(TIMES)


def hidden_times(page):
    """Waits (5 s at most: a tooltip that stays fails) for the tooltip's hiding; its times."""
    return wait_for("the tooltip hidden", lambda: (lambda m: m if m["hiddenAt"] is not None else None)(
        tooltip_times(page)), timeout=5, step=0.05)


def x_tooltips(env):
    """The X windows of native tooltips that are mapped: override-redirect children of the root."""
    listing = run(["xwininfo", "-root", "-children"], env).stdout
    shown = []
    for wid in re.findall(r"^\s+(0x[0-9a-f]+) ", listing, re.M):
        if "IsViewable" in run(["xwininfo", "-id", wid], env).stdout and is_tooltip(env, wid):
            shown.append(wid)
    return shown


CARDS = "return document.querySelectorAll('.selection-card-button').length"
TOP = "return document.querySelector(arguments[0]).getBoundingClientRect().top"


def open_essay(page):
    page.wait_ready()
    if page.js(CARDS) == 0:
        page.wd.post(f"element/{page.element_id('#join-code')}/value", {"text": JOIN_CODE})
        page.wd.post(f"element/{page.element_id('#student-name')}/value", {"text": STUDENT})
        page.click("#join-button")
    wait_for("the class card", lambda: page.js(CARDS) == 1, timeout=30)
    page.click(".selection-card-button")
    wait_for("the essay", lambda: page.js(
        f"return !!document.querySelector('[data-assignment-id=\"{ESSAY}\"]:not(:disabled)')"), timeout=30)
    page.click(f"[data-assignment-id='{ESSAY}']")
    wait_for("the toolbar", lambda: page.js(
        f"const b = document.querySelector(\"{BOLD}\"); return !!b && b.getBoundingClientRect().width > 0"),
        timeout=30)


def check_one_tooltip(t, page, env, pointer, width, dark):
    theme = "dark" if dark else "light"

    def hovered():
        resize(page, env, width, 900)
        set_theme(page, theme)
        page.js("window.scrollTo(0, 0)")
        ox, oy = window_origin(env, find_window(env))
        # The upper part of the button: at 800 px the toolbar scrolls sideways, and its scroll bar lies
        # over the buttons' lower half.
        x, y = page.js(f"const b = document.querySelector(\"{BOLD}\").getBoundingClientRect();"
                       "return [Math.round(b.left + b.width / 2), Math.round(b.top + 7)]")
        # From somewhere without a tooltip onto the button, as a hand moves.
        pointer.move(ox + x, oy + y + 200)
        pointer.move(ox + x, oy + y)
        try:
            tip = wait_for("the page's tooltip", lambda: (lambda s: s if s["shown"] and s["opacity"] == 1 else None)(
                page.js(TIP, BOLD)), timeout=10)
        except AssertionError:
            raise AssertionError(f"no tooltip with the pointer at {x},{y} over " + page.js(
                "const e = document.elementFromPoint(arguments[0], arguments[1]);"
                "return e ? e.outerHTML.slice(0, 120) : 'nothing'", x, y) + f" {page.js(TIP, BOLD)}")
        expect(tip["text"] == "bold" and tip["all"] == 1, f"tooltip {tip}")
        expect(tip["bottom"] <= tip["buttonTop"] - 7 and 8 <= tip["left"] and tip["right"] <= tip["width"] - 8
               or tip["top"] > tip["buttonTop"], f"tooltip placed at {tip}")
        # The engine names the element under the pointer a moment after the move, and GTK asks for a
        # tooltip again only on the next move: a hand never rests quite still.
        time.sleep(0.5)
        pointer.move(ox + x + 1, oy + y)
        time.sleep(NATIVE_TOOLTIP_DELAY)
        expect(page.js(TIP, BOLD)["shown"], "the page's tooltip went while the pointer stayed")
        native = x_tooltips(env)
        expect(not native, f"{len(native)} native tooltip windows mapped beside the page's: {native}")
        return ox, oy, x, y

    def left(where):
        ox, oy, x, y = hovered()
        expect(tooltip_times(page)["hiddenAt"] is None, f"the tooltip hid while the pointer stayed: {tooltip_times(page)}")
        if where == "the page":
            to = (ox + x, oy + y + 300)  # over the sheet: nothing there has a tooltip
        else:
            to = (ox + width + 60, oy + 450)  # beside the window
        moved_at = pointer.move(*to)
        m = hidden_times(page)
        expect(m["leftAt"] is not None, f"the tooltip hid, but the page never learned that the pointer left: {m}")
        took = (m["hiddenAt"] - m["leftAt"]) / 1000
        # Beside it, for the reader only: from the X server's move to the hiding, which adds the
        # machine's way of the event to the page (wall clocks of this process and of the page).
        whole = (page.js("return performance.timeOrigin") + m["hiddenAt"]) / 1000 - moved_at
        wait_for("the tooltip faded out", lambda: page.js(TIP, BOLD)["opacity"] == 0, timeout=5, step=0.05)
        tip = page.js(TIP, BOLD)
        expect(not tip["shown"], f"tooltip {tip}")
        expect(not x_tooltips(env), "a native tooltip is mapped after the pointer left")
        print(f"     {width} px, {theme}: hidden {took * 1000:.0f} ms after the page learned that the pointer left"
              f" for {where}, {max(whole, 0) * 1000:.0f} ms after the X server moved it (load {load()})", flush=True)
        expect(took < HIDDEN_WITHIN, f"hidden only {took:.2f} s after the page learned that the pointer left")

    t.check(f"{width} px, {theme}: the page's tooltip alone, gone within 0.3 s once the pointer is on the page",
            lambda: left("the page"))
    t.check(f"{width} px, {theme}: the page's tooltip alone, gone within 0.3 s once the pointer leaves the window",
            lambda: left("outside the window"))


def check_moved_away(t, page, env, pointer):
    def moved_away():
        resize(page, env, 1440, 900)
        page.js("window.scrollTo(0, 0)")
        ox, oy = window_origin(env, find_window(env))
        button = "#request-feedback-button"
        x, y = page.js("const b = document.querySelector(arguments[0]).getBoundingClientRect();"
                       "return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)]", button)
        pointer.move(ox + x, oy + y + 120)
        pointer.move(ox + x, oy + y)
        wait_for("its tooltip", lambda: page.js(TIP, button)["shown"], timeout=10)
        # The page is laid out again under the resting pointer (a line above it grew): the button
        # goes down, the pointer stays where it was. The time of the move is the page's, taken in
        # the same script.
        moved_at = page.js("document.getElementById('assignment-context').style.marginTop = '160px';"
                           "return performance.now()")
        try:
            took = (hidden_times(page)["hiddenAt"] - moved_at) / 1000
        finally:
            page.js("document.getElementById('assignment-context').style.marginTop = ''")
        print(f"     hidden {took * 1000:.0f} ms after its button moved (load {load()})", flush=True)
        expect(took < HIDDEN_WITHIN, f"hidden {took:.2f} s after the button moved")
    t.check("a button that moves away from under the resting pointer takes its tooltip with it", moved_away)


# Counts the page's frames: how often the tooltip measured its element over a number of frames.
FRAMES = H + """
const [count, done] = arguments;
const before = h.tooltipFollowing().frames;
let left = count;
const frame = () => (--left > 0 ? requestAnimationFrame(frame) : done(h.tooltipFollowing().frames - before));
requestAnimationFrame(frame);
"""


def check_focus_rests(t, page, env, pointer):
    def focused():
        resize(page, env, 1440, 900)
        page.js("window.scrollTo(0, 0)")
        ox, oy = window_origin(env, find_window(env))
        pointer.move(ox + 700, oy + 860)  # over the sheet, where nothing has a tooltip
        # The page learns of the move a moment later, and the pointer coming onto another element takes
        # the tooltip away: the focus comes once the page has the pointer there.
        wait_for("the pointer on the sheet", lambda: page.js(
            "const e = document.elementFromPoint(700, 860); return !!e && e.matches(':hover')"), timeout=10)
        page.js(f"document.querySelector(\"{BOLD}\").focus()")
        wait_for("the focused button's tooltip", lambda: page.js(TIP, BOLD)["shown"], timeout=10)
        wait_for("the tooltip to rest", lambda: not page.js(H + "return h.tooltipFollowing().running"), timeout=10)
        measured = page.wd.async_script(FRAMES, 60)
        print(f"     a focused button's tooltip measured {measured} times in 60 frames once it rested", flush=True)
        # A change elsewhere in the page may wake it for a few frames; a loop that never stops measures each one.
        expect(measured <= 8, f"the resting tooltip measured its button {measured} times in 60 frames")
        # Moved by a change of the page, the button takes its tooltip along, and it rests again.
        top = page.js(TIP, BOLD)["top"]
        page.js("document.getElementById('assignment-context').style.marginTop = '60px'")
        try:
            wait_for("the tooltip moved with its button", lambda: page.js(TIP, BOLD)["top"] >= top + 50, timeout=10)
            wait_for("the tooltip to rest again", lambda: not page.js(H + "return h.tooltipFollowing().running"),
                     timeout=10)
            expect(page.js(TIP, BOLD)["shown"], "the tooltip went while its button kept the focus")
        finally:
            page.js("document.getElementById('assignment-context').style.marginTop = '';"
                    f"document.querySelector(\"{BOLD}\").blur()")
        hidden_times(page)
    t.check("a button that keeps the keyboard focus: its tooltip follows it while it moves and stops measuring"
            " once all is still", focused)


def check_full_texts(t, page, env, pointer):
    long_class = "Advanced Placement English Literature and Composition, Room 214, " * 3
    long_status = "Saved locally. Sync resumes when connection returns. " * 4

    def header():
        resize(page, env, 1440, 900)
        page.js("window.scrollTo(0, 0)")
        with header_with(page, classroom_name=long_class):
            full_text_shown(page, env, pointer, "#assignment-context")
        no_tooltip_shown(page, env, pointer, "#assignment-context")
    t.check("a cut-off class line shows its whole text in the page's tooltip; a whole one shows none", header)

    def status():
        for width, theme in ((1440, "light"), (800, "dark")):
            resize(page, env, width, 900)
            set_theme(page, theme)
            page.js("window.scrollTo(0, 0)")
            page.js(H + "h.showStatus(arguments[0])", long_status.strip())
            full_text_shown(page, env, pointer, "#save-status")
            # A new status under the resting pointer that fits: its tooltip goes.
            page.js(H + "h.showStatus('Saved.')")
            wait_for("the tooltip gone with the cut text", lambda: not page.js(TIP_OVER, "#save-status")["shown"],
                     timeout=5)
            no_tooltip_shown(page, env, pointer, "#save-status")
    t.check("a cut-off status shows its whole text in the page's tooltip, at 1440 px light and 800 px dark; a"
            " whole one shows none", status)


def tooltip_drawn(env, rect):
    """The share of a screen rectangle drawn in the tooltip's colour."""
    return Screen(env).share(rect, near(TIP_INK, 40), step=1)


def tooltip_on_screen(page, env, pointer, css, text):
    """The real pointer onto the element, as a hand moves, until the page's tooltip says the text and
    the screen shows it; answers where on the screen the tooltip lies."""
    point_at(page, env, pointer, css)
    wait_for(f"the tooltip {text!r}", lambda: (lambda s: s["shown"] and s["opacity"] == 1 and s["text"] == text)(
        page.js(TIP, css)), timeout=10)
    rect = on_screen(env, page.js(TIP_RECT))
    wait_for("the tooltip on the screen", lambda: tooltip_drawn(env, rect) > 0.5, timeout=10)
    return rect


def gone_from_screen(env, rect, what):
    """Waits until the screen no longer shows the tooltip where it was."""
    try:
        wait_for(what, lambda: tooltip_drawn(env, rect) < 0.1, timeout=10, step=0.2)
    except AssertionError:
        raise AssertionError(f"{what}: {tooltip_drawn(env, rect):.0%} of the tooltip's place {rect} still in its"
                             " colour on the screen")


def overlap(a, b):
    return a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]


def check_dialogs_over_buttons(t, page, env, pointer):
    def link_dialog():
        resize(page, env, 1440, 900)
        set_theme(page, "light")
        page.js("window.scrollTo(0, 0); document.querySelector('#editor .ProseMirror').focus({preventScroll: true})")
        rect = tooltip_on_screen(page, env, pointer, UNDERLINE, "underline")
        # The student's shortcut for a link, the pointer still resting on "underline".
        run(["xdotool", "key", "ctrl+k"], env)
        wait_for("the link dialog", lambda: page.js(
            "return !document.getElementById('link-modal').classList.contains('is-hidden')"), timeout=10)
        try:
            gone_from_screen(env, rect, "the tooltip gone under the link dialog")
            expect(not page.js(TIP, UNDERLINE)["shown"], f"the page still shows {page.js(TIP, UNDERLINE)}")
        finally:
            page.click("#link-cancel")
            wait_for("the link dialog closed", lambda: page.js(
                "return document.getElementById('link-modal').classList.contains('is-hidden')"), timeout=10)
    t.check("the link dialog opened over \"underline\" (Ctrl+K) takes its tooltip off the screen", link_dialog)

    def question():
        main = find_window(env)
        rect = tooltip_on_screen(page, env, pointer, "#request-feedback-button", "request teacher feedback")
        run(["xdotool", "click", "1"], env)
        # The page waits inside the question and draws nothing until it is answered: only the screen
        # is read meanwhile, and what it shows when the question comes stays so.
        dialog = wait_for("the program's question", lambda: [w for w in titled_windows(env) if w != main],
                          timeout=30)[0]
        try:
            box = (*window_origin(env, dialog), *window_size(env, dialog))
            expect(not overlap(box, rect), f"the question {box} lies over the tooltip's place {rect}")
            gone_from_screen(env, rect, "the tooltip gone while the question is open")
        finally:
            answer_dialog(env, main, ["Escape"])
        wait_for("the page going on", lambda: page.js("return document.readyState") == "complete", timeout=30)
    t.check("the program's question behind \"Request feedback\" opens with no tooltip left on the screen", question)


def leave_class(page):
    """Leaves the demo class through its card's Leave, its question answered yes by the page itself
    (once): leaving is only the way back to the join form here."""
    page.js("const real = window.confirm; window.confirm = () => { window.confirm = real; return true; };"
            "document.querySelector('[data-classroom-leave]').click();")
    wait_for("the class left", lambda: page.js(CARDS) == 0, timeout=30)


def check_join_moves(t, page, env, pointer):
    # The pointer rests on "Join", its tooltip on the screen; once joined, the class card comes above
    # the form and the form moves down under the pointer. Joined by a click (the focus it gives the
    # button is the pointer's) and by Enter in the name field (the tooltip is up while the form moves).
    for how, focus, keys in (("a click", None, ["click", "1"]), ("Enter in the name field", "#student-name",
                                                                  ["key", "Return"])):
        def joined(focus=focus, keys=keys):
            page.wait_ready()
            resize(page, env, 1440, 900)
            set_theme(page, "light")
            page.js("window.scrollTo(0, 0)")
            if page.js(CARDS):
                leave_class(page)
            for css, text in (("#join-code", JOIN_CODE), ("#student-name", STUDENT)):
                page.wd.post(f"element/{page.element_id(css)}/clear", {})
                page.wd.post(f"element/{page.element_id(css)}/value", {"text": text})
            page.js("if (arguments[0]) document.querySelector(arguments[0]).focus();"
                    " else document.activeElement.blur();", focus)
            # Away first: the form back in its place after the leave lies under the pointer again, and
            # moves that end where the pointer already was bring the page no event.
            ox, oy = window_origin(env, find_window(env))
            pointer.move(ox + 40, oy + 300)
            wait_for("the pointer away from the form", lambda: page.js(
                "const e = document.elementFromPoint(40, 300); return !!e && e.matches(':hover')"), timeout=10)
            rect = tooltip_on_screen(page, env, pointer, "#join-button", "join")
            top = page.js(TOP, "#join-button")
            run(["xdotool", *keys], env)
            wait_for("the class card", lambda: page.js(CARDS) == 1, timeout=30)
            moved = wait_for("the form moved down", lambda: (lambda y: y - top if y > top + 20 else None)(
                page.js(TOP, "#join-button")), timeout=10)
            # Neither where the button was nor where a tooltip following it would be.
            gone_from_screen(env, rect, "no tooltip left where the button was")
            gone_from_screen(env, (rect[0], rect[1] + moved, rect[2], rect[3]), "no tooltip beside the moved button")
            expect(not page.js(TIP, "#join-button")["shown"], f"the page still shows {page.js(TIP, '#join-button')}")
        t.check(f"joined by {how}, the form moves down under the resting pointer and no \"join\" tooltip stays on"
                " the screen", joined)


def check_left_window(t, page, env, pointer):
    def left():
        resize(page, env, 1440, 900)
        page.js("window.scrollTo(0, 0)")
        if page.js("return document.body.dataset.appView") != "workspace-browser":
            page.click("#toggle-browser-button")
            wait_for("the panel open", lambda: page.js("return document.body.dataset.appView") == "workspace-browser",
                     timeout=20)
        rect = tooltip_on_screen(page, env, pointer, "#browser-hide", "hide resources")
        ox, oy = window_origin(env, find_window(env))
        width, height = window_size(env, find_window(env))
        run(["xdotool", "mousemove", str(ox + width + 40), str(oy + height // 2)], env)
        gone_from_screen(env, rect, "the tooltip gone once the pointer left the window")
        expect(not page.js(TIP, "#browser-hide")["shown"], f"the page still shows {page.js(TIP, '#browser-hide')}")
    t.check("\"hide resources\" goes once xdotool moves the pointer out of the window", left)


def check_resources_toggle(t, page, env, pointer):
    toggle = "#toggle-browser-button"

    def reading_open():
        page.click("#close-assignment-button")
        wait_for("the reading response", lambda: page.js(
            f"return !!document.querySelector('[data-assignment-id=\"{READING}\"]:not(:disabled)')"), timeout=30)
        page.click(f"[data-assignment-id='{READING}']")
        wait_for("its resources button", lambda: page.js(
            "const b = document.getElementById('toggle-browser-button');"
            "return !b.hidden && b.getBoundingClientRect().width > 0"), timeout=30)
    t.check("the reading response opens with its resources button", reading_open)

    def clicked(width, escape=False):
        """The real pointer onto "Open resources" and its click; answers where its tooltip lay on the
        screen, the point the pointer rests on and where the button is once the panel is open. With
        escape, Escape takes the tooltip away before the click: the pointer has not moved since, so
        the page learns of it again only from the press."""
        resize(page, env, width, 900)
        set_theme(page, "light")
        if page.js("return document.body.dataset.appView") == "workspace-browser":
            page.js("document.getElementById('toggle-browser-button').click()")
            wait_for("the panel closed", lambda: page.js("return document.body.dataset.appView") == "workspace",
                     timeout=20)
        # The click gives the button the focus, as the student's first click does.
        page.js("window.scrollTo(0, 0); document.activeElement.blur()")
        # Away first: a pointer left resting where the button comes back brings the page no event.
        ox, oy = window_origin(env, find_window(env))
        pointer.move(ox + 40, oy + 300)
        wait_for("the pointer away from the button", lambda: page.js(
            "const e = document.elementFromPoint(40, 300); return !!e && e.matches(':hover')"), timeout=10)
        rect = tooltip_on_screen(page, env, pointer, toggle, "open resources")
        at = page.js("const b = document.querySelector(arguments[0]).getBoundingClientRect();"
                     "return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)]", toggle)
        if escape:
            run(["xdotool", "key", "Escape"], env)
            wait_for("the tooltip hidden by Escape", lambda: not page.js(TIP, toggle)["shown"], timeout=10)
            gone_from_screen(env, rect, "the tooltip gone from the screen after Escape")
        run(["xdotool", "click", "1"], env)
        wait_for("the panel open", lambda: page.js("return document.body.dataset.appView") == "workspace-browser",
                 timeout=20)
        wait_for("the button says so", lambda: page.js(
            "return document.querySelector(arguments[0]).textContent", toggle) == "Hide resources", timeout=10)
        button = page.js(RECT_OF, toggle)
        return rect, at, button

    def retitled():
        # At 800 px the panel opens below the editor and the button stays under the pointer.
        rect, at, button = clicked(800)
        expect(button["left"] <= at[0] <= button["right"] and button["top"] <= at[1] <= button["bottom"],
               f"the button {button} left the pointer at {at}")
        tip = wait_for("the new tooltip", lambda: (lambda s: s if s["text"] == "hide resources" else None)(
            page.js(TIP, toggle)), timeout=5)
        middle = (tip["left"] + tip["right"]) / 2
        expect(tip["shown"] and (button["left"] <= middle <= button["right"] or tip["left"] == 8),
               f"tooltip {tip} over a button at {button}")
        shown = on_screen(env, page.js(TIP_RECT))
        wait_for("the new tooltip on the screen", lambda: tooltip_drawn(env, shown) > 0.5, timeout=10)
        ox, oy = window_origin(env, find_window(env))
        pointer.move(ox + at[0], oy + at[1] + 300)
        hidden_times(page)
    t.check("a tooltip whose text changes under the pointer (Open resources becomes Hide resources) says the new"
            " text above its button", retitled)

    def moved_away(escape):
        # At 1440 px the panel opens beside the editor: the header's buttons go below its title, and
        # "Hide resources" lies elsewhere than the resting pointer. The click's focus shows the
        # tooltip again when Escape took it away: it is the pointer's all the same, not one that
        # follows the focused button.
        rect, at, button = clicked(1440, escape)
        expect(not (button["left"] <= at[0] <= button["right"] and button["top"] <= at[1] <= button["bottom"]),
               f"the button {button} stayed under the pointer at {at}")
        # Neither where the button was nor above where it went.
        gone_from_screen(env, rect, "no tooltip left where the button was")
        beside = on_screen(env, (button["left"] + button["width"] / 2 - rect[2] / 2, button["top"] - rect[3] - 8,
                                 rect[2], rect[3]))
        gone_from_screen(env, beside, "no tooltip beside the moved button")
        expect(not page.js(TIP, toggle)["shown"], f"the page still shows {page.js(TIP, toggle)}")
    t.check("after a click \"Open resources\" becomes \"Hide resources\" and moves from under the resting pointer:"
            " no tooltip stays on the screen", lambda: moved_away(False))
    t.check("the same after Escape took the tooltip away before the click (the pointer resting): no tooltip stays"
            " on the screen", lambda: moved_away(True))


def main():
    def checks(t, args, env, tmp):
        start_service(args, env, tmp)
        # The program's own dialogs, as the student meets them.
        env["PW_AUTOMATION_SCRIPT_DIALOGS"] = "shell"
        with open_page(Page(env), args.quillbox) as page:
            pointer = Pointer()
            check_join_moves(t, page, env, pointer)
            t.check("the essay opens with its toolbar", lambda: open_essay(page))
            for width in (1440, 800):
                for dark in (False, True):
                    check_one_tooltip(t, page, env, pointer, width, dark)
            check_moved_away(t, page, env, pointer)
            check_focus_rests(t, page, env, pointer)
            check_full_texts(t, page, env, pointer)
            check_dialogs_over_buttons(t, page, env, pointer)
            check_resources_toggle(t, page, env, pointer)
            check_left_window(t, page, env, pointer)
    return run_window_test(__file__, "the tooltip test", ["quillbox", "standin"], checks, page_script=HOOKS_SCRIPT)


if __name__ == "__main__":
    sys.exit(main())
