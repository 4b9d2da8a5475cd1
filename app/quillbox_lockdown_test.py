#!/usr/bin/env python3
"""The window-level lockdown of quillbox in a real window: Xvfb + openbox with a second ordinary
window, a lockdown assignment opened and closed through the commands (over WebKitWebDriver), and the
desktop driven with xdotool, wmctrl and xclip. Every child process is stopped however the test ends.

Usage: quillbox_lockdown_test.py --quillbox <automation build of quillbox>
"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quillbox_ui_test import (  # noqa: E402
    debug_log, expect, free_port, INVOKE, log_events, run, run_window_test, spawn, wait_for, WebDriver)

ASSIGNMENT_ID = "lockdown-essay"
STUDENT = "Ana Lima"
CLIPBOARD_TEXT = "copied before the lockdown"
OTHER_TITLE = "other-program"


def seed_assignment(env):
    """A lockdown assignment in the local store, open all day."""
    days = {d: True for d in ["monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"]}
    assignment = {
        "id": ASSIGNMENT_ID, "title": "Lockdown essay", "course": "English", "prompt": "Write.",
        "instructions": "", "windows": [{"label": "all day", "days": days, "start_hour": 0, "start_minute": 0,
                                         "end_hour": 23, "end_minute": 59}],
        "temporary_access_until": "2099-12-31T00:00:00Z",
        "policy": {"require_lockdown": True, "require_fullscreen": True},
        "created_at": "2026-01-01T00:00:00Z", "updated_at": "2026-01-01T00:00:00Z",
    }
    folder = os.path.join(env["PENWRIGHT_EDU_APP_DIR"], "student", "assignments")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "english-lockdown-essay.pwa"), "w", encoding="utf-8") as f:
        json.dump(assignment, f, indent=2)


def active_window(env):
    out = run(["xdotool", "getactivewindow"], env).stdout.strip()
    return int(out) if out.isdigit() else None


def find_by_name(env, name):
    ids = run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"], env).stdout.split()
    return int(ids[0]) if ids else None


def fullscreen(env, wid):
    return "_NET_WM_STATE_FULLSCREEN" in run(["xprop", "-id", str(wid), "_NET_WM_STATE"], env).stdout


def clipboard(env):
    return run(["xclip", "-selection", "clipboard", "-o"], env).stdout


def violations(wd):
    return wd.script("return window.__violations") or []


def check_lockdown(t, quillbox, env):
    # A second ordinary program with a window, and a text on the clipboard from before.
    spawn(["xmessage", "-title", OTHER_TITLE, "another program"], env, stdout=subprocess.DEVNULL,
          stderr=subprocess.DEVNULL)
    other = wait_for("the other window", lambda: find_by_name(env, OTHER_TITLE), timeout=30)
    clip = spawn(["xclip", "-quiet", "-selection", "clipboard", "-i"], env, stdin=subprocess.PIPE,
                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    clip.stdin.write(CLIPBOARD_TEXT.encode())
    clip.stdin.close()
    wait_for("the clipboard text", lambda: clipboard(env) == CLIPBOARD_TEXT, timeout=30)

    seed_assignment(env)
    port = free_port()
    spawn(["WebKitWebDriver", f"--port={port}"], env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wd = WebDriver(port)
    try:
        wait_for("WebKitWebDriver", wd.ready, timeout=30)
        wd.start(quillbox, ["--automation"])
        wait_for("the page", lambda: wd.script("return document.readyState") == "complete", timeout=30)
        wd.async_script("const done = arguments[0]; window.__violations = [];"
                        "window.__pw_ipc.listen('lockdown_violation', e => window.__violations.push(e.payload))"
                        ".then(() => done(true));")
        main = wait_for("window main", lambda: find_by_name(env, "Penwright EDU Student"), timeout=30)
        request = {"request": {"assignment_id": ASSIGNMENT_ID, "student_name": STUDENT}}

        def opened():
            r = wd.async_script(INVOKE, "start_assignment_session", request)
            expect(r == {"ok": True, "value": None}, f"answer {r}")
            wait_for("the window's lock", lambda: "window_lock.locked grab=keyboard,pointer" in log_events(env),
                     timeout=30)
            wait_for("fullscreen", lambda: fullscreen(env, main), timeout=30)
            wait_for("focus on window main", lambda: active_window(env) == main, timeout=30)
        t.check("opening a lockdown assignment makes the window fullscreen, focused and held", opened)

        t.check("the clipboard is empty during the assignment", lambda: wait_for(
            "an empty clipboard", lambda: clipboard(env) == "", timeout=30))

        def alt_tab_held():
            before = len(violations(wd))
            run(["xdotool", "key", "alt+Tab"], env)
            got = wait_for("a violation event", lambda: violations(wd)[before:], timeout=30)
            expect(got[0]["state"] == "lockdown-violation", f"event {got}")
            expect(got[0]["reason"].startswith("Attempted to leave the window with"), f"event {got}")
            # The event proves the key reached the window, not the window manager's switcher.
            expect(active_window(env) == main, f"active window {active_window(env)}, main {main}")
        t.check("Alt+Tab does not leave the window and reaches the page as a violation", alt_tab_held)

        def activation_undone():
            before = len(violations(wd))
            run(["wmctrl", "-i", "-a", hex(other)], env)
            # The report proves the activation happened; only then does focus on window main mean it
            # was taken back. How fast is left to the benchmarks: a loaded machine may be slow.
            got = wait_for("a foreground violation", lambda: [v for v in violations(wd)[before:]
                                                              if v["state"] == "foreground-lost"], timeout=30)
            expect(got[0]["reason"] == "Attempted to leave the secure writing window.", f"event {got}")
            wait_for("focus back on window main", lambda: active_window(env) == main, timeout=30, step=0.05)
        t.check("activating the other window is undone and reported", activation_undone)

        def closed():
            r = wd.async_script(INVOKE, "close_assignment_session", request)
            expect(r == {"ok": True, "value": None}, f"answer {r}")
            wait_for("the lock's release", lambda: "window_lock.released " in log_events(env), timeout=30)
            wait_for("the earlier clipboard text", lambda: clipboard(env) == CLIPBOARD_TEXT, timeout=30)
            wait_for("fullscreen off", lambda: not fullscreen(env, main), timeout=30)
        t.check("closing the assignment releases the window and gives the clipboard back", closed)

        def alt_tab_free():
            run(["xdotool", "windowactivate", "--sync", str(main)], env)
            run(["xdotool", "key", "alt+Tab"], env)
            wait_for("another active window", lambda: active_window(env) not in (None, main), timeout=30)
        t.check("after the close Alt+Tab leaves the window again", alt_tab_free)
    finally:
        wd.end()
        if os.environ.get("PW_LOCKDOWN_TEST_SHOW_LOG"):
            print(debug_log(env))


def main():
    return run_window_test(__file__, "the lockdown test", ["quillbox"],
                           lambda t, args, env, tmp: check_lockdown(t, args.quillbox, env))


if __name__ == "__main__":
    sys.exit(main())
