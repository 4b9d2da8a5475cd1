#!/usr/bin/env python3
"""The student road in the real quillbox window against the stand-in teacher service in its demo
mode: join a class by code, see its assignments, open the essay the teacher returned with its first
draft, type two paragraphs after the draft with real key presses, close it. Then the document file,
the live-session posts the service received and the debug log must all tell the same story. Last,
the reading assignment's resources, the rest of what the demo shows, and its header at 1440 px: the
actions on one row beside the title, as the screen shows them (xwd), also under a longer title.

Usage: quillbox_workspace_test.py --quillbox <automation build> --standin <teacher-service-standin>
                                  --pwe-dump <pwe-dump>
"""
import glob
import json
import os
import sys
import urllib.request

from window_test_frame import (
    ENTER, ESSAY, HOOKS_SCRIPT, JOIN_CODE, RECT, Page, STUDENT, Screen, debug_log, expect, header_with, near, on_screen,
    open_page, painted, received, resize, run, run_window_test, set_theme, start_service, wait_for)

FIRST = "Rain taps the window like a patient drummer."
SECOND = "The street smells of wet stone and cut grass."
ADDED = f"{FIRST}\n\n{SECOND}"
# The demo essay's three assignments, as the class shows them.
TITLES = ["Essay: the sound of rain", "Locked exam (takes over the screen)", "Reading response"]


def starter_text(origin):
    """The first draft the demo teacher returned with the essay: the text the student starts from."""
    url = f"{origin}/api/edu/student/assignments/{ESSAY}?join_code={JOIN_CODE}"
    with urllib.request.urlopen(url, timeout=10) as r:
        return json.loads(r.read())["assignment"]["starter_document"]


def replay(entries):
    text = ""
    for e in entries:
        cps = list(text)
        pos = e["pos"]
        deleted = "".join(cps[pos:pos + len(e["del"])])
        expect(deleted == e["del"], f"entry {e} deletes {deleted!r}")
        text = "".join(cps[:pos]) + e["ins"] + "".join(cps[pos + len(e["del"]):])
    return text


def strictly_increasing(ts):
    return all(b > a for a, b in zip(ts, ts[1:]))


def student_road(t, page, typed):
    def boot():
        page.wait_ready()
        wait_for("the empty class list", lambda: page.js(
            "return document.getElementById('classroom-list').textContent") == "You have not joined any classes yet.",
            timeout=30)
    t.check("the launcher starts with no classes", boot)

    def join():
        page.wd.post(f"element/{page.element_id('#join-code')}/value", {"text": JOIN_CODE})
        page.wd.post(f"element/{page.element_id('#student-name')}/value", {"text": STUDENT})
        page.click("#join-button")
        wait_for("the class card", lambda: page.js(
            "return [...document.querySelectorAll('.selection-card-button .selection-title')].map(e => e.textContent)")
            == ["Demo English 10"], timeout=30)
        expect(page.js("return document.getElementById('join-code').value") == "", "the code field was not emptied")
    t.check("joining by code shows the class", join)

    def assignments():
        page.click(".selection-card-button")
        wait_for("the assignment rows", lambda: len(page.js(
            "return [...document.querySelectorAll('.selection-card-assignment')]")) == len(TITLES), timeout=30)
        titles = page.js("return [...document.querySelectorAll('.selection-card-assignment .selection-title')]"
                         ".map(e => e.textContent)")
        expect(titles == TITLES, f"{titles}")
        pill = page.js(f"return document.querySelector('[data-assignment-id=\"{ESSAY}\"] .assignment-open-pill')"
                       ".textContent")
        expect(pill == "Start", pill)
        expect(page.js("return document.getElementById('launcher-heading').textContent") == "Demo English 10", "heading")
    t.check("the class shows its three assignments with their state", assignments)

    def open_and_type():
        page.click(f"[data-assignment-id='{ESSAY}']")
        wait_for("the workspace", lambda: page.js(
            "return document.body.dataset.appView === 'workspace' && !!document.querySelector('#editor .ProseMirror')"),
            timeout=30)
        expect(page.js("return document.getElementById('assignment-title').textContent") == "Essay: the sound of rain",
               "title")
        wait_for("the first draft", lambda: page.markdown() == typed["starter"], timeout=30)
        # The teacher's side of the demo: the feedback panel, both notes on the draft, export allowed.
        wait_for("the teacher's notes", lambda: sorted(page.js(
            "return [...document.querySelectorAll('#editor .pm-feedback-annotation')].map(e => e.textContent)"))
            == ["a soft drumming", "looked grey"], timeout=30)
        panel = page.js("const p = document.getElementById('assignment-feedback');"
                        " return [p.classList.contains('is-hidden'), p.textContent]")
        expect(not panel[0] and "Teacher feedback" in panel[1] and "Draft 1" in panel[1], f"{panel}")
        export = page.js("const b = document.querySelector('[data-command=\"export-menu\"]'); return [b.hidden, b.disabled]")
        expect(export == [False, False], f"export button hidden, disabled: {export}")
        page.click("#editor .ProseMirror")
        # After the draft: its end, then a new paragraph.
        page.js("const v = window.__PENWRIGHT_STUDENT_TEST_HOOKS__.state.editorView; v.focus();"
                "const s = v.state; v.dispatch(s.tr.setSelection(s.selection.constructor.atEnd(s.doc)));")
        page.keys(ENTER, FIRST, ENTER, SECOND)
        wait_for("the typed text in the editor", lambda: page.markdown() == typed["text"], timeout=30)
        timer = page.js("return document.getElementById('session-timer').textContent")
        # The demo windows have an end, so the time left counts down to it.
        expect(timer.startswith("Time left: ") and timer != "Time left: Closed", timer)
    t.check("the returned essay opens with the teacher's feedback; typing after its draft with real key presses",
            open_and_type)

    def close():
        page.click("#close-assignment-button")
        wait_for("the launcher again", lambda: page.js(
            "return document.body.dataset.appView") == "assignments", timeout=30)
    t.check("closing returns to the class", close)


# The header's actions, the title column beside them and the header.
HEADER = RECT + """
const actions = [...document.querySelectorAll('.assignment-actions > *')].filter((e) => e.getClientRects().length);
return {actions: actions.map((e) => ({name: e.id || e.className, rect: r(e)})),
        title: r(document.querySelector('.assignment-header > :first-child')),
        header: r(document.querySelector('.assignment-header'))};
"""
INK = (32, 33, 36)
LONG_TITLE = "Reading response: rivers, rain and the water cycle, in one paragraph of your own words"


def check_header_row(env, page, what):
    """The header's actions on one row, right of the title column. On the screen, the row of the first
    action ends in the close button's ×, drawn at the header's right end, and nothing is drawn there
    on the row below."""
    painted(page)
    m = page.js(HEADER)
    names = [a["name"] for a in m["actions"]]
    expect(names == ["request-feedback-button", "toggle-browser-button", "pill sync-pill", "close-assignment-button"],
           f"{what}: actions {names}")
    middles = [(a["rect"]["top"] + a["rect"]["bottom"]) / 2 for a in m["actions"]]
    expect(max(middles) - min(middles) <= 1, f"{what}: the actions are not on one row: {m['actions']}")
    first = m["actions"][0]["rect"]
    expect(first["left"] >= m["title"]["right"] and first["top"] < m["title"]["bottom"],
           f"{what}: the actions are not beside the title: {m}")
    end = m["header"]["right"]
    row = on_screen(env, (end - 40, first["top"] + 4, 36, first["height"] - 8))
    below = on_screen(env, (end - 40, first["bottom"] + 6, 36, first["height"] - 8))
    screen = Screen(env)
    drawn, under = screen.share(row, near(INK, 60), step=1), screen.share(below, near(INK, 60), step=1)
    expect(drawn > 0.01 and under == 0, f"{what}: on the screen the first action's row ends with {drawn:.1%} of"
           f" ink at {row} (the ×), the row below with {under:.1%} at {below}")


def demo_features(t, page, env):
    """The rest of what the demo class shows a newcomer: the reading assignment's resources (the
    study browser at its home address, the essay just written as linked work, the reference PDF)."""
    def header():
        page.click("[data-assignment-id='demo-reading-response']")
        wait_for("the reading assignment", lambda: page.js(
            "return document.getElementById('assignment-title').textContent") == "Reading response", timeout=30)
        resize(page, env, 1440, 900)
        set_theme(page, "light")
        page.js("window.scrollTo(0, 0)")
        check_header_row(env, page, "as the teacher titled it")
        with header_with(page, title=LONG_TITLE):
            check_header_row(env, page, "under a longer title")
    t.check("at 1440 px the reading response's header has its actions on one row beside the title, also under a"
            " longer title", header)

    def reading():
        page.click("#toggle-browser-button")
        wait_for("the resources panel", lambda: page.js(
            "return document.body.dataset.appView") == "workspace-browser", timeout=30)
        tabs = page.js("return [...document.querySelectorAll('#browser-reference-strip button')].map(b => b.textContent)")
        expect(tabs == ["Web", "Work \u00b7 Essay: the sound of rain", "PDF \u00b7 Reading: rivers and rain"], f"{tabs}")
        address = page.js("return document.getElementById('browser-url').value")
        expect(address == "https://simple.wikipedia.org/wiki/Rain", address)
        page.click("#close-assignment-button")
        wait_for("the launcher again", lambda: page.js(
            "return document.body.dataset.appView") == "assignments", timeout=30)
    t.check("the reading assignment offers the study browser, the essay as linked work and the PDF", reading)


def check_records(t, env, log_path, pwe_dump, typed):
    documents = os.path.join(env["PENWRIGHT_EDU_APP_DIR"], "student", "documents")
    keys = os.path.join(env["XDG_CONFIG_HOME"], "penwright")
    state = {}

    def closing_logged():
        # The last lines of the round: the page's close, then the native release.
        wait_for("the close in the debug log", lambda: "frontend.closeAssignment.done" in debug_log(env), timeout=30)
        wait_for("the replay post", lambda: received(log_path, "replays"), timeout=30)
    t.check("the close is logged and a replay posted", closing_logged)

    def document_file():
        files = glob.glob(os.path.join(documents, "*.pwe"))
        expect(len(files) == 1, f"document files {files}")
        r = run([pwe_dump, files[0], keys], env)
        expect(r.returncode == 0, f"pwe-dump: {r.stderr}")
        doc = json.loads(r.stdout)["payload"]
        expect(doc["assignment_id"] == ESSAY and doc["student_name"] == STUDENT, f"{doc['assignment_id']}")
        markdown = doc["document"]["markdown"]
        expect(markdown == typed["text"], repr(markdown))
        history = doc["document"]["doc_history"]
        # A document made from the teacher's draft begins with the entry that inserts the draft at t 0.
        expect(len(history) >= 2, f"history {history}")
        seed = {k: history[0][k] for k in ("t", "pos", "del", "ins")}
        expect(seed == {"t": 0, "pos": 0, "del": "", "ins": typed["starter"]}, f"first entry {history[0]}")
        expect(replay(history) == markdown, f"replay gives {replay(history)!r}")
        ts = [e["t"] for e in history]
        expect(strictly_increasing(ts), f"t not strictly increasing: {ts}")
        state["typed history"] = history[1:]
    t.check("the .pwe opens to the typed markdown and its history, the draft first, replays to it with t strictly"
            " increasing", document_file)

    def live_sessions():
        posts = [json.loads(r["body"]) for r in received(log_path, "live_sessions")]
        expect(posts, "no live-session post")
        expect(all(p["assignment_id"] == ESSAY for p in posts), "a post for another assignment")
        with_text = [p for p in posts if p.get("current_text") == typed["text"]]
        expect(with_text, f"no post carries the text; last {posts[-1].get('current_text')!r}")
        sent = {}
        for p in posts:
            for e in (p.get("document_history") or []) + (p.get("document_history_tail") or []):
                sent[e["t"]] = e
        sent.pop(0, None)  # the draft's own entry, there when a post carries the whole history
        got = [sent[t] for t in sorted(sent)]
        want = state.get("typed history", [])
        strip = lambda es: [(e["t"], e["pos"], e["del"], e["ins"]) for e in es]
        expect(strip(got) == strip(want), f"posted history {strip(got)} != document history {strip(want)}")
    t.check("the live-session posts carry the text and the history typed after the draft", live_sessions)

    def debug_lines():
        log = debug_log(env)
        for event in ["frontend.loadAssignment.start", "load_assignment.start", "frontend.loadAssignment.done",
                      "frontend.assignmentEnvironment.start", "start_assignment_session.queued",
                      "frontend.closeAssignment.start", "frontend.closeAssignment.done"]:
            expect(f" {event} " in log or f" {event}\n" in log, f"{event} missing from the debug log")
    t.check("the debug log holds the round's lines", debug_lines)


def main():
    def checks(t, args, env, tmp):
        log_path = start_service(args, env, tmp)
        starter = starter_text(env["PW_TEST_SERVICE_ORIGIN"])
        typed = {"starter": starter, "text": f"{starter}\n\n{ADDED}"}
        with open_page(Page(env), args.quillbox) as page:
            student_road(t, page, typed)
            check_records(t, env, log_path, args.pwe_dump, typed)
            demo_features(t, page, env)
            page.check_no_problems(t)
    return run_window_test(__file__, "the workspace test", ["quillbox", "standin", "pwe-dump"], checks,
                           page_script=HOOKS_SCRIPT)


if __name__ == "__main__":
    sys.exit(main())
