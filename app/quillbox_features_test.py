#!/usr/bin/env python3
"""Drives the teacher feedback, the resources panel, Word export and the support form inside
quillbox (the automation build) through WebKitWebDriver.

The teacher's feedback comes from the stand-in teacher service (its demo class, with the feedback
the test gives it) through the real join, load and refresh commands, and the student's resolutions
go back to it. The study browser's pages come from a loopback server the study view reaches as its
proxy. Other answers (reference PDFs, study-browser events) are handed to the page as the service and
the native side would send them; commands the test answers itself are named in each check, every
other call reaches the real native side.

Usage: quillbox_features_test.py --quillbox <automation build of quillbox>
                                 --standin <teacher-service-standin> --pwe-dump <pwe-dump>
"""
import base64
import glob
import http.server
import json
import os
import subprocess
import sys
import threading
import urllib.request

from window_test_frame import (
    FeaturePage, HOOKS_SCRIPT, JOIN_CODE, debug_log, expect, open_page, png_pixels, received, run, run_window_test,
    start_service, stored_local_storage, wait_for)

HERE = os.path.dirname(os.path.abspath(__file__))
DOCX_CHECK = os.path.join(HERE, "..", "ui", "web", "test", "docx_check.py")
# Debian's interpreter holds python3-docx; another Python on PATH may not.
DEBIAN_PYTHON = "/usr/bin/python3"
BACKSPACE = "\ue003"

DRAFT = "Opening line.\n\n---\n\nThe central claim is strong. Later text follows."
# The demo class's every-day assignment, on which the test's teacher left feedback.
FEEDBACK_ID = "demo-essay-rain"
READING_ID = "demo-reading-response"


def tiny_pdf():
    """A one-page PDF: a blue page with yellow text."""
    stream = b"0 0 1 rg 0 0 300 200 re f 1 1 0 rg BT /F1 36 Tf 20 80 Td (Hello PDF) Tj ET"
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R"
            b" /Resources << /Font << /F1 5 0 R >> >> >>",
            b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream",
            b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    out = b"%PDF-1.4\n"
    offsets = []
    for i, o in enumerate(objs):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % (i + 1) + o + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
    return out


def png_colours(png):
    """The number of distinct pixel colours of a screenshot."""
    return len(set(png_pixels(png)))


def canvas_shows_a_page(page):
    """Whether the resources panel's canvas shows more than a blank: drawn into the canvas is not yet
    on screen, and on a busy machine the engine shows it a few frames later, so callers wait."""
    shot = base64.b64decode(page.wd.get(f"element/{page.element_id('#browser-content canvas')}/screenshot"))
    return png_colours(shot) > 2


def feedback_assignment():
    text = "Opening line.\n\n\n\n\nThe central claim is strong. Later text follows."
    start = text.index("central claim")
    return {
        "id": "fb-1", "title": "Essay one", "course": "English 10", "prompt": "Argue a point.",
        "policy": {"export_allowed": True, "show_rubric_to_student": True},
        "rubric": [{"id": "rubric:thesis", "title": "Thesis", "description": "A clear claim", "points": 4}],
        "student_feedback": {
            "grade_label": "B+", "teacher_comment": "Good start.", "returned_for_revision": True,
            "rubric_scores": {"RUBRIC_THESIS": 3},
            "inline_annotations": [
                {"id": "n1", "type": "comment", "start": start, "end": start + len("central claim"),
                 "quote": "central claim", "note": "Name it earlier.",
                 "context_before": "The ", "context_after": " is strong"},
                {"id": "n2", "type": "suggestion", "start": 0, "end": 7, "quote": "Opening",
                 "note": "Stronger verb?", "replacement": "Starting"},
            ],
        },
    }


def seed_store(env, assignment, starter=DRAFT, file_name="english-10-essay-one.pwa"):
    """Puts an assignment in the local store as the teacher service's answer left it there."""
    # Open for the whole test: temporary access for the class until far in the future. No teacher
    # service answers here, so the assignment must allow writing while the service is unreachable.
    record = dict(assignment, instructions="", windows=[], temporary_access_until="2999-01-01T00:00:00Z",
                  created_at="2026-01-01T00:00:00Z", policy=dict(assignment.get("policy", {}), allow_offline_editing=True),
                  updated_at="2026-01-01T00:00:00Z", starter_document=starter)
    folder = os.path.join(env["PENWRIGHT_EDU_APP_DIR"], "student", "assignments")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, file_name), "w", encoding="utf-8") as f:
        json.dump(record, f, indent=2)


def write_teacher_feedback(path, more_annotations=()):
    """What the teacher set on the demo assignment: the starter text the student wrote on, the rubric
    shown to the student, a mark, a comment and the inline annotations. Replaced at once, as the
    stand-in reads the file again whenever it changes."""
    a = feedback_assignment()
    fields = {k: a[k] for k in ("policy", "rubric", "student_feedback")}
    fields["student_feedback"]["inline_annotations"] += list(more_annotations)
    fields["starter_document"] = DRAFT
    # The reading assignment is open whenever the test runs, so its reference PDF can be shown.
    every_day = {d: True for d in ("monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday")}
    reading = {"windows": [
        {"label": "Every day", "days": every_day, "start_hour": 0, "start_minute": 0, "end_hour": 23, "end_minute": 59},
        {"label": "Late night", "days": every_day, "start_hour": 22, "start_minute": 0, "end_hour": 2, "end_minute": 0}]}
    with open(path + ".new", "w", encoding="utf-8") as f:
        json.dump({"assignments": {FEEDBACK_ID: fields, READING_ID: reading}}, f)
    os.replace(path + ".new", path)


def start_feedback_standin(args, env, tmp):
    """The stand-in service with the teacher's feedback; answers its log's path and the feedback's."""
    feedback = os.path.join(tmp, "teacher-feedback.json")
    write_teacher_feedback(feedback)
    return start_service(args, env, tmp, "--feedback", feedback), feedback


def service_assignment(env, assignment_id):
    """The service's own copy of an assignment, asked for as the program asks."""
    url = f"{env['PW_TEST_SERVICE_ORIGIN']}/api/edu/student/assignments/{assignment_id}?join_code={JOIN_CODE}"
    with urllib.request.urlopen(url, timeout=10) as r:
        return json.loads(r.read())["assignment"]


def invoke_native(page, command, request):
    """Calls the real native command over the page's bridge, past the test's answers."""
    r = page.wd.async_script("const done = arguments[2];"
                             "window.__pw_ipc.invoke(arguments[0], {request: arguments[1]})"
                             ".then(v => done({ok: true, value: v}), e => done({ok: false, error: String(e)}));",
                             command, request)
    expect(r["ok"], f"{command}: {r}")
    return r["value"]


def check_feedback(t, page, env, log_path, feedback_path):
    def highlighted():
        # The student joins the class as the launcher does; the service's copy of the assignment,
        # feedback and all, is what the local store keeps and load_assignment answers from.
        invoke_native(page, "join_classroom", {"code": JOIN_CODE, "student_name": "Ada Lovelace"})
        page.open_from_store(FEEDBACK_ID)
        expect(page.markdown() == DRAFT, repr(page.markdown()))
        expect(sorted(page.highlights()) == ["Opening", "central claim"], f"{page.highlights()}")
        panel = page.js("const p = document.getElementById('assignment-feedback'); return [p.className,"
                        " p.querySelector('.assignment-feedback-title').textContent,"
                        " [...p.querySelectorAll('.assignment-feedback-label')].map(e => e.textContent),"
                        " p.querySelector('.assignment-feedback-flag').textContent]")
        expect("is-hidden" not in panel[0] and panel[1] == "Teacher feedback", f"{panel}")
        expect(panel[2][:2] == ["Teacher mark", "Teacher comment"] and "Anchored in draft" in panel[2], f"{panel}")
        expect(panel[3] == "Revision requested", f"{panel}")
        expect("3/4" in page.js("return document.getElementById('assignment-feedback').textContent"), "rubric score")
    t.check("annotations the teacher service sent with the class highlight their text, also behind a rule",
            highlighted)

    def survive_edits():
        page.js("const v = window.__PENWRIGHT_STUDENT_TEST_HOOKS__.state.editorView; v.focus();"
                "const s = v.state; v.dispatch(s.tr.setSelection(s.selection.constructor.create(s.doc, 1)));")
        page.keys("New start. ")
        wait_for("the typed text", lambda: page.markdown().startswith("New start. Opening"), timeout=30)
        expect(sorted(page.highlights()) == ["Opening", "central claim"], f"{page.highlights()}")
        statuses = sorted(a["anchorStatus"] for a in page.tracked())
        expect(statuses == ["mapped", "mapped"], f"{statuses}")
    t.check("highlights stay on their text when the student writes before them", survive_edits)

    def orphaned():
        page.js("const v = window.__PENWRIGHT_STUDENT_TEST_HOOKS__.state.editorView; v.focus();"
                "const d = [...document.querySelectorAll('#editor .pm-feedback-annotation')]"
                ".find(e => e.textContent === 'central claim');"
                "const from = v.posAtDOM(d.firstChild, 0); const s = v.state;"
                "v.dispatch(s.tr.setSelection(s.selection.constructor.create(s.doc, from, from + 13)));")
        page.keys(BACKSPACE)
        wait_for("the deletion", lambda: "central" not in page.markdown(), timeout=30)
        gone = [a for a in page.tracked() if a["id"] == "n1"][0]
        expect(gone["anchorStatus"] == "orphaned" and gone["start"] == gone["end"], f"{gone}")
        expect(page.highlights() == ["Opening"], f"{page.highlights()}")
        page.js("window.__PENWRIGHT_STUDENT_TEST_HOOKS__.frameHooks.renderWorkspace()")
        labels = page.js("return [...document.querySelectorAll('.assignment-feedback-annotation-head p')]"
                         ".map(e => e.textContent)")
        expect("Original anchor needs review" in labels, f"{labels}")
    t.check("deleting an annotated passage orphans its annotation", orphaned)

    def resolve():
        page.click("[data-feedback-toggle]")
        page.js("document.querySelector(\"[data-feedback-resolve='id:n2']\").scrollIntoView({block: 'center'})")
        page.click("[data-feedback-resolve='id:n2']")
        expect(page.js("return document.querySelector(\"[data-feedback-resolve='id:n2']\")") is None, "still listed")
        expect(page.highlights() == [], f"{page.highlights()}")
        sent = page.calls("resolve_feedback_annotation")
        expect(sent == [{"request": {"assignment_id": FEEDBACK_ID, "student_name": "Student", "annotation_key": "id:n2"}}],
               f"{sent}")
        stored = page.js(f"return localStorage.getItem('penwright-feedback-resolved:{FEEDBACK_ID}:student')")
        expect(json.loads(stored) == ["id:n2"], stored)
        posted = wait_for("the resolution at the service", lambda: received(log_path, "feedback_resolutions"), 30)
        expect([json.loads(r["body"]) for r in posted] ==
               [{"annotation_key": "id:n2", "join_code": JOIN_CODE, "student_name": "Student"}], f"{posted}")
        marks = {a["id"]: bool(a.get("resolved_by_student")) for a in
                 service_assignment(env, FEEDBACK_ID)["student_feedback"]["inline_annotations"]}
        expect(marks == {"n1": False, "n2": True}, f"{marks}")
        expect("feedback.resolve.syncFailed" not in debug_log(env), "the resolution failed")
        # The next refresh brings the service's copy, with the resolution, into the local store.
        copy = invoke_native(page, "refresh_active_assignment", {"assignment_id": FEEDBACK_ID, "student_name": "Student"})
        marks = {a["id"]: a["resolved_by_student"] for a in copy["assignment"]["student_feedback"]["inline_annotations"]}
        expect(marks == {"n1": False, "n2": True}, f"{marks}")
    t.check("Resolve hides the annotation, the teacher service records it and the refresh brings it back", resolve)

    def teacher_adds():
        text = "Opening line.\n\n\n\n\nThe central claim is strong. Later text follows."
        start = text.index("Later text")
        write_teacher_feedback(feedback_path, [
            {"id": "n3", "type": "comment", "start": start, "end": start + len("Later text"), "quote": "Later text",
             "note": "Say more here.", "context_before": "strong. ", "context_after": " follows"}])
        # The workspace's own refresh (every 5 s, not while the student is typing) brings it.
        wait_for("the new annotation highlighted", lambda: "Later text" in page.highlights(), timeout=60)
        expect("Opening" not in page.highlights(), f"{page.highlights()}")
        keys = page.js("return [...document.querySelectorAll('[data-feedback-resolve]')].map(e => e.dataset.feedbackResolve)")
        expect(sorted(keys) == ["id:n1", "id:n3"], f"{keys}")
    t.check("an annotation the teacher adds while the assignment is open arrives with the next refresh", teacher_adds)

    def request_reaches_service():
        page.js("window.prompt = () => 'Paragraph two, please.'")
        button = lambda: page.js("const b = document.getElementById('request-feedback-button');"
                                 " return [b.textContent, b.disabled]")
        expect(button() == ["Request feedback", False], f"{button()}")
        page.click("#request-feedback-button")
        posted = wait_for("the request at the service", lambda: received(log_path, "feedback_requests"), 30)
        expect([json.loads(r["body"]) for r in posted] == [{"note": "Paragraph two, please.", "student_name": "Student"}],
               f"{posted}")
        kept = service_assignment(env, FEEDBACK_ID)["student_feedback_request"]
        expect(kept["note"] == "Paragraph two, please." and kept["student_name"] == "Student", f"{kept}")
        # The page's refresh after the request replaces its copy with the service's, which still
        # holds the request: the button stays taken.
        wait_for("the service's copy of the request", lambda: page.js(
            "const a = window.__PENWRIGHT_STUDENT_TEST_HOOKS__.state.assignment;"
            " return a.student_feedback_request && a.student_feedback_request.requested_at") == kept["requested_at"], 30)
        expect(button() == ["Feedback requested", True], f"{button()}")
        expect("requestFeedback.refreshFailed" not in debug_log(env), "the refresh after the request failed")
    t.check("Request feedback reaches the teacher service, which keeps it in its copy of the assignment",
            request_reaches_service)


def check_feedback_request(t, page, env):
    def request():
        page.js("window.__pwAlerts = []; window.alert = (t) => window.__pwAlerts.push(t);"
                "window.prompt = () => null; window.__pwCalls.length = 0;")
        page.answer("request_assignment_feedback", {"classrooms": [], "memberships": [], "assignments": []})
        # In the local store too: after the request the page refreshes the assignment, and one the
        # native side cannot find counts as removed by the teacher.
        seed_store(env, feedback_assignment())
        seed_store(env, dict(feedback_assignment(), id="fb-2"), file_name="english-10-essay-two.pwa")
        page.open_assignment(dict(feedback_assignment(), student_feedback_request=None), "Draft")
        button = lambda: page.js("const b = document.getElementById('request-feedback-button');"
                                 " return [b.textContent, b.disabled]")
        expect(button() == ["Request feedback", False], f"{button()}")
        page.click("#request-feedback-button")
        wait_for("the request sent", lambda: len(page.calls("request_assignment_feedback")) == 1, timeout=30)
        sent = page.calls("request_assignment_feedback")[0]["request"]
        # A cancelled prompt still asks, with an empty note.
        expect(sent == {"assignment_id": "fb-1", "student_name": "Student", "note": ""}, f"{sent}")
        wait_for("the pending request", lambda: button() == ["Feedback requested", True], timeout=30)
        expect(page.js("return document.getElementById('save-status').textContent") == "Feedback requested.", "status")
        page.click("#request-feedback-button")
        expect(len(page.calls("request_assignment_feedback")) == 1, "a second request while one is pending")

        page.answer("request_assignment_feedback", {"reject": "network error: offline"})
        page.open_assignment(dict(feedback_assignment(), id="fb-2", student_feedback_request=None), "Draft")
        page.click("#request-feedback-button")
        wait_for("the alert", lambda: page.js("return window.__pwAlerts.length") == 1, timeout=30)
        expect(page.js("return window.__pwAlerts") == ["Could not request feedback: network error: offline"],
               f"{page.js('return window.__pwAlerts')}")
        wait_for("the button back", lambda: button() == ["Request feedback", False], timeout=30)
    t.check("Request feedback sends once, shows the pending request, and withdraws it when refused", request)


def check_resolve_after_restart(t, quillbox, env):
    def restarted():
        with open_page(FeaturePage(env), quillbox, "stub") as again:
            again.open_from_store(FEEDBACK_ID)
            keys = again.js("return [...document.querySelectorAll('[data-feedback-resolve]')]"
                            ".map(e => e.dataset.feedbackResolve)")
            expect(sorted(keys) == ["id:n1", "id:n3"], f"{keys}")
            expect("Opening" not in again.highlights(), f"{again.highlights()}")
    t.check("a resolved annotation stays resolved after a restart", restarted)


def resources_assignment(pdf_url):
    return {
        "id": "rs-1", "title": "Research", "policy": {"export_allowed": False},
        "browser_policy": {"browser_enabled": True, "home_url": "https://example.org/start", "mode": "allow",
                           "domains": ["example.org"]},
        "linked_assignment_ids": ["old-1"],
        "linked": [{"assignment_id": "old-1", "title": "Last essay", "course": "English 9", "available": True,
                    "markdown": "My **earlier** work with [a link](https://example.org/x).", "word_count": 0,
                    "modified_at": "2026-01-05T10:00:00Z"}],
        "reference_documents": [{"id": "pdf-1", "title": "Guide", "mime_type": "application/pdf",
                                 "data_url": pdf_url, "size": 100}],
    }


def check_service_pdf(t, page):
    def shown():
        # The demo class joined above has a reading assignment that carries a one-page PDF.
        r = page.wd.async_script(
            "const done = arguments[1]; const h = window.__PENWRIGHT_STUDENT_TEST_HOOKS__;"
            "h.loadAssignment(arguments[0]).then(() => done('ok'), e => done('failed: ' + e));", READING_ID)
        expect(r == "ok", f"loadAssignment: {r}")
        wait_for("the reading assignment open", lambda: page.js(
            "return window.__PENWRIGHT_STUDENT_TEST_HOOKS__.state.assignment?.id") == READING_ID, timeout=60)
        if "is-hidden" in (page.js("return document.getElementById('browser-shell').className") or "is-hidden"):
            page.click("#toggle-browser-button")
        tabs = page.js("return [...document.querySelectorAll('#browser-reference-strip button')].map(b => b.textContent)")
        pdf_tab = "PDF \u00b7 Reading: rivers and rain"
        expect(pdf_tab in tabs, f"{tabs}")
        page.click(f"#browser-reference-strip button:nth-child({tabs.index(pdf_tab) + 1})")
        wait_for("the drawn PDF", lambda: page.js(
            "return document.querySelector('#browser-content .browser-reference-pdf')?.dataset.pdfState") == "ready", 60)
        wait_for("the service's PDF drawn, not blank", lambda: canvas_shows_a_page(page), 30, 0.25)
    t.check("a reference PDF from the teacher service is drawn in the resources panel", shown)


def check_resources(t, page, env):
    pdf_url = "data:application/pdf;base64," + base64.b64encode(tiny_pdf()).decode()

    def open_web():
        page.answer("sync_browser_view", {"status": "ok"})
        page.answer("hide_browser_view", None)
        page.open_assignment(resources_assignment(pdf_url), "Notes")
        page.click("#toggle-browser-button")
        def placed():
            # The layout may still settle after the first placement; the last one must fit it.
            reqs = page.calls("sync_browser_view")
            if not reqs:
                return False
            req = reqs[-1]["request"]
            rect = page.js("const r = document.getElementById('browser-content').getBoundingClientRect();"
                           " return [r.left, r.top, r.width, r.height]")
            placed.last = (req, rect)
            return (abs(req["x"] - (rect[0] + 8)) < 0.01 and abs(req["y"] - (rect[1] + 8)) < 0.01 and
                    abs(req["width"] - (rect[2] - 16)) < 0.01 and abs(req["height"] - (rect[3] - 16)) < 0.01)
        placed.last = None
        try:
            wait_for("the view placed over the content area", placed, timeout=30)
        except Exception:
            raise AssertionError(f"last placement and content area: {placed.last}")
        req = placed.last[0]
        expect(req["url"] == "https://example.org/start" and req["visible"] is True, f"{req}")
        w = max(1, req["width"])
        zoom = 1 if w >= 1100 else round((0.72 + 0.28 * min(1, max(0, (w - 420) / 680))) * 1000) / 1000
        expect(req["zoom_factor"] == zoom, f"{req}")
        expect(page.js("return document.body.dataset.appView") == "workspace-browser", "view")
    t.check("opening the panel places the study browser over its content at the inset and zoom", open_web)

    def divider():
        got = page.js(
            "const d = document.getElementById('browser-divider'); const s = document.getElementById('workspace-shell');"
            "const r = s.getBoundingClientRect(); const out = [];"
            "for (const x of [r.left + 2, r.right - 2]) {"
            " d.dispatchEvent(new PointerEvent('pointerdown', {bubbles: true, clientX: x, pointerId: 1}));"
            " window.dispatchEvent(new PointerEvent('pointermove', {clientX: x, pointerId: 1}));"
            " window.dispatchEvent(new PointerEvent('pointerup', {clientX: x, pointerId: 1}));"
            " out.push(s.style.getPropertyValue('--browser-width')); }"
            "return [d.classList.contains('is-hidden'), ...out, document.body.classList.contains('is-resizing-browser')]")
        expect(got == [False, "72%", "28%", False], f"{got}")
    t.check("the divider clamps the panel between 28 % and 72 %", divider)

    def too_small():
        page.js("window.__pwCalls.length = 0; const c = document.getElementById('browser-content');"
                "c.style.height = '12px'; c.style.minHeight = '0'; c.style.flex = 'none';"
                "window.__PENWRIGHT_STUDENT_TEST_HOOKS__.frameHooks.scheduleBrowserSync()")
        wait_for("the view hidden", lambda: len(page.calls("hide_browser_view")) > 0, timeout=30)
        expect(page.calls("sync_browser_view") == [], f"{page.calls('sync_browser_view')}")
        page.js("const c = document.getElementById('browser-content'); c.style.height = '';"
                " c.style.minHeight = ''; c.style.flex = '';"
                "window.__PENWRIGHT_STUDENT_TEST_HOOKS__.frameHooks.scheduleBrowserSync()")
        wait_for("the view shown again", lambda: len(page.calls("sync_browser_view")) > 0, timeout=30)
    t.check("a content area 12 px high hides the native view and sends no placement", too_small)

    def tabs_and_pdf():
        page.js("window.__pwCalls.length = 0")
        tabs = page.js("return [...document.querySelectorAll('#browser-reference-strip button')].map(b => b.textContent)")
        expect(tabs == ["Web", "Work \u00b7 Last essay", "PDF \u00b7 Guide"], f"{tabs}")
        page.click("#browser-reference-strip button:nth-child(3)")
        wait_for("the drawn PDF", lambda: page.js(
            "return document.querySelector('#browser-content .browser-reference-pdf')?.dataset.pdfState") == "ready", 60)
        expect(page.js("return window.__pwTestProblems") == [], f"{page.js('return window.__pwTestProblems')}")
        wait_for("the drawn page, not blank", lambda: canvas_shows_a_page(page), 30, 0.25)
        expect(len(page.calls("hide_browser_view")) >= 1, "the native view stayed over the PDF")
        page.click("#browser-reference-strip button:nth-child(2)")
        prose = page.js("return document.querySelector('.browser-reference-prose').innerHTML")
        expect("<strong>earlier</strong>" in prose, prose)
        visits = page.js("return window.__PENWRIGHT_STUDENT_TEST_HOOKS__.state.urlHistory.map(v => [v.url, v.source])")
        expect(visits == [["penwright://reference-document/pdf-1", "reference_document"],
                          ["penwright://linked-assignment/old-1", "linked_assignment_reference"]], f"{visits}")
        page.click("#browser-reference-strip button:nth-child(1)")
        wait_for("the view back", lambda: len(page.calls("sync_browser_view")) > 0, timeout=30)
    t.check("the tabs switch between web, linked work and a drawn reference PDF", tabs_and_pdf)

    def pdf_zoom_and_bad_pdf():
        page.click("#browser-reference-strip button:nth-child(3)")
        zoom = lambda: page.js("return [document.querySelector('.browser-pdf-zoom-label').textContent,"
                               " ...[...document.querySelectorAll('.browser-pdf-controls button')].map(b => b.disabled)]")
        expect(zoom() == ["110%", False, False, False], f"{zoom()}")
        for _ in range(10):
            page.js("document.querySelectorAll('.browser-pdf-controls button')[1].click()")
        expect(zoom() == ["240%", False, True, False], f"{zoom()}")
        wait_for("the page drawn larger", lambda: page.js(
            "return document.querySelector('#browser-content .browser-reference-pdf')?.dataset.pdfState") == "ready", 60)
        page.js("document.querySelectorAll('.browser-pdf-controls button')[2].click()")
        expect(zoom() == ["110%", False, False, False], f"{zoom()}")
        for _ in range(5):
            page.js("document.querySelectorAll('.browser-pdf-controls button')[0].click()")
        expect(zoom() == ["75%", True, False, False], f"{zoom()}")
        page.js("document.querySelectorAll('.browser-pdf-controls button')[2].click()")
        bad = resources_assignment("data:text/plain;base64,SGVsbG8=")
        bad["browser_policy"] = {"browser_enabled": False}
        page.open_assignment(bad, "Notes")
        page.js("window.__PENWRIGHT_STUDENT_TEST_HOOKS__.state.urlHistory = []")
        page.click("#toggle-browser-button")
        # Without a study browser the panel opens on the first available linked work, unrecorded.
        expect(page.js("return document.querySelector('.browser-reference-view h3').textContent") == "Last essay",
               page.js("return document.getElementById('browser-content').textContent"))
        expect(page.js("return window.__PENWRIGHT_STUDENT_TEST_HOOKS__.state.urlHistory") == [], "visit recorded")
        page.click("#browser-reference-strip button:nth-child(2)")
        text = page.js("return document.getElementById('browser-content').textContent")
        expect("PDF unavailable" in text and "could not be opened" in text, text)
        page.click("#browser-hide")
        page.open_assignment(resources_assignment(pdf_url), "Notes")
        page.click("#toggle-browser-button")
    t.check("PDF zoom stops at 75 % and 240 %, Fit returns to 110 %, a non-PDF shows PDF unavailable",
            pdf_zoom_and_bad_pdf)

    def linked_links_stay():
        page.answer("navigate_browser", {"status": "Loading https://example.org/x"})
        page.click("#browser-reference-strip button:nth-child(2)")
        page.click(".browser-reference-prose a")
        expect(page.wd.get("url") == "pw://localhost/index.html", page.wd.get("url"))
        sent = page.calls("navigate_browser")
        expect(sent and sent[-1]["request"] == {"assignment_id": "rs-1", "url": "https://example.org/x"}, f"{sent}")
    t.check("a link in linked work opens in the study browser, never in window main", linked_links_stay)

    def events_recorded():
        # Read in the same script: the save the records schedule rewrites the status when it runs.
        got = page.js("const h = window.__PENWRIGHT_STUDENT_TEST_HOOKS__; h.state.urlHistory = []; h.state.violations = [];"
                      "const e = (p) => h.frameHooks.handleStudentBrowserEvent({event: 'student-browser-event', payload: p});"
                      "e({kind: 'visit', url: 'https://example.org/a', loading: true, source: 'student_navigation'});"
                      "e({kind: 'visit', url: 'https://example.org/a', loading: true, source: 'student_navigation'});"
                      "e({kind: 'visit', url: 'about:blank', loading: true});"
                      "e({kind: 'blocked', url: 'https://other.example/', message: 'That site is not on the teacher allowlist.'});"
                      "e({kind: 'download_blocked', url: 'https://example.org/f.zip'});"
                      "const s = h.state;"
                      "return [s.urlHistory.map(v => [v.url, v.allowed, v.source]),"
                      " s.violations.map(v => [v.kind, v.detail]), s.isDirty,"
                      " document.getElementById('save-status').textContent, s.saveTimer !== null]")
        expect(got[0] == [["https://example.org/a", True, "student_navigation"],
                          ["https://other.example/", False, "blocked_navigation"]], f"{got}")
        expect(got[1] == [["blocked_url", "Blocked navigation to https://other.example/"],
                          ["blocked_download", "Blocked download from https://example.org/f.zip"]], f"{got}")
        # The records are part of the draft: a save is scheduled; the last refusal stays readable
        # on the status line until the save status may replace it.
        expect(got[2] is True and got[3] == "Downloads are blocked in the study browser." and got[4] is True, f"{got}")
    t.check("visits and refused navigations from the study browser land in the session's records", events_recorded)


class StudyPages(http.server.BaseHTTPRequestHandler):
    """Every host's pages: the study view reaches this server as its proxy."""
    def log_message(self, *args):
        pass

    def do_GET(self):
        data = b"<!doctype html><title>Allowed page</title><p>allowed</p>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


def start_study_pages(env):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), StudyPages)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    env["PW_AUTOMATION_CHILD_PROXY"] = f"http://127.0.0.1:{server.server_address[1]}"
    return server


def saved_document(env, pwe_dump, assignment_id):
    documents = os.path.join(env["PENWRIGHT_EDU_APP_DIR"], "student", "documents")
    keys = os.path.join(env["XDG_CONFIG_HOME"], "penwright")
    for path in glob.glob(os.path.join(documents, "*.pwe")):
        r = run([pwe_dump, path, keys], env)
        expect(r.returncode == 0, f"pwe-dump {path}: {r.stderr}")
        payload = json.loads(r.stdout)["payload"]
        if payload["assignment_id"] == assignment_id:
            return payload
    return None


def check_browser_records(t, page, env, pwe_dump):
    seed_store(env, {"id": "sb-1", "title": "Study notes", "course": "English 10", "prompt": "Read.",
                     "browser_policy": {"browser_enabled": True, "home_url": "", "mode": "whitelist",
                                        "allowed_domains": ["allowed.test"], "log_all_navigation": True}},
               starter="Notes.", file_name="english-10-study-notes.pwa")

    def saved():
        page.open_from_store("sb-1")
        # The real study view this time: no answers from the test for the browser commands (only now,
        # so no placement of the assignment the test made up reaches the native side).
        page.js("for (const c of ['sync_browser_view', 'hide_browser_view', 'navigate_browser'])"
                " delete window.__pwAnswers[c];")
        page.click("#toggle-browser-button")
        state = "window.__PENWRIGHT_STUDENT_TEST_HOOKS__.state"

        def go(url):
            # In one script: the field shows the current address again whenever the view reports one.
            page.js("document.getElementById('browser-url').value = arguments[0];"
                    " document.getElementById('browser-go').click();", url)

        def recorded(what, condition):
            try:
                wait_for(what, lambda: page.js(f"const s = {state}; return {condition}"), timeout=30)
            except AssertionError:
                seen = page.js(f"const s = {state}; return [s.urlHistory, s.violations, s.browserStatus]")
                lines = [line for line in debug_log(env).splitlines() if "browser" in line]
                raise AssertionError(f"{what}: {seen}\n" + "\n".join(lines[-20:]))
        # Without linked work or PDFs the panel has no reference strip; the study view still gets
        # the panel's whole content area.
        go("http://allowed.test/")
        recorded("the visit in the session's records",
                 "s.urlHistory.some(v => v.url === 'http://allowed.test/' && v.allowed)")
        placed = [c["request"] for c in page.calls("sync_browser_view") if c["request"]["assignment_id"] == "sb-1"]
        expect(placed and placed[-1]["height"] > 300, f"the study view's placement {placed}")
        go("blocked.test")
        recorded("the refusal in the session's records", "s.violations.some(v => v.kind === 'blocked_url')")
        r = page.wd.async_script("const done = arguments[0]; const h = window.__PENWRIGHT_STUDENT_TEST_HOOKS__;"
                                 "h.saveNow().then(() => done('ok'), e => done('failed: ' + e));")
        expect(r == "ok", f"saveNow: {r}")

        def on_disk():
            doc = saved_document(env, pwe_dump, "sb-1")
            return doc if doc and any(v["url"] == "https://blocked.test/" for v in doc["url_history"]) else None
        doc = wait_for("the saved document with the refused address", on_disk, timeout=30)
        visits = [(v["url"], v["allowed"], v["source"]) for v in doc["url_history"]]
        expect(("https://blocked.test/", False, "student_navigation") in visits, f"{visits}")
        expect(any(u == "http://allowed.test/" and ok for u, ok, _ in visits), f"{visits}")
        expect(all(isinstance(v["t"], int) and v["t"] > 10 ** 18 for v in doc["url_history"]), f"{doc['url_history']}")
        violations = [(v["kind"], v["detail"]) for v in doc["violations"]]
        expect(violations == [("blocked_url", "Blocked navigation to https://blocked.test/")], f"{violations}")
        page.click("#browser-hide")
    t.check("visits and refused navigations of the study browser land in the saved document", saved)


def check_export(t, page, env, tmp):
    seed_store(env, {"id": "ex-1", "title": "Unit 3: Essay!", "course": "English 10", "prompt": "Write.",
                     "policy": {"export_allowed": True}},
               starter="# Title\n\nSome **bold** text.\n\n---\n\nAfter the break.", file_name="english-10-unit-3.pwa")

    def fresh_resources():
        page.js("const s = window.__PENWRIGHT_STUDENT_TEST_HOOKS__.state; s.activeReferenceAssignmentId = 'old-1';"
                " s.activeReferenceDocumentId = 'pdf-1'; s.activeResourceTab = 'pdf';")
        page.open_from_store("ex-1")
        got = page.js("const s = window.__PENWRIGHT_STUDENT_TEST_HOOKS__.state;"
                      " return [s.activeReferenceAssignmentId, s.activeReferenceDocumentId, s.activeResourceTab]")
        expect(got == [None, None, "web"], f"{got}")
    t.check("a newly opened assignment starts on none of the last one's resources", fresh_resources)

    def native_dialog():
        page.js("window.__pwCalls.length = 0")
        page.js("delete window.__pwAnswers.export_document")
        page.open_from_store("ex-1")
        target = os.path.join(tmp, "exported.docx")
        # The toolbar's export command exports at once.
        page.js("document.querySelector(\"button[data-command='export-menu']\").click();")
        wait_for("the save dialog", lambda: run(["xdotool", "search", "--name", "^Export document$"], env).stdout.strip() != "",
                 timeout=60)
        wid = run(["xdotool", "search", "--name", "^Export document$"], env).stdout.split()[0]
        run(["xdotool", "windowactivate", "--sync", wid], env)
        run(["xdotool", "key", "ctrl+a"], env)
        run(["xdotool", "type", "--delay", "5", target], env)
        run(["xdotool", "key", "Return"], env)
        wait_for("the exported file", lambda: os.path.exists(target), timeout=60)
        status = lambda: page.js("return document.getElementById('save-status').textContent")
        try:
            wait_for("the status", lambda: status() == f"Exported to {target}.", timeout=30)
        except AssertionError:
            raise AssertionError(f"status {status()!r}")
        expect(len(page.calls("export_document")) == 1, f"{len(page.calls('export_document'))} exports")
        sent = page.calls("export_document")[-1]["request"]
        expect(sent["filename"] == "unit-3-essay.docx" and sent["mime_type"] == "application/zip", f"{sent}")
        with open(target, "rb") as f:
            expect(f.read() == base64.b64decode(sent["data_base64"]), "the file differs from the exported bytes")
        out = json.loads(subprocess.run([DEBIAN_PYTHON, DOCX_CHECK, target], capture_output=True, text=True,
                                        check=True).stdout)
        texts = [p["text"] for p in out["paragraphs"]]
        expect(texts == ["Title", "Some bold text.", "\n", "After the break."], f"{texts}")
        expect(out["paragraphs"][1]["runs"][1]["bold"] is True and out["paragraphs"][2]["runs"][0]["page_break"],
               f"{out['paragraphs']}")
        expect(out["header"] == "Student 1", out["header"])
    t.check("export goes through the native save dialog and the file opens with python3-docx", native_dialog)


    def quiet_dialog():
        with open(page.terminal.name, encoding="utf-8", errors="replace") as f:
            printed = f.read().splitlines()
        expect([line for line in printed if line.startswith("[student-debug] ")], "nothing of quillbox's")
        warnings = [line for line in printed if "dconf" in line or "GLib-GIO" in line]
        expect(not warnings, f"{len(warnings)} settings warnings on the terminal, the first {warnings[:2]}")
    t.check("the save dialog leaves no settings warnings on the terminal that started quillbox", quiet_dialog)

    def fallback():
        page.answer("export_document", {"reject": "the dialog facility is not enabled"})
        page.js("window.__PENWRIGHT_STUDENT_TEST_HOOKS__.state.editorView.focus();"
                "document.querySelector(\"[data-export-format='docx']\").click();")

        def downloaded():
            # The web engine saves a download in the user's download folder, else in the home folder.
            for root, _, files in os.walk(env["HOME"]):
                for name in files:
                    if name.startswith("unit-3-essay") and name.endswith(".docx"):
                        return os.path.join(root, name)
            return None
        path = wait_for("the downloaded file", downloaded, timeout=60)
        sent = page.calls("export_document")[-1]["request"]
        wait_for("the whole file", lambda: os.path.getsize(path) == len(base64.b64decode(sent["data_base64"])), 30)
        with open(path, "rb") as f:
            expect(f.read() == base64.b64decode(sent["data_base64"]), "the download differs from the exported bytes")
        wait_for("the status", lambda: page.js("return document.getElementById('save-status').textContent")
                 == "Exported unit-3-essay.docx.", timeout=30)
        wait_for("the fallback event", lambda: "frontend.export.nativeFallback" in debug_log(env), timeout=30)
    t.check("a refused export_document downloads the same bytes through the web view", fallback)

    seed_store(env, {"id": "ex-2", "title": "Reading log", "course": "English 10", "prompt": "Read.",
                     "policy": {"export_allowed": False}, "browser_policy": {"browser_enabled": False}},
               starter="A log.", file_name="english-10-reading-log.pwa")
    status_line = ("return [document.getElementById('save-status').textContent,"
                   " document.querySelector('.editor-status-text').textContent]")

    def nothing_of_the_export(where):
        # The next assignment may have a status of its own by then (its own save); never the export's.
        got = page.js(status_line)
        expect(got[0] == got[1] and "xport" not in got[0] and "docx" not in got[0], f"{where}: {got}")

    def open_settled(assignment_id):
        """Opens the assignment and waits for the page's own tick after the opening (500 ms on)."""
        ticks = lambda: debug_log(env).count(f'frontend.loadAssignment.postOpenTick {{"assignmentId":"{assignment_id}"')  # noqa: E731
        before = ticks()
        page.open_from_store(assignment_id)
        wait_for("the tick after the opening", lambda: ticks() > before, timeout=30)

    def close_and_open_another():
        # Right after the export above: its outcome is on the line, in the header and the footer.
        expect(page.js(status_line) == ["Exported unit-3-essay.docx."] * 2, f"{page.js(status_line)}")
        page.click("#close-assignment-button")
        wait_for("the launcher", lambda: page.js("return !window.__PENWRIGHT_STUDENT_TEST_HOOKS__.state.assignment"),
                 timeout=20)
        expect(page.js(status_line) == ["Idle", "Idle"], f"after the close: {page.js(status_line)}")
        open_settled("ex-2")
        nothing_of_the_export("in the next assignment")
    t.check("closing an assignment clears its export from the status; the next one starts with its own",
            close_and_open_another)

    def late_outcome():
        page.js("delete window.__pwAnswers.export_document")
        page.open_from_store("ex-1")
        target = os.path.join(tmp, "late.docx")
        # The export's answer is marked as it reaches the page, before the page's own handling of it.
        page.js("const b = window.__PENWRIGHT_STUDENT_TEST_HOOKS__.bridge; const invoke = b.invoke; window.__pwExported = false;"
                "b.invoke = function (cmd, args) { const p = invoke.call(b, cmd, args);"
                " if (cmd === 'export_document') p.then(() => { window.__pwExported = true; }, () => {}); return p; };")
        page.js("document.querySelector(\"button[data-command='export-menu']\").click();")
        wait_for("the save dialog", lambda: run(["xdotool", "search", "--name", "^Export document$"], env).stdout.strip() != "",
                 timeout=20)
        # The assignment closes while the dialog asks where to save; the export finishes afterwards.
        page.js("document.getElementById('close-assignment-button').click()")
        wait_for("the launcher", lambda: page.js("return !window.__PENWRIGHT_STUDENT_TEST_HOOKS__.state.assignment"),
                 timeout=20)
        wid = run(["xdotool", "search", "--name", "^Export document$"], env).stdout.split()[0]
        run(["xdotool", "windowactivate", "--sync", wid], env)
        run(["xdotool", "key", "ctrl+a"], env)
        run(["xdotool", "type", "--delay", "5", target], env)
        run(["xdotool", "key", "Return"], env)
        wait_for("the exported file", lambda: os.path.exists(target), timeout=20)
        wait_for("the export's answer in the page", lambda: page.js("return window.__pwExported"), timeout=20)
        expect(page.js(status_line) == ["Idle", "Idle"], f"in the launcher: {page.js(status_line)}")
        open_settled("ex-2")
        nothing_of_the_export("in the next assignment")
    t.check("an export that ends after its assignment closed says nothing in the next one", late_outcome)


def check_support(t, page, env):
    def mail():
        page.answer("open_support_email", None)
        page.js("const h = window.__PENWRIGHT_STUDENT_TEST_HOOKS__; h.state.assignment = null;"
                "h.frameHooks.renderWorkspace(); window.__pwCalls.length = 0;")
        page.click("#feedback-button")
        expect("is-hidden" not in page.js("return document.getElementById('feedback-modal').className"), "closed")
        page.js("const f = document.getElementById('feedback-form'); f.category.value = 'Bug report';"
                "f.subject.value = 'Save & quit?'; f.message.value = 'First line\\nSecond #2';")
        page.click("#feedback-form button[type='submit']")
        wait_for("the mail call", lambda: len(page.calls("open_support_email")) == 1, timeout=30)
        url = page.calls("open_support_email")[0]["mailtoUrl"]
        want = ("mailto:support@penwright.app?subject=%5BPenwright%20Student%5D%20Bug%20report%3A%20Save%20%26%20quit%3F"
                "&body=First%20line%0ASecond%20%232%0A%0A---%0ACategory%3A%20Bug%20report%0AStudent%3A%20Student"
                "%0AView%3A%20launcher%0AClass%3A%20None%20selected%0AAssignment%3A%20None%20selected"
                "%0AAssignment%20ID%3A%20None%0AReply-to%3A%20Not%20provided")
        expect(url == want, url)
        wait_for("the form closed", lambda: "is-hidden" in page.js(
            "return document.getElementById('feedback-modal').className"), timeout=30)
        expect(page.js("return document.getElementById('feedback-form').subject.value") == "", "fields kept")
    t.check("the support form hands open_support_email the exact draft address", mail)

    def native_accepts():
        # The real native side checks the same address (no answer from the test this time).
        page.js("delete window.__pwAnswers.open_support_email; window.__pwCalls.length = 0;")
        page.click("#feedback-button")
        page.js("const f = document.getElementById('feedback-form'); f.subject.value = 's'; f.message.value = 'm';")
        page.click("#feedback-form button[type='submit']")
        wait_for("the form closed", lambda: "is-hidden" in page.js(
            "return document.getElementById('feedback-modal').className"), timeout=30)
        expect("frontend.feedback.nativeEmailFallback" not in debug_log(env) or
               "unsupported support email recipient" not in debug_log(env), debug_log(env)[-2000:])
    t.check("the native side accepts the page's draft address", native_accepts)

    def validation():
        page.js("window.__pwAlerts = []; window.alert = (t) => window.__pwAlerts.push(t); window.__pwCalls.length = 0;")
        page.click("#feedback-button")
        page.js("const f = document.getElementById('feedback-form'); f.subject.value = 'Only a subject';"
                "f.message.value = '   ';")
        page.click("#feedback-form button[type='submit']")
        # The alert opens once the submit button's tooltip is off the screen, a frame or two later.
        wait_for("the alert", lambda: page.js("return window.__pwAlerts.length") == 1, timeout=30)
        expect(page.js("return window.__pwAlerts") == ["Add both a subject and message before sending feedback."],
               f"{page.js('return window.__pwAlerts')}")
        expect(page.calls("open_support_email") == [], "sent anyway")
        expect(page.js("return [document.getElementById('feedback-modal').classList.contains('is-hidden'),"
                       " document.getElementById('feedback-form').subject.value]") == [False, "Only a subject"],
               "the form closed or lost its values")
        page.js("document.getElementById('feedback-modal').dispatchEvent(new MouseEvent('click', {bubbles: true}))")
        expect(page.js("return document.getElementById('feedback-modal').classList.contains('is-hidden')"), "open")
    t.check("a blank message shows the alert and keeps the form", validation)


def main():
    def checks(t, args, env, tmp):
        pages = start_study_pages(env)
        try:
            log_path, feedback_path = start_feedback_standin(args, env, tmp)
            with open(os.path.join(tmp, "terminal.txt"), "w", encoding="utf-8") as terminal, \
                    open_page(FeaturePage(env, terminal), args.quillbox, "stub") as page:
                check_feedback(t, page, env, log_path, feedback_path)
                check_feedback_request(t, page, env)
                check_resources(t, page, env)
                check_browser_records(t, page, env, args.pwe_dump)
                check_export(t, page, env, tmp)
                check_support(t, page, env)
                check_service_pdf(t, page)
                page.check_no_problems(t)

                # The engine writes local storage to disk a moment after a change: wait for the
                # write (every key but the debug history, which the page keeps adding to).
                def written():
                    want = page.js("const o = {}; for (let i = 0; i < localStorage.length; i++) {"
                                   " const k = localStorage.key(i); o[k] = localStorage.getItem(k); } return o")
                    want.pop("penwright-student-debug-log", None)

                    def on_disk():
                        stored = stored_local_storage(env)
                        return all(stored.get(k) == v for k, v in want.items())
                    wait_for(f"local storage on disk to hold {sorted(want)}", on_disk, timeout=60)
                t.check("the engine writes the page's local storage to disk", written)
            check_resolve_after_restart(t, args.quillbox, env)
        finally:
            pages.shutdown()
            pages.server_close()
    return run_window_test(__file__, "the features test", ["quillbox", "standin", "pwe-dump"], checks,
                           page_script=HOOKS_SCRIPT)


if __name__ == "__main__":
    sys.exit(main())
