#!/usr/bin/env python3
"""The page's alert, confirm and prompt in the real quillbox window: each one is a dialog window of
the program, titled with its name and held over window "main", and its buttons give the page the
answers a browser gives (OK and Cancel to confirm, the typed text or null to prompt).

The page waits inside alert(), confirm() and prompt() until the dialog is answered, so the test
opens each one from a timer (its WebDriver call returns at once), answers it with real key presses
(xdotool), and asks the page only once the dialog has gone. WebDriver itself sees only the engine's
own dialogs: the program shows those for an automated view unless the test asks for the shell's,
which this test does (PW_AUTOMATION_SCRIPT_DIALOGS=shell).

Usage: quillbox_dialog_test.py --quillbox <automation build of quillbox>
"""
import re
import sys

from window_test_frame import (
    HOOKS_SCRIPT, INVOKE, LOCKDOWN_ASSIGNMENT, LOCKDOWN_STUDENT, Page, TITLE, active_window, answer_dialog, expect,
    fullscreen, log_events, open_page, run, run_window_test, seed_lockdown_assignment, titled_windows, wait_for)

# Opens a dialog from a timer and keeps what it answered.
OPEN = """
window.__answers = window.__answers || [];
const [kind, text, given] = arguments;
setTimeout(() => { window.__answers.push(kind === 'prompt' ? window.prompt(text, given) : window[kind](text)); }, 100);
"""


def check_dialogs(t, page, env):
    state = {}

    def ready():
        page.wait_ready()
        wait_for("the launcher", lambda: page.js(
            "return document.getElementById('classroom-list').textContent") != "", timeout=30)
        windows = titled_windows(env)
        expect(len(windows) == 1, f"windows titled {TITLE!r}: {windows}")
        state["main"] = windows[0]
    t.check("the page starts in window main, the one window with the program's name", ready)

    def alert_titled():
        # The launcher's own check: Join with an empty code.
        page.js("window.__shown = []; const real = window.alert.bind(window);"
                "window.alert = (text) => { window.__shown.push(String(text)); return real(text); };"
                "setTimeout(() => document.getElementById('join-button').click(), 100);")
        props = answer_dialog(env, state["main"], ["Return"])
        expect("_NET_WM_WINDOW_TYPE_DIALOG" in props, props)
        expect(f'WM_NAME(UTF8_STRING) = "{TITLE}"' in props or f'WM_NAME(STRING) = "{TITLE}"' in props, props)
        transient = re.search(r"WM_TRANSIENT_FOR\(WINDOW\): window id # (0x[0-9a-f]+)", props)
        expect(transient and int(transient.group(1), 16) == state["main"], f"not held over window main: {props}")
        expect(not run(["xdotool", "search", "--name", "^JavaScript"], env).stdout.strip(), "an engine dialog window")
        expect(page.js("return window.__shown") == ["Please enter a classroom code"], f"{page.js('return window.__shown')}")
    t.check("an alert is a dialog window titled with the program's name, held over window main", alert_titled)

    for what, kind, text, given, keys, want in [
        ("confirm OK is true", "confirm", "Leave Demo English 10?", None, ["Return"], True),
        ("confirm Cancel is false", "confirm", "Leave Demo English 10?", None, ["alt+c"], False),
        ("confirm closed with Escape is false", "confirm", "Leave Demo English 10?", None, ["Escape"], False),
        ("prompt OK gives the typed text", "prompt", "Optional: what would you like feedback on?", "",
         ["ctrl+a", "type:More on paragraph two", "Return"], "More on paragraph two"),
        ("prompt OK keeps the page's default text", "prompt", "Optional: what would you like feedback on?",
         "The ending", ["Return"], "The ending"),
        ("prompt Cancel gives null", "prompt", "Optional: what would you like feedback on?", "",
         ["ctrl+a", "type:not sent", "alt+c"], None),
        ("an alert answers once closed", "alert", "This assignment was removed by your teacher.", None,
         ["Return"], None),
    ]:
        def answers(kind=kind, text=text, given=given, keys=keys, want=want):
            page.js("window.__answers = []")
            page.js(OPEN, kind, text, given)
            props = answer_dialog(env, state["main"], keys)
            expect("_NET_WM_WINDOW_TYPE_DIALOG" in props, props)
            got = page.js("return window.__answers")
            expect(got == [want], f"{got}")
        t.check(f"{kind}: {what}", answers)

    def over_the_lockdown():
        # A lockdown violation's alert comes while the window is fullscreen, kept above and holding
        # keyboard and pointer: the dialog must still come out on top and take the answer.
        request = {"request": {"assignment_id": LOCKDOWN_ASSIGNMENT, "student_name": LOCKDOWN_STUDENT}}
        r = page.wd.async_script(INVOKE, "start_assignment_session", request)
        expect(r == {"ok": True, "value": None}, f"{r}")
        try:
            wait_for("the window's lock", lambda: "window_lock.locked grab=keyboard,pointer" in log_events(env),
                     timeout=30)
            wait_for("fullscreen", lambda: fullscreen(env, state["main"]), timeout=30)
            page.js("window.__answers = []")
            page.js(OPEN, "confirm", "Leave Demo English 10?", None)
            dialog = {}

            def on_top():
                others = [w for w in titled_windows(env) if w != state["main"]]
                stacking = run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"], env).stdout
                order = [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", stacking)]
                dialog["id"] = others[0] if others else None
                return others and state["main"] in order and others[0] in order and \
                    order.index(others[0]) > order.index(state["main"]) and active_window(env) == others[0]
            wait_for("the dialog on top of the fullscreen window, with the focus", on_top, timeout=30)
            answer_dialog(env, state["main"], ["Return"])
            expect(page.js("return window.__answers") == [True], f"{page.js('return window.__answers')}")
            expect(fullscreen(env, state["main"]), "the window left fullscreen")
        finally:
            r = page.wd.async_script(INVOKE, "close_assignment_session", request)
        expect(r == {"ok": True, "value": None}, f"{r}")
    t.check("during a lockdown the dialog comes out above the held fullscreen window and takes the answer",
            over_the_lockdown)

    def main_again():
        expect(titled_windows(env) == [state["main"]], f"{titled_windows(env)}")
        expect(page.js("return document.readyState") == "complete", "the page")
    t.check("after the dialogs only window main is left and the page goes on", main_again)


def main():
    def checks(t, args, env, tmp):
        env["PW_AUTOMATION_SCRIPT_DIALOGS"] = "shell"
        seed_lockdown_assignment(env)
        with open_page(Page(env), args.quillbox) as page:
            check_dialogs(t, page, env)
            page.check_no_problems(t)
    return run_window_test(__file__, "the dialog test", ["quillbox"], checks, page_script=HOOKS_SCRIPT)


if __name__ == "__main__":
    sys.exit(main())
