#!/usr/bin/env python3
"""What the window_frame_cleanup check (frame_cleanup_check.py) runs in the window tests' frame: the
processes a window test starts (Xvfb and openbox, the stand-in service, WebKitWebDriver, the program
and its engine's processes), "scene: started" once they run, and then the end PW_SCENE_END asks for
once a line comes on standard input: "pass", "fail" (a failed check) or "raise" (an exception); or
"hang", which waits until something from outside ends it (the frame's bound, a kill, ctest's time-out).

Usage: frame_cleanup_scene.py --quillbox <quillbox_automation> --standin <teacher-service-standin>
"""
import os
import sys
import time

from window_test_frame import Page, expect, open_page, run_window_test, start_service


def checks(t, args, env, tmp):
    end = os.environ.get("PW_SCENE_END", "pass")
    start_service(args, env, tmp)
    with open_page(Page(env), args.quillbox, mode=None):
        print("scene: started", flush=True)
        if end == "hang":
            time.sleep(3600)
        sys.stdin.readline()
        if end == "raise":
            raise RuntimeError("the scene's exception")
        t.check("the scene's check", lambda: expect(end == "pass", "the scene's failed check"))


if __name__ == "__main__":
    sys.exit(run_window_test(__file__, "the frame cleanup scene", ["quillbox", "standin"], checks))
