#!/usr/bin/env python3
"""Drives the study browser in the real window: Xvfb + openbox, quillbox started by WebKitWebDriver,
the study view's pages served by a loopback server under several host names (the view's network
session is pointed at it as its proxy, a setting only automation builds read). The page of window
"main" is driven through WebDriver; what happens in the study view is seen through the events the
page receives, through what the server was asked and what the view's pages report of themselves,
and on the screen. Pages that fail (a port the engine refuses, a server that never answers, timed by
the program's own log, an address with a host of three 63-character labels, wrapped on the screen) and
a study view whose web process is killed show the program's own failure page.

Usage: study_browser_window_test.py --quillbox <automation build of quillbox>
"""
import http.server
import json
import os
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.parse

from window_test_frame import (
    INVOKE, Screen, WebDriver, child_processes, debug_log, end_groups, expect, find_window, free_port, log_events,
    log_time, near, run, run_window_test, spawn, wait_for, window_origin)

ASSIGNMENT_ID = "study-assignment"
VIEW = {"x": 700, "y": 80, "width": 600, "height": 600}
FAILURE_BACKGROUND = (0xf4, 0xf3, 0xef)  # the failure page's own background
# A host of three labels of the longest length a name allows, under a reserved name nothing resolves.
LONG_HOST = ".".join(c * 63 for c in "abc") + ".nowhere.invalid"

# A page of one colour over the whole view: what the view showed before a failure page is drawn.
BLOCK_COLOUR = (200, 30, 160)

PAGES = {
    "/": "<!doctype html><title>Allowed page</title><p>allowed</p>",
    "/block": ("<!doctype html><title>Block</title><style>html,body{margin:0}div{position:fixed;inset:0;"
               f"background:rgb{BLOCK_COLOUR}}}</style><div></div>"),
    "/popped": "<!doctype html><title>Popped</title><p>popped</p>",
    # One link over the whole view, so a click anywhere in it follows the link.
    "/opener": ("<!doctype html><title>Opener</title><style>body{margin:0}a{display:block;width:100vw;height:100vh}"
                "</style><a target=\"_blank\" href=\"http://www.allowed.test/popped\">open</a>"),
    "/save-link": ("<!doctype html><title>Saving</title><a id=\"save\" download href=\"/saved.txt\">save</a>"
                   "<script>document.getElementById('save').click();</script>"),
    "/channel": "<!doctype html><title>Channel</title><p>channel</p>",
    "/go-popped": "<!doctype html><title>Going</title><script>location.href = 'http://www.allowed.test/popped';</script>",
    "/go-blocked": "<!doctype html><title>Going</title><script>location.href = 'http://blocked.test/';</script>",
    "/frame-blocked": "<!doctype html><title>Framing</title><iframe src=\"http://blocked.test/framed\"></iframe>",
    "/probe": """<!doctype html><title>Probe</title><script>
(async () => {
  const handlers = (window.webkit && window.webkit.messageHandlers) || {};
  const out = {
    ipc: typeof window.__pw_ipc,
    pw_ipc: typeof handlers.pw_ipc,
    pw_channel: typeof handlers.pw_channel,
    storage: Object.keys(localStorage),
    cookie: document.cookie,
    marker: typeof window.__penwrightEdgeScrollInstalled,
  };
  try { await fetch('pw://localhost/index.html'); out.app_scheme = 'read'; } catch (e) { out.app_scheme = 'refused'; }
  await fetch('/report', {method: 'POST', body: JSON.stringify(out)});
  document.title = 'probe-done';
})();
</script>""",
    # A tall page: once the page setup has run (its styles show it), upward wheel events in the middle
    # of the page and too small ones at its top, then a burst of upward events at its top for 200 ms;
    # the titles mark the phases, the last one carries how long the burst took by the page's own clock.
    "/wheel": """<!doctype html><title>Wheel</title><div style="height:4000px">tall</div><script>
function wheel(delta) { window.dispatchEvent(new WheelEvent('wheel', {deltaY: delta})); }
function burst() {
  if (document.documentElement.style.overflowX !== 'auto') return setTimeout(burst, 20);
  window.scrollTo(0, 1500);
  for (let i = 0; i < 20; i++) wheel(-5000);
  window.scrollTo(0, 0);
  for (let i = 0; i < 20; i++) wheel(-0.4);
  document.title = 'wheel-quiet';
  setTimeout(() => {
    const start = Date.now();
    let sent = 0;
    while (Date.now() - start < 200) { wheel(-5000); sent++; }
    document.title = 'wheel-done:' + (Date.now() - start) + ':' + sent;
  }, 100);
}
burst();
</script>""",
}


class Pages(http.server.BaseHTTPRequestHandler):
    """Answers every host name: the view reaches it as its proxy, so each request names its address."""
    seen = []  # (host, path)
    reports = []
    lock = threading.Lock()

    def log_message(self, *args):
        pass

    def target(self):
        u = urllib.parse.urlsplit(self.path)
        return (u.hostname or self.headers.get("Host", "")).lower(), u.path or "/"

    def answer(self, status, body, headers=()):
        data = body.encode()
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        try:
            self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError):
            pass  # a page that went elsewhere before its report was answered

    def do_GET(self):
        host, path = self.target()
        with Pages.lock:
            Pages.seen.append((host, path))
        if path == "/saved.txt":
            return self.answer(200, "saved text", [("Content-Type", "text/plain")])
        if path == "/file.bin":
            return self.answer(200, "x" * 100, [("Content-Type", "application/octet-stream"),
                                                ("Content-Disposition", 'attachment; filename="file.bin"')])
        page = PAGES.get(path)
        if page is None:
            return self.answer(404, "missing", [("Content-Type", "text/plain")])
        return self.answer(200, page, [("Content-Type", "text/html; charset=utf-8"),
                                       ("Set-Cookie", "study=1; Path=/")])

    def do_POST(self):
        host, path = self.target()
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
        with Pages.lock:
            Pages.seen.append((host, path))
            if path == "/report":
                Pages.reports.append(json.loads(body))
        self.answer(204 if path == "/report" else 404, "")


def write_assignment(app_dir):
    folder = os.path.join(app_dir, "student", "assignments")
    os.makedirs(folder, exist_ok=True)
    assignment = {
        "id": ASSIGNMENT_ID, "title": "Study", "course": "Test", "prompt": "", "instructions": "", "windows": [],
        "created_at": "2026-01-01T00:00:00Z", "updated_at": "2026-01-01T00:00:00Z",
        "browser_policy": {"browser_enabled": True, "home_url": "", "mode": "whitelist",
                           "allowed_domains": ["allowed.test", "127.0.0.1", "nowhere.invalid"],
                           "log_all_navigation": True},
    }
    with open(os.path.join(folder, "test-study.pwa"), "w", encoding="utf-8") as f:
        json.dump(assignment, f, indent=2)


# Run by the automation build in the shell's own script world of every page of the study view,
# failure pages included: the page's text and whether it is wider than the view, reported to the
# server; on /channel, what its channel answers to each call.
CHANNEL_PROBE = """(function () {
  var root = document.documentElement;
  fetch('http://report.test/report', {method: 'POST', mode: 'no-cors', body: JSON.stringify({page: {
    url: location.href, title: document.title, text: document.body ? document.body.innerText : '',
    width: root.scrollWidth, view: innerWidth}})});
  if (location.pathname !== '/channel') return;
  var tries = [['load_bootstrap', {}], ['plugin:app|name', {}], ['plugin:event|listen', {event: 'lockdown_violation'}],
               ['browser_edge_scroll', {request: {delta_y: '-120'}}], ['browser_edge_scroll', {delta_y: -120}],
               ['browser_edge_scroll', {request: {delta_y: -120}}]];
  Promise.all(tries.map(function (t) {
    return window.__pw_ipc.invoke(t[0], t[1]).then(function (v) { return {ok: true, value: v}; },
                                                   function (e) { return {ok: false, error: String(e)}; });
  })).then(function (answers) {
    return fetch('/report', {method: 'POST', body: JSON.stringify({channel: answers})});
  }).then(function () { document.title = 'channel-done'; });
})();
"""


LISTEN = """
window.__studyEvents = [];
window.__pw_ipc.listen('student-browser-event', e => window.__studyEvents.push(e.payload));
"""


def check_study_browser(t, quillbox, env):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Pages)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    env = dict(env, PW_AUTOMATION_CHILD_PROXY=f"http://127.0.0.1:{server.server_address[1]}")
    write_assignment(env["PENWRIGHT_EDU_APP_DIR"])
    probe = env["PENWRIGHT_EDU_APP_DIR"] + "-channel-probe.js"
    with open(probe, "w", encoding="utf-8") as f:
        f.write(CHANNEL_PROBE)
    env["PW_AUTOMATION_CHILD_WORLD_SCRIPT"] = probe
    port = free_port()
    driver = spawn(["WebKitWebDriver", f"--port={port}"], env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wd = WebDriver(port)
    try:
        wait_for("WebKitWebDriver", wd.ready, timeout=20)
        wd.start(quillbox, ["--automation"])
        wait_for("the page", lambda: wd.script("return document.readyState === 'complete' && !!window.__pw_ipc"),
                 timeout=30)
        wd.script(LISTEN)
        wd.script("localStorage.setItem('pw-app-secret', 'only for the application');")
        program = wait_for("quillbox", lambda: child_processes(driver.pid, "quillbox"), timeout=30)[0]
        # The application's page has its web process already; the study view's starts with the view.
        main_web = child_processes(program, "WebKitWebProces")

        def invoke(cmd, request=None):
            args = {} if request is None else {"request": request}
            return wd.async_script(INVOKE, cmd, args)

        def events():
            return wd.script("return window.__studyEvents;") or []

        def event(kind, **fields):
            def find():
                for e in events():
                    if e.get("kind") == kind and all(e.get(k) == v for k, v in fields.items()):
                        return e
                return None
            return wait_for(f"a {kind} event with {fields} (events {events()})", find, timeout=30)

        def navigate(url):
            answer = invoke("navigate_browser", {"assignment_id": ASSIGNMENT_ID, "url": url})
            expect(answer["ok"], f"navigate_browser {url}: {answer}")
            return answer["value"]["status"]

        def placed():
            answer = invoke("sync_browser_view", dict(VIEW, assignment_id=ASSIGNMENT_ID, url="http://allowed.test/",
                                                      zoom_factor=1, visible=True))
            expect(answer == {"ok": True, "value": {"status": "Browser ready."}}, f"answer {answer}")
            event("visit", url="http://allowed.test/", source="embedded_navigation", allowed=True)
            event("load", url="http://allowed.test/")
            event("title", title="Allowed page")
            logged = [e.split(" elapsed_ms=")[0] for e in log_events(env) if e.startswith("sync_browser_view.")]
            expect(logged == [f'sync_browser_view.start assignment_id="{ASSIGNMENT_ID}" visible=true url="http://allowed.test/"',
                              f'sync_browser_view.webview_ready assignment_id="{ASSIGNMENT_ID}"',
                              f'sync_browser_view.done assignment_id="{ASSIGNMENT_ID}" visible=true'], f"log {logged}")
        t.check("an allowed page loads in the study view with its visit, load and title events", placed)

        def page_report(url, title):
            """What the view's page titled so and naming url reported of itself (the last such report); a
            failure page is a document of its own, whose location is not the failed address."""
            def find():
                with Pages.lock:
                    return next((r["page"] for r in reversed(Pages.reports)
                                 if "page" in r and url in r["page"]["text"] and r["page"]["title"] == title), None)
            return wait_for(f"the page {title!r} naming {url} reporting itself", find, timeout=30)

        def view_rect():
            origin = window_origin(env, wait_for("window main", lambda: find_window(env), timeout=30))
            # A few pixels in from each edge: the edges themselves may be antialiased.
            return (origin[0] + VIEW["x"] + 4, origin[1] + VIEW["y"] + 4, VIEW["width"] - 8, VIEW["height"] - 8)

        def failure_on_screen(what):
            seen = {}

            def drawn():
                screen = Screen(env)
                seen["background"] = screen.share(view_rect(), near(FAILURE_BACKGROUND, 6))
                seen["ink"] = screen.share(view_rect(), lambda p: max(p) < 110, step=1)
                return seen["background"] > 0.6 and seen["ink"] > 0.002
            try:
                wait_for(f"{what} on the screen", drawn, timeout=30, step=0.5)
            except AssertionError:
                raise AssertionError(f"{what}: the view shows {seen.get('background', 0):.0%} of the failure page's"
                                     f" background and {seen.get('ink', 0):.2%} dark text")

        def later_events(before):
            return events()[before:]

        def process_killed():
            study_web = [p for p in child_processes(program, "WebKitWebProces") if p not in main_web]
            expect(len(main_web) == 1 and len(study_web) == 1,
                   f"web processes: {main_web} of the page, {study_web} since the study view opened")
            before = len(events())
            os.kill(study_web[0], signal.SIGKILL)
            stopped = "The page stopped unexpectedly."
            event("load_failed", url="http://allowed.test/", message=stopped, loading=False)
            page = page_report("http://allowed.test/", "Page stopped")
            expect("The page stopped unexpectedly" in page["text"] and "http://allowed.test/" in page["text"],
                   f"the view's text {page['text']!r}")
            failure_on_screen("the page that stopped")
            after = later_events(before)
            expect(not [e for e in after if e.get("kind") in ("load", "visit")], f"events after the kill: {after}")
            # The application's page is another process, untouched, and still answers.
            expect(child_processes(program, "WebKitWebProces")[:1] == main_web, "the page's web process is gone")
            answer = invoke("load_bootstrap")
            expect(answer["ok"], f"the main page does not answer: {answer}")
            answer = invoke("browser_reload")
            expect(answer == {"ok": True, "value": {"status": "Reloading page…"}}, f"answer {answer}")
            wait_for("the page loaded again", lambda: next((e for e in later_events(before) if e.get("kind") == "load"
                                                             and e.get("url") == "http://allowed.test/"), None), timeout=30)
            print(f"     web process {study_web[0]} of the study view killed; the page's own"
                  f" {main_web[0]} still answers", flush=True)
        t.check("a study view whose web process is killed shows the failure page and tells the page, which still"
                " answers; Reload brings the page back", process_killed)

        def refused_by_command():
            expect(navigate("blocked.test") == "That site is not on the teacher allowlist.", "status")
            event("blocked", url="https://blocked.test/", source="student_navigation", allowed=False)
        t.check("a refused address typed by the student is not loaded and reported", refused_by_command)

        def refused_by_page():
            expect(navigate("http://allowed.test/go-blocked").startswith("Loading "), "status")
            event("blocked", url="http://blocked.test/", source="blocked_navigation", allowed=False)
            expect(navigate("http://allowed.test/frame-blocked").startswith("Loading "), "status")
            event("blocked", url="http://blocked.test/framed", source="blocked_navigation")
            event("load", url="http://allowed.test/frame-blocked")
            with Pages.lock:
                expect(not [s for s in Pages.seen if s[0] == "blocked.test"], f"blocked.test was asked: {Pages.seen}")
        t.check("a page's own navigation and a frame's, to a refused host, are cancelled before any request",
                refused_by_page)

        def history():
            def later(kind, **fields):
                return wait_for(f"a later {kind} event with {fields}", lambda: next(
                    (e for e in events()[before:] if e.get("kind") == kind
                     and all(e.get(k) == v for k, v in fields.items())), None), timeout=30)

            # Each load waited for is one that came after its own navigation: an earlier check's load
            # of the same address would let "back" start while this one is still under way.
            before = len(events())
            navigate("http://allowed.test/")
            later("load", url="http://allowed.test/")
            before = len(events())
            navigate("http://www.allowed.test/popped")
            later("load", url="http://www.allowed.test/popped")
            before = len(events())
            answer = invoke("browser_history_back")
            expect(answer == {"ok": True, "value": {"status": "Going back…"}}, f"answer {answer}")
            later("visit", url="http://allowed.test/", source="history_back")
            before = len(events())
            answer = invoke("browser_reload")
            expect(answer == {"ok": True, "value": {"status": "Reloading page…"}}, f"answer {answer}")
            later("visit", url="http://allowed.test/", source="reload")
            before = len(events())
            navigate("http://allowed.test/go-popped")
            later("visit", url="http://www.allowed.test/popped", source="embedded_navigation")
            answer = invoke("browser_find", {"query": "  allowed "})
            expect(answer == {"ok": True, "value": {"status": 'Finding "allowed"...'}}, f"answer {answer}")
        t.check("history, reload and find run in the study view", history)

        def popup():
            navigate("http://allowed.test/opener")
            event("load", url="http://allowed.test/opener")
            wid = wait_for("window main", lambda: run(
                ["xdotool", "search", "--onlyvisible", "--name", "^Penwright EDU Student$"], env).stdout.split())[0]
            x, y = VIEW["x"] + VIEW["width"] // 2, VIEW["y"] + VIEW["height"] // 2
            run(["xdotool", "mousemove", "--window", wid, str(x), str(y), "click", "1"], env)
            event("popup_redirected", url="http://www.allowed.test/popped", source="new_window_redirect", allowed=True)
            event("visit", url="http://www.allowed.test/popped", source="new_window_redirect")
            event("title", title="Popped")
            windows = run(["xdotool", "search", "--onlyvisible", "--name", "."], env).stdout.split()
            expect(len([w for w in windows if run(["xdotool", "getwindowname", w], env).stdout.strip() == "Popped"]) == 0,
                   "a window was opened for the link")
        t.check("a link with target=_blank opens in the same view with the popup event", popup)

        def download():
            navigate("http://allowed.test/file.bin")
            event("download_blocked", url="http://allowed.test/file.bin", allowed=False, source="download")
            # A link's download attribute starts a download without a response to judge first.
            navigate("http://allowed.test/save-link")
            event("download_blocked", url="http://allowed.test/saved.txt", allowed=False, source="download")
            downloads = os.path.join(env["HOME"], "Downloads")
            for name in ("file.bin", "saved.txt"):
                expect(not os.path.exists(os.path.join(downloads, name)), f"{name} was saved")
        t.check("a download is refused with its event", download)

        def bridge_and_storage():
            navigate("http://allowed.test/probe")
            event("title", title="probe-done")
            with Pages.lock:
                report = [r for r in Pages.reports if "ipc" in r][-1]
            expect(report["ipc"] == "undefined", f"the page sees a bridge: {report}")
            expect(report["pw_ipc"] == "undefined" and report["pw_channel"] == "undefined",
                   f"the page sees a message handler: {report}")
            expect(report["marker"] == "undefined", f"the page sees the page setup's marker: {report}")
            expect("pw-app-secret" not in report["storage"], f"the page reads the application's storage: {report}")
            expect(report["app_scheme"] == "refused", f"the page reads the application's assets: {report}")
            expect(report["cookie"] == "study=1", f"cookies: {report}")
        t.check("study pages see no bridge, no application storage and no application assets", bridge_and_storage)

        def channel_only_edge_scroll():
            before = len([e for e in events() if e.get("kind") == "edge_scroll"])
            navigate("http://allowed.test/channel")
            event("title", title="channel-done")
            with Pages.lock:
                answers = [r for r in Pages.reports if "channel" in r][-1]["channel"]
            refused = {"ok": False, "error": "This view's channel does not accept that message"}
            expect(answers[:5] == [refused] * 5, f"answers {answers}")
            expect(answers[5] == {"ok": True, "value": None}, f"answers {answers}")
            scrolls = [e for e in events() if e.get("kind") == "edge_scroll"][before:]
            expect(scrolls == [{"kind": "edge_scroll", "delta_y": -120.0}], f"events {scrolls}")
        t.check("the view's own channel takes browser_edge_scroll with a numeric delta_y and nothing else",
                channel_only_edge_scroll)

        def bridge_from_channel_only():
            # The page's own main world has nothing to call; the view's channel answers edge scrolling only.
            for cmd in ("load_bootstrap", "plugin:app|name"):
                answer = invoke(cmd)
                expect(answer["ok"], f"the main page lost {cmd}: {answer}")
            before = len([e for e in events() if e.get("kind") == "edge_scroll"])
            navigate("http://allowed.test/wheel")
            done = wait_for("the wheel burst", lambda: next(
                (e["title"] for e in events() if e.get("kind") == "title" and str(e.get("title")).startswith("wheel-done:")),
                None), timeout=30)
            elapsed = int(done.split(":")[1])
            kinds = [e.get("kind") if e.get("kind") != "title" else e.get("title") for e in events()]
            quiet = kinds.index("wheel-quiet")
            expect(kinds[:quiet].count("edge_scroll") == before,
                   "wheel events in the middle of the page or below 0.5 were forwarded")
            scrolls = [e for e in events() if e.get("kind") == "edge_scroll"][before:]
            expect(scrolls, "no edge_scroll event")
            expect(all(e == {"kind": "edge_scroll", "delta_y": -900.0} for e in scrolls), f"events {scrolls}")
            expect(len(scrolls) <= 1 + elapsed // 40, f"{len(scrolls)} events in {elapsed} ms")
            print(f"     {len(scrolls)} edge-scroll events from a {elapsed} ms burst ({done})", flush=True)
        t.check("wheel scrolling at the top of a page yields clamped edge-scroll events, at most one per 40 ms",
                bridge_from_channel_only)

        def real_wheel():
            before = len([e for e in events() if e.get("kind") == "edge_scroll"])
            wid = run(["xdotool", "search", "--onlyvisible", "--name", "^Penwright EDU Student$"], env).stdout.split()[0]
            x, y = VIEW["x"] + 50, VIEW["y"] + 50
            run(["xdotool", "mousemove", "--window", wid, str(x), str(y)], env)

            # A turn can reach the view before the pointer has entered it; turn again until one arrives.
            def turned():
                run(["xdotool", "click", "4"], env)
                return [e for e in events() if e.get("kind") == "edge_scroll"][before:]
            scrolls = wait_for("an edge scroll from the wheel", turned, timeout=30, step=0.5)
            expect(all(-900 <= e["delta_y"] < 0 for e in scrolls), f"events {scrolls}")
        t.check("a real upward wheel turn at the top of the page reaches the workspace", real_wheel)

        def failed_page(address, message, title="Page not loaded"):
            """The address fails: a visit, then load_failed with message (or a message the test accepts),
            the failure page (named by its
            address) in the view and on the screen, and never a page ready nor another address."""
            before = len(events())
            expect(navigate(address).startswith("Loading "), "status")
            failed = event("load_failed", url=address)
            expect(message(failed["message"]) if callable(message) else failed["message"] == message, f"event {failed}")
            expect(failed["loading"] is False, f"event {failed}")
            page = page_report(address, title)
            expect(address in page["text"] and page["width"] <= page["view"],
                   f"the failure page is {page['width']} px wide in a {page['view']} px view: {page['text']!r}")
            failure_on_screen(f"the failure page of {address}")
            after = later_events(before)
            expect([e.get("kind") for e in after if e.get("kind") not in ("title",)][:2] == ["visit", "load_failed"],
                   f"events {after}")
            expect(not [e for e in after if e.get("kind") == "load" or (e.get("url") not in (None, address))],
                   f"events {after}")
            return page

        def restricted_port():
            failed_page("http://127.0.0.1:25/x", "Could not load 127.0.0.1: this port is not allowed.")
        t.check("a port the engine refuses gives the failure page and load_failed, never Page ready. or about:blank",
                restricted_port)

        def long_address():
            # The view shows one colour first, so the failure page read from the screen is this one.
            expect(navigate("http://allowed.test/block").startswith("Loading "), "status")
            event("load", url="http://allowed.test/block")
            wait_for("the page of one colour on the screen",
                     lambda: Screen(env).share(view_rect(), near(BLOCK_COLOUR, 6)) > 0.95, timeout=30, step=0.5)
            address = f"http://{LONG_HOST}/wiki/{'Rain' * 60}"
            page = failed_page(address, lambda m: m.startswith(f"Could not load {LONG_HOST}: "))
            # Wrapped, the text keeps to the page's 24 px margins; a line that does not wrap runs on to
            # the view's edge (the bottom left out: a scroll bar may show there).
            x, y, width, height = view_rect()
            margin = (x + width - 16, y, 16, height - 16)
            past = Screen(env).share(margin, lambda p: max(p) < 110, step=1)
            expect(past == 0, f"{past:.1%} of the view's right margin is dark text: the failure page of a"
                              f" {len(address)}-character address runs past the view")
            print(f"     the failure page of a {len(address)}-character address (a 207-character host):"
                  f" {page['width']} px in a {page['view']} px view, its right margin clear on the screen", flush=True)
        t.check("the failure page of a very long address (a host of three 63-character labels) wraps inside the view,"
                " on the screen too", long_address)

        def never_answers():
            listener = socket.socket()
            listener.bind(("127.0.0.1", 0))
            listener.listen(8)
            held = []

            def accept():
                try:
                    while True:
                        held.append(listener.accept()[0])  # accepted, and never answered
                except OSError:
                    pass
            threading.Thread(target=accept, daemon=True).start()
            try:
                address = f"http://127.0.0.1:{listener.getsockname()[1]}/slow"
                failed_page(address, "Could not load 127.0.0.1: the site did not answer in time.")
                expect(held, "the server was never asked")
                lines = debug_log(env).splitlines()
                started = [line for line in lines if f' study_browser.load_started url="{address}"' in line]
                failed = [line for line in lines if f' study_browser.load_failed url="{address}"' in line]
                expect(started and failed, f"log {started} {failed}")
                # The bound by the program's own clock, from the load's start to its failure: never
                # before 20 s, and a late main loop on a busy machine is allowed a few seconds.
                waited = log_time(failed[-1]) - log_time(started[-1])
                expect(19.5 <= waited < 25.5, f"the load failed {waited:.2f} s after it started, not 20 s: {started[-1]}"
                                            f" {failed[-1]}")
                expect("no answer within 20000 ms" in failed[-1], f"log {failed[-1]}")
                print(f"     a server that never answers: the load failed {waited:.2f} s after it started", flush=True)
            finally:
                listener.close()
                for c in held:
                    c.close()
        t.check("a server that accepts and never answers gives the failure page and load_failed 20 s after the load"
                " started", never_answers)

        def cleared_on_close():
            before = len(events())
            with Pages.lock:
                reports_before = len(Pages.reports)
            answer = invoke("close_assignment_session")
            expect(answer == {"ok": True, "value": None}, f"answer {answer}")

            def blank_reported():
                with Pages.lock:
                    return any(r.get("page", {}).get("url") == "about:blank" for r in Pages.reports[reports_before:])
            wait_for("the view's empty page reporting itself", blank_reported, timeout=30)
            # The empty page is no visit and no page ready of whichever assignment opens next: nothing
            # is reported. Its load ends within moments of its own report; a second is ample.
            time.sleep(1)
            cleared = events()[before:]
            expect(cleared == [], f"clearing the view was reported: {cleared}")
        t.check("closing the session clears the view and reports nothing of it", cleared_on_close)
    finally:
        wd.end()
        server.shutdown()
        server.server_close()
        end_groups([driver.pid])


def main():
    def checks(t, args, env, tmp):
        t.check("the study browser in the real window", lambda: check_study_browser(t, args.quillbox, env))
    return run_window_test(__file__, "the study browser test", ["quillbox"], checks)


if __name__ == "__main__":
    sys.exit(main())
