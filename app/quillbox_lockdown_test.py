#!/usr/bin/env python3
"""The window-level lockdown of quillbox in a real window: Xvfb + openbox with a second ordinary
window, a lockdown assignment opened and closed through the commands (over WebKitWebDriver), and the
desktop driven with xdotool, wmctrl and xclip. A second lockdown opens while another program holds
the keyboard grab. Every child process is stopped however the test ends.

Further lockdowns open while another program owns both selections and never answers for them, while
they have no owner, while their owner answers only after 2 s, and while it has them only as Latin-1
text (STRING).

Usage: quillbox_lockdown_test.py --quillbox <automation build of quillbox>
                                 --hold-keyboard <program that holds the keyboard grab>
                                 --hold-selection <program that owns the selections, answering late or never>
"""
import os
import queue
import subprocess
import sys
import threading
import time

from window_test_frame import (
    INVOKE, LOCKDOWN_ASSIGNMENT, LOCKDOWN_STUDENT, WebDriver, active_window, debug_log, expect, find_by_name, free_port,
    fullscreen, log_events, log_time, run, run_window_test, seed_lockdown_assignment, spawn, wait_for)

CLIPBOARD_TEXT = "copied before the lockdown"
PRIMARY_TEXT = "selected before the lockdown"
PAGE_SELECTION = "selected in the page"
LATE_TEXT = "answered after 2 s"
LATIN1_TEXT = "café, only as STRING"
SELECTIONS = ("clipboard", "primary")
OTHER_TITLE = "other-program"


def selection(env, name):
    """The text of the X selection "clipboard" or "primary" as another program reads it."""
    return run(["xclip", "-selection", name, "-o"], env).stdout


def selection_owned(env, name):
    """Whether any program owns the selection (an empty text is owned; a selection given up is not)."""
    return run(["xclip", "-selection", name, "-o", "-t", "TARGETS"], env).returncode == 0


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
        self.request = {"request": {"assignment_id": LOCKDOWN_ASSIGNMENT, "student_name": LOCKDOWN_STUDENT}}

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
    # Its words go to a log the test keeps; one that ends without a window is started again.
    words = open(env["PENWRIGHT_EDU_APP_DIR"] + "-xmessage.log", "w", encoding="utf-8")
    other_program = [None]

    def other_shown():
        wid = find_by_name(env, OTHER_TITLE)
        if not wid and (other_program[0] is None or other_program[0].poll() is not None):
            other_program[0] = spawn(["xmessage", "-title", OTHER_TITLE, "another program"], env,
                                     stdout=subprocess.DEVNULL, stderr=words)
        return wid
    other = wait_for("the other window", other_shown, timeout=60)
    texts_before = {"clipboard": CLIPBOARD_TEXT, "primary": PRIMARY_TEXT}
    for name, text in texts_before.items():
        own_selection(env, name, text)
        wait_for(f"the {name} text", lambda: selection(env, name) == text, timeout=30)

    seed_lockdown_assignment(env)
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
            events = log_events(env)
            session = events[:next(i for i, e in enumerate(events) if e.startswith("window_lock.released "))]
            for name, text in texts_before.items():
                # An owner that does not answer within the snapshot's bound (a very busy machine) has
                # its text emptied and not given back, as the program says in its log.
                if f"window_lock.selection_snapshot_failed selection={name} " in "\n".join(session):
                    print(f"     the {name} owner did not answer in time: emptied and not given back", flush=True)
                    wait_for(f"an empty {name} selection", lambda: selection(env, name) == "", timeout=30)
                    continue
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
        check_selections_without_owner(t, lockdown, hold_selection)
        check_late_selection_owner(t, lockdown, hold_selection)
        check_latin1_selection_owner(t, lockdown, hold_selection)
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
    """The lines a child prints, read on a thread of their own so that a wait for one has a bound.
    A line "… at S" carries the child's wall-clock time S; it is matched without it."""

    def __init__(self, stream):
        self.lines = queue.Queue()
        self.seen = []  # (text, time or None), in the order printed
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for raw in stream:
            text, _, stamp = raw.decode().strip().partition(" at ")
            self.lines.put((text, float(stamp) if stamp else None))

    def wait_for(self, wanted, timeout):
        """Waits until every wanted line has come; returns the time it took."""
        started, missing = time.monotonic(), list(wanted)
        while missing:
            left = timeout - (time.monotonic() - started)
            expect(left > 0, f"still waiting for {missing} after {timeout} s; the lines so far: {self.seen}")
            try:
                text, stamp = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            self.seen.append((text, stamp))
            if text in missing:
                missing.remove(text)
        return time.monotonic() - started

    def first(self, text):
        """The position and time of the first line seen with this text."""
        for i, (seen, stamp) in enumerate(self.seen):
            if seen == text:
                return i, stamp
        raise AssertionError(f"no line {text!r} among {self.seen}")


def failed_snapshots(env, mark, name):
    """The debug log's lines (with their time stamps) since log event `mark` about a snapshot of the
    selection that was not taken."""
    lines = [line for line in debug_log(env).splitlines() if " " in line][mark:]
    return [line for line in lines if " window_lock.selection_snapshot_failed " in line and f"selection={name} " in line]


def start_holder(hold_selection, env, *options):
    holder = spawn([hold_selection, *options], env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                   stderr=subprocess.DEVNULL)
    lines = LineReader(holder.stdout)
    lines.wait_for(["held"], timeout=30)
    return holder, lines


def end_holder(holder):
    holder.stdin.close()
    expect(holder.wait(timeout=10) == 0, "the program holding the selections did not end")


def check_stalled_selection_owner(t, lockdown, hold_selection):
    """A lockdown opened while another program owns CLIPBOARD and PRIMARY and never answers a
    request for their contents: both are emptied at once, not after the owner's answer."""
    env = lockdown.env
    holder, lines = start_holder(hold_selection, env)
    mark = len(log_events(env))
    lost = ["lost CLIPBOARD", "lost PRIMARY"]

    def emptied_at_once():
        lockdown.open()
        # The owner's own account: it lost both selections. Before, the lock waited for its answer
        # (GTK's 30 s per text format) and took them after more than 75 s.
        lines.wait_for(lost, timeout=60)
        for name in SELECTIONS:
            expect(selection(env, name) == "", f"the {name} selection holds {selection(env, name)!r}")
            failed = wait_for(f"the failed {name} snapshot in the log", lambda: failed_snapshots(env, mark, name),
                              timeout=30)
            # The log line comes when the 500 ms for the answer have passed: the selection was
            # taken before that, not after the wait.
            _, lost_at = lines.first(f"lost {name.upper()}")
            expect(lost_at < log_time(failed[0]),
                   f"the {name} selection was taken {lost_at - log_time(failed[0]):.3f} s after the wait for its text ended")
    t.check("a lockdown empties both selections at once although their owner never answers", emptied_at_once)

    def taken_again():
        # The stalled program claims both again during the lockdown: nothing is asked of it.
        holder.stdin.write(b"take\n")
        holder.stdin.flush()
        lines.wait_for(["held"], timeout=30)
        took = lines.wait_for(lost, timeout=60)
        expect(took < 10, f"the selections were taken back after {took:.1f} s")
        for name in SELECTIONS:
            expect(selection(env, name) == "", f"the {name} selection holds {selection(env, name)!r}")
    t.check("a stalled owner that claims the selections during the lockdown loses them at once", taken_again)

    def closed():
        lockdown.close()
        wait_for("the lock's release", lambda: events_since(env, mark, "window_lock.released"), timeout=30)
        # No text was kept, so none comes back: both are given up, and the stalled program is not
        # asked again.
        for name in SELECTIONS:
            expect(not selection_owned(env, name), f"the {name} selection holds {selection(env, name)!r}")
            expect(len(failed_snapshots(env, mark, name)) == 1, f"log lines {failed_snapshots(env, mark, name)}")
        end_holder(holder)
    t.check("closing that lockdown gives both selections up and logged each lost snapshot once", closed)


def check_selections_without_owner(t, lockdown, hold_selection):
    """A lockdown opened while no program owns the selections empties them, and gives them up again
    at its end: an empty text left behind would be one the student never had."""
    env = lockdown.env
    # A program that owns both and ends leaves them without an owner.
    holder, _ = start_holder(hold_selection, env)
    end_holder(holder)
    for name in SELECTIONS:
        wait_for(f"the {name} selection without an owner", lambda: not selection_owned(env, name), timeout=30)

    def given_up():
        mark = len(log_events(env))
        lockdown.open()
        for name in SELECTIONS:
            wait_for(f"an emptied {name} selection",
                     lambda: selection_owned(env, name) and selection(env, name) == "", timeout=30)
        lockdown.close()
        wait_for("the lock's release", lambda: events_since(env, mark, "window_lock.released"), timeout=30)
        for name in SELECTIONS:
            wait_for(f"the {name} selection given up", lambda: not selection_owned(env, name), timeout=30)
    t.check("selections without an owner are emptied during a lockdown and given up after it", given_up)


def check_late_selection_owner(t, lockdown, hold_selection):
    """A lockdown opened while the selections' owner answers only after 2 s: emptied at once; the
    late text is not given back (it came after the wait for it), which the log says."""
    env = lockdown.env
    holder, lines = start_holder(hold_selection, env, "--answer-after-ms", "2000", "--text", LATE_TEXT)
    mark = len(log_events(env))

    def late():
        lockdown.open()
        answered = [f"answered {name.upper()} UTF8_STRING" for name in SELECTIONS]
        lines.wait_for(["lost CLIPBOARD", "lost PRIMARY"] + answered, timeout=60)
        for name in SELECTIONS:
            # The owner's own order: it lost the selection before it answered for it.
            lost_pos, _ = lines.first(f"lost {name.upper()}")
            answered_pos, _ = lines.first(f"answered {name.upper()} UTF8_STRING")
            expect(lost_pos < answered_pos, f"the {name} selection was taken only after its owner answered")
        lockdown.close()
        wait_for("the lock's release", lambda: events_since(env, mark, "window_lock.released"), timeout=30)
        for name in SELECTIONS:
            # The answer came 2 s after the question; only a machine too loaded to wait out the 500 ms
            # before it came would take it, and then gives it back.
            def settled():
                if failed_snapshots(env, mark, name):
                    return not selection_owned(env, name)
                return selection(env, name) == LATE_TEXT
            wait_for(f"the {name} selection given up, or its late text given back", settled, timeout=30)
            expect(len(failed_snapshots(env, mark, name)) <= 1, f"log lines {failed_snapshots(env, mark, name)}")
        end_holder(holder)
    t.check("an owner answering after 2 s loses the selections at once, and its late text is not given back", late)


def check_latin1_selection_owner(t, lockdown, hold_selection):
    """A lockdown opened while the selections' owner has them only as Latin-1 text (STRING): the text
    is given back at the end all the same."""
    env = lockdown.env
    holder, lines = start_holder(hold_selection, env, "--answer-after-ms", "0", "--text", LATIN1_TEXT,
                                 "--only-string")

    def given_back():
        lockdown.open()
        lines.wait_for(["lost CLIPBOARD", "lost PRIMARY"], timeout=60)
        for name in SELECTIONS:
            wait_for(f"an emptied {name} selection", lambda: selection(env, name) == "", timeout=30)
        lockdown.close()
        for name in SELECTIONS:
            wait_for(f"the {name} text given back", lambda: selection(env, name) == LATIN1_TEXT, timeout=30)
        end_holder(holder)
    t.check("a selection held only as Latin-1 text is given back after the lockdown", given_back)


def main():
    return run_window_test(__file__, "the lockdown test", ["quillbox", "hold-keyboard", "hold-selection"],
                           lambda t, args, env, tmp: check_lockdown(t, args.quillbox, args.hold_keyboard,
                                                                    args.hold_selection, env))


if __name__ == "__main__":
    sys.exit(main())
