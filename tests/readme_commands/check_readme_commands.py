#!/usr/bin/env python3
"""The README's demo commands run as the README writes them, against the stand-in teacher service it
starts: the stand-in's own command, the teacher's approval of a held exam, and the event push to the
page's streams. Each command is taken from the README's text (a change of either side fails here);
only the port is a free one, as every test's server is.

Usage: check_readme_commands.py --readme README.md --standin <teacher-service-standin>
"""
import argparse
import json
import re
import shlex
import socket
import subprocess
import sys
import threading
import time
import urllib.parse
import urllib.request

README_PORT = "8787"
STUDENT = "Ada Lovelace"
LOCKED = "demo-locked-exam"


def inline_code(readme):
    """The README's inline code spans, a line break inside one read as a space (as it is shown)."""
    return [" ".join(span.split()) for span in re.findall(r"(?<!`)`([^`]+)`(?!`)", readme)]


def one_command(spans, pattern):
    found = [s for s in spans if re.search(pattern, s)]
    if len(found) != 1:
        raise AssertionError(f"the README has {len(found)} commands matching {pattern!r}: {found}")
    return found[0]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, predicate, timeout=30):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"timed out after {timeout}s waiting for {what}")


def run_as_written(command, port):
    """Runs a README command through the shell, on the test's port; answers its standard output."""
    text = command.replace(README_PORT, str(port))
    done = subprocess.run(["bash", "-c", text], capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise AssertionError(f"`{text}` ended with {done.returncode}: {done.stderr.strip()}")
    return done.stdout


def exam_revoked(origin):
    query = urllib.parse.urlencode({"join_code": "DEMO-2026", "student_name": STUDENT})
    with urllib.request.urlopen(f"{origin}/api/edu/student/config?{query}", timeout=30) as r:
        config = json.load(r)
    exam = [a for a in config.get("assignments", []) if a.get("id") == LOCKED]
    if len(exam) != 1:
        raise AssertionError(f"the demo class has no {LOCKED}")
    return bool(exam[0].get("access_revoked"))


def report_violation(origin):
    """The student's program reports leaving the locked exam, as its live-session snapshot does."""
    body = json.dumps({"assignment_id": LOCKED, "student_name": STUDENT, "focused": False,
                       "focus_events": [{"t": 1, "state": "blurred",
                                         "reason": "Attempted to leave the secure writing window."}]}).encode()
    request = urllib.request.Request(f"{origin}/api/edu/live-sessions", data=body,
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=30) as r:
        if r.status != 200:
            raise AssertionError(f"the snapshot was answered {r.status}")


class Stream:
    """The page's bootstrap event stream, read on a thread of its own."""

    def __init__(self, origin):
        self.lines = []
        self.response = urllib.request.urlopen(f"{origin}/api/edu/student/bootstrap/realtime", timeout=60)
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        try:
            for line in self.response:
                self.lines.append(line.decode("utf-8", "replace").rstrip("\r\n"))
        except OSError:
            pass

    def events(self):
        return [line[len("event:"):].strip() for line in self.lines if line.startswith("event:")]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--readme", required=True)
    parser.add_argument("--standin", required=True)
    args = parser.parse_args()
    with open(args.readme, encoding="utf-8") as f:
        spans = inline_code(f.read())
    start = one_command(spans, r"^build/tests/teacher-service-standin --demo\b")
    approve = one_command(spans, r"^curl .*/test/access/approve$")
    push = one_command(spans, r"^curl .*/test/realtime/push$")

    port = free_port()
    origin = f"http://127.0.0.1:{port}"
    argv = shlex.split(start.replace(README_PORT, str(port)))
    standin = subprocess.Popen([args.standin] + argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    failures = 0
    try:
        def listening():
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=1):
                    return True
            except OSError:
                return standin.poll() is not None and AssertionError(standin.stderr.read().decode())
        wait_for("the stand-in listening", listening)

        def check(name, fn):
            nonlocal failures
            try:
                fn()
                print(f"PASS {name}")
            except AssertionError as e:
                failures += 1
                print(f"FAIL {name}: {e}")

        def approve_held_exam():
            report_violation(origin)
            if not exam_revoked(origin):
                raise AssertionError("the violation did not hold the exam")
            answer = run_as_written(approve, port)
            if answer.strip() != '{"approved":1}':
                raise AssertionError(f"answered {answer!r}")
            if exam_revoked(origin):
                raise AssertionError("the exam is still held after the approval")
        check(f"the README's `{approve}` approves the held exam", approve_held_exam)

        def push_to_streams():
            stream = Stream(origin)
            event = json.loads(re.search(r"-d '([^']*)'", push).group(1))["event"]
            answer = run_as_written(push, port)
            if json.loads(answer).get("delivered") != 1:
                raise AssertionError(f"answered {answer!r}")
            wait_for(f"{event} on the page's stream", lambda: event in stream.events())
        check(f"the README's `{push}` reaches the page's stream", push_to_streams)
    finally:
        standin.terminate()
        try:
            standin.wait(timeout=30)
        except subprocess.TimeoutExpired:
            standin.kill()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
