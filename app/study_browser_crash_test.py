#!/usr/bin/env python3
"""The study browser after the engine's processes end under it, in the real window against the demo
stand-in service: the reading response with its resources open, the study view's pages served on
loopback through the automation proxy, each page a block of one colour that changes at every
request, so the screen tells a page loaded again from the one drawn before. The processes are ended
with SIGKILL, as a fault of the engine would end them: the study view's alone then both at once,
twice in a row, and in a second run of the program the study view's while the application's page is
loading again, then the application's while the study view shows its failure page (at most two ends
of the page a minute, the third being given up). After each, opening the resources, Reload
and Go must load: the program's "study_browser.load_started" in its debug log, "Page ready." on the
page and the page's colour on the screen. A view whose process ended alone shows the program's
failure page on the screen, and Reload loads its page again.

Usage: study_browser_crash_test.py --quillbox <automation build of quillbox>
                                   --standin <teacher-service-standin>
                                   --web-extensions <folder of the test's web extension>
"""
import itertools
import json
import os
import sys
import threading
import urllib.parse

from window_test_frame import (
    HOOKS_SCRIPT, Page, PageServer, READING, STUDENT, block_page, debug_log, expect, failure_page_shares, find_window,
    join_demo, kill, log_lines, open_row, page_back, page_web_process, resize, run_window_test, start_service,
    study_view_on_screen, study_web_processes, wait_for, wait_study_drawn, window_pid)

STATE = "window.__PENWRIGHT_STUDENT_TEST_HOOKS__.state"
RAIN = "http://simple.wikipedia.org/wiki/Rain"
CLOUD = "http://simple.wikipedia.org/wiki/Cloud"
# Each page's colours, one request after the other.
COLOURS = {"/wiki/Rain": [(200, 30, 160), (230, 120, 20)], "/wiki/Cloud": [(20, 150, 70), (30, 60, 200)]}


class Shades:
    """The pages, each in the next of its colours at every request; remembers the colour last served."""

    def __init__(self):
        self.lock = threading.Lock()
        self.cycles = {path: itertools.cycle(colours) for path, colours in COLOURS.items()}
        self.served = {path: [] for path in COLOURS}

    def page(self, path):
        def answer():
            with self.lock:
                colour = next(self.cycles[path])
                self.served[path].append(colour)
            return block_page(path, colour)
        return answer

    def count(self, path):
        with self.lock:
            return len(self.served[path])

    def last(self, path):
        with self.lock:
            return self.served[path][-1]


def reading_policy():
    return {"browser_enabled": True, "home_url": RAIN, "mode": "whitelist", "allowed_domains": ["wikipedia.org"],
            "log_all_navigation": True}


class Program:
    """quillbox under WebDriver with the reading response open at 1440 x 900."""

    def __init__(self, args, env, shades, join):
        self.env, self.shades = env, shades
        self.page = Page(env)
        self.pages = [self.page]
        self.page.open(args.quillbox, "hooks")
        self.page.wait_ready()
        if join:
            join_demo(self.page, STUDENT)
        open_row(self.page, READING)
        self.wait_open()
        resize(self.page, env, 1440, 900)
        self.wid = wait_for("window main", lambda: find_window(env), timeout=30)
        self.pid = wait_for("the window's process", lambda: window_pid(env, self.wid), timeout=30)

    def wait_open(self):
        wait_for("the reading response open for writing", lambda: self.page.js(
            f"const s = {STATE}; return !!s.assignment && s.assignment.id === arguments[0]"
            " && !!document.querySelector('#editor .ProseMirror') && s.scheduleOpen && s.inputAllowed",
            READING), timeout=60)

    def state(self, field):
        return self.page.js(f"return {STATE}[arguments[0]]", field)

    def loads(self, what, act, url=None):
        """Acts, then waits for the study view to load url (the page's own target when None): the
        load's start in the debug log, "Page ready." on the page and the colour just served on the
        screen."""
        mark = len(debug_log(self.env).splitlines())
        url = url or self.page.js(f"const s = {STATE}; return s.currentUrl || s.assignment.browser_policy.home_url")
        expect(url in (RAIN, CLOUD), f"{what}: the page's study address is {url!r}")
        path = urllib.parse.urlsplit(url).path
        served = self.shades.count(path)
        act()
        started = f' study_browser.load_started url="{url}"'
        try:
            wait_for(f"{what}: the load of {url} started", lambda: any(
                started in line for line in debug_log(self.env).splitlines()[mark:]), timeout=30)
        except AssertionError:
            later = [line.split(" ", 1)[1] for line in debug_log(self.env).splitlines()[mark:]
                     if " study_browser." in line or " sync_browser_view.done" in line]
            raise AssertionError(f"{what}: no load of {url} started; the page says {self.state('browserStatus')!r};"
                                 f" the log: {later}")
        wait_for(f"{what}: the page asked for", lambda: self.shades.count(path) > served, timeout=30)
        wait_for(f"{what}: Page ready.", lambda: self.state("browserStatus") == "Page ready.", timeout=30)
        wait_study_drawn(self.page, self.env, self.shades.last(path), f"{what}: {url}")

    def open_resources(self, what):
        expect(not self.state("browserOpen"), f"{what}: the resources panel is open already")
        self.loads(f"{what}, resources opened", lambda: self.page.click("#toggle-browser-button"))

    def reload(self, what):
        self.loads(f"{what}, Reload", lambda: self.page.click("#browser-reload"))

    def go(self, what):
        """Go to the page the view does not show."""
        url = CLOUD if self.state("currentUrl") == RAIN else RAIN

        def go():
            self.page.js("document.getElementById('browser-url').value = arguments[0]", url)
            self.page.click("#browser-go")
        self.loads(f"{what}, Go", go, url)

    def all_load(self, what):
        self.open_resources(what)
        self.reload(what)
        self.go(what)

    def end_study_view(self, what):
        """Ends the study view's process alone: the view shows the failure page, and Reload loads."""
        self.failure_page(what)
        self.reload(what)

    def failure_page(self, what):
        """Ends the study view's process alone and waits for the failure page on the screen."""
        mark = len(log_lines(self.env, "study_browser.load_failed"))
        study = study_web_processes(self.page, self.pid)
        expect(study, f"{what}: the study view has no process of its own")
        kill(study)
        wait_for(f"{what}: the failure in the debug log", lambda: any(
            'reason="the page stopped unexpectedly"' in line
            for line in log_lines(self.env, "study_browser.load_failed")[mark:]), timeout=30)
        seen = {}

        def drawn():
            rect = study_view_on_screen(self.page, self.env)
            seen["shares"] = failure_page_shares(self.env, rect) if rect else (0, 0)
            return seen["shares"][0] > 0.6 and seen["shares"][1] > 0.002
        try:
            wait_for(f"{what}: the failure page on the screen", drawn, timeout=30, step=0.5)
        except AssertionError:
            raise AssertionError(f"{what}: the view shows {seen['shares'][0]:.0%} of the failure page's background"
                                 f" and {seen['shares'][1]:.2%} dark text")

    def ends(self):
        return len(log_lines(self.env, "shell.page_process_ended"))

    def back(self, ends):
        """The page is back after its process ended: the reading response open, its panel closed."""
        self.page = page_back(self.env, self.pid, ends)
        self.pages.append(self.page)
        self.wait_open()

    def stop(self):
        for page in reversed(self.pages):
            page.stop()


def check_together(t, args, env, shades):
    p = Program(args, env, shades, join=True)
    try:
        t.check("the study view loads its home page", lambda: p.open_resources("at the start"))

        def alone():
            p.end_study_view("the study view's process alone")
        t.check("the study view's process ended alone: its failure page, and Reload loads", alone)

        def both(what):
            ends = p.ends()
            kill([page_web_process(p.page, p.pid)] + study_web_processes(p.page, p.pid))
            p.back(ends + 1)
            p.all_load(what)
        t.check("then both processes ended at once: opening the resources, Reload and Go load",
                lambda: both("both at once"))

        def again():
            p.end_study_view("the study view's alone again")
            both("both at once again")
        t.check("the same twice in a row: the failure page, then opening the resources, Reload and Go load", again)
    finally:
        p.stop()


def check_one_while_the_other(t, args, env, shades):
    p = Program(args, env, shades, join=False)
    try:
        t.check("the study view loads its page", lambda: p.open_resources("at the start"))

        def study_while_page_reloads():
            ends = p.ends()
            study = study_web_processes(p.page, p.pid)
            kill([page_web_process(p.page, p.pid)])
            wait_for("the page's end in the debug log", lambda: p.ends() > ends, timeout=30, step=0.05)
            # The page is loading again; the study view's process ends meanwhile (when it is still there).
            kill(study)
            p.back(ends + 1)
            p.all_load("the study view's process ended while the page reloads")
        t.check("the study view's process ended while the page loads again: opening the resources, Reload and Go"
                " load", study_while_page_reloads)

        def page_while_failure_page():
            ends = p.ends()
            p.failure_page("before the page's end")
            kill([page_web_process(p.page, p.pid)])
            p.back(ends + 1)
            p.all_load("the page's process ended while the study view shows its failure page")
        t.check("the page's process ended while the study view shows its failure page: opening the resources,"
                " Reload and Go load", page_while_failure_page)
    finally:
        p.stop()


def main():
    def checks(t, args, env, tmp):
        shades = Shades()
        server = PageServer({path: shades.page(path) for path in COLOURS})
        env["PW_AUTOMATION_CHILD_PROXY"] = server.proxy
        env["PW_AUTOMATION_WEB_EXTENSIONS"] = args.web_extensions
        fields = os.path.join(tmp, "teacher-fields.json")
        with open(fields, "w", encoding="utf-8") as f:
            json.dump({"assignments": {READING: {"browser_policy": reading_policy()}}}, f)
        start_service(args, env, tmp, "--feedback", fields)
        try:
            check_together(t, args, env, shades)
            check_one_while_the_other(t, args, env, shades)
        finally:
            server.close()
    return run_window_test(__file__, "the study browser crash test", ["quillbox", "standin", "web-extensions"], checks,
                           page_script=HOOKS_SCRIPT)


if __name__ == "__main__":
    sys.exit(main())
