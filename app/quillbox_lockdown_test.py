#!/usr/bin/env python3
"""The window-level lockdown of quillbox in a real window: Xvfb + openbox with a second ordinary
window, a lockdown assignment opened and closed through the commands (over WebKitWebDriver), and the
desktop driven with xdotool, wmctrl and xclip. A second lockdown opens while another program holds
the keyboard grab. Every child process is stopped however the test ends.

A third lockdown opens while another program owns both selections and never answers for them.

Usage: quillbox_lockdown_test.py --quillbox <automation build of quillbox>
                                 --hold-keyboard <program that holds the keyboard grab>
                                 --hold-selection <program that owns the selections and never answers>
"""
import json
import os
import queue
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_test_frame import (  # noqa: E402
    debug_log, expect, free_port, INVOKE, log_events, run, run_window_test, spawn, wait_for, WebDriver)

ASSIGNMENT_ID = "lockdown-essay"
STUDENT = "Ana Lima"
CLIPBOARD_TEXT = "copied before the lockdown"
PRIMARY_TEXT = "selected before the lockdown"
PAGE_SELECTION = "selected in the page"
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


def selection(env, name):
    """The text of the X selection "clipboard" or "primary" as another program reads it."""
    return run(["xclip", "-selection", name, "-o"], env).stdout


def own_selection(env, name, text):
    """Another program that owns the selection with the text until someone else takes it; it
    ends then (xclip without -loops)."""
    p = spawn(["xclip", "-quiet", "-selection", name, "-i"], env, stdin=subprocess.PIPE,
              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    p.stdin.write(text.encode())
    p.stdin.close()
    return p


def violations(wd):
    return wd.script("return window.__violations") or []


def events_since(env, mark, prefix):
    return [e for e in log_events(env)[mark:] if e.startswith(prefix)]


class Lockdown:
    """The lockdown assignment opened and closed through the commands, seen from the desktop."""

    def __init__(self, wd, env, main):
        self.wd, self.env, self.main = wd, env, main
        self.request = {"request": {"assignment_id": ASSIGNMENT_ID, "student_name": STUDENT}}

    def open(self):
        r = self.wd.async_script(INVOKE, "start_assignment_session", self.request)
        expect(r == {"ok": True, "value": None}, f"answer {r}")

    def close(self):
        r = self.wd.async_script(INVOKE, "close_assignment_session", self.request)
        expect(r == {"ok": True, "value": None}, f"answer {r}")

    def alt_tab_stays(self):
        """Alt+Tab reaches the window's key handler, not the window manager's switcher."""
        before = len(violations(self.wd))
        run(["xdotool", "key", "alt+Tab"], self.env)
        got = wait_for("a violation event", lambda: violations(self.wd)[before:], timeout=30)
        expect(got[0]["state"] == "lockdown-violation", f"event {got}")
        expect(got[0]["reason"].startswith("Attempted to leave the window with"), f"event {got}")
        # The event proves the key reached the window, not the window manager's switcher.
        expect(active_window(self.env) == self.main, f"active window {active_window(self.env)}, main {self.main}")


def check_lockdown(t, quillbox, hold_keyboard, hold_selection, env):
    # A second ordinary program with a window, and texts on the clipboard and in PRIMARY from before.
    spawn(["xmessage", "-title", OTHER_TITLE, "another program"], env, stdout=subprocess.DEVNULL,
          stderr=subprocess.DEVNULL)
    other = wait_for("the other window", lambda: find_by_name(env, OTHER_TITLE), timeout=30)
    texts_before = {"clipboard": CLIPBOARD_TEXT, "primary": PRIMARY_TEXT}
    for name, text in texts_before.items():
        own_selection(env, name, text)
        wait_for(f"the {name} text", lambda: selection(env, name) == text, timeout=30)

    seed_assignment(env)
    port = free_port()
    # The driver starts quillbox, which shares its standard error: the terminal a student would see.
    terminal_path = env["PENWRIGHT_EDU_APP_DIR"] + "-terminal.txt"
    terminal = open(terminal_path, "w", encoding="utf-8")
    spawn(["WebKitWebDriver", f"--port={port}"], env, stdout=subprocess.DEVNULL, stderr=terminal)
    wd = WebDriver(port)
    try:
        wait_for("WebKitWebDriver", wd.ready, timeout=30)
        wd.start(quillbox, ["--automation"])
        wait_for("the page", lambda: wd.script("return document.readyState") == "complete", timeout=30)
        wd.async_script("const done = arguments[0]; window.__violations = [];"
                        "window.__pw_ipc.listen('lockdown_violation', e => window.__violations.push(e.payload))"
                        ".then(() => done(true));")
        main = wait_for("window main", lambda: find_by_name(env, "Penwright EDU Student"), timeout=30)
        lockdown = Lockdown(wd, env, main)

        def opened():
            lockdown.open()
            wait_for("the window's lock", lambda: "window_lock.locked grab=keyboard,pointer" in log_events(env),
                     timeout=30)
            wait_for("fullscreen", lambda: fullscreen(env, main), timeout=30)
            wait_for("focus on window main", lambda: active_window(env) == main, timeout=30)
        t.check("opening a lockdown assignment makes the window fullscreen, focused and held", opened)

        for name in texts_before:
            t.check(f"the {name} selection is empty during the assignment", lambda: wait_for(
                f"an empty {name} selection", lambda: selection(env, name) == "", timeout=30))

            def taken_back():
                setter = own_selection(env, name, f"{name} set during the lockdown")
                # xclip ends once it lost the selection: it was set, and then taken from it.
                wait_for("the other program to lose the selection", lambda: setter.poll() is not None, timeout=30)
                wait_for(f"an empty {name} selection", lambda: selection(env, name) == "", timeout=30)
            t.check(f"the {name} selection set by another program during the assignment is emptied", taken_back)

        def page_selection_kept():
            # The page's own text selection claims PRIMARY; taking it away would collapse it.
            wd.script("const t = document.createElement('textarea'); t.id = 'pw-primary-probe';"
                      "t.value = arguments[0]; document.body.appendChild(t); t.focus(); t.select();", PAGE_SELECTION)
            wait_for("the page's selection in PRIMARY", lambda: selection(env, "primary") == PAGE_SELECTION,
                     timeout=30)
            time.sleep(1)  # time for an emptying that must not come
            expect(selection(env, "primary") == PAGE_SELECTION, "the page's selection was taken from PRIMARY")
            selected = wd.script("const t = document.getElementById('pw-primary-probe');"
                                 "const n = t.selectionEnd - t.selectionStart; t.remove(); return n;")
            expect(selected == len(PAGE_SELECTION), f"the page's selection shrank to {selected} characters")
        t.check("the page's own text selection stays in PRIMARY during the assignment", page_selection_kept)

        t.check("Alt+Tab does not leave the window and reaches the page as a violation", lockdown.alt_tab_stays)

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

        def close_refused():
            run(["wmctrl", "-i", "-c", hex(main)], env)
            wait_for("the close request", lambda: "window_event.close_requested label=main" in log_events(env),
                     timeout=30)
            # Longer than the wait for the page's last save: a close that was only put off would show.
            time.sleep(4)
            expect(find_by_name(env, "Penwright EDU Student") == main, "window main is gone")
            expect(wd.script("return document.readyState") == "complete", "the page is gone")
            expect("window_event.destroyed label=main" not in log_events(env), "window main was destroyed")
        t.check("the window manager's close is refused while locked", close_refused)

        def closed():
            lockdown.close()
            wait_for("the lock's release", lambda: "window_lock.released " in log_events(env), timeout=30)
            for name, text in texts_before.items():
                wait_for(f"the earlier {name} text", lambda: selection(env, name) == text, timeout=30)
            wait_for("fullscreen off", lambda: not fullscreen(env, main), timeout=30)
        t.check("closing the assignment releases the window and gives clipboard and PRIMARY back", closed)

        def alt_tab_free():
            run(["xdotool", "windowactivate", "--sync", str(main)], env)
            run(["xdotool", "key", "alt+Tab"], env)
            wait_for("another active window", lambda: active_window(env) not in (None, main), timeout=30)
        t.check("after the close Alt+Tab leaves the window again", alt_tab_free)

        def quiet_terminal():
            with open(os.path.join(env["PENWRIGHT_EDU_APP_DIR"], "windows-standin", "tool-log.txt"),
                      encoding="utf-8") as f:
                ran = [line for line in f if line.startswith("taskkill /IM GameBar.exe")]
            expect(ran, "taskkill never ran for GameBar.exe")
            with open(terminal_path, encoding="utf-8", errors="replace") as f:
                printed = f.read().splitlines()
            # The program's standard error reached the file: its debug log is copied there.
            expect([line for line in printed if line.startswith("[student-debug] ")], "nothing of quillbox's")
            tools = [line for line in printed if "GameBar" in line or line.startswith(("ERROR:", "SUCCESS:"))]
            expect(not tools, f"{len(tools)} lines of the lockdown's tools on the terminal, the first {tools[:3]}")
            print(f"     taskkill ran {len(ran)} times for GameBar.exe, none of its words on the terminal", flush=True)
        t.check("the lockdown's own tools print nothing on the terminal that started quillbox", quiet_terminal)

        check_keyboard_held_elsewhere(t, lockdown, hold_keyboard)
        check_stalled_selection_owner(t, lockdown, hold_selection)
    finally:
        wd.end()
        terminal.close()
        if os.environ.get("PW_LOCKDOWN_TEST_SHOW_LOG"):
            print(debug_log(env))


def check_keyboard_held_elsewhere(t, lockdown, hold_keyboard):
    """A lockdown opened while another program holds the keyboard grab: reported, then held."""
    env, wd = lockdown.env, lockdown.wd
    run(["xdotool", "windowactivate", "--sync", str(lockdown.main)], env)
    holder = spawn([hold_keyboard], env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    # The holder gives up after its own 10 s of patience, so this read ends.
    expect(holder.stdout.readline() == b"held\n", "the other program did not take the keyboard grab")
    mark = len(log_events(env))
    before = len(violations(wd))

    def reported():
        lockdown.open()
        got = wait_for("a foreground violation", lambda: [v for v in violations(wd)[before:]
                                                          if v["state"] == "foreground-lost"], timeout=30)
        expect(got[0]["reason"] == "Attempted to leave the secure writing window.", f"event {got}")
        failed = events_since(env, mark, "window_lock.grab_failed ")
        expect(len(failed) == 1 and "status=already_grabbed" in failed[0], f"log lines {failed}")
        expect(events_since(env, mark, "lockdown_input_hold.violation "), "no input hold violation in the log")
    t.check("a lockdown opened while another program holds the keyboard reports the lost hold once", reported)

    def held_after():
        holder.stdin.close()
        expect(holder.wait(timeout=10) == 0, "the other program did not end")
        wait_for("the grab taken", lambda: events_since(env, mark, "window_lock.grab_taken "), timeout=30)
        failed = events_since(env, mark, "window_lock.grab_failed ")
        expect(len(failed) == 1, f"log lines {failed}")
        lost = [v for v in violations(wd)[before:] if v["state"] == "foreground-lost"]
        expect(len(lost) == 1, f"foreground violations {lost}")
        lockdown.alt_tab_stays()
    t.check("once the other program lets go the window holds the keyboard and Alt+Tab stays in it", held_after)

    def closed():
        lockdown.close()
        wait_for("the lock's release", lambda: events_since(env, mark, "window_lock.released"), timeout=30)
    t.check("closing the second assignment releases the window", closed)


class LineReader:
    """The lines a child prints, read on a thread of their own so that a wait for one has a bound."""

    def __init__(self, stream):
        self.lines = queue.Queue()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self.lines.put(line.decode().strip())

    def wait_for(self, wanted, timeout):
        """Waits until every wanted line has come; returns the time it took."""
        started, missing = time.monotonic(), list(wanted)
        while missing:
            left = timeout - (time.monotonic() - started)
            expect(left > 0, f"still waiting for {missing} after {timeout} s")
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            if line in missing:
                missing.remove(line)
        return time.monotonic() - started


def check_stalled_selection_owner(t, lockdown, hold_selection):
    """A lockdown opened while another program owns CLIPBOARD and PRIMARY and never answers a
    request for their contents: both are emptied at once, not after the owner's answer."""
    env = lockdown.env
    holder = spawn([hold_selection], env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    lines = LineReader(holder.stdout)
    lines.wait_for(["held"], timeout=30)
    mark = len(log_events(env))
    lost = ["lost CLIPBOARD", "lost PRIMARY"]

    def emptied_at_once():
        started = time.monotonic()
        lockdown.open()
        # The owner's own account: it lost both selections. Before, the lock waited for its answer
        # (GTK's 30 s per text format) and took them after more than 75 s.
        lines.wait_for(lost, timeout=60)
        took = time.monotonic() - started
        expect(took < 10, f"the selections were taken {took:.1f} s after the lockdown was asked for")
        for name in ("clipboard", "primary"):
            expect(selection(env, name) == "", f"the {name} selection holds {selection(env, name)!r}")
            wait_for(f"the failed {name} snapshot in the log", lambda: [
                e for e in events_since(env, mark, "window_lock.selection_snapshot_failed ")
                if f"selection={name} " in e], timeout=30)
    t.check("a lockdown empties both selections at once although their owner never answers", emptied_at_once)

    def taken_again():
        # The stalled program claims both again during the lockdown: nothing is asked of it.
        holder.stdin.write(b"take\n")
        holder.stdin.flush()
        lines.wait_for(["held"], timeout=30)
        took = lines.wait_for(lost, timeout=60)
        expect(took < 10, f"the selections were taken back after {took:.1f} s")
        for name in ("clipboard", "primary"):
            expect(selection(env, name) == "", f"the {name} selection holds {selection(env, name)!r}")
    t.check("a stalled owner that claims the selections during the lockdown loses them at once", taken_again)

    def closed():
        lockdown.close()
        wait_for("the lock's release", lambda: events_since(env, mark, "window_lock.released"), timeout=30)
        # No text was kept, so none comes back, and the stalled program is not asked again.
        expect(selection(env, "clipboard") == "", f"the clipboard holds {selection(env, 'clipboard')!r}")
        failed = events_since(env, mark, "window_lock.selection_snapshot_failed ")
        expect(len(failed) == 2, f"log lines {failed}")
        holder.stdin.close()
        expect(holder.wait(timeout=10) == 0, "the stalled program did not end")
    t.check("closing that lockdown gives back no text and logged each lost snapshot once", closed)


def main():
    return run_window_test(__file__, "the lockdown test", ["quillbox", "hold-keyboard", "hold-selection"],
                           lambda t, args, env, tmp: check_lockdown(t, args.quillbox, args.hold_keyboard,
                                                                    args.hold_selection, env))


if __name__ == "__main__":
    sys.exit(main())
