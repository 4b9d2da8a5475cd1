#!/usr/bin/env python3
"""How quillbox ends and starts, in the real window against the demo stand-in service: text typed
just before the window manager closes the window, or just before a SIGTERM, is in the document file
after the program ended and in the editor after a restart; unreadable assignment files in the store
are set aside and the join goes on; a second start on the same data folder brings the running
window forward and ends without opening a second editor.

Usage: quillbox_lifecycle_test.py --quillbox <automation build> --standin <teacher-service-standin>
                                  --pwe-dump <pwe-dump>
"""
import os
import subprocess
import sys
import time

from window_test_frame import (
    HOOKS_SCRIPT, Session, active_window, close_by_window_manager, debug_log, expect, find_by_name, quillbox_windows,
    run, run_window_test, spawn, start_service, stored_markdown, terminate, wait_for)

OTHER_TITLE = "another-program"
# Record files nobody can read: one not JSON at all, one not even UTF-8.
DAMAGED = {"garbage.pwa": b"\x00\x01 this is no assignment {", "latin1.pwa": b'{"id": "caf\xe9"}'}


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
        start_service(args, env, tmp)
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
