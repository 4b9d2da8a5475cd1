#!/usr/bin/env python3
"""Starting quillbox while another copy holds its data folder, in the real window against the demo
stand-in service: a start that meets the program while it ends waits for it and then runs alone with
the text kept; connections that say nothing on the instance socket hold no later start up; a holder
that never answers ends a later start with its reason within the bound.

Usage: quillbox_instance_test.py --quillbox <automation build> --standin <teacher-service-standin>
                                 --pwe-dump <pwe-dump>
"""
import fcntl
import os
import signal
import socket
import subprocess
import sys
import time

from window_test_frame import (
    HOOKS_SCRIPT, Session, close_by_window_manager, expect, log_lines, quillbox_windows, run_window_test, spawn,
    start_service, stored_markdown, terminate, wait_for, window_pid)

# The page's own last save, then a hold, so that a start made meanwhile meets the program on its way
# out whatever the machine's load.
HOLD_AFTER_FLUSH = """
const hooks = window.__PENWRIGHT_STUDENT_TEST_HOOKS__;
window.__pw_ipc.setExitFlush(() => hooks.flushBeforeExit().then(() => new Promise(r => setTimeout(r, 2000))));
"""


def check_start_during_exit(t, quillbox, env, pwe_dump):
    def started_after():
        s = Session(quillbox, env, join=True)
        second = None
        try:
            text = s.type_at_end("Typed just before the window closed.")
            s.page.js(HOLD_AFTER_FLUSH)
            requested = len(log_lines(env, "window_event.close_requested"))
            close_by_window_manager(s)
            # The second start once the program has taken the close: it meets the program ending.
            wait_for("the close request in the debug log",
                     lambda: len(log_lines(env, "window_event.close_requested")) > requested, timeout=60)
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
    t.check("a start while the program ends after its window closed waits for it, then runs alone", started_after)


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
            # Held up, the start would use up its bound and end with status 1.
            rc, err, _ = timed_start(quillbox, env)
            for c in held:
                c.close()
            expect(rc == 0, f"the second start ended with {rc}: {err}")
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
        start_service(args, env, tmp)
        check_start_during_exit(t, args.quillbox, env, args.pwe_dump)
        check_idle_connections(t, args.quillbox, env)
    return run_window_test(__file__, "the instance test", ["quillbox", "standin", "pwe-dump"], checks,
                           page_script=HOOKS_SCRIPT)


if __name__ == "__main__":
    sys.exit(main())
