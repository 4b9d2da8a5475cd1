#!/usr/bin/env python3
"""A window test leaves nothing running, however it ends: it passes, a check fails, it raises, it
passes the frame's bound, it is stopped with SIGTERM (as scripts/loadcheck stops it), its process
alone is killed outright, or ctest's time-out kills it.

Each way runs frame_cleanup_scene.py, which starts what a window test starts (Xvfb, openbox, the
stand-in service, WebKitWebDriver, the program and its engine's processes), with a mark of its own
in the environment that every process it starts inherits. Once they run, the scene is ended that
way; then no process with the mark may be left. Three ways run at once (the two that wait for a
bound beside the others, one after another), each on its own display.

Usage: frame_cleanup_check.py --scene <frame_cleanup_scene.py> --quillbox <...> --standin <...>
"""
import argparse
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import uuid

MARK = "PW_FRAME_CLEANUP_MARK"
# What a window test starts, by the names the kernel keeps (15 characters).
STARTED = {"Xvfb", "openbox", "teacher-service", "WebKitWebDriver", "quillbox_automa", "WebKitWebProces"}
BOUND = 40  # the frame's bound and ctest's time-out for the ways that wait for one, in seconds
START_WAIT = 120
END_WAIT = 60 + BOUND


def marked(mark):
    """The running processes whose environment holds the mark: pid to name."""
    needle = f"{MARK}={mark}".encode()
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if needle not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{entry}/comm", encoding="utf-8") as f:
                found[int(entry)] = f.read().strip()
        except OSError:
            continue
    return found


class Run:
    """A process whose output is collected as it comes."""

    def __init__(self, cmd, env, stdin):
        self.p = subprocess.Popen(cmd, env=env, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  text=True, errors="replace")
        self.lines = []
        self.reader = threading.Thread(target=lambda: self.lines.extend(line.rstrip("\n") for line in self.p.stdout),
                                       daemon=True)
        self.reader.start()

    def output(self):
        return "\n".join(self.lines)


def scene_command(args):
    return [sys.executable, args.scene, "--quillbox", args.quillbox, "--standin", args.standin]


def through_ctest(args, tmp):
    """The scene as ctest runs a window test, with a time-out of BOUND seconds."""
    folder = os.path.join(tmp, "ctest")
    os.makedirs(folder)
    words = " ".join(f"[==[{w}]==]" for w in scene_command(args))
    with open(os.path.join(folder, "CTestTestfile.cmake"), "w", encoding="utf-8") as f:
        f.write(f"add_test(scene {words})\nset_tests_properties(scene PROPERTIES TIMEOUT {BOUND})\n")
    return ["ctest", "--test-dir", folder, "--verbose"]


def go(run):
    run.p.stdin.write("go\n")
    run.p.stdin.flush()


# Each way: its name, the scene's end, what is done once it runs, and what its exit status and
# output must show.
WAYS = {
    "pass": ("it passes", "pass", go, lambda status, out: status == 0),
    "fail": ("a check fails", "fail", go, lambda status, out: status == 1),
    "raise": ("it raises an exception", "raise", go, lambda status, out: status == 1),
    "bound": ("it passes the frame's bound", "hang", None,
              lambda status, out: status == 1 and "did not finish in time" in out),
    "sigterm": ("it is stopped with SIGTERM", "hang", lambda run: run.p.send_signal(signal.SIGTERM),
                lambda status, out: status != 0),
    "sigkill": ("its process alone is killed outright", "hang", lambda run: run.p.kill(),
                lambda status, out: status == -signal.SIGKILL),
    "ctest": ("ctest's time-out kills it", "hang", None,
              lambda status, out: status != 0 and "Timeout" in out),
}


def check_way(key, args, tmp):
    """Runs the scene and ends it one way; answers what went wrong, or None."""
    _, end, action, ended_well = WAYS[key]
    mark = f"{key}-{uuid.uuid4()}"
    env = dict(os.environ, PW_SCENE_END=end, **{MARK: mark})
    env.pop("PW_UI_TEST_IN_XVFB", None)
    if key == "bound":
        env["PW_WINDOW_TEST_BOUND"] = str(BOUND)
    cmd = through_ctest(args, os.path.join(tmp, key)) if key == "ctest" else scene_command(args)
    run = Run(cmd, env, subprocess.DEVNULL if key == "ctest" else subprocess.PIPE)
    try:
        deadline = time.monotonic() + START_WAIT
        while "scene: started" not in run.output() and run.p.poll() is None and time.monotonic() < deadline:
            time.sleep(0.1)
        if "scene: started" not in run.output():
            return f"the scene did not start:\n{run.output()[-3000:]}"
        running = set(marked(mark).values())
        if not STARTED <= running:
            return f"the scene started {sorted(running)}, not all of {sorted(STARTED)}"
        if action:
            action(run)
        try:
            status = run.p.wait(END_WAIT)
        except subprocess.TimeoutExpired:
            return f"the test's process still ran {END_WAIT} s after it was ended"
        if not ended_well(status, run.output()):
            return f"it ended with {status}:\n{run.output()[-3000:]}"
        # What the test left stops within a moment (a supervisor whose test was killed outright
        # stops the rest), or never.
        deadline = time.monotonic() + 60
        while marked(mark) and time.monotonic() < deadline:
            time.sleep(0.2)
        left = marked(mark)
        if left:
            return f"left running: {sorted(left.values())}"
        return None
    finally:
        for pid in marked(mark):  # what a failed way left, so that the check leaves nothing itself
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if run.p.poll() is None:
            run.p.kill()
        run.p.wait()


def main():
    ap = argparse.ArgumentParser()
    for option in ("scene", "quillbox", "standin"):
        ap.add_argument(f"--{option}", required=True)
    args = ap.parse_args()
    for option in ("scene", "quillbox", "standin"):
        setattr(args, option, os.path.abspath(getattr(args, option)))
    lanes = [["bound"], ["ctest"], ["pass", "fail", "raise", "sigterm", "sigkill"]]
    problems = {}

    def lane(keys, tmp):
        for key in keys:
            problems[key] = check_way(key, args, tmp)
            problem = problems[key]
            print(f"{'ok  ' if problem is None else 'FAIL'} {WAYS[key][0]}: "
                  f"{'nothing is left running' if problem is None else problem}", flush=True)

    with tempfile.TemporaryDirectory(prefix="frame-cleanup-") as tmp:
        threads = [threading.Thread(target=lane, args=(keys, tmp)) for keys in lanes]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    return 1 if any(problems.get(key) for key in WAYS) or len(problems) != len(WAYS) else 0


if __name__ == "__main__":
    sys.exit(main())
