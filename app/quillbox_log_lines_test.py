#!/usr/bin/env python3
"""Texts from the teacher service in the debug log, in the real window: the stand-in serves a class
whose name, assignment ids and titles hold a line feed with a forged time stamp, a carriage return,
a terminal escape, a bell, DEL, C1 controls, the line and paragraph separators, bidi overrides and a
zero-width space. The student joins and opens two of its assignments (one whose id names no
document file, so the opening fails and the page logs the native error, one that opens) and closes
the second. The log must then hold exactly one line per line feed, whichever line ends a reader
splits at, each line beginning with the log's time stamp and holding only printable characters;
and each outside text must be in its record, whole.

Usage: quillbox_log_lines_test.py --quillbox <automation build> --standin <teacher-service-standin>
"""
import json
import os
import re
import subprocess
import sys

from window_test_frame import (
    HOOKS_SCRIPT, Page, STUDENT, Screen, debug_log, expect, find_window, open_page, run_window_test, spawn, wait_for,
    window_origin)

JOIN_CODE = "HOST-2026"
FORGED = "\n2026-01-01T00:00:00.000000000+00:00 FORGED.native_line "
HIDDEN = "\r\x1b[31m\x07\x7f\x85\x9b\u2028\u2029\u202e\u2066\u200b"
# Names no document file (a control character): the opening fails with an error naming it.
BROKEN_ID = "broken" + FORGED + HIDDEN
# No control character: a document file of that name, and the workspace opens.
OPEN_ID = "essay\u2028\u202e\u200b\u2066"
CLASS_NAME = "Period 1" + FORGED + HIDDEN
OPEN_TITLE = "Essay \u202eevif\u202c" + HIDDEN
STAMP = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?[+-]\d\d:\d\d [^ ]+ ")


def every_hour():
    days = {d: True for d in ("monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday")}
    return [{"label": "Every day", "days": days, "start_hour": 0, "start_minute": 0, "end_hour": 23, "end_minute": 59},
            {"label": "Late night", "days": days, "start_hour": 22, "start_minute": 0, "end_hour": 2, "end_minute": 0}]


def assignment(ident, title):
    return {"id": ident, "title": title, "course": "English" + FORGED, "classroom_id": "c-hostile",
            "classroom_name": CLASS_NAME, "prompt": "Write" + FORGED + HIDDEN, "instructions": "Type" + HIDDEN,
            "windows": every_hour(),
            "created_at": "2026-01-05T09:00:00Z", "updated_at": "2026-01-05T09:00:00Z",
            "browser_policy": {"browser_enabled": False}}


def start_hostile_standin(standin, env, tmp):
    """The stand-in service answering every class request with the hostile class."""
    config = {"classroom": {"id": "c-hostile", "name": CLASS_NAME, "join_code": JOIN_CODE,
                            "teacher_name": "Ms. Rivera" + FORGED + HIDDEN, "students": [],
                            "created_at": "2026-01-05T09:00:00Z", "updated_at": "2026-01-05T09:00:00Z"},
              "assignments": [assignment(BROKEN_ID, "Broken" + FORGED + HIDDEN), assignment(OPEN_ID, OPEN_TITLE)]}
    script = os.path.join(tmp, "hostile.json")
    with open(script, "w", encoding="utf-8") as f:
        json.dump({"answers": [{"endpoint": "student_config", "json": config}]}, f)
    p = spawn([standin, "--script", script, "--port", "0"], env, stdout=subprocess.PIPE, text=True)
    line = p.stdout.readline().strip()
    expect(line.startswith("listening http://127.0.0.1:"), f"stand-in said {line!r}")
    return line.split(" ", 1)[1]


def quoted(text):
    """The quoted literal of the log: Python's str.isprintable is its rule for what stays as it is."""
    short = {"\\": "\\\\", '"': '\\"', "\n": "\\n", "\r": "\\r", "\t": "\\t", "\0": "\\0"}
    return '"' + "".join(short.get(c) or (c if c.isprintable() else f"\\u{{{ord(c):x}}}") for c in text) + '"'


def log_text(env):
    """The log as written: bytes decoded strictly, no newline translation."""
    path = os.path.join(env["PENWRIGHT_EDU_APP_DIR"], "logs", "student-debug.log")
    with open(path, "rb") as f:
        return f.read().decode("utf-8")


def open_row(page, ident):
    page.js("[...document.querySelectorAll('.selection-card-assignment')]"
            ".find(b => b.dataset.assignmentId === arguments[0]).click()", ident)


def student_opens(t, page, env):
    def join():
        page.wait_ready()
        page.wd.post(f"element/{page.element_id('#join-code')}/value", {"text": JOIN_CODE})
        page.wd.post(f"element/{page.element_id('#student-name')}/value", {"text": STUDENT})
        page.click("#join-button")
        wait_for("the class card", lambda: page.js(
            "return document.querySelectorAll('.selection-card-button').length") == 1, timeout=60)
        page.click(".selection-card-button")
        wait_for("the assignment rows", lambda: page.js(
            "return [...document.querySelectorAll('.selection-card-assignment')].map(b => b.dataset.assignmentId)")
            == [BROKEN_ID, OPEN_ID], timeout=60)
    t.check("the class with the outside texts is joined and shows its two assignments", join)

    def broken():
        page.js("window.__pwAlerts = []; window.alert = (t) => window.__pwAlerts.push(String(t));")
        open_row(page, BROKEN_ID)
        wait_for("the failure in the log", lambda: "frontend.loadAssignment.failedFromLauncher " in log_text(env),
                 timeout=60)
        # The alert opens once the row's tooltip is off the screen, a frame or two after the log line.
        wait_for("the alert", lambda: page.js("return window.__pwAlerts.length") > 0, timeout=30)
        alerts = page.js("return window.__pwAlerts")
        expect(len(alerts) == 1 and alerts[0].startswith("Could not open this assignment right now: ")
               and BROKEN_ID in alerts[0], f"{alerts!r}")
    t.check("the assignment whose id names no document fails to open, and the page logs the error", broken)

    def opened():
        open_row(page, OPEN_ID)
        wait_for("the workspace", lambda: page.js(
            "return document.body.dataset.appView === 'workspace' && !!document.querySelector('#editor .ProseMirror')"),
            timeout=60)
        title = page.js("return document.getElementById('assignment-title').textContent")
        expect(title == OPEN_TITLE, f"{title!r}")
        # The title is drawn: dark letters in its box on the screen.
        x, y, w, h = page.js("const r = document.getElementById('assignment-title').getBoundingClientRect();"
                             "return [r.left, r.top, r.width, r.height]")
        ox, oy = window_origin(env, find_window(env))
        ink = Screen(env).share((ox + x, oy + y, w, h), lambda p: max(p) < 110, step=1)
        expect(ink > 0.02, f"{ink:.2%} of the title's box is ink")
        page.click("#close-assignment-button")
        wait_for("the close in the log", lambda: "frontend.closeAssignment.done " in log_text(env), timeout=60)
    t.check("the other opens with its title drawn, and closes", opened)


def check_log(t, env):
    def one_line_per_record():
        text = log_text(env)
        expect(text.endswith("\n"), "the log does not end with a line feed")
        # str.splitlines splits at every line end Unicode knows (CR, VT, FF, FS, GS, RS, NEL, LS, PS).
        expect(len(text.splitlines()) == text.count("\n"),
               f"{len(text.splitlines())} lines at any line end, {text.count(chr(10))} line feeds")
        for line in text.split("\n")[:-1]:
            expect(STAMP.match(line), f"a line without the log's time stamp: {line!r}")
            expect(not line.split(" ", 2)[1].startswith("FORGED"), f"a forged record: {line!r}")
            expect(line.isprintable(), f"a character that is not printable: {line!r}")
        print(f"     {text.count(chr(10))} lines, each one record", flush=True)
    t.check("the log holds one line per line feed, each a record of its own, all printable", one_line_per_record)

    def whole_in_their_records():
        lines = log_text(env).split("\n")[:-1]
        for want in (f"load_assignment.start assignment_id={quoted(BROKEN_ID)}",
                     f"load_assignment.refresh_deferred assignment_id={quoted(BROKEN_ID)}",
                     f"load_assignment.assignment_found assignment_id={quoted(BROKEN_ID)} ",
                     f"assignment_environment.apply assignment_id={quoted(BROKEN_ID)} ",
                     f"load_assignment.ready assignment_id={quoted(OPEN_ID)} ",
                     f"assignment_environment.apply assignment_id={quoted(OPEN_ID)} "):
            expect(any(want in line for line in lines), f"no line holds {want!r}")
        # The page's details are JSON that reads back as what it was given.
        for event, ident in (("loadAssignment.start", BROKEN_ID), ("loadAssignment.failedFromLauncher", BROKEN_ID),
                             ("loadAssignment.start", OPEN_ID)):
            details = [json.loads(line.split(" ", 2)[2]) for line in lines if line.split(" ", 2)[1] == f"frontend.{event}"]
            expect(any(d.get("assignmentId") == ident for d in details), f"frontend.{event} {details!r}")
        failed = [line for line in lines if " frontend.loadAssignment.failedFromLauncher " in line]
        expect("\\u2028" in failed[0] and "\\u202e" in failed[0] and "\\u0085" in failed[0], failed[0])
        expect(json.loads(failed[0].split(" ", 2)[2])["error"].endswith(BROKEN_ID), failed[0])
    t.check("each outside text stands whole in its own record", whole_in_their_records)


def main():
    def checks(t, args, env, tmp):
        env["PW_TEST_SERVICE_ORIGIN"] = start_hostile_standin(args.standin, env, tmp)
        with open_page(Page(env), args.quillbox) as page:
            student_opens(t, page, env)
            page.check_no_problems(t)
        check_log(t, env)
        expect(debug_log(env), "no debug log")
    return run_window_test(__file__, "the log lines test", ["quillbox", "standin"], checks, page_script=HOOKS_SCRIPT)


if __name__ == "__main__":
    sys.exit(main())
