#!/usr/bin/env python3
"""Drives quillbox in a real window: Xvfb + openbox, the window itself through xdotool/wmctrl, and
the page through WebKitWebDriver. Every child process is stopped however the test ends.

Usage: quillbox_ui_test.py --quillbox <automation build of quillbox> --frontend <built web app folder>
"""
import base64
import hashlib
import json
import os
import re
import signal
import subprocess
import sys
import time

from window_test_frame import (
    INVOKE, TITLE, debug_log, expect, find_window, log_events, run, run_window_test, spawn, start_driver, wait_for,
    window_size)


def served_script(frontend):
    with open(os.path.join(frontend, "index.html"), encoding="utf-8") as f:
        src = re.search(r'<script type="module" crossorigin src="([^"]+)"', f.read()).group(1)
    with open(os.path.join(frontend, src.lstrip("/")), "rb") as f:
        digest = hashlib.sha256(f.read()).digest()
    return src, "'sha256-" + base64.b64encode(digest).decode() + "'"


POLICY_OF_PAGE = """
const done = arguments[0];
const timer = setTimeout(() => done(null), 20000);
document.addEventListener('securitypolicyviolation', e => { clearTimeout(timer); done(e.originalPolicy); }, {once: true});
const s = document.createElement('script');
s.textContent = 'window.__inlineRan = true;';
document.head.append(s);
"""


# Frames of every kind a page can make, each able to run script.
MAKE_FRAMES = """
const done = arguments[0];
const blob = URL.createObjectURL(new Blob(['<!doctype html><p>blob</p>'], {type: 'text/html'}));
const kinds = {
  srcdoc: f => { f.srcdoc = '<!doctype html><p>srcdoc</p>'; },
  data: f => { f.src = 'data:text/html,<!doctype html><p>data</p>'; },
  blob: f => { f.src = blob; },
  sandboxed: f => { f.setAttribute('sandbox', 'allow-scripts'); f.srcdoc = '<!doctype html><p>sandboxed</p>'; },
};
let pending = Object.keys(kinds).length;
for (const [kind, setUp] of Object.entries(kinds)) {
  const f = document.createElement('iframe');
  f.id = 'pw-test-frame-' + kind;
  f.addEventListener('load', () => { if (--pending === 0) done(Object.keys(kinds)); }, {once: true});
  setUp(f);
  document.body.append(f);
}
"""

# Inside a frame: what of the bridge it can see, and what the native side answers each way in.
PROBE_BRIDGE = """
const done = arguments[0];
const out = {shim: typeof window.__pw_ipc !== 'undefined', handler: false, answers: []};
const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.pw_ipc;
if (!h) return done(out);
out.handler = true;
const messages = [
  {cmd: 'check_spelling', args: {request: {text: 'teh', language: 'en-US'}}},
  {cmd: 'plugin:app|name', args: {}},
  {cmd: 'plugin:app|name', args: {}, token: '0'.repeat(64)},
];
Promise.all(messages.map(m => h.postMessage(JSON.stringify(m)).then(
    r => ({answered: r}), e => ({refused: String(e && e.message || e)})))).then(a => { out.answers = a; done(out); });
"""

# Frames the page might make with script of their own, each reaching for the page's bridge.
FRAMES_WITH_SCRIPT = """
const done = arguments[0];
const reach = "<script>window.__ran = 1; try { parent.__pw_ipc.invoke('plugin:app|name', {}).then(" +
  "v => parent.postMessage('answered ' + v, '*'), e => parent.postMessage('refused ' + e, '*')); }" +
  " catch (e) { parent.postMessage('blocked ' + e.name, '*'); }<\\/script>";
const seen = [];
addEventListener('message', e => seen.push(String(e.data)));
const kinds = {
  srcdoc: f => { f.srcdoc = reach; },
  data: f => { f.src = 'data:text/html,' + encodeURIComponent(reach); },
  blob: f => { f.src = URL.createObjectURL(new Blob([reach], {type: 'text/html'})); },
  sandboxed: f => { f.setAttribute('sandbox', 'allow-scripts'); f.srcdoc = reach; },
};
// Each frame's script runs before its load event; a message it posts, or an answer to its call,
// would come soon after. Wait for every frame to load, then a while longer for those.
let pending = Object.keys(kinds).length, finished = false;
const finish = () => { if (!finished) { finished = true; done(seen); } };
const fallback = setTimeout(finish, 20000);
for (const [kind, setUp] of Object.entries(kinds)) {
  const f = document.createElement('iframe');
  f.id = 'pw-script-frame-' + kind;
  f.addEventListener('load', () => {
    if (--pending === 0) { clearTimeout(fallback); setTimeout(finish, 3000); }
  }, {once: true});
  setUp(f);
  document.body.append(f);
}
"""

REFUSED = "The bridge answers only the top-level page of the application"


def refused(answer):
    """Whether a probe's message got the refusal rather than a command's answer."""
    if "answered" in answer:
        return json.loads(answer["answered"]) == {"ok": False, "error": REFUSED}
    return REFUSED in answer["refused"]


# ---------------------------------------------------------------- the checks

def check_window_and_close(t, quillbox, env):
    p = spawn([quillbox], env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        wid = wait_for("window main", lambda: find_window(env), timeout=60)
        t.check("window main is 1400x920", lambda: wait_for(
            f"size 1400x920 (last {window_size(env, wid)})", lambda: window_size(env, wid) == (1400, 920), timeout=30))
        t.check("window title is the product name", lambda: expect(
            run(["xdotool", "getwindowname", str(wid)], env).stdout.strip() == TITLE, "wrong title"))
        # A page that cannot boot logs "frontend.app.init.failed" through the bridge once its
        # start-up calls have answered; the answer of load_bootstrap, the last of them, marks the
        # teacher service reachable.
        def booted():
            ended = ("frontend.app.init.failed", "frontend.backend.reachable")
            wait_for("the page's start-up calls answered, in the debug log",
                     lambda: p.poll() is not None or any(e in debug_log(env) for e in ended), timeout=60)
            expect(p.poll() is None, "quillbox ended")
            expect("frontend.app.init.failed" not in debug_log(env), debug_log(env))
        t.check("the page boots against the native side without a start-up failure", booted)
        run(["wmctrl", "-i", "-c", hex(wid)], env)
        try:
            rc = p.wait(60)
        except subprocess.TimeoutExpired:
            rc = None
        t.check("closing the window ends quillbox with status 0", lambda: expect(rc == 0, f"status {rc}"))
        events = log_events(env)
        want = ["window_event.close_requested label=main", "run_event.window.close_requested label=main",
                "window_event.destroyed label=main", "run_event.window.destroyed label=main",
                "run_event.exit_requested code=None", "run_event.exit "]
        t.check("close and exit are logged in order", lambda: expect(
            [e for e in events if e in want] == want, f"events {events}"))
    finally:
        if p.poll() is None:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()


def check_page_through_webdriver(t, quillbox, frontend, env):
    # The program the driver starts writes to the driver's standard error: keep it for the log checks.
    driver_log = env["PENWRIGHT_EDU_APP_DIR"] + "-driver.log"
    with open(driver_log, "wb") as log:
        _, wd = start_driver(env, log)
    failed_before = t.failed
    try:
        wd.start(quillbox, ["--automation"])
        wait_for("the page to have started", lambda: wd.script(
            "return document.readyState === 'complete' && !!document.body.dataset.appView"
            " || document.getElementById('launcher-heading').textContent === 'Penwright needs a restart.'"),
            timeout=60)
        # The test's own listener, so event delivery is checked whatever the page does with them.
        wd.async_script("const done = arguments[0]; window.__seen = [];"
                        "window.__pw_ipc.listen('lockdown_violation', e => window.__seen.push(e.payload.reason))"
                        ".then(() => done(true));")

        t.check("page is served from the app scheme", lambda: expect(
            wd.get("url") == "pw://localhost/index.html", f"url {wd.get('url')}"))
        t.check("page title", lambda: expect(wd.get("title") == TITLE, f"title {wd.get('title')}"))

        def policy():
            text = wd.async_script(POLICY_OF_PAGE)
            expect(text, "no policy violation seen for an inline script")
            src, expected = served_script(frontend)
            hashes = re.findall(r"'sha256-[A-Za-z0-9+/=]+'", text)
            expect(hashes == [expected], f"hashes {hashes}, served {src} has {expected}")
            expect("frame-ancestors 'none'" in text and "script-src 'self' " + expected in text, text)
            expect(wd.script("return window.__inlineRan === true") is False, "inline script ran")
        t.check("CSP response header names exactly the served script's hash", policy)

        def round_trip():
            r = wd.async_script(INVOKE, "check_spelling", {"request": {"text": "teh", "language": "en-US"}})
            expect(r == {"ok": True, "value": []}, f"answer {r}")
            r = wd.async_script(INVOKE, "no_such_command", {})
            expect(r == {"ok": False, "error": "Command no_such_command not found"}, f"answer {r}")
            r = wd.async_script(INVOKE, "open_support_email", {"mailtoUrl": "mailto:someone@example.com"})
            expect(r == {"ok": False, "error": "unsupported support email recipient"}, f"answer {r}")
            r = wd.async_script(INVOKE, "check_spelling", {"request": 5})
            expect(r["ok"] is False and r["error"].startswith("invalid args `request` for command `check_spelling`"),
                   f"answer {r}")
        t.check("command round trip through the bridge", round_trip)

        def async_round_trip():
            request = {"assignment_id": "nope", "student_name": "Ana", "url_history": [], "violations": [],
                       "focused": True}
            r = wd.async_script(INVOKE, "publish_live_session", {"request": request})
            expect(r == {"ok": False, "error": "Assignment not found: nope"}, f"answer {r}")
            r = wd.async_script(INVOKE, "save_document", {})
            expect(r == {"ok": False, "error": "invalid args `request` for command `save_document`: "
                                               "command save_document missing required key request"}, f"answer {r}")
        t.check("asynchronous command round trip through the task runtime", async_round_trip)

        t.check("developer tools toggle is denied", lambda: expect(
            wd.async_script(INVOKE, "plugin:webview|internal_toggle_devtools", {}) ==
            {"ok": False, "error": "Command plugin:webview|internal_toggle_devtools not allowed"}, "not denied"))

        def event():
            payload = {"state": "lockdown-violation", "reason": "Attempted to leave the window."}
            r = wd.async_script(INVOKE, "plugin:event|emit", {"event": "lockdown_violation", "payload": payload})
            expect(r == {"ok": True, "value": None}, f"emit {r}")
            wait_for("the event in the page", lambda: wd.script("return window.__seen") ==
                     ["Attempted to leave the window."], timeout=30)
        t.check("an event reaches the page's listener", event)

        def policy_names_only_own_origins():
            text = wd.async_script(POLICY_OF_PAGE)
            expect(text and "ipc" not in text and "asset" not in text and "localhost" not in text, text)
        t.check("the policy names no loopback origin the shell does not serve", policy_names_only_own_origins)

        def frames_get_no_command():
            posted = 0
            kinds = wd.async_script(MAKE_FRAMES)
            expect(kinds == ["srcdoc", "data", "blob", "sandboxed"], f"frames {kinds}")
            for kind in kinds:
                wd.post("frame", {"id": wd.element(f"#pw-test-frame-{kind}")})
                try:
                    got = wd.async_script(PROBE_BRIDGE)
                finally:
                    wd.post("frame/parent", {})
                posted += len(got["answers"])
                expect(not got["shim"], f"{kind}: the frame has the page shim")
                expect(all(refused(a) for a in got["answers"]), f"{kind}: a command answered a frame: {got}")
            # Going around the shim from the top page is refused the same way.
            got = wd.async_script(PROBE_BRIDGE)
            expect(got["handler"] and len(got["answers"]) == 3 and all(refused(a) for a in got["answers"]),
                   f"top {got}")
            posted += len(got["answers"])
            round_trip()
            with open(driver_log, encoding="utf-8", errors="replace") as f:
                logged = [l for l in f.read().splitlines() if l.startswith("bridge: refused a message")]
            expect(len(logged) == posted and 'command "check_spelling"' in logged[0], f"{posted} refusals, logged {logged}")
        t.check("no frame of any kind gets a command answer; the page still does", frames_get_no_command)

        def frames_own_script_cannot_reach_the_bridge():
            seen = wd.async_script(FRAMES_WITH_SCRIPT)
            expect(not any(m.startswith("answered") for m in seen), f"messages {seen}")
            # A same-origin frame shares the page's realm, so what keeps it from the bridge is the
            # page's policy, which its frames inherit: script they bring does not run at all.
            for kind in ["srcdoc", "data", "blob", "sandboxed"]:
                wd.post("frame", {"id": wd.element(f"#pw-script-frame-{kind}")})
                try:
                    ran = wd.script("return window.__ran === 1")
                finally:
                    wd.post("frame/parent", {})
                expect(ran is False, f"{kind}: the frame's own script ran")
        t.check("script a frame brings cannot reach the page's bridge", frames_own_script_cannot_reach_the_bridge)

        def window_builtins():
            for cmd, args, want in [
                ("plugin:window|title", {"label": "main"}, TITLE),
                ("plugin:window|inner_size", {"label": "main"}, {"width": 1400, "height": 920}),
                ("plugin:window|is_fullscreen", {"label": "main"}, False),
                ("plugin:window|is_decorated", {"label": "main"}, True),
                ("plugin:window|is_visible", {"label": "main"}, True),
                ("plugin:window|get_all_windows", {}, ["main"]),
                ("plugin:webview|get_all_webviews", {}, [{"label": "main", "windowLabel": "main"}]),
                ("plugin:app|name", {}, TITLE),
                ("plugin:app|version", {}, "0.1.1"),
                ("plugin:window|set_fullscreen", {"label": "main", "value": True}, None),
            ]:
                r = wd.async_script(INVOKE, cmd, args)
                if want is None:
                    expect(r == {"ok": False, "error": f"Command {cmd} not allowed"}, f"{cmd}: {r}")
                else:
                    expect(r == {"ok": True, "value": want}, f"{cmd}: {r}")
            events = "return window.__seen"
            before = wd.script(events)
            for target, reason in [("nowhere", "Not for this page."),
                                   ({"kind": "WebviewWindow", "label": "main"}, "Sent to main.")]:
                r = wd.async_script(INVOKE, "plugin:event|emit_to", {
                    "target": target, "event": "lockdown_violation",
                    "payload": {"state": "lockdown-violation", "reason": reason}})
                expect(r == {"ok": True, "value": None}, f"emit_to {r}")
            wait_for("the targeted event", lambda: wd.script(events) == before + ["Sent to main."], timeout=30)
            monitor = wd.async_script(INVOKE, "plugin:window|primary_monitor", {})
            expect(monitor["ok"] and monitor["value"]["size"] == {"width": 1920, "height": 1080}, f"monitor {monitor}")
        t.check("window built-ins answer from the real window", window_builtins)

        def confirm_dialog():
            wd.script("window.__confirmed = undefined; window.__pw_ipc.invoke('plugin:dialog|confirm',"
                      " {message: 'Hand in now?', title: 'Confirm check'}).then(v => { window.__confirmed = v; });")
            def dialog():
                return run(["xdotool", "search", "--onlyvisible", "--name", "^Confirm check$"], env).stdout.split()
            wait_for("the confirm dialog", dialog, timeout=30)

            # A Return that reaches the dialog before it has focused its button is lost: press it
            # again while the dialog is still there.
            def answered():
                if wd.script("return window.__confirmed") is True:
                    return True
                shown = dialog()
                if shown:
                    run(["xdotool", "windowactivate", "--sync", shown[0]], env)
                    run(["xdotool", "key", "Return"], env)
                return False
            wait_for("the answer", answered, timeout=60, step=3)
        t.check("the confirm dialog is a real dialog and answers the page", confirm_dialog)

        def navigation():
            wd.script("location.href = 'https://example.com/'")
            time.sleep(1)
            expect(wd.get("url") == "pw://localhost/index.html", f"url {wd.get('url')}")
        t.check("window main stays on its own origin", navigation)
    finally:
        wd.end()
        if t.failed > failed_before:
            # What the program and the driver said, for a failure that shows only on a busy machine.
            with open(driver_log, encoding="utf-8", errors="replace") as f:
                print("---- the last lines of the driver's log\n" + "\n".join(f.read().splitlines()[-60:]), flush=True)


def check_startup_failures(t, quillbox, env):
    for name, extra, drop, text in [
        ("no display", {}, ("DISPLAY", "WAYLAND_DISPLAY"),
         "error while building Penwright EDU Student: no display to open: neither DISPLAY nor WAYLAND_DISPLAY is set"),
        ("a display that cannot be opened", {"DISPLAY": ":4242"}, ("WAYLAND_DISPLAY",),
         "error while building Penwright EDU Student: cannot open display :4242"),
    ]:
        e = {k: v for k, v in env.items() if k not in drop}
        e.update(extra)

        def failure(e=e, text=text):
            r = run([quillbox], e, timeout=60)
            expect(r.returncode == 101, f"status {r.returncode}")
            expect(text in r.stderr, f"stderr {r.stderr!r}")
        t.check(f"start-up failure with {name} gives status 101 and its text", failure)


def main():
    def checks(t, args, env, tmp):
        t.check("quillbox runs in a window", lambda: check_window_and_close(t, args.quillbox, env))
        env["PENWRIGHT_EDU_APP_DIR"] = os.path.join(tmp, "app-webdriver")
        t.check("quillbox under WebDriver", lambda: check_page_through_webdriver(
            t, args.quillbox, args.frontend, env))
        check_startup_failures(t, args.quillbox, env)
    return run_window_test(__file__, "the UI test", ["quillbox", "frontend"], checks)


if __name__ == "__main__":
    sys.exit(main())
