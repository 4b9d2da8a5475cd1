#!/usr/bin/env python3
"""What the student sees of the study browser, read from the screen (the root window through xwd:
a WebDriver screenshot holds the main page only, never the child view): the demo class's reading
response opened from the resources panel with real clicks, its pages served on loopback through the
automation proxy, each a large block of one colour. The view must show its page exactly over the
panel's content area, at 1440 and 800 px wide, after the divider is dragged, after the panel is
hidden and shown again, and cut to the window where the panel is taller than the window or scrolled
above the window's top; a page that cannot be loaded (a refused port on 127.0.0.1, an unknown host)
must say so in the view and in the status, never "Page ready.", and hand a wheel turned at its edge
back to the workspace like any page.

Usage: study_browser_screen_test.py --quillbox <automation build of quillbox>
                                    --standin <teacher-service-standin>
"""
import json
import os
import socket
import sys
import time

from window_test_frame import (
    HOOKS_SCRIPT, Page, PageServer, READING, Screen, block_page, expect, failure_page_shares, find_window, free_port,
    near, open_page, resize, run, run_window_test, set_theme, start_service, study_view_on_screen, wait_for,
    wait_study_drawn, window_origin)

STATE = "window.__PENWRIGHT_STUDENT_TEST_HOOKS__.state"
PINK, GREEN = (200, 30, 160), (20, 150, 70)
# A window lower than the panel's content area (the panel is at least 420 px high in one column
# below the editor, its controls 140 px of that).
SHORT_WINDOW = 220

PAGES = {"/wiki/Rain": block_page("Rain", PINK), "/wiki/Cloud": block_page("Cloud", GREEN)}

# Run by the automation build in the shell's own script world of every page of the study view,
# failure pages included: the page's text as the engine laid it out, sent to the test's server.
REPORT_SCRIPT = """(function () {
  var text = document.body ? document.body.innerText : '';
  fetch('http://report.test/report', {method: 'POST', mode: 'no-cors',
    body: JSON.stringify({url: location.href, title: document.title, text: text})});
})();
"""


def reading_policy():
    return {"browser_enabled": True, "home_url": "http://simple.wikipedia.org/wiki/Rain", "mode": "whitelist",
            "allowed_domains": ["wikipedia.org", "127.0.0.1", "nowhere.invalid"], "log_all_navigation": True}


def status_shown(page):
    return page.js("const e = document.getElementById('save-status'); const r = e.getBoundingClientRect();"
                   "return r.width > 0 && r.height > 0 ? e.textContent : ''")


def go_to(page, address):
    page.js("const f = document.getElementById('browser-url'); f.value = arguments[0];", address)
    page.click("#browser-go")


def check_drawn(t, page, env):
    def opened():
        page.wait_ready()
        page.wd.post(f"element/{page.element_id('#join-code')}/value", {"text": "DEMO-2026"})
        page.wd.post(f"element/{page.element_id('#student-name')}/value", {"text": "Ada Lovelace"})
        page.click("#join-button")
        wait_for("the class card", lambda: page.js(
            "return document.querySelectorAll('.selection-card-button').length") == 1, timeout=30)
        page.click(".selection-card-button")
        wait_for("the reading response", lambda: page.js(
            f"return !!document.querySelector('[data-assignment-id=\"{READING}\"]:not(:disabled)')"), timeout=30)
        page.click(f"[data-assignment-id='{READING}']")
        wait_for("the workspace", lambda: page.js("return document.body.dataset.appView === 'workspace'"), timeout=30)
        resize(page, env, 1440, 900)
        page.click("#toggle-browser-button")
        wait_for("Page ready.", lambda: page.js(f"return {STATE}.browserStatus") == "Page ready.", timeout=30)
        wait_study_drawn(page, env, PINK, "the home page at 1440 x 900")
    t.check("the study view draws its home page over the panel's content area at 1440 x 900", opened)

    def navigated():
        go_to(page, "http://simple.wikipedia.org/wiki/Cloud")
        wait_study_drawn(page, env, GREEN, "the next page")
    t.check("a page opened from the address row replaces the first one on the screen", navigated)

    def divider_dragged():
        before = page.js("return document.getElementById('browser-content').getBoundingClientRect().width")
        x, y = page.js("const r = document.getElementById('browser-divider').getBoundingClientRect();"
                       "return [Math.round(r.left + r.width / 2), Math.round(r.top + Math.min(r.height, 400) / 2)]")
        ox, oy = window_origin(env, find_window(env))
        run(["xdotool", "mousemove", str(ox + x), str(oy + y), "mousedown", "1"], env)
        for step in range(1, 11):
            run(["xdotool", "mousemove", str(ox + x - 20 * step), str(oy + y)], env)
        run(["xdotool", "mouseup", "1"], env)
        wait_for("a wider panel", lambda: page.js(
            "return document.getElementById('browser-content').getBoundingClientRect().width") > before + 100,
            timeout=20)
        wait_study_drawn(page, env, GREEN, "the page after the divider moved 200 px")
    t.check("after the divider is dragged the view covers the panel's new content area", divider_dragged)

    def hidden_and_shown():
        rect = study_view_on_screen(page, env)
        page.click("#browser-hide")
        wait_for("the panel closed", lambda: page.js("return document.body.dataset.appView") == "workspace",
                 timeout=20)
        wait_for("the view gone from the screen", lambda: Screen(env).share(rect, near(GREEN)) < 0.01, timeout=20)
        page.click("#toggle-browser-button")
        wait_study_drawn(page, env, GREEN, "the page after hide and show")
    t.check("hiding the panel takes the view off the screen and showing it draws the page again", hidden_and_shown)

    def narrow():
        resize(page, env, 800, 900)
        # One column: the panel lies below the editor, so the student scrolls down to it.
        page.js("document.getElementById('browser-shell').scrollIntoView({block: 'start'})")
        wait_study_drawn(page, env, GREEN, "the page at 800 x 900")
    t.check("at 800 px wide the view draws its page where the panel lies below the editor", narrow)


def content_area_when(page, what, holds):
    """The panel's content area and the window's height, in the page's pixels, once holds(area)."""
    def area():
        a = page.js("const r = document.getElementById('browser-content').getBoundingClientRect();"
                    "return {top: r.top, bottom: r.bottom, height: r.height, window: innerHeight}")
        return a if holds(a) else None
    return wait_for(what, area, timeout=20)


def check_cut_to_window(t, page, env):
    """A view that reaches past the window's content is drawn only where the student sees it: the
    engine draws a view larger than its window's content shifted, which left it blank white."""
    def taller():
        resize(page, env, 800, SHORT_WINDOW)
        page.js("document.getElementById('browser-shell').scrollIntoView({block: 'start'})")
        area = content_area_when(page, "a content area taller than the window, from inside it past its bottom",
                                 lambda a: a["height"] > a["window"] and 0 <= a["top"] < a["window"] - 40)
        wait_study_drawn(page, env, GREEN, f"the page in a content area {area['height']:.0f} px high, window {SHORT_WINDOW}")
    t.check("a panel taller than the window draws its page down to the window's bottom", taller)

    def above_top():
        # The panel's bottom at the window's bottom: its top, taller than the window, lies above.
        page.js("document.getElementById('browser-shell').scrollIntoView({block: 'end'})")
        area = content_area_when(page, "the content area's top above the window's top",
                                 lambda a: a["top"] < -40 and a["bottom"] > 60)
        wait_study_drawn(page, env, GREEN, f"the page with its area's top {-area['top']:.0f} px above the window")
    t.check("a panel scrolled above the window's top draws its page from the window's top", above_top)


def report_naming(server, url):
    """The last page text that names the address (a failure page is a document of its own, with no
    address of the site's)."""
    with server.lock:
        return next((r for r in reversed(server.reports) if url in r["text"]), None)


def unknown_host_reason(host):
    """What this machine's resolver says of a reserved name: not found, or no answer at all."""
    try:
        socket.getaddrinfo(host, 80)
    except socket.gaierror as e:
        return "no site has that name" if e.errno == socket.EAI_NONAME else "no connection"
    return None


def wheel_scrolls_workspace(page, env):
    """A real wheel turned down over the study view, whose page fits it: the page hands the scroll
    back, and the essay beside the panel moves up under the student's eyes."""
    page.js("window.scrollTo(0, 0)")
    wait_for("the workspace at its top", lambda: page.js("return scrollY") == 0, timeout=30)
    x, y, w, h = study_view_on_screen(page, env)
    run(["xdotool", "mousemove", str(int(x + w / 2)), str(int(y + h / 2))], env)

    # A turn can reach the view before the pointer has entered it; turn again until one arrives.
    def turned():
        run(["xdotool", "click", "5"], env)
        return page.js("return scrollY") > 0
    try:
        wait_for("the workspace scrolled by a wheel over the view", turned, timeout=20, step=0.5)
    finally:
        page.js("window.scrollTo(0, 0)")


def check_failures(t, page, env, server):
    def failed(address, host, reason, theme):
        set_theme(page, theme)
        resize(page, env, 1440, 900)
        page.js("window.scrollTo(0, 0)")
        message = f"Could not load {host}: {reason}."
        go_to(page, address)
        wait_for(f"{message!r} in the status", lambda: status_shown(page) == message, timeout=30, step=0.1)
        # Longer than the status holds a refusal: a "Page ready." must not follow, and the panel's
        # line keeps the failure after the save's status has taken the status line back.
        time.sleep(3)
        got = page.js(f"const s = {STATE}; return [s.browserStatus, s.browserLoading,"
                      " document.getElementById('browser-meta').textContent]")
        expect(got[0] == message and got[1] is False and message in got[2], f"state {got}")
        expect(status_shown(page) != "Page ready.", "the status says Page ready.")
        shown = wait_for("the failure page's text", lambda: report_naming(server, address), timeout=30)
        for words in (f"Could not load {host}", reason[0].upper() + reason[1:] + ".", address):
            expect(words in shown["text"], f"{words!r} not in the view's text {shown['text']!r}")
        background, ink = failure_page_shares(env, study_view_on_screen(page, env))
        expect(background > 0.6 and ink > 0.002, f"the view shows {background:.0%} of the failure page's background"
                                                 f" and {ink:.2%} dark text")
        print(f"     {theme}: {message!r} in the status and the view ({ink:.2%} of it text)", flush=True)
        wheel_scrolls_workspace(page, env)

    def refused():
        port = free_port()  # nothing listens there
        failed(f"http://127.0.0.1:{port}/", "127.0.0.1", "the site refused the connection", "light")
    t.check("a refused connection is named in the view and the status, never as a page ready; the wheel over it"
            " scrolls the workspace", refused)

    def unknown():
        reason = unknown_host_reason("nowhere.invalid")
        expect(reason, "this machine's resolver finds nowhere.invalid")
        failed("http://nowhere.invalid/wiki/Rain", "nowhere.invalid", reason, "dark")
    t.check("an unknown host is named in the view and the status, never as a page ready; the wheel over it"
            " scrolls the workspace", unknown)

    def ready_again():
        go_to(page, "http://simple.wikipedia.org/wiki/Rain")
        wait_for("Page ready.", lambda: page.js(f"return {STATE}.browserStatus") == "Page ready.", timeout=30)
        meta = page.js("return document.getElementById('browser-meta').textContent")
        expect(meta.endswith("Page ready.") and "Could not load" not in meta, f"the panel says {meta!r}")
        wait_study_drawn(page, env, PINK, "an allowed page after the failures")
    t.check("the next page that loads is Page ready. and drawn again", ready_again)


def main():
    def checks(t, args, env, tmp):
        server = PageServer(PAGES)
        env["PW_AUTOMATION_CHILD_PROXY"] = server.proxy
        script = os.path.join(tmp, "report.js")
        with open(script, "w", encoding="utf-8") as f:
            f.write(REPORT_SCRIPT)
        env["PW_AUTOMATION_CHILD_WORLD_SCRIPT"] = script
        fields = os.path.join(tmp, "teacher-fields.json")
        with open(fields, "w", encoding="utf-8") as f:
            json.dump({"assignments": {READING: {"browser_policy": reading_policy()}}}, f)
        start_service(args, env, tmp, "--feedback", fields)
        try:
            with open_page(Page(env), args.quillbox) as page:
                check_drawn(t, page, env)
                check_cut_to_window(t, page, env)
                check_failures(t, page, env, server)
        finally:
            server.close()
    return run_window_test(__file__, "the study browser screen test", ["quillbox", "standin"], checks,
                           page_script=HOOKS_SCRIPT)


if __name__ == "__main__":
    sys.exit(main())
