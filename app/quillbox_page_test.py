#!/usr/bin/env python3
"""Drives the web application inside quillbox (the automation build) through WebKitWebDriver:
boot, its failure path, the debug history, theme, editor, key bindings, toolbar, preferences,
zoom, word count, and what local storage keeps across a restart; how the program has the engine
paint (on the CPU under Xvfb, one painting thread unless the user set a count), as its debug log
says and as the page's engine process has it in its environment.

Usage: quillbox_page_test.py --quillbox <automation build of quillbox>
"""
import json
import sys
import time

from window_test_frame import (
    CTRL, ENTER, HOOKS_SCRIPT, Page, SHIFT, TAB, debug_log, expect, find_window, log_lines, open_page,
    run_window_test, stored_local_storage, wait_for, web_processes, window_pid)

THREADS = "WEBKIT_SKIA_CPU_PAINTING_THREADS"


def check_real_boot(t, page, env):
    def boot():
        # A finished boot has chosen the view; a failed one shows the restart message and logs
        # "frontend.app.init.failed".
        heading = "return document.getElementById('launcher-heading').textContent"
        wait_for("the boot to end", lambda: page.js(
            "return !!document.body.dataset.appView || (" + heading.removeprefix("return ") +
            ") === 'Penwright needs a restart.'"), timeout=60)
        heading = page.js(heading)
        expect(heading != "Penwright needs a restart.", heading)
        expect("frontend.app.init.failed" not in debug_log(env), debug_log(env))
        expect(page.js("return window.__PENWRIGHT_STUDENT_TEST_HOOKS__") is None, "hooks exposed without being asked")
    t.check("the page boots from the embedded assets and load_bootstrap answers", boot)

    page.check_no_problems(t, "while booting")

    def layout():
        # The web-font stylesheet is switched on after the start-up's first frame, never before it.
        wait_for("the web fonts switched on", lambda: page.js(
            "return document.querySelector('link[data-web-fonts]').media") == "all", timeout=20)
        got = page.js("return [document.body.classList.contains('light-mode'), "
                      "document.getElementById('theme-toggle').textContent, "
                      "document.querySelectorAll('[id]').length, "
                      "getComputedStyle(document.getElementById('workspace-shell')).display, "
                      "getComputedStyle(document.getElementById('assignment-launcher')).display, "
                      "document.getElementById('editor-font-size').options.length,"
                      " document.querySelector('link[data-web-fonts]').media]")
        expect(got[:2] == [True, "\u263e"] and got[3] == "none" and got[4] != "none" and got[5] == 91, f"{got}")
        expect(got[6] == "all", f"web fonts link media {got[6]}")
        expect(got[2] >= 88, f"{got[2]} ids")
    t.check("at load: light mode, launcher shown, workspace hidden, 91 font sizes, web fonts never waited on", layout)


def check_painting(t, env, user_threads=None):
    """The program's painting choice in this start's debug-log line and in its page's engine process.
    Xvfb has only Mesa's software rasterizer: the program paints on the CPU, with one painting thread
    unless user_threads (the user's count) is given."""
    def painting():
        line = log_lines(env, "shell.painting")[-1]
        expect("WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 reason=software_" in line, line)
        said, environ = (f'{THREADS}="{user_threads}" threads=set_by_user ', f"{THREADS}={user_threads}") \
            if user_threads is not None else (f"{THREADS}=1 renderer=", f"{THREADS}=1")
        expect(said in line, f"{said!r} not in {line!r}")
        wid = wait_for("window main", lambda: find_window(env), timeout=30)
        pid = wait_for("the window's process", lambda: window_pid(env, wid), timeout=30)
        pages = wait_for("the page's engine process", lambda: web_processes(pid), timeout=30)
        for page in pages:
            with open(f"/proc/{page}/environ", "rb") as f:
                found = [v for v in f.read().split(b"\0") if v.startswith(THREADS.encode() + b"=")]
            expect(found == [environ.encode()], f"{page}: {found}")
    t.check("the engine paints on the CPU with one painting thread unless the user set a count" if user_threads is None
            else f"the user's painting thread count {user_threads} stays, in the log and the page process", painting)


def check_failed_boot(t, page, env):
    def failed():
        wait_for("the start-up failure", lambda: "frontend.app.init.failed" in debug_log(env), timeout=30)
        got = page.js("return [document.getElementById('launcher-heading').textContent,"
                      " document.getElementById('launcher-subhead').textContent,"
                      " document.getElementById('launcher-subhead').classList.contains('is-hidden'),"
                      " window.__PENWRIGHT_STUDENT_TEST_HOOKS__.calls.filter(c => c !== 'student_frontend_debug_log'),"
                      " window.__PENWRIGHT_STUDENT_TEST_HOOKS__.state.bootstrapRefreshTimer,"
                      " window.__PENWRIGHT_STUDENT_TEST_HOOKS__.state.bootstrapSyncTimer]")
        expect(got[:3] == ["Penwright needs a restart.",
                           "Close Penwright and open it again. If this keeps happening, use Feedback.", False], f"{got}")
        # Nothing after the failed step runs: no sync, no timers.
        expect(got[3] == ["listen:student-browser-event", "listen:lockdown_violation", "load_bootstrap"], f"{got[3]}")
        expect(got[4] is None and got[5] is None, f"timers {got[4:]}")
        line = [l for l in debug_log(env).splitlines() if "frontend.app.init.failed" in l][-1]
        expect("the class list cannot be read" in line, line)
    t.check("a failing load_bootstrap shows the restart text, logs app.init.failed and starts no timer", failed)


def check_stubbed_boot(t, page, env):
    def order():
        calls = page.js("return window.__PENWRIGHT_STUDENT_TEST_HOOKS__.calls.filter("
                        "c => c !== 'student_frontend_debug_log')")
        expect(calls[:4] == ["listen:student-browser-event", "listen:lockdown_violation", "load_bootstrap",
                             "sync_bootstrap"], f"calls {calls}")
        expect(page.js("return document.body.dataset.appView") == "classes", "view")
    t.check("boot order of the first native calls", order)

    def debug_ring():
        page.js("localStorage.removeItem('penwright-student-debug-log');"
                "for (let i = 0; i < 251; i++) window.__PENWRIGHT_STUDENT_TEST_HOOKS__.debugLogEvent('test.ring', {i});")
        ring = json.loads(page.js("return localStorage.getItem('penwright-student-debug-log')"))
        expect(len(ring) == 250 and ring[0]["details"] == {"i": 1} and ring[-1]["details"] == {"i": 250}, f"{len(ring)}")
        expect(ring[-1]["t"].endswith("Z") and ring[-1]["event"] == "test.ring", f"{ring[-1]}")
        wait_for("251 forwarded events", lambda: debug_log(env).count("frontend.test.ring ") == 251, timeout=60)
        line = [l for l in debug_log(env).splitlines() if "frontend.test.ring " in l][-1]
        expect('{"i":250}' in line, line)
    t.check("the debug history keeps 250 entries and every event reaches student_frontend_debug_log", debug_ring)

    def theme():
        page.click("#theme-toggle")
        got = page.js("return [document.body.className, document.getElementById('theme-toggle').textContent,"
                      " localStorage.getItem('penwright-dark-mode'), document.getElementById('theme-toggle').title]")
        expect("dark-mode" in got[0] and "light-mode" not in got[0] and got[1:] == ["\u2600", "1", "Light mode"], f"{got}")
        page.js("document.getElementById('join-code').focus()")
        page.chord(CTRL, "d")
        expect(page.js("return localStorage.getItem('penwright-dark-mode')") == "0", "Ctrl+D did not toggle back")
        page.click("#theme-toggle")
    t.check("theme toggles by button and Ctrl+D and is stored", theme)

    def editor_created():
        page.editor("Hello **world**\n\n[align=center]Mid[/align]")
        got = page.js("return [document.querySelector('#editor .ProseMirror').getAttribute('spellcheck'),"
                      " document.getElementById('word-count').textContent,"
                      " document.querySelector('#editor p[style]').getAttribute('style')]")
        expect(got == ["true", "3 words · 15 chars · 1 page", "text-align: center;"], f"{got}")
        expect(page.markdown() == "Hello **world**\n\n[align=center]Mid[/align]", page.markdown())
    t.check("the editor is created from dialect text", editor_created)

    def key_bindings():
        page.editor("Start")
        page.cursor_at_end()
        page.keys(" plain ")
        page.chord(CTRL, "b")
        page.keys("bold")
        page.chord(CTRL, "b")
        page.keys(" ")
        page.chord(CTRL, "i")
        page.keys("it")
        page.chord(CTRL, "i")
        expect(page.markdown() == "Start plain **bold** *it*", repr(page.markdown()))
        page.keys(TAB, "x")
        expect(page.markdown() == "Start plain **bold** *it*\\[penwright-tab\\]x", repr(page.markdown()))
        expect(page.js("return document.activeElement.classList.contains('ProseMirror')"), "Tab moved the focus")
        page.chord(CTRL, "z")
        expect(page.markdown() != "Start plain **bold** *it*\\[penwright-tab\\]x", "Ctrl+Z undid nothing")
        page.keys(("down", CTRL), ("down", SHIFT), ("down", "z"), ("up", "z"), ("up", SHIFT), ("up", CTRL))
        expect(page.markdown() == "Start plain **bold** *it*\\[penwright-tab\\]x", "Ctrl+Shift+Z did not redo")
        page.keys(ENTER, "next")
        expect(page.markdown().endswith("x\n\nnext"), repr(page.markdown()))
    t.check("typing and key bindings through real key presses (bold, italic, Tab, undo, redo, Enter)", key_bindings)

    def toolbar():
        page.editor("Some words")
        page.select_all_text()
        page.click("button[data-command='bold']")
        expect(page.markdown() == "**Some words**", page.markdown())
        page.click("button[data-command='underline']")
        page.click("button[data-command='align-center']")
        page.click("button[data-command='font-larger']")
        expect(page.js("return document.getElementById('editor-font-size').value") == "13", "size select")
        md = page.markdown()
        expect(md == "[align=center]**[u][size=13]Some words[/size][/u]**[/align]", md)
        state = page.js("return [...document.querySelectorAll('.editor-toolbar button.is-active')]"
                        ".map(b => b.dataset.command).sort()")
        expect(state == ["align-center", "bold", "underline"], f"active {state}")
        page.click("button[data-command='bullet']")
        expect(page.markdown().startswith("* "), page.markdown())
        page.click("button[data-command='undo']")
        expect(not page.markdown().startswith("* "), page.markdown())
    t.check("toolbar commands by mouse: bold, underline, alignment, larger font, list, undo", toolbar)

    def larger_from_base_size():
        page.js("window.__PENWRIGHT_STUDENT_TEST_HOOKS__.state.editorPreferences.fontSize = 14")
        page.editor("Text")
        page.select_all_text()
        expect(page.js("document.dispatchEvent(new Event('x')); return document.getElementById('editor-font-size').value")
               in ("12", "14"), "size select")
        page.click("button[data-command='font-larger']")
        expect(page.markdown() == "[size=15]Text[/size]", page.markdown())
        page.js("window.__PENWRIGHT_STUDENT_TEST_HOOKS__.state.editorPreferences.fontSize = 12")
    t.check("larger font steps up from the size shown, never down", larger_from_base_size)

    def shortcuts_and_find():
        page.editor("abc ABC abc")
        page.cursor_at_end()
        page.chord(CTRL, "f")
        expect(page.js("return document.activeElement.id") == "editor-find-input", "Ctrl+F did not open find")
        page.keys("abc", ENTER)
        expect(page.js("return document.getElementById('save-status').textContent") == "1 of 3 matches", "find")
        page.js("document.getElementById('editor-replace-input').value = 'x'")
        page.click("#editor-replace-all")
        expect(page.markdown() == "x x x", page.markdown())
        expect(page.js("return document.getElementById('save-status').textContent") == "Replaced 3 matches.", "status")
        page.click("#editor-find-close")
        page.select_all_text()
        page.chord(CTRL, "k")
        wait_for("the link dialog", lambda: page.js(
            "return !document.getElementById('link-modal').classList.contains('is-hidden')"), timeout=30)
        page.js("document.getElementById('link-href').value = 'example.org'")
        page.click("#link-form button[type='submit']")
        expect(page.markdown() == "[x x x](https://example.org)", page.markdown())
        page.click("#editor .ProseMirror a")
        expect(page.js("return document.getElementById('link-modal-title').textContent") == "Edit link", "edit link")
        expect(page.wd.get("url") == "pw://localhost/index.html", page.wd.get("url"))
        page.keys("\ue00c")
        expect(page.js("return document.getElementById('link-modal').classList.contains('is-hidden')"), "Escape")
    t.check("Ctrl+F find and replace, Ctrl+K link dialog, a link click never navigates", shortcuts_and_find)

    def toolbar_edges():
        change = ("const s = document.getElementById(arguments[0]); s.value = arguments[1];"
                  "s.dispatchEvent(new Event('change'))")
        page.editor("[size=14]big[/size] [font=arial]sans[/font]")
        page.select_all_text()
        page.js(change, "editor-font-size", "12")
        expect(page.markdown() == "big [font=arial]sans[/font]", page.markdown())
        page.select_all_text()
        page.js(change, "editor-font-family", "times")
        expect(page.markdown() == "big sans", page.markdown())
        page.editor("[align=center]Title[/align]")
        page.cursor_at_end()
        page.js(change, "editor-block-style", "heading-1")
        expect(page.markdown() == "# Title", page.markdown())
        page.editor("##### five")
        expect(page.js("return document.getElementById('editor-block-style').value") == "",
               "a level-5 heading has no option in the style select")
        page.editor("abcabc")
        page.js("const v = window.__PENWRIGHT_STUDENT_TEST_HOOKS__.state.editorView; const s = v.state;"
                "v.dispatch(s.tr.setSelection(s.selection.constructor.create(s.doc, 1)))")
        page.click("button[data-command='find']")
        expect(page.js("return document.activeElement.id") == "editor-find-input", "find button focus")
        page.keys("ABC", ENTER)
        status = lambda: page.js("return document.getElementById('save-status').textContent")
        expect(status() == "2 of 2 matches", status())
        # The match takes the focus into the editor; the buttons go on from there.
        page.click("#editor-find-next")
        expect(status() == "1 of 2 matches", status())
        page.click("#editor-find-prev")
        expect(status() == "2 of 2 matches", status())
        expect(page.markdown() == "abcabc", page.markdown())
        page.click("button[data-command='find']")
        expect(page.js("return document.getElementById('editor-find-replace').classList.contains('is-hidden')"
                       " && document.activeElement.classList.contains('ProseMirror')"), "find bar did not close")
    t.check("toolbar edges: size 12 and Times remove their marks, a style change resets alignment, find wraps",
            toolbar_edges)

    def views_and_pressed():
        got = page.js("const h = window.__PENWRIGHT_STUDENT_TEST_HOOKS__; h.state.browserOpen = true;"
                      "h.state.assignment = {id: 'a-2', title: 'No resources', course: 'English 10'};"
                      "h.frameHooks.renderWorkspace();"
                      "const t = document.getElementById('toggle-browser-button');"
                      "return [document.body.dataset.appView, h.state.browserOpen, t.hidden,"
                      " document.getElementById('assignment-context').textContent]")
        expect(got == ["workspace", False, True, "English 10"], f"{got}")
        # A button whose click only opens a dialog, closed again below.
        page.js("document.getElementById('feedback-button').focus()")
        page.keys(("down", " "), release=False)
        pressed = page.js("return document.getElementById('feedback-button').classList.contains('is-pressed')")
        page.keys(("up", " "))
        left = page.js("return document.querySelectorAll('.is-pressed').length")
        page.js("document.getElementById('feedback-cancel').click()")
        expect(pressed and left == 0, f"pressed {pressed}, left {left}")
    t.check("an assignment without resources shows the plain workspace; Space presses and releases a button",
            views_and_pressed)

    def teacher_links_open_nothing():
        page.js("const p = document.getElementById('assignment-prompt'); p.classList.remove('is-hidden');"
                "p.innerHTML = '<a id=\"t1\" href=\"https://example.com/\">same view</a> "
                "<a id=\"t2\" target=\"_blank\" href=\"https://example.com/other\">new view</a>'")
        page.click("#t1")
        page.click("#t2")
        time.sleep(1)
        expect(page.wd.get("url") == "pw://localhost/index.html", page.wd.get("url"))
        handles = page.wd.get("window/handles")
        expect(len(handles) == 1, f"windows {handles}")
        page.js("document.getElementById('assignment-prompt').classList.add('is-hidden')")
    t.check("links in teacher texts open nothing in window main", teacher_links_open_nothing)

    def preferences_zoom_count():
        page.js("const s = document.getElementById('editor-line-height'); s.value = 'single';"
                "s.dispatchEvent(new Event('change'))")
        stored = json.loads(page.js("return localStorage.getItem('penwright-editor-preferences')"))
        expect(stored == {"fontFamily": "times", "fontSize": 12, "lineHeight": "single"}, f"{stored}")
        expect(page.js("return document.getElementById('editor').style.getPropertyValue("
                       "'--editor-content-line-height')") == "1", "line height")
        page.js("window.__PENWRIGHT_STUDENT_TEST_HOOKS__.stepEditorZoom(0.08)")
        width = page.js("return document.getElementById('editor').style.getPropertyValue('--editor-page-width')")
        expect(abs(float(width[:-2]) - 816 * 1.08) < 0.01, width)
        page.js("window.__PENWRIGHT_STUDENT_TEST_HOOKS__.stepEditorZoom(-0.08)")
        page.editor("don't stop\n\nwell-known")
        expect(page.js("return document.getElementById('word-count').textContent") ==
               "3 words · 21 chars · 1 page", page.js("return document.getElementById('word-count').textContent"))
    t.check("preferences are stored and applied, zoom scales the page, the word count follows", preferences_zoom_count)

    page.check_no_problems(t)


def main():
    def checks(t, args, env, tmp):
        with open_page(Page(env), args.quillbox, mode=None) as page:
            check_real_boot(t, page, env)
            check_painting(t, env)
            page.reload_in_mode("fail-boot")
            check_failed_boot(t, page, env)
            page.reload_in_mode("stub", timeout=60)
            page.wait_ready()
            check_stubbed_boot(t, page, env)

            # The engine writes local storage to disk a moment after a change; a real student
            # does not quit within that moment, and the test waits for the write too.
            def written():
                keys = ["penwright-dark-mode", "penwright-editor-preferences"]
                want = {k: page.js("return localStorage.getItem(arguments[0])", k) for k in keys}

                def on_disk():
                    stored = stored_local_storage(env)
                    return all(stored.get(k) == v for k, v in want.items()) and \
                        "penwright-student-debug-log" in stored
                wait_for(f"local storage on disk to hold {want}", on_disk, timeout=60)
            t.check("the engine writes the page's local storage to disk", written)

        # The restart has a painting thread count the user set.
        with open_page(Page(dict(env, **{THREADS: "3"})), args.quillbox, mode=None) as again:
            def survives_restart():
                again.wait_ready()
                got = again.js("return [document.body.classList.contains('dark-mode'),"
                               " document.getElementById('editor-line-height').value,"
                               " JSON.parse(localStorage.getItem('penwright-student-debug-log')).length > 0,"
                               " localStorage.getItem('penwright-editor-preferences')]")
                expect(got[:3] == [True, "single", True], f"{got}")
            t.check("theme, preferences and debug history survive a restart", survives_restart)
            check_painting(t, env, "3")
    return run_window_test(__file__, "the page test", ["quillbox"], checks, page_script=HOOKS_SCRIPT)


if __name__ == "__main__":
    sys.exit(main())
