#!/usr/bin/env python3
"""The edges of ending and starting quillbox, in the real window against the demo stand-in service:
text typed while one of the page's own dialogs is open is saved when a SIGTERM or the window
manager's close comes; a page whose last save never answers does not keep the program from ending
within its bound; a start that meets the program while it ends waits for it and then starts itself;
connections that say nothing on the instance socket hold no later start up, and a holder that never
answers ends a later start with its reason within the bound.

Usage: quillbox_exit_test.py --quillbox <automation build> --standin <teacher-service-standin>
                             --pwe-dump <pwe-dump>
"""
import fcntl
import os
import re
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quillbox_lifecycle_test import (  # noqa: E402
    Session, close_by_window_manager, gone, quillbox_windows, stored_markdown, terminate, window_pid)
from quillbox_page_test import HOOKS_SCRIPT  # noqa: E402
from quillbox_workspace_test import start_standin  # noqa: E402
from window_test_frame import TITLE, debug_log, expect, run, run_window_test, spawn, wait_for  # noqa: E402

# The flush the page names for the exit: one that never settles, or the page's own followed by a
# hold, so that a start made meanwhile meets the program on its way out.
HANG_FLUSH = "window.__pw_ipc.setExitFlush(() => new Promise(() => {}));"
HOLD_AFTER_FLUSH = """
const hooks = window.__PENWRIGHT_STUDENT_TEST_HOOKS__;
window.__pw_ipc.setExitFlush(() => hooks.flushBeforeExit().then(() => new Promise(r => setTimeout(r, 2000))));
"""
# Opens one of the page's dialogs from a timer: the WebDriver call returns, the page waits inside it.
OPEN_DIALOG = "const [kind, text] = arguments; setTimeout(() => window[kind](text), 50);"


def log_lines(env, event):
    return [line for line in debug_log(env).splitlines() if f" {event} " in line or line.endswith(f" {event}")]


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
            started = time.monotonic()
            end(s)
            s.wait_gone(timeout=30)
            took = time.monotonic() - started
        finally:
            s.stop()
        expect(stored_markdown(env, pwe_dump) == text, f"stored {stored_markdown(env, pwe_dump)!r}, typed {text!r}")
        cancelled = log_lines(env, "shell.exit_dialog_cancelled")[mark:]
        expect(len(cancelled) == 1 and f"kind={kind}" in cancelled[0], f"log lines {cancelled}")
        # Answered at once, the dialog does not make the program wait for its bound.
        expect(not log_lines(env, "shell.exit_flush_timeout"), f"{log_lines(env, 'shell.exit_flush_timeout')}")
        expect(took < 8, f"ending took {took:.1f} s")
    t.check(f"text typed before a {kind} of the page is saved when {how} comes while it is open", kept)


def check_exit_bound(t, quillbox, env, how, end):
    def bounded():
        s = Session(quillbox, env)
        try:
            mark = len(log_lines(env, "shell.exit_flush_timeout"))
            s.page.js(HANG_FLUSH)
            started = time.monotonic()
            end(s)
            s.wait_gone(timeout=30)
            took = time.monotonic() - started
        finally:
            s.stop()
        timeouts = log_lines(env, "shell.exit_flush_timeout")[mark:]
        expect(len(timeouts) == 1 and "bound_ms=3000" in timeouts[0], f"log lines {timeouts}")
        # The bound is 3 s; a load on the machine may add to it, but not a bound of another size.
        expect(2.5 < took < 8, f"ending took {took:.1f} s")
    t.check(f"a page whose last save never answers ends the program about 3 s after {how}", bounded)


def check_start_during_exit(t, quillbox, env, pwe_dump):
    def started_after():
        s = Session(quillbox, env)
        second = None
        try:
            text = s.type_at_end("Typed just before the window closed.")
            s.page.js(HOLD_AFTER_FLUSH)
            close_by_window_manager(s)
            time.sleep(0.3)
            second = spawn([quillbox], env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            s.wait_gone(timeout=30)
            expect(second.poll() is None, f"the second start ended with {second.poll()}")
            wid = wait_for("the second start's window", lambda: [w for w in quillbox_windows(env)
                                                                 if window_pid(env, w) == second.pid], timeout=60)
            expect(len(quillbox_windows(env)) == 1, f"windows {quillbox_windows(env)}")
            expect(stored_markdown(env, pwe_dump) == text, f"stored {stored_markdown(env, pwe_dump)!r}")
            ending = log_lines(env, "instance.holder_ending")
            expect(len(ending) == 1 and f"holder_pid={s.pid}" in ending[0], f"log lines {ending}")
            expect(not log_lines(env, "instance.already_running"), "the start handed over to the ending program")
            os.kill(second.pid, signal.SIGTERM)
            wait_for("the second program to end", lambda: second.poll() is not None, timeout=30)
            expect(wid, "no window")
        finally:
            s.stop()
            if second and second.poll() is None:
                second.kill()
    t.check("a start 0.3 s after the window closed waits for the ending program, then runs alone", started_after)


def idle_connections(path, count):
    """Connections to the instance socket that say nothing; some may find its queue full."""
    held = []
    for _ in range(count):
        c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        c.setblocking(False)
        try:
            c.connect(path)
        except (BlockingIOError, ConnectionRefusedError, FileNotFoundError):
            pass
        held.append(c)
    return held


def timed_start(quillbox, env, timeout=30):
    started = time.monotonic()
    p = spawn([quillbox], env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        _, err = p.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        p.kill()
        _, err = p.communicate()
    return p.returncode, err, time.monotonic() - started


def check_idle_connections(t, quillbox, env):
    def not_held():
        s = Session(quillbox, env)
        try:
            socket_path = os.path.join(env["PENWRIGHT_EDU_APP_DIR"], "quillbox.sock")
            held = idle_connections(socket_path, 20)
            mark = len(log_lines(env, "instance.already_running"))
            rc, err, took = timed_start(quillbox, env)
            for c in held:
                c.close()
            expect(rc == 0, f"the second start ended with {rc}: {err}")
            expect(took < 6, f"the second start took {took:.1f} s")
            lines = log_lines(env, "instance.already_running")[mark:]
            expect(len(lines) == 1 and f"holder_pid={s.pid}" in lines[0], f"log lines {lines}")
            expect(len(quillbox_windows(env)) == 1, f"windows {quillbox_windows(env)}")
            terminate(s)
            s.wait_gone(timeout=30)
        finally:
            s.stop()
    t.check("20 idle connections on the instance socket do not hold a second start up", not_held)

    def unanswered():
        # A holder that takes the lock and never answers, its socket's queue filled by idle clients.
        app = os.path.join(os.path.dirname(env["PENWRIGHT_EDU_APP_DIR"]), "held-app")
        os.makedirs(app, exist_ok=True)
        held_env = dict(env, PENWRIGHT_EDU_APP_DIR=app)
        lock = open(os.path.join(app, "quillbox.lock"), "w")
        fcntl.flock(lock, fcntl.LOCK_EX)
        server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        server.bind(os.path.join(app, "quillbox.sock"))
        server.listen(0)
        held = idle_connections(os.path.join(app, "quillbox.sock"), 20)
        try:
            rc, err, took = timed_start(quillbox, held_env)
        finally:
            for c in held:
                c.close()
            server.close()
            lock.close()
        expect(rc == 1, f"the start ended with {rc}")
        expect("is already running for this data folder" in err and "does not answer" in err, f"stderr {err!r}")
        expect(took < 8, f"the start took {took:.1f} s")
        lines = log_lines(held_env, "instance.holder_unanswered")
        expect(len(lines) == 1, f"log lines {lines}")
    t.check("a holder that never answers ends a later start within its bound, with the reason", unanswered)


def main():
    def checks(t, args, env, tmp):
        env["PW_TEST_SERVICE_ORIGIN"] = start_standin(args.standin, env, os.path.join(tmp, "service.log"))
        # The page's dialogs as the program shows them (the engine's own are WebDriver's).
        env["PW_AUTOMATION_SCRIPT_DIALOGS"] = "shell"
        check_dialog_at_exit(t, args.quillbox, env, args.pwe_dump, "alert", "a SIGTERM", terminate, join=True)
        check_dialog_at_exit(t, args.quillbox, env, args.pwe_dump, "confirm", "the window manager's close",
                             close_by_window_manager)
        check_exit_bound(t, args.quillbox, env, "a SIGTERM", terminate)
        check_exit_bound(t, args.quillbox, env, "the window manager's close", close_by_window_manager)
        check_start_during_exit(t, args.quillbox, env, args.pwe_dump)
        check_idle_connections(t, args.quillbox, env)
    return run_window_test(__file__, "the exit test", ["quillbox", "standin", "pwe-dump"], checks,
                           page_script=HOOKS_SCRIPT)


if __name__ == "__main__":
    sys.exit(main())
