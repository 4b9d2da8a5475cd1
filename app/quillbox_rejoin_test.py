#!/usr/bin/env python3
"""The demo's locked exam after a lockdown violation, in the real quillbox window against the
stand-in teacher service: the violation (Alt+Tab, a real key press) closes the exam with the
program's message that the teacher must approve; the service tells the launcher (its event stream),
which then shows the exam as needing approval and keeps it closed, also after a sync with the
service; "Request access" reaches the
service and the row says the teacher has the request; the teacher's approval (the stand-in's
POST /test/access/approve) opens the exam again without the student doing anything, and it opens.

Usage: quillbox_rejoin_test.py --quillbox <automation build of quillbox> --standin <teacher-service-standin>
"""
import json
import sys
import urllib.parse
import urllib.request

from window_test_frame import (
    HOOKS_SCRIPT, JOIN_CODE, Page, STUDENT, answer_dialog, expect, find_window, fullscreen, join_demo, log_lines,
    open_page, open_row, received, run, run_window_test, start_service, wait_for)

EXAM = "demo-locked-exam"
APPROVAL = "Your teacher needs to approve access before you can rejoin this assignment."
# The exam's row in the launcher: its state pill, whether it opens, and its access request.
ROW = """
const row = document.querySelector("[data-assignment-id='demo-locked-exam']");
if (!row) return null;
const shell = row.closest('.assignment-row-shell');
const request = shell.querySelector('.assignment-request-button');
const meta = shell.querySelector('.assignment-request-meta');
return {pill: row.querySelector('.assignment-open-pill').textContent, disabled: row.disabled,
        request: request ? [request.textContent, request.disabled] : null, meta: meta ? meta.textContent : null};
"""


def exam_for_the_student(origin):
    """The exam as the service serves it to the student."""
    query = f"join_code={JOIN_CODE}&student_name={urllib.parse.quote(STUDENT)}"
    with urllib.request.urlopen(f"{origin}/api/edu/student/assignments/{EXAM}?{query}", timeout=10) as r:
        return json.loads(r.read())["assignment"]


# Counts the events the service sends the launcher's streams, as the page receives them: the page
# makes its streams anew after an assignment closes, so the count is kept on every stream it makes.
COUNT_TOLD = """
window.__told = 0;
const Real = window.EventSource;
window.EventSource = class extends Real {
  constructor(...args) {
    super(...args);
    this.addEventListener('student-bootstrap-invalidated', () => { window.__told += 1; });
  }
};
for (const s of window.__PENWRIGHT_STUDENT_TEST_HOOKS__.state.bootstrapRealtimeSources.values())
  s.addEventListener('student-bootstrap-invalidated', () => { window.__told += 1; });
"""


def row_is(page, what, want):
    try:
        return wait_for(what, lambda: (lambda r: r if r and all(r[k] == v for k, v in want.items()) else None)(
            page.js(ROW)), timeout=30)
    except AssertionError:
        raise AssertionError(f"{what}: the row is {page.js(ROW)}")


def main():
    def checks(t, args, env, tmp):
        log_path = start_service(args, env, tmp)
        origin = env["PW_TEST_SERVICE_ORIGIN"]
        # The program's own dialogs, as the student meets them.
        env["PW_AUTOMATION_SCRIPT_DIALOGS"] = "shell"
        with open_page(Page(env), args.quillbox) as page:
            state = {}

            def violation():
                join_demo(page, STUDENT)
                open_row(page, EXAM)
                state["main"] = wait_for("window main", lambda: find_window(env), timeout=30)
                wait_for("the lockdown", lambda: fullscreen(env, state["main"])
                         and log_lines(env, "window_lock.locked"), timeout=60)
                page.js("window.__shown = []; const real = window.alert.bind(window);"
                        "window.alert = (text) => { window.__shown.push(String(text)); return real(text); };")
                page.js(COUNT_TOLD)
                # The keyboard guard takes Alt+Tab for an attempt to leave the exam.
                run(["xdotool", "key", "alt+Tab"], env)
                answer_dialog(env, state["main"], ["Return"])
                shown = page.js("return window.__shown")
                expect(len(shown) == 1 and shown[0].endswith(" " + APPROVAL), f"{shown}")
                expect(exam_for_the_student(origin)["access_revoked"] is True, "the service does not hold the access")
                # Its stream was closed while the exam was open: the service tells it once it opens again.
                wait_for("the service's event to the launcher", lambda: page.js("return window.__told") >= 1,
                         timeout=30)
            t.check("a lockdown violation closes the exam, saying the teacher must approve; the service holds the"
                    " student's access and tells the program", violation)

            def held():
                row_is(page, "the exam needing approval", {"pill": "Approval needed", "disabled": True,
                                                           "request": ["Request access", False]})
                # A sync with the service (the top bar's Refresh) brings the service's own copy: still held.
                before = len(received(log_path, "student_config"))
                page.click("#refresh-button")
                wait_for("the sync", lambda: len(received(log_path, "student_config")) > before, timeout=30)
                wait_for("the refresh done", lambda: page.js(
                    "return document.getElementById('refresh-button').textContent") == "Refresh", timeout=30)
                row_is(page, "the exam still needing approval", {"pill": "Approval needed", "disabled": True})
            t.check("the launcher shows the exam as needing approval and keeps it closed, also after a sync", held)

            def request():
                page.click(".assignment-request-button")
                row_is(page, "the request sent", {"pill": "Approval needed", "disabled": True,
                                                  "request": ["Request sent", True],
                                                  "meta": "Teacher has your request."})
                sent = [json.loads(r["body"]) for r in received(log_path, "access_requests")]
                expect([r["student_name"] for r in sent] == [STUDENT], f"{sent}")
                expect(exam_for_the_student(origin)["student_access_request"]["student_name"] == STUDENT,
                       "the service does not keep the request")
            t.check("\"Request access\" reaches the service; the row says the teacher has the request", request)

            def approved():
                told = page.js("return window.__told")
                req = urllib.request.Request(f"{origin}/test/access/approve", data=b"", method="POST")
                with urllib.request.urlopen(req, timeout=10) as r:
                    expect(json.loads(r.read()) == {"approved": 1}, "approved")
                # No click of the student's: the service's event brings the approval.
                wait_for("the service's event", lambda: page.js("return window.__told") > told, timeout=30)
                row_is(page, "the exam open again", {"pill": "Start", "disabled": False, "request": None})
                page.click(f"[data-assignment-id='{EXAM}']")
                wait_for("the exam open", lambda: page.js(
                    "return window.__PENWRIGHT_STUDENT_TEST_HOOKS__.state.assignment?.id") == EXAM, timeout=60)
                wait_for("the lockdown again", lambda: fullscreen(env, state["main"]), timeout=60)
                page.click("#close-assignment-button")
                wait_for("the lockdown released", lambda: not fullscreen(env, state["main"]), timeout=30)
            t.check("the teacher's approval opens the exam again at once, and it opens", approved)
            page.check_no_problems(t)
    return run_window_test(__file__, "the rejoin test", ["quillbox", "standin"], checks, page_script=HOOKS_SCRIPT)


if __name__ == "__main__":
    sys.exit(main())
