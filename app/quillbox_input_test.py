#!/usr/bin/env python3
"""Drives the writing workspace inside quillbox (the automation build) through WebKitWebDriver:
the input guard (synthetic against real input, the page's own clipboard against outside text,
dictation, focus, a lockdown violation from the native side), pagination and the engine's own
spelling marks.

Usage: quillbox_input_test.py --quillbox <automation build of quillbox>
"""
import os
import signal
import subprocess
import sys
import time

from window_test_frame import (
    CTRL, H, HOOKS_SCRIPT, Page, expect, open_page, png_pixels, run, run_window_test, spawn, wait_for)


def open_assignment(page, markdown, policy):
    page.load_editor()
    page.js(H + "h.state.assignment = {id: 'a-1', title: 'Essay', policy: arguments[1]};"
            "h.state.violations = []; h.state.pendingFocusEvents = []; h.state.scheduleOpen = true;"
            "h.state.inputAllowed = true; h.applyAppView(); h.createEditor(arguments[0]);"
            "document.querySelector('#editor .ProseMirror').focus();", markdown, policy)
    page.cursor_at_end()


def violations(page):
    return page.js(H + "return h.state.violations.map(v => [v.kind, v.detail])")


def check_input_guard(t, page, env):
    def synthetic_against_real():
        open_assignment(page, "Start", {"export_allowed": True})
        page.js("const pm = document.querySelector('#editor .ProseMirror');"
                "pm.dispatchEvent(new KeyboardEvent('keydown', {key: 'x', bubbles: true, cancelable: true}));"
                "pm.dispatchEvent(new InputEvent('beforeinput', {inputType: 'insertText', data: 'x', bubbles: true,"
                " cancelable: true}));"
                "pm.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true, cancelable: true}));")
        expect(page.markdown() == "Start", f"a synthetic event changed the text: {page.markdown()!r}")
        page.keys(" real")
        expect(page.markdown() == "Start real", repr(page.markdown()))
    t.check("a synthetic key or input event changes nothing; real key presses do", synthetic_against_real)

    def locked_keys():
        open_assignment(page, "Start", {})
        page.js(H + "h.state.scheduleOpen = false; h.state.inputAllowed = false;")
        page.keys(" nope")
        expect(page.markdown() == "Start", repr(page.markdown()))
    t.check("outside the writing window every key press in the editor is swallowed", locked_keys)

    def outside_paste():
        subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=b"outside words", env=env, check=True,
                       timeout=10, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        open_assignment(page, "Mine", {})
        page.js(H + "h.state.internalClipboardSlice = null; h.state.internalClipboardText = '';")
        page.chord(CTRL, "v")
        wait_for("the refusal", lambda: violations(page) == [
            ["clipboard_blocked", "Only content copied inside Penwright can be pasted here."]], timeout=30)
        expect(page.markdown() == "Mine", repr(page.markdown()))
        # The refusal stays on the status line; the save it schedules reports after it.
        status = page.js("return document.getElementById('save-status').textContent")
        expect(status == "Only content copied inside Penwright can be pasted here.", f"status line: {status!r}")
        expect(page.js(H + "return h.state.saveTimer !== null"), "no save scheduled")
    t.check("a paste of outside text is refused and recorded with its exact text", outside_paste)

    def inside_paste():
        open_assignment(page, "plain **bold** end", {})
        page.js(H + "const v = h.state.editorView; const s = v.state;"
                "v.dispatch(s.tr.setSelection(s.selection.constructor.create(s.doc, 7, 11)));")
        page.chord(CTRL, "c")
        expect(page.js(H + "return h.state.internalClipboardText") == "bold", "copy kept nothing")
        page.cursor_at_end()
        page.keys(" ")
        page.chord(CTRL, "v")
        expect(page.markdown() == "plain **bold** end **bold**", repr(page.markdown()))
        expect(violations(page) == [], f"{violations(page)}")
    t.check("text copied inside the editor pastes with its formatting", inside_paste)

    def dictation():
        open_assignment(page, "Said", {"allow_dictation": False})
        page.js("const pm = document.querySelector('#editor .ProseMirror'); const f = document.getElementById('join-code');"
                "for (const el of [pm, pm, f]) el.dispatchEvent(new InputEvent('beforeinput',"
                " {inputType: 'insertFromDictation', data: 'spoken', bubbles: true, cancelable: true}));")
        expect(violations(page) == [["dictation_blocked", "Dictation is disabled for this assignment."]],
               f"{violations(page)}")
        expect(page.markdown() == "Said", repr(page.markdown()))
    t.check("dictation is refused and recorded once per run of refusals", dictation)

    def focus_left():
        open_assignment(page, "Focus", {"require_lockdown": False})
        other = spawn(["xmessage", "-title", "pw-other-window", "-geometry", "+10+10", "other window"], env,
                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            find = lambda: run(["xdotool", "search", "--name", "pw-other-window"], env).stdout.split()
            wait_for("the other window", find, timeout=30)
            wid = find()[0]

            def moved():
                run(["xdotool", "windowactivate", wid], env)
                return page.js(H + "return h.state.pendingFocusEvents.map(e => e.state)") == ["blurred"]
            wait_for("a focus event", moved, timeout=20, step=1.0)
            expect(page.js(H + "return h.state.windowFocused") is False, "still focused")
        finally:
            os.killpg(other.pid, signal.SIGTERM)
            other.wait(10)
        main_window = run(["xdotool", "search", "--name", "Penwright"], env).stdout.split()
        if main_window:
            run(["xdotool", "windowactivate", main_window[0]], env)
        wait_for("the focus back", lambda: page.js(H + "return h.state.windowFocused"), timeout=20)
    t.check("leaving the window for longer than the confirmation time records a focus event", focus_left)

    def lockdown_violation():
        open_assignment(page, "Locked", {"require_lockdown": True})
        payload = {"state": "foreground-lost", "reason": "Attempted to switch windows."}
        # Two in quick succession: the native side emits, the page's alert then holds the page.
        page.js("const p = {event: 'lockdown_violation', payload: arguments[0]};"
                "window.__pw_ipc.invoke('plugin:event|emit', p); window.__pw_ipc.invoke('plugin:event|emit', p);",
                payload)

        def alert():
            try:
                return page.wd.get("alert/text")
            except AssertionError:
                return None
        wait_for("the alert", alert, timeout=30)
        text = alert()
        expect(text == "Attempted to switch windows. Your teacher needs to approve access before you can rejoin"
                       " this assignment.", text)
        page.wd.post("alert/accept", {})
        wait_for("the closing", lambda: page.js(H + "return h.state.assignment === null"), timeout=30)
        expect(page.js("return document.body.dataset.appView") == "classes", "the workspace still shows")
        time.sleep(0.5)
        expect(alert() is None, "a second alert")
    t.check("a lockdown violation from the native side closes a lockdown assignment with its alert", lockdown_violation)


PAGES = """
const done = arguments[0];
const h = window.__PENWRIGHT_STUDENT_TEST_HOOKS__;
// Pages are measured after a pause in typing: the layout counts as settled once it has not
// changed for two seconds.
const settle = (last, since) => requestAnimationFrame(() => {
  const root = document.querySelector('#editor .ProseMirror');
  const now = [...root.querySelectorAll('.pm-page-break')].map(w => w.dataset.page).join(',') + '|' + root.offsetHeight;
  if (now === last && performance.now() - since > 2000) return done({
    breaks: [...root.querySelectorAll('.pm-page-break')].map(w => ({page: w.dataset.page,
      parent: w.parentElement.tagName, header: w.querySelector('.pm-page-running-header').textContent,
      before: (w.previousSibling && w.previousSibling.textContent || '').slice(-12),
      after: (w.nextSibling && w.nextSibling.textContent || '').slice(0, 12)})),
    height: root.getBoundingClientRect().height,
    stack: root.style.getPropertyValue('--editor-page-stack-height'),
    header: root.getAttribute('data-mla-header'),
    count: document.getElementById('word-count').textContent,
  });
  settle(now, now === last ? since : performance.now());
});
settle('', performance.now());
"""


def check_pagination(t, page):
    def one_page():
        open_assignment(page, "A short essay.", {})
        got = page.wd.async_script(PAGES)
        expect(got["breaks"] == [] and got["stack"] == "1056px" and abs(got["height"] - 1056) < 0.5, f"{got}")
        expect(got["count"].endswith("· 1 page"), got["count"])
    t.check("a short document is one page, 1056 px high at zoom 1", one_page)

    def long_paragraph():
        words = " ".join(f"word{i}" for i in range(1400))
        open_assignment(page, words, {})
        page.js("const f = document.getElementById('student-name'); f.value = '  Alex   Park-Lee. ';"
                "f.dispatchEvent(new Event('input'));")
        got = page.wd.async_script(PAGES)
        pages = [b["page"] for b in got["breaks"]]
        expect(pages[:2] == ["2", "3"] and all(b["parent"] == "P" for b in got["breaks"]), f"{got['breaks']}")
        first = got["breaks"][0]
        # The widget sits between two words: the paragraph is split where a line starts.
        expect(first["before"].endswith(" ") and first["after"][:1].isalnum(), f"{first}")
        expect(first["header"] == "Park-Lee 2" and got["header"] == "Park-Lee 1", f"{first} {got['header']}")
        expect(got["count"].endswith(f"· {len(pages) + 1} pages"), got["count"])
        expect(abs(got["height"] - (1056 * (len(pages) + 1) + 34 * len(pages))) < 0.5, f"height {got['height']}")
        # Setting breaks is no edit: nothing to undo.
        page.chord(CTRL, "z")
        expect(page.markdown() == words, "an undo step came from pagination")
    t.check("a long paragraph is split at a line start; headers carry the last name and page", long_paragraph)

    def rule():
        open_assignment(page, "Before\n\n---\n\nAfter", {})
        got = page.wd.async_script(PAGES)
        expect([b["page"] for b in got["breaks"]] == ["2"] and got["breaks"][0]["after"] == "After", f"{got}")
        page.js("const f = document.getElementById('student-name'); f.value = ''; f.dispatchEvent(new Event('input'));")
        expect(page.js("return document.querySelector('.pm-page-running-header').textContent") == "Student 2", "name")
    t.check("a horizontal rule starts a new page", rule)


def red_columns(png):
    """Counts the pixel columns of a screenshot that hold a clearly red pixel: the length of the
    underlines. A count of red pixels is not stable, as the engine draws the same wavy line two or
    three pixels thick depending on where it falls between pixels."""
    width = int.from_bytes(png[16:20], "big")
    return len({i % width for i, (r, g, b) in enumerate(png_pixels(png)) if r > g + 50 and r > b + 50})


def check_spelling_marks(t, page):
    def engine_marks():
        import base64
        open_assignment(page, "", {})

        def marks():
            shot = base64.b64decode(page.wd.get(f"element/{page.element_id('#editor .ProseMirror')}/screenshot"))
            return red_columns(shot)
        page.keys("This sentence has right words in it ")
        time.sleep(2)
        clean = marks()
        expect(clean <= 10, f"{clean} red columns under correct words")
        page.keys("and thiss onee hass wrongg wordds ")
        # Five misspelt words underline about 180 columns.
        wait_for("the engine's spelling marks", lambda: marks() > clean + 150, timeout=20, step=1.0)
        marked = marks()
        # Typing on in the same paragraph keeps the marks of the words before it.
        page.keys("and more")
        # The engine checks the paragraph again as it goes; on a busy machine that takes a while.
        try:
            wait_for("the marks kept", lambda: marks() >= marked * 0.8, timeout=30, step=1.0)
        except AssertionError:
            raise AssertionError(f"{marks()} red columns after typing on, {marked} before")
        expect(page.js("return document.querySelectorAll('#editor .pm-spelling-error').length") == 0,
               "the marks are the engine's, not decorations")
        page.js("const s = document.getElementById('spellcheck-toggle'); s.checked = false;"
                "s.dispatchEvent(new Event('change'))")
        expect(page.js("return document.querySelector('#editor .ProseMirror').getAttribute('spellcheck')") == "false",
               "spellcheck attribute")
        page.js("const s = document.getElementById('spellcheck-toggle'); s.checked = true;"
                "s.dispatchEvent(new Event('change'))")
    t.check("a misspelt word typed in the editor is underlined by the engine; correct words are not",
            engine_marks)


def main():
    def checks(t, args, env, tmp):
        with open_page(Page(env), args.quillbox, "stub") as page:
            check_input_guard(t, page, env)
            check_pagination(t, page)
            check_spelling_marks(t, page)
            page.check_no_problems(t)
    return run_window_test(__file__, "the input test", ["quillbox"], checks, page_script=HOOKS_SCRIPT)


if __name__ == "__main__":
    sys.exit(main())
