#!/usr/bin/env python3
"""The edges of ending quillbox, in the real window against the demo stand-in service: text typed
while one of the page's own dialogs is open is saved when a SIGTERM or the window manager's close
comes, and a page whose last save never answers does not keep the program from ending within its
bound.

Usage: quillbox_exit_test.py --quillbox <automation build> --standin <teacher-service-standin>
                             --pwe-dump <pwe-dump>
"""
import re
import sys
import time

from window_test_frame import (
    HOOKS_SCRIPT, Session, TITLE, close_by_window_manager, expect, log_lines, log_time, run, run_window_test,
    start_service, stored_markdown, terminate, wait_for)

# The flush the page names for the exit: one that never settles. The page keeps it, as it keeps a
# save waiting for its answer: a promise nothing refers to is collected, and the engine then reports
# the call as failed instead of waiting.
HANG_FLUSH = "const hang = new Promise(() => {}); window.__pwHangingFlush = hang; window.__pw_ipc.setExitFlush(() => hang);"
# Opens one of the page's dialogs from a timer: the WebDriver call returns, the page waits inside it.
OPEN_DIALOG = "const [kind, text] = arguments; setTimeout(() => window[kind](text), 50);"


def dialog_windows(env, main):
    ids = run(["xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(TITLE)}$"], env).stdout.split()
    return [int(w) for w in ids if int(w) != main]


def check_dialog_at_exit(t, quillbox, env, pwe_dump, kind, how, end, join=False):
    def kept():
        s = Session(quillbox, env, join=join)
        try:
            mark = len(log_lines(env, "shell.exit_dialog_cancelled"))
            text = s.type_at_end(f"Words typed before the {kind} and {how}.")
            typed = time.monotonic()
            s.page.js(OPEN_DIALOG, kind, "A question of the page")
            wait_for(f"the {kind} dialog", lambda: dialog_windows(env, s.wid), timeout=30)
            # The ending comes 2 s after the typing, while the page waits inside its dialog.
            time.sleep(max(0.0, 2.0 - (time.monotonic() - typed)))
            backstops = len(log_lines(env, "shell.exit_backstop"))
            end(s)
            s.wait_gone(timeout=30)
        finally:
            s.stop()
        expect(stored_markdown(env, pwe_dump) == text, f"stored {stored_markdown(env, pwe_dump)!r}, typed {text!r}")
        cancelled = log_lines(env, "shell.exit_dialog_cancelled")[mark:]
        expect(len(cancelled) == 1 and f"kind={kind}" in cancelled[0], f"log lines {cancelled}")
        # Answered at once, the dialog does not make the program wait for its bound, nor end it by the
        # backstop that ends a program after a signal whatever its window does.
        expect(not log_lines(env, "shell.exit_flush_timeout"), f"{log_lines(env, 'shell.exit_flush_timeout')}")
        expect(len(log_lines(env, "shell.exit_backstop")) == backstops, "ended by the backstop")
    t.check(f"text typed before the page's {kind} is saved when {how} comes while it is open", kept)


def check_exit_bound(t, quillbox, env, how, end, ending_event):
    def bounded():
        s = Session(quillbox, env)
        try:
            marks = {e: len(log_lines(env, e)) for e in (ending_event, "shell.exit_flush_timeout", "shell.exit_backstop")}
            s.page.js(HANG_FLUSH)
            end(s)
            s.wait_gone(timeout=30)
        finally:
            s.stop()
        since = {e: log_lines(env, e)[mark:] for e, mark in marks.items()}
        timeouts = since["shell.exit_flush_timeout"]
        expect(len(timeouts) == 1 and "bound_ms=3000" in timeouts[0], f"log lines {timeouts}")
        expect(len(since[ending_event]) == 1, f"log lines {since[ending_event]}")
        expect(not since["shell.exit_backstop"], f"ended by the backstop: {since['shell.exit_backstop']}")
        # The program's own clock from the ending to the end of the wait: 3 s, however long the loaded
        # machine took to get the program there and to end it afterwards.
        waited = log_time(timeouts[0]) - log_time(since[ending_event][0])
        expect(2.9 < waited < 12, f"the wait for the page took {waited:.2f} s")
    t.check(f"a page whose last save never answers ends the program about 3 s after {how}", bounded)


def main():
    def checks(t, args, env, tmp):
        start_service(args, env, tmp)
        # The page's dialogs as the program shows them (the engine's own are WebDriver's).
        env["PW_AUTOMATION_SCRIPT_DIALOGS"] = "shell"
        check_dialog_at_exit(t, args.quillbox, env, args.pwe_dump, "alert", "a SIGTERM", terminate, join=True)
        check_dialog_at_exit(t, args.quillbox, env, args.pwe_dump, "confirm", "the window manager's close",
                             close_by_window_manager)
        check_exit_bound(t, args.quillbox, env, "a SIGTERM", terminate, "shell.exit_signal")
        check_exit_bound(t, args.quillbox, env, "the window manager's close", close_by_window_manager,
                         "window_event.close_requested")
    return run_window_test(__file__, "the exit test", ["quillbox", "standin", "pwe-dump"], checks,
                           page_script=HOOKS_SCRIPT)


if __name__ == "__main__":
    sys.exit(main())
