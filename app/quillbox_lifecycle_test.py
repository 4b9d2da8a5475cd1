#!/usr/bin/env python3
"""How quillbox ends and starts, in the real window against the demo stand-in service: text typed
just before the window manager closes the window, or just before a SIGTERM, is in the document file
after the program ended and in the editor after a restart; unreadable assignment files in the store
are set aside and the join goes on; a second start on the same data folder brings the running
window forward and ends without opening a second editor.

Usage: quillbox_lifecycle_test.py --quillbox <automation build> --standin <teacher-service-standin>
                                  --pwe-dump <pwe-dump>
"""
import json
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quillbox_page_test import HOOKS_SCRIPT, Page  # noqa: E402
from window_test_frame import (  # noqa: E402
    TITLE, debug_log, expect, find_window, is_tooltip, run, run_window_test, spawn, wait_for)
from quillbox_workspace_test import ASSIGNMENT, JOIN_CODE, STUDENT, start_standin  # noqa: E402

OTHER_TITLE = "another-program"
# Record files nobody can read: one not JSON at all, one not even UTF-8.
DAMAGED = {"garbage.pwa": b"\x00\x01 this is no assignment {", "latin1.pwa": b'{"id": "caf\xe9"}'}


def stored_markdown(env, pwe_dump):
    """The markdown of the demo assignment's document file, as the program left it on disk."""
    path = os.path.join(env["PENWRIGHT_EDU_APP_DIR"], "student", "documents", f"{ASSIGNMENT}.pwe")
    if not os.path.exists(path):
        return None
    r = run([pwe_dump, path, os.path.join(env["XDG_CONFIG_HOME"], "penwright")], env)
    expect(r.returncode == 0, f"pwe-dump: {r.stderr}")
    return json.loads(r.stdout)["payload"]["document"]["markdown"]


def window_pid(env, wid):
    out = run(["xdotool", "getwindowpid", str(wid)], env).stdout.strip()
    return int(out) if out.isdigit() else None


def gone(pid):
    """Whether the process has ended (a zombie its parent has not reaped yet counts as ended)."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:  # gone, or going while its entry was read
        return True


def find_by_name(env, name):
    ids = run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"], env).stdout.split()
    return int(ids[0]) if ids else None


def quillbox_windows(env):
    ids = run(["xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$"], env).stdout.split()
    return [wid for wid in ids if not is_tooltip(env, wid)]


def active_window(env):
    out = run(["xdotool", "getactivewindow"], env).stdout.strip()
    return int(out) if out.isdigit() else None


class Session:
    """One run of quillbox under WebDriver with the demo assignment open and the cursor at its end."""

    def __init__(self, quillbox, env, join=False):
        self.env = env
        self.page = Page(env)
        self.page.start(quillbox)
        self.page.reload_in_mode("hooks")
        self.page.wait_ready()
        if join:
            self.page.wd.post(f"element/{self.page.element_id('#join-code')}/value", {"text": JOIN_CODE})
            self.page.wd.post(f"element/{self.page.element_id('#student-name')}/value", {"text": STUDENT})
            self.page.click("#join-button")
        wait_for("the class card", lambda: self.page.js(
            "return document.querySelectorAll('.selection-card-button').length") == 1, timeout=30)
        row = f"[data-assignment-id='{ASSIGNMENT}']"

        # The class is chosen where the launcher shows the class cards; where it already shows the
        # class's rows (the class chosen before), there is nothing to choose.
        def row_shown():
            if self.page.js("return !!document.querySelector(arguments[0])", row):
                return True
            if self.page.js("return document.body.dataset.appView") == "classes":
                self.page.click(".selection-card-button")
            return False
        wait_for("the assignment row", row_shown, timeout=60, step=0.5)
        self.page.click(f"[data-assignment-id='{ASSIGNMENT}']")
        wait_for("the workspace", lambda: self.page.js(
            "const s = window.__PENWRIGHT_STUDENT_TEST_HOOKS__.state;"
            "return !!document.querySelector('#editor .ProseMirror') && s.scheduleOpen && s.inputAllowed"), timeout=30)
        self.wid = wait_for("window main", lambda: find_window(env), timeout=30)
        self.pid = wait_for("the window's process", lambda: window_pid(env, self.wid), timeout=30)

    def type_at_end(self, words):
        before = self.page.markdown()
        text = f" {words}" if before else words
        self.page.cursor_at_end()
        self.page.keys(text)
        wait_for("the typed text in the editor", lambda: self.page.markdown() == before + text, timeout=30)
        return before + text

    def wait_gone(self, timeout=15):
        wait_for("quillbox to end", lambda: gone(self.pid), timeout=timeout, step=0.05)

    def stop(self):
        self.page.stop()


def check_end_keeps_typing(t, quillbox, env, pwe_dump, how, end, join=False, expected_before=None):
    state = {}

    def typed_then_ended():
        s = Session(quillbox, env, join=join)
        try:
            if expected_before is not None:
                expect(s.page.markdown() == expected_before(), f"after the restart the editor holds {s.page.markdown()!r}")
            # Typed and ended at once: no save of the ordinary cadence (4 s after the change) ran.
            text = s.type_at_end(f"Last words before {how}.")
            started = time.time()
            end(s)
            s.wait_gone()
            state["took"] = time.time() - started
            state["text"] = text
        finally:
            s.stop()
        expect(stored_markdown(env, pwe_dump) == text, f"stored {stored_markdown(env, pwe_dump)!r}, typed {text!r}")
        # The wait for the page is bounded: a working page answers well within it.
        expect(state["took"] < 10, f"ending took {state['took']:.1f} s")
    t.check(f"text typed just before {how} is in the document file", typed_then_ended)
    return state


def close_by_window_manager(s):
    run(["wmctrl", "-i", "-c", hex(s.wid)], s.env)


def terminate(s):
    os.kill(s.pid, signal.SIGTERM)


def plant_damaged_files(env):
    folder = os.path.join(env["PENWRIGHT_EDU_APP_DIR"], "student", "assignments")
    os.makedirs(folder, exist_ok=True)
    for name, data in DAMAGED.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def check_damaged_set_aside(t, env):
    def set_aside():
        folder = os.path.join(env["PENWRIGHT_EDU_APP_DIR"], "student", "assignments")
        for name, data in DAMAGED.items():
            expect(not os.path.exists(os.path.join(folder, name)), f"{name} is still among the assignments")
            with open(os.path.join(folder, "damaged", name), "rb") as f:
                expect(f.read() == data, f"{name} changed on its way")
            lines = [l for l in debug_log(env).splitlines()
                     if " store.damaged_file_set_aside " in l and f"/{name}\"" in l]
            expect(len(lines) == 1, f"lines for {name}: {lines}")
    t.check("unreadable assignment files were set aside whole, once each, and the join went on", set_aside)


def check_second_start(t, quillbox, env, pwe_dump, expected_before):
    def second_start():
        s = Session(quillbox, env)
        try:
            expect(s.page.markdown() == expected_before, f"after the restart the editor holds {s.page.markdown()!r}")
            text = s.type_at_end("Typed in the first copy.")
            spawn(["xmessage", "-title", OTHER_TITLE, "another program"], env, stdout=subprocess.DEVNULL,
                  stderr=subprocess.DEVNULL)
            other = wait_for("the other window", lambda: find_by_name(env, OTHER_TITLE), timeout=30)
            run(["xdotool", "windowactivate", "--sync", str(other)], env)
            wait_for("the other window in front", lambda: active_window(env) == other, timeout=30)

            second = spawn([quillbox], env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            try:
                rc = second.wait(30)
            except subprocess.TimeoutExpired:
                rc = None
            expect(rc == 0, f"the second start ended with {rc}")
            lines = [l for l in debug_log(env).splitlines() if " instance.already_running " in l]
            expect(len(lines) == 1, f"hand-over lines {lines}")
            expect(f"holder_pid={s.pid}" in lines[0], lines[0])
            expect(len(quillbox_windows(env)) == 1, f"windows {quillbox_windows(env)}")
            wait_for("the running window in front", lambda: active_window(env) == s.wid, timeout=30)
            # The first copy goes on as before: its text is saved on its own cadence.
            wait_for("the first copy's save", lambda: stored_markdown(env, pwe_dump) == text, timeout=30)
            close_by_window_manager(s)
            s.wait_gone()
        finally:
            s.stop()
    t.check("a second start on the same folder brings the running window forward and ends", second_start)


def main():
    def checks(t, args, env, tmp):
        env["PW_TEST_SERVICE_ORIGIN"] = start_standin(args.standin, env, os.path.join(tmp, "service.log"))
        # The first run joins with two unreadable files in the store: they must not stop it.
        plant_damaged_files(env)
        first = check_end_keeps_typing(t, args.quillbox, env, args.pwe_dump, "the window manager closes the window",
                                       close_by_window_manager, join=True)
        check_damaged_set_aside(t, env)
        second = check_end_keeps_typing(t, args.quillbox, env, args.pwe_dump, "a SIGTERM", terminate,
                                        expected_before=lambda: first.get("text"))
        check_second_start(t, args.quillbox, env, args.pwe_dump, second.get("text"))
    return run_window_test(__file__, "the lifecycle test", ["quillbox", "standin", "pwe-dump"], checks,
                           page_script=HOOKS_SCRIPT)


if __name__ == "__main__":
    sys.exit(main())
