#!/usr/bin/env python3
"""The teacher service's event streams in the real quillbox window, against the stand-in teacher
service in its demo mode: the page opens its streams on the service's origin, applies each event
the service pushes, opens a new stream only when what the stream is for changed (the stand-in counts
the connections), and takes a stream's failure as the service being unreachable.

Usage: quillbox_realtime_test.py --quillbox <automation build> --standin <teacher-service-standin>
"""
import json
import sys
import urllib.request

from window_test_frame import (
    HOOKS_SCRIPT, JOIN_CODE, Page, STUDENT, debug_log, expect, open_page, received, run_window_test, start_service,
    wait_for)

ASSIGNMENT = "demo-essay-rain"
REMOVED = "This assignment was removed by your teacher."
BOOTSTRAP_QUERY = "join_code=DEMO-2026&student_name=Ada+Lovelace"
ASSIGNMENT_QUERY = f"join_code=DEMO-2026&assignment_id={ASSIGNMENT}&student_name=Ada+Lovelace"

# Snapshots of the session each time typing is allowed or taken away, so a short-lived state that a
# later refresh replaces can still be checked.
RECORD_INPUT = """
const h = window.__PENWRIGHT_STUDENT_TEST_HOOKS__, s = h.state;
window.__inputChanges = [];
let value = s.inputAllowed;
Object.defineProperty(s, 'inputAllowed', {
  configurable: true,
  get: () => value,
  set: (v) => {
    value = v;
    window.__inputChanges.push({inputAllowed: v, scheduleOpen: s.scheduleOpen,
                                title: s.assignment ? s.assignment.title : null,
                                view: document.body.dataset.appView});
  },
});
"""

# The page's alerts, with the view showing when each came.
STUB_ALERT = """
window.__alerts = [];
window.alert = (text) => window.__alerts.push({text: String(text), view: document.body.dataset.appView,
                                               open: !!window.__PENWRIGHT_STUDENT_TEST_HOOKS__.state.assignment});
"""


class Service:
    def __init__(self, origin, log_path):
        self.origin = origin
        self.log_path = log_path

    def call(self, method, path, body=None):
        data = json.dumps(body if body is not None else {}).encode() if method == "POST" else None
        req = urllib.request.Request(self.origin + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=30) as r:
            return json.loads(r.read())

    def push(self, stream, event, data):
        return self.call("POST", "/test/realtime/push", {"stream": stream, "event": event, "data": data})["delivered"]

    def connections(self, stream):
        return [c for c in self.call("GET", "/test/realtime/connections")["connections"] if c["stream"] == stream]

    def open_streams(self, stream):
        return [c for c in self.connections(stream) if c["open"]]

    def requests(self, endpoint):
        return len(received(self.log_path, endpoint))


def unavailable_reasons(env):
    return [line for line in debug_log(env).splitlines() if " frontend.backend.unavailable " in line]


def realtime_road(t, page, service, env):
    page_state = "window.__PENWRIGHT_STUDENT_TEST_HOOKS__.state"
    state = "return " + page_state

    def told_the_origin():
        page.wait_ready()
        got = page.js("const m = document.querySelector('meta[name=\"penwright-service-origin\"]');"
                      " return m && m.getAttribute('content')")
        expect(got == service.origin, f"page setting {got!r}, service {service.origin}")
        expect(service.connections("bootstrap") == [], "a stream before any class was joined")
    t.check("the page is told the teacher-service origin and opens no stream without a class", told_the_origin)

    def bootstrap_stream():
        page.wd.post(f"element/{page.element_id('#join-code')}/value", {"text": JOIN_CODE})
        page.wd.post(f"element/{page.element_id('#student-name')}/value", {"text": STUDENT})
        page.click("#join-button")
        wait_for("the bootstrap stream", lambda: service.open_streams("bootstrap"), timeout=30)
        got = service.connections("bootstrap")
        expect(len(got) == 1, f"{got}")
        expect(got[0]["query"] == BOOTSTRAP_QUERY and got[0]["origin"] == "pw://localhost", f"{got[0]}")
    t.check("joining a class opens its bootstrap stream from the page's origin", bootstrap_stream)

    def bootstrap_invalidated():
        before = service.requests("student_config")
        page.js("window.__bootstrapSource = [..." + page_state + ".bootstrapRealtimeSources.values()][0]")
        expect(service.push("bootstrap", "student-bootstrap-invalidated", {}) == 1, "not delivered")
        wait_for("the bootstrap sync", lambda: service.requests("student_config") > before, timeout=30)
        wait_for("the sync to end", lambda: page.js(state + ".bootstrapSyncInFlight") is False, timeout=30)
        # The launcher was drawn again with the same classes and name: the same stream stays.
        page.js("window.__PENWRIGHT_STUDENT_TEST_HOOKS__.frameHooks.renderLauncher()")
        got = service.connections("bootstrap")
        expect(len(got) == 1 and got[0]["open"], f"{got}")
        expect(page.js("const s = " + page_state + ".bootstrapRealtimeSources;"
                       " return s.size === 1 && [...s.values()][0] === window.__bootstrapSource"),
               "the page made a new bootstrap stream")
    t.check("\"student-bootstrap-invalidated\" syncs the classes; redrawing keeps the one stream",
            bootstrap_invalidated)

    def assignment_stream():
        page.click(".selection-card-button")
        wait_for("the assignment rows", lambda: page.js(
            f"return !!document.querySelector('[data-assignment-id=\"{ASSIGNMENT}\"]')"), timeout=30)
        page.click(f"[data-assignment-id='{ASSIGNMENT}']")
        wait_for("the workspace", lambda: page.js("return document.body.dataset.appView") == "workspace", timeout=30)
        wait_for("the assignment stream", lambda: service.open_streams("assignment"), timeout=30)
        got = service.connections("assignment")
        expect(len(got) == 1 and got[0]["query"] == ASSIGNMENT_QUERY, f"{got}")
        wait_for("the bootstrap stream to close", lambda: not service.open_streams("bootstrap"), timeout=30)
        expect(len(service.connections("bootstrap")) == 1, "a bootstrap stream opened with the assignment")
        # The session is set up a moment after the opening; an event before that would race it.
        wait_for("the assignment session", lambda: "frontend.assignmentEnvironment.queued" in debug_log(env), timeout=30)
    t.check("opening the assignment closes the bootstrap stream and opens the assignment's", assignment_stream)

    def schedule_closed():
        page.js(RECORD_INPUT)
        changed = page.js(state + ".assignment")
        changed["title"] = "Essay: the sound of rain, revised"
        payload = {"assignment": changed, "linked_references": [], "schedule_open": False, "session_end_at": None}
        expect(service.push("assignment", "student-assignment", payload) == 1, "not delivered")
        wait_for("typing locked by the pushed schedule", lambda: {
            "inputAllowed": False, "scheduleOpen": False, "title": changed["title"], "view": "workspace"}
            in page.js("return window.__inputChanges"), timeout=30)
        expect(page.js(state + ".assignment.id") == ASSIGNMENT, "the assignment was closed")
        # Ignored: the payload of another assignment.
        other = dict(changed, id="another-assignment", title="Not this one")
        service.push("assignment", "student-assignment", {"assignment": other, "schedule_open": True})
    t.check("\"student-assignment\" with a closed schedule locks typing without closing the assignment",
            schedule_closed)

    def invalidated_refreshes():
        before = service.requests("student_assignment")
        page.js("window.__assignmentSource = " + page_state + ".assignmentRealtime")
        expect(service.push("assignment", "student-assignment-invalidated",
                            {"assignment_id": ASSIGNMENT, "deleted": False}) == 1, "not delivered")
        wait_for("the refresh", lambda: service.requests("student_assignment") > before, timeout=30)
        expect(page.js(state + ".assignment.title") != "Not this one", "the other assignment's payload was applied")
        wait_for("the refresh to end", lambda: page.js(state + ".assignmentRefreshInFlight") is False, timeout=30)
        expect(len(service.connections("assignment")) == 1, "the stream was opened again")
        expect(page.js(state + ".assignmentRealtime === window.__assignmentSource"), "the page made a new stream")
    t.check("\"student-assignment-invalidated\" refreshes the assignment over the same stream", invalidated_refreshes)

    def stream_error():
        page.js(state + ".backendReachable = true")
        before = len(service.connections("assignment"))
        service.call("POST", "/test/realtime/close")
        wait_for("the stream error in the debug log", lambda: any(
            "assignment-realtime-error" in line for line in unavailable_reasons(env)), timeout=30)
        # The event source itself reconnects; the page opens nothing of its own.
        wait_for("the reconnection", lambda: service.open_streams("assignment"), timeout=30)
        expect(len(service.connections("assignment")) == before + 1, f"{service.connections('assignment')}")
    t.check("an ended assignment stream marks the service unreachable", stream_error)

    def removed():
        page.js(STUB_ALERT)
        expect(service.push("assignment", "student-assignment-invalidated",
                            {"assignment_id": ASSIGNMENT, "deleted": True}) == 1, "not delivered")
        wait_for("the alert", lambda: page.js("return window.__alerts"), timeout=30)
        alerts = page.js("return window.__alerts")
        expect(alerts == [{"text": REMOVED, "view": alerts[0]["view"], "open": False}], f"{alerts}")
        expect(alerts[0]["view"] != "workspace", f"alert shown over the {alerts[0]['view']} view")
        wait_for("the assignment stream to close", lambda: not service.open_streams("assignment"), timeout=30)
        # The launcher is back, so the class's stream opens again with the same key.
        wait_for("the bootstrap stream again", lambda: service.open_streams("bootstrap"), timeout=30)
        got = service.connections("bootstrap")
        expect(len(got) == 2 and got[1]["query"] == BOOTSTRAP_QUERY, f"{got}")
    t.check("a removal closes the assignment with its alert and reopens the class's stream", removed)

    def refused():
        page.js(state + ".backendReachable = true")
        before = len(service.connections("bootstrap"))
        service.call("POST", "/test/realtime/refuse", {"status": 503})
        service.call("POST", "/test/realtime/close")
        wait_for("the stream error in the debug log", lambda: any(
            "bootstrap-realtime-error" in line for line in unavailable_reasons(env)), timeout=30)
        wait_for("the refused reconnection", lambda: len(service.connections("bootstrap")) > before, timeout=30)
        expect(not service.open_streams("bootstrap"), f"{service.connections('bootstrap')}")
    t.check("an ended and refused bootstrap stream marks the service unreachable", refused)


def main():
    def checks(t, args, env, tmp):
        log_path = start_service(args, env, tmp)
        with open_page(Page(env), args.quillbox) as page:
            realtime_road(t, page, Service(env["PW_TEST_SERVICE_ORIGIN"], log_path), env)
            page.check_no_problems(t)
    return run_window_test(__file__, "the realtime test", ["quillbox", "standin"], checks, page_script=HOOKS_SCRIPT)


if __name__ == "__main__":
    sys.exit(main())
