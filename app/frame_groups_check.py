#!/usr/bin/env python3
"""A window test stops only process groups of its own run: a group whose number another program's
new group took after ours ended (a long run that has used every process number) is left alone.

Run as it is, this starts a group that is not the run's, then runs itself again as a window test's
run does: under a parent of its own (the supervisor's place) with PW_UI_TEST_IN_XVFB=1. That run
starts a group of its own and asks the frame which of the two are alive and its own.
"""
import os
import subprocess
import sys

from window_test_frame import expect, group_alive, spawn, stop_all


def as_the_run():
    foreign = int(os.environ["PW_FOREIGN_GROUP"])
    own = spawn(["sleep", "60"], dict(os.environ))
    try:
        expect(group_alive(own.pid), "the run's own group is not found alive")
        expect(not group_alive(foreign), "another program's group is taken for the run's own")
    finally:
        stop_all()
    expect(own.poll() is not None, "the run's own group still runs after stop_all")


def main():
    if os.environ.get("PW_UI_TEST_IN_XVFB") == "1":
        as_the_run()
        return 0
    foreign = subprocess.Popen(["sleep", "60"], start_new_session=True)
    try:
        env = dict(os.environ, PW_UI_TEST_IN_XVFB="1", PW_FOREIGN_GROUP=str(foreign.pid))
        # sh stays the run's parent while it runs, as the supervisor does.
        run = subprocess.run(["sh", "-c", '"$0" "$1"; exit $?', sys.executable, os.path.abspath(__file__)], env=env)
        expect(run.returncode == 0, f"the run ended with {run.returncode}")
        expect(foreign.poll() is None, "the other program's group was stopped")
        print("ok   a run finds and stops its own process group and leaves another program's alone", flush=True)
        return 0
    finally:
        foreign.kill()
        foreign.wait()


if __name__ == "__main__":
    sys.exit(main())
