#!/usr/bin/env python3
"""Keys typed at once into a dialog just opened over the essay: real X key events (xdotool) sent in
the same breath as the click or the shortcut that opens it, again and again for each dialog of the
page. The support form (a click on Feedback) and the link dialog (Ctrl+K, and a click on its
toolbar button) take every key in their first field, also when the pointer moves onto Feedback
and clicks at once while the page is slow to answer the pointer's arrival (as on a busy machine:
the engine then sends the keys to the page before the click, unless the program holds them behind
it). The question behind "Request feedback" (the program's dialog over the page) takes the keys
typed once it is up, and the page holds back the rest. None reaches the essay behind: after each
dialog, once the page has handled every key typed before (a Shift after them has come), a few words
typed into the essay are all it takes: the essay read through WebDriver and its stored file hold
them alone.

While the support form is open it keeps the keyboard: a click on its heading and typing go on in
its last field, and the essay's own focus call behind it (as a page loaded again makes) takes
nothing. With the focus on a button just clicked (Refresh, or the one that opened the question), keys
never type into the essay at the caret it left.

Usage: quillbox_dialog_keys_test.py --quillbox <automation build of quillbox>
                                    --standin <teacher-service-standin> --pwe-dump <pwe-dump>
"""
import contextlib
import sys

from window_test_frame import (
    H, HOOKS_SCRIPT, Pointer, Session, answer_dialog, expect, find_window, header_with, load, point_at, run,
    run_window_test, start_service, stored_markdown, titled_windows, wait_for, window_origin)

SHOWN = "return !document.getElementById(arguments[0]).classList.contains('is-hidden')"
SUBJECT = "#feedback-form input[name='subject']"
VALUE = "return document.querySelector(arguments[0]).value"
CENTRE = ("const b = document.querySelector(arguments[0]).getBoundingClientRect();"
          "return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)]")
HOVERED = "return document.querySelector(arguments[0]).matches(':hover')"
# The prompts' answers, kept by the page: the page's own prompt calls window.prompt as it opens.
KEEP_PROMPTS = ("if (!window.__pwPrompts) { window.__pwPrompts = []; const real = window.prompt.bind(window);"
                " window.prompt = (...a) => { const r = real(...a); window.__pwPrompts.push(r); return r; }; }"
                "window.__pwPrompts.length = 0;")
# A feedback request offered again: the last one is forgotten by the page (the stand-in keeps it).
OFFER_REQUEST = (H + "h.state.assignment.student_feedback_request = null; h.frameHooks.renderWorkspace();"
                 "return !document.getElementById('request-feedback-button').disabled;")
# A page slow to answer the pointer coming onto Feedback, as a busy machine makes it: 300 ms of work.
SLOW_HOVER = ("window.__pwSlowHover = (e) => { if (e.target.closest && e.target.closest('#feedback-button')) {"
              " const end = performance.now() + 300; while (performance.now() < end); } };"
              "document.addEventListener('pointerover', window.__pwSlowHover, true);")
QUICK_HOVER = "document.removeEventListener('pointerover', window.__pwSlowHover, true);"


def click_and_type(s, pointer, css, word):
    """The real pointer onto the button, resting there until the page has it, then its click and the
    word typed at once, in one xdotool run."""
    point_at(s.page, s.env, pointer, css)
    wait_for(f"the pointer on {css}", lambda: s.page.js(HOVERED, css), timeout=10)
    run(["xdotool", "click", "1", "type", "--delay", "0", word], s.env)


def move_click_and_type(s, pointer, css, word):
    """From beside the button, the move onto it, its click and the word typed, at once."""
    ox, oy = window_origin(s.env, find_window(s.env))
    x, y = s.page.js(CENTRE, css)
    pointer.move(ox + x, oy + y + 60)
    wait_for(f"the pointer off {css}", lambda: not s.page.js(HOVERED, css), timeout=10)
    run(["xdotool", "mousemove", str(ox + x), str(oy + y), "click", "1", "type", "--delay", "0", word], s.env)


def field_takes_all(page, modal, field, word):
    """The page dialog is shown, its field holds the whole word and has the focus."""
    wait_for(f"#{modal} shown", lambda: page.js(SHOWN, modal), timeout=20)
    try:
        wait_for(f"{word!r} in {field}", lambda: page.js(VALUE, field) == word, timeout=20)
    except AssertionError:
        raise AssertionError(f"{field} holds {page.js(VALUE, field)!r}, not {word!r}")
    expect(page.js("return document.activeElement === document.querySelector(arguments[0])", field),
           f"the focus is on {page.js('return document.activeElement.outerHTML.slice(0, 80)')}")


def close_page_dialog(page, modal, close):
    if page.js(SHOWN, modal):
        page.js("document.getElementById(arguments[0]).click()", close)
        wait_for(f"#{modal} closed", lambda: not page.js(SHOWN, modal), timeout=20)


def support_form(s, pointer, word):
    try:
        click_and_type(s, pointer, "#feedback-button", word)
        field_takes_all(s.page, "feedback-modal", SUBJECT, word)
    finally:
        close_page_dialog(s.page, "feedback-modal", "feedback-cancel")


def support_form_busy(s, pointer, word):
    s.page.js(SLOW_HOVER)
    try:
        move_click_and_type(s, pointer, "#feedback-button", word)
        field_takes_all(s.page, "feedback-modal", SUBJECT, word)
    finally:
        s.page.js(QUICK_HOVER)
        close_page_dialog(s.page, "feedback-modal", "feedback-cancel")


def link_by_shortcut(s, pointer, word):
    try:
        run(["xdotool", "key", "ctrl+k", "type", "--delay", "0", word], s.env)
        field_takes_all(s.page, "link-modal", "#link-href", word)
    finally:
        close_page_dialog(s.page, "link-modal", "link-cancel")


def link_by_button(s, pointer, word):
    try:
        click_and_type(s, pointer, "button[data-command='link']", word)
        field_takes_all(s.page, "link-modal", "#link-href", word)
    finally:
        close_page_dialog(s.page, "link-modal", "link-cancel")


def feedback_request(s, pointer, word):
    page = s.page
    page.js(KEEP_PROMPTS)
    wait_for("Request feedback offered", lambda: page.js(OFFER_REQUEST), timeout=20)
    click_and_type(s, pointer, "#request-feedback-button", word)
    # The page waits inside the question: nothing is asked of it until it is answered.
    answer_dialog(s.env, s.wid, ["Return"])
    notes = page.js("return window.__pwPrompts")
    # Keys typed before the question was up are held back by the page; those after are its text.
    expect(len(notes) == 1 and isinstance(notes[0], str) and word.endswith(notes[0]),
           f"the question answered {notes}, typed {word!r}")
    return notes[0]


def no_refresh(s):
    """The open assignment as the page has it: the refresh every few seconds, which would bring back
    the stand-in's record of the last request (and so a disabled Request feedback), is held off."""
    return header_with(s.page)


# Each dialog, how it is opened and typed into, the start of the words typed, how many times, and
# what holds meanwhile.
DIALOGS = [
    ("the support form, opened by a click on Feedback", support_form, "form", 10, None),
    ("the support form, the pointer moved onto Feedback and clicked at once while the page is slow to answer it",
     support_form_busy, "busy", 5, None),
    ("the link dialog, opened by Ctrl+K", link_by_shortcut, "keys", 5, None),
    ("the link dialog, opened by its toolbar button", link_by_button, "link", 5, None),
    ("the question behind Request feedback", feedback_request, "note", 5, no_refresh),
]


class Essay:
    """The essay's text as the test typed it, checked after each dialog."""

    def __init__(self, s):
        self.s = s
        self.text = s.page.markdown()

    def all_keys_handled(self):
        """Once the page has the release of a Shift pressed now, it has handled every key typed
        before, wherever the focus is (the engine keeps a view's keys in their order)."""
        page = self.s.page
        page.js("window.__pwKeyUps = window.__pwKeyUps || (() => { const seen = [];"
                " window.addEventListener('keyup', (e) => seen.push(e.key), true); return seen; })();"
                "window.__pwKeyUps.length = 0;")
        run(["xdotool", "key", "shift"], self.s.env)
        wait_for("the page to handle the keys", lambda: "Shift" in page.js("return window.__pwKeyUps"), timeout=30)

    def takes_only_its_own(self, marker):
        """Words typed into the essay once every key before has been handled, where the focus was:
        the essay holds them and nothing else."""
        page, before = self.s.page, self.text
        self.all_keys_handled()
        page.cursor_at_end()
        run(["xdotool", "type", "--delay", "5", marker], self.s.env)
        try:
            wait_for(f"{marker!r} in the essay", lambda: page.markdown() == before + marker, timeout=30)
        except AssertionError:
            now = page.markdown()
            raise AssertionError(f"the essay took {now[len(before):] if now.startswith(before) else now!r},"
                                 f" typed {marker!r}")
        finally:
            self.text = page.markdown()


def check_dialogs(t, s, essay, pointer):
    for what, open_and_type, start, runs, holding in DIALOGS:
        def in_a_row(open_and_type=open_and_type, start=start, runs=runs, holding=holding):
            taken = typed = 0
            with holding(s) if holding else contextlib.nullcontext():
                for i in range(runs):
                    word = f"{start}{i}quiet"
                    try:
                        answer = open_and_type(s, pointer, word)
                    finally:
                        essay.takes_only_its_own(f" {start}{i}")
                    typed += len(word)
                    taken += len(word if answer is None else answer)
            print(f"     the dialog took {taken} of the {typed} keys typed (load {load()})", flush=True)
        t.check(f"{what}: {runs} times in a row, the keys typed at once go to the dialog, none to the essay",
                in_a_row)


def check_form_keeps_keyboard(t, s, essay, pointer):
    page = s.page

    def heading_clicked():
        try:
            click_and_type(s, pointer, "#feedback-button", "Saving")
            field_takes_all(page, "feedback-modal", SUBJECT, "Saving")
            # A click on the form's heading takes the focus from its field; typing goes on there.
            point_at(page, s.env, pointer, "#feedback-modal-title")
            run(["xdotool", "click", "1", "type", "--delay", "0", " stops"], s.env)
            field_takes_all(page, "feedback-modal", SUBJECT, "Saving stops")
            # The essay's own focus call (as the page makes when it takes up an assignment again).
            page.js(H + "h.state.editorView.focus()")
            expect(page.js("return document.activeElement === document.querySelector(arguments[0])", SUBJECT),
                   f"the essay's focus call took the focus to {page.js('return document.activeElement.outerHTML.slice(0, 80)')}")
            run(["xdotool", "type", "--delay", "0", " often"], s.env)
            field_takes_all(page, "feedback-modal", SUBJECT, "Saving stops often")
        finally:
            close_page_dialog(page, "feedback-modal", "feedback-cancel")
            essay.takes_only_its_own(" kept")
    t.check("the support form keeps the keyboard: after a click on its heading, and against the essay's own focus"
            " call", heading_clicked)

    def button_focused():
        try:
            # A click on Refresh: the focus off the essay (on the button, or on the page while the
            # button waits for its refresh), the essay's caret left where it was.
            page.cursor_at_end()
            click_and_type(s, pointer, "#refresh-button", "stray")
        finally:
            essay.takes_only_its_own(" clean")
    t.check("keys typed with the focus on a button just clicked (Refresh) never reach the essay's caret", button_focused)


def main():
    def checks(t, args, env, tmp):
        start_service(args, env, tmp)
        # The program's own dialogs, as the student meets them.
        env["PW_AUTOMATION_SCRIPT_DIALOGS"] = "shell"
        s = Session(args.quillbox, env, join=True)
        try:
            pointer = Pointer()
            essay = Essay(s)
            check_dialogs(t, s, essay, pointer)
            check_form_keeps_keyboard(t, s, essay, pointer)
            t.check("the stored essay holds what was typed into the essay alone", lambda: wait_for(
                "the essay saved", lambda: stored_markdown(env, args.pwe_dump) == essay.text, timeout=60))
            expect(titled_windows(env) == [s.wid], f"windows left: {titled_windows(env)}")
            s.page.check_no_problems(t)
        finally:
            s.stop()
    return run_window_test(__file__, "the dialog keys test", ["quillbox", "standin", "pwe-dump"], checks,
                           page_script=HOOKS_SCRIPT)


if __name__ == "__main__":
    sys.exit(main())
