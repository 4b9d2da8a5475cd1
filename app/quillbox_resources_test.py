#!/usr/bin/env python3
"""The teacher turns the study browser of an open assignment off and on again while the student
writes, in the real quillbox window against the stand-in teacher service (its demo class, with the
teacher's fields in a file the stand-in reads again whenever it changes). The page must tell the
student, stop reporting the study browser's address with the live sessions it publishes, and start
on the new home address when the browser comes back.

Usage: quillbox_resources_test.py --quillbox <automation build of quillbox>
                                  --standin <teacher-service-standin>
"""
import json
import os
import sys

from window_test_frame import (
    ESSAY, HOOKS_SCRIPT, JOIN_CODE, Page, STUDENT, expect, open_page, received, run_window_test, start_service,
    wait_for)

HOME = "https://example.org/start"
AGAIN = "https://example.org/again"
STATE = "window.__PENWRIGHT_STUDENT_TEST_HOOKS__.state"


def study_browser(enabled, home):
    return {"browser_enabled": enabled, "home_url": home, "mode": "whitelist",
            "allowed_domains": ["example.org"], "log_all_navigation": True}


def set_study_browser(path, policy):
    """What the teacher set on the essay; the stand-in serves it from its next answer on."""
    with open(path + ".new", "w", encoding="utf-8") as f:
        json.dump({"assignments": {ESSAY: {"browser_policy": policy}}}, f)
    os.replace(path + ".new", path)


def published_with(log_path, words):
    """The live sessions the service received whose text holds the words."""
    posts = [json.loads(r["body"]) for r in received(log_path, "live_sessions")]
    return [p for p in posts if words in (p.get("current_text") or "")]


def shown_status(page):
    """The sync status as the student sees it: its text while the element is on screen."""
    return page.js("const e = document.getElementById('save-status'); const r = e.getBoundingClientRect();"
                   "const s = getComputedStyle(e);"
                   "return r.width > 0 && r.height > 0 && s.visibility === 'visible' ? e.textContent : ''")


def resources_button_shown(page):
    return page.js("const b = document.getElementById('toggle-browser-button');"
                   "return getComputedStyle(b).display !== 'none' && b.getBoundingClientRect().width > 0")


def browser_state(page):
    return page.js(f"const s = {STATE}; return [s.currentUrl, s.currentUrlTitle, s.browserStatus,"
                   " document.getElementById('browser-url').value]")


def type_line(page, text):
    """Real key presses at the end of the essay, then the save and live session they cause."""
    page.js("document.querySelector('#editor .ProseMirror').scrollIntoView({block: 'center'})")
    page.cursor_at_end()
    page.keys("\ue007", text)
    wait_for("the typed line in the editor", lambda: text in page.markdown(), timeout=30)


def check_resources_follow(t, page, log_path, fields_path):
    def opened():
        page.wait_ready()
        page.wd.post(f"element/{page.element_id('#join-code')}/value", {"text": JOIN_CODE})
        page.wd.post(f"element/{page.element_id('#student-name')}/value", {"text": STUDENT})
        page.click("#join-button")
        wait_for("the class card", lambda: page.js("return document.querySelectorAll('.selection-card-button').length") == 1,
                 timeout=30)
        page.click(".selection-card-button")
        wait_for("the essay's row", lambda: page.js(
            f"return !!document.querySelector('[data-assignment-id=\"{ESSAY}\"]:not(:disabled)')"), timeout=30)
        page.click(f"[data-assignment-id='{ESSAY}']")
        wait_for("the workspace", lambda: page.js(
            "return document.body.dataset.appView === 'workspace' && !!document.querySelector('#editor .ProseMirror')"),
            timeout=30)
        got = browser_state(page)
        # The native side hands over the home address it will load, as the browser writes it.
        expect(got[0] == HOME and got[2] == "Browser ready.", f"{got}")
        expect(resources_button_shown(page), "no Open resources button")
        meta = page.js("return document.getElementById('browser-meta').textContent")
        expect(meta.endswith("Browser ready.") and "Browser idle." not in meta, meta)
    t.check("an opened assignment with a study browser starts on its home address, Browser ready.", opened)

    def address_published():
        type_line(page, "Rain on the roof.")
        posts = wait_for("a live session with the first line", lambda: published_with(log_path, "Rain on the roof."),
                         timeout=60)
        expect(posts[-1]["current_url"] == HOME, f"{posts[-1]['current_url']!r}")
    t.check("while the study browser is enabled the live sessions carry its address", address_published)

    def disabled():
        set_study_browser(fields_path, study_browser(False, ""))
        try:
            wait_for("Resources disabled. in the status", lambda: shown_status(page) == "Resources disabled.", timeout=60)
        except AssertionError:
            raise AssertionError(f"status {shown_status(page)!r}, browser {browser_state(page)}")
        expect(not resources_button_shown(page), "the Open resources button still shows")
        expect(page.js("return document.body.dataset.appView") == "workspace", "the panel is open")
        got = browser_state(page)
        expect(got == [None, None, "Resources disabled.", ""], f"{got}")
    t.check("the teacher disables the study browser: Resources disabled., no button, no address", disabled)

    def no_address_sent():
        type_line(page, "Thunder far away.")
        posts = wait_for("a live session with the second line", lambda: published_with(log_path, "Thunder far away."),
                         timeout=60)
        sent = [(p["current_url"], p["current_url_title"]) for p in posts]
        expect(all(s == (None, None) for s in sent), f"{sent}")
    t.check("the next publish after the change carries no address", no_address_sent)

    def enabled_again():
        set_study_browser(fields_path, study_browser(True, AGAIN))
        try:
            wait_for("Browser ready. in the status", lambda: shown_status(page) == "Browser ready.", timeout=60)
        except AssertionError:
            raise AssertionError(f"status {shown_status(page)!r}, browser {browser_state(page)}")
        expect(resources_button_shown(page), "no Open resources button")
        got = browser_state(page)
        expect(got == [AGAIN, None, "Browser ready.", AGAIN], f"{got}")
        type_line(page, "Sun again.")
        posts = wait_for("a live session with the third line", lambda: published_with(log_path, "Sun again."),
                         timeout=60)
        expect(posts[-1]["current_url"] == AGAIN, f"{posts[-1]['current_url']!r}")
    t.check("the teacher enables it again: Browser ready., the new home address published", enabled_again)


def main():
    def checks(t, args, env, tmp):
        fields_path = os.path.join(tmp, "teacher-fields.json")
        set_study_browser(fields_path, study_browser(True, HOME))
        log_path = start_service(args, env, tmp, "--feedback", fields_path)
        with open_page(Page(env), args.quillbox) as page:
            check_resources_follow(t, page, log_path, fields_path)
            page.check_no_problems(t)
    return run_window_test(__file__, "the resources test", ["quillbox", "standin"], checks, page_script=HOOKS_SCRIPT)


if __name__ == "__main__":
    sys.exit(main())
