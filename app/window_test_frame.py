"""The frame every window test runs in: its own run inside Xvfb with openbox, under a supervisor that
kills whatever the test leaves running however it ends (supervised()), a private home, the children
it starts (each stopped as the test ends), waits, the tally of checks, the window found through
xdotool/wmctrl, screenshots' pixels and the WebKitWebDriver client.

And what more than one window test uses: the program's page driven with the test hooks (Page), the
demo stand-in teacher service and the records it leaves, a program run with the demo essay open
(Session) and its ends, the page's engine process ended and the page taken back, the study view's
pages served on loopback and read from the screen, the lockdown assignment, and what the student
sees (sizes, themes, tooltips).
A window test imports from here and the standard library only, never from another test.

A window test hands run_window_test() its options and its checks; see quillbox_ui_test.py. One
that drives the page starts the stand-in service with start_service() and the program with
open_page(); see quillbox_contrast_test.py.
"""
import argparse
import base64
import contextlib
import ctypes
import datetime
import glob
import gzip
import http.server
import json
import os
import re
import select
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request
import zlib

TITLE = "Penwright EDU Student"
# Xvfb names the display it took on the descriptor given (-displayfd): tests that start at once never
# race for one number, as xvfb-run -a does (it picks a number, then starts the server on it).
XVFB_ARGS = ["Xvfb", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-displayfd"]
STARTED = []  # every child we started, each the leader of its own process group


def spawn(cmd, env, **kw):
    p = subprocess.Popen(cmd, env=env, start_new_session=True, **kw)
    STARTED.append(p)
    return p


def group_alive(pgid):
    """Whether a process of the group is still running (zombies waiting for a parent do not count).
    In a window test's run only a process under its supervisor (supervised()) counts: once a group's
    last process has ended, its number may be taken by a new group of another test, never ours to
    stop (Xvfb and openbox of a test running beside it, in a long run that has used every number)."""
    table = process_table()
    supervisor = os.getppid()
    if os.environ.get("PW_UI_TEST_IN_XVFB") == "1" and supervisor != 1:
        candidates = descendants(supervisor, table)
    else:
        candidates = [pid for pid, (_, state, _) in table.items() if state != "Z"]
    return any(table[pid][2] == pgid for pid in candidates)


def end_groups(groups, timeout=10):
    """Asks each process group to end and waits for every process in it, not only the one we
    started: quillbox, started by WebKitWebDriver in the driver's group, takes a moment to save the
    page's last text, and must be gone before the next start on its folder or the removal of it.
    What is still running at the timeout is killed."""
    for pgid in groups:
        try:
            os.killpg(pgid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    deadline = time.time() + timeout
    while time.time() < deadline and any(group_alive(g) for g in groups):
        time.sleep(0.05)
    for pgid in groups:
        if group_alive(pgid):
            try:
                os.killpg(pgid, signal.SIGKILL)
            except ProcessLookupError:
                pass


def stop_all():
    end_groups([p.pid for p in reversed(STARTED) if p.poll() is None or group_alive(p.pid)])
    for p in STARTED:
        try:
            p.wait(5)
        except subprocess.TimeoutExpired:
            pass


def wait_for(what, predicate, timeout=30, step=0.2):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise AssertionError(f"timed out after {timeout}s waiting for {what}")


def painted(page, frames=2):
    """Waits until the page has drawn `frames` more frames (page: anything with a WebDriver `wd`):
    what it shows and what its observers report is then on the screen. The page's own frames are
    the clock, whatever the load."""
    page.wd.async_script("let left = arguments[0]; const done = arguments[1];"
                         "const step = () => (--left > 0 ? requestAnimationFrame(step) : done(true));"
                         "requestAnimationFrame(step);", frames)


def settled(page, script, what="the pages measured", timeout=90):
    """The answer of `script` (a page script answering an object with "busy") once the page says
    nothing is due: drawn frames first, so that what a change or a resize has started is due."""
    painted(page)

    def idle():
        answer = page.js(script)
        return answer if not answer["busy"] else None
    return wait_for(what, idle, timeout=timeout, step=0.1)


def run(cmd, env, timeout=10):
    return subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=timeout)


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0
        self.on_failure = None  # called with the number of the failure, as it happens

    def check(self, name, fn):
        try:
            fn()
            self.passed += 1
            print(f"ok   {name}", flush=True)
        except Exception as e:  # a failed check is reported and the next one runs
            self.failed += 1
            print(f"FAIL {name}: {e}", flush=True)
            if self.on_failure:
                self.on_failure(self.failed)


def expect(cond, message):
    if not cond:
        raise AssertionError(message)


# ---------------------------------------------------------------- environment

def png_pixels(png):
    """The (r, g, b) pixels of an 8-bit RGB or RGBA PNG (a WebDriver screenshot), row by row."""
    expect(png[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG")
    at, idat, width, height, channels = 8, b"", 0, 0, 4
    while at < len(png):
        length = int.from_bytes(png[at:at + 4], "big")
        kind, body = png[at + 4:at + 8], png[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height = int.from_bytes(body[:4], "big"), int.from_bytes(body[4:8], "big")
            expect(body[8] == 8 and body[9] in (2, 6), f"png depth {body[8]} kind {body[9]}")
            channels = {2: 3, 6: 4}[body[9]]
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    prev = bytearray(stride)
    for y in range(height):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b, c = prev[i], prev[i - channels] if i >= channels else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        for x in range(0, stride, channels):
            yield line[x], line[x + 1], line[x + 2]
        prev = line


class Screen:
    """What the X server shows, every mapped window included (child views too, which a WebDriver
    screenshot of the main page never holds): the root window read through xwd."""

    def __init__(self, env):
        # xwd walks the windows on the screen as it reads them: one destroyed meanwhile (a process
        # ending, a window closing) fails the whole read with BadWindow, and the next read is whole.
        for _ in range(5):
            r = subprocess.run(["xwd", "-root", "-silent"], env=env, capture_output=True, timeout=30)
            if r.returncode == 0 or b"BadWindow" not in r.stderr:
                break
        expect(r.returncode == 0 and len(r.stdout) > 100, f"xwd failed: {r.stderr[:200]!r}")
        data = r.stdout
        head = [int.from_bytes(data[i:i + 4], "big") for i in range(0, 100, 4)]
        header_size, pixmap_format, depth = head[0], head[2], head[3]
        self.width, self.height = head[4], head[5]
        byte_order, bits_per_pixel, self.stride, ncolors = head[7], head[11], head[12], head[19]
        expect(pixmap_format == 2 and bits_per_pixel in (24, 32) and depth == 24,
               f"xwd image format {pixmap_format}, depth {depth}, {bits_per_pixel} bits per pixel")
        self.lsb_first = byte_order == 0
        self.bytes_per_pixel = bits_per_pixel // 8
        self.data = memoryview(data)[header_size + ncolors * 12:]

    def pixel(self, x, y):
        n = self.bytes_per_pixel
        at = y * self.stride + x * n
        b = self.data[at:at + n]
        return (b[2], b[1], b[0]) if self.lsb_first else (b[n - 3], b[n - 2], b[n - 1])

    def share(self, rect, is_wanted, step=2):
        """The share of the pixels of rect (x, y, width, height, on the screen) for which
        is_wanted((r, g, b)) holds, sampled every step pixels."""
        x0, y0, w, h = (int(v) for v in rect)
        x1, y1 = min(x0 + w, self.width), min(y0 + h, self.height)
        x0, y0 = max(x0, 0), max(y0, 0)
        total = wanted = 0
        for y in range(y0, y1, step):
            for x in range(x0, x1, step):
                total += 1
                wanted += bool(is_wanted(self.pixel(x, y)))
        return wanted / total if total else 0.0


def write_png(path, width, height, rows):
    """Writes an 8-bit RGB PNG from its rows of packed RGB bytes."""
    def chunk(kind, body):
        return len(body).to_bytes(4, "big") + kind + body + zlib.crc32(kind + body).to_bytes(4, "big")
    head = width.to_bytes(4, "big") + height.to_bytes(4, "big") + bytes([8, 2, 0, 0, 0])
    raw = b"".join(b"\0" + bytes(row) for row in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def save_screen(env, path):
    """The whole screen as a PNG file, for a person to look at."""
    screen = Screen(env)
    n, rows = screen.bytes_per_pixel, []
    for y in range(screen.height):
        line = screen.data[y * screen.stride:y * screen.stride + screen.width * n]
        rgb = bytearray(screen.width * 3)
        order = (2, 1, 0) if screen.lsb_first else (n - 3, n - 2, n - 1)
        for i, at in enumerate(order):
            rgb[i::3] = line[at::n]
        rows.append(rgb)
    write_png(path, screen.width, screen.height, rows)


def near(colour, tolerance=40):
    """A test for a pixel within tolerance of colour in each channel."""
    return lambda p: all(abs(a - b) <= tolerance for a, b in zip(p, colour))


def window_origin(env, wid):
    """The screen position of a window's top-left inner corner."""
    out = run(["xwininfo", "-id", str(wid)], env).stdout
    x = re.search(r"Absolute upper-left X:\s+(-?\d+)", out)
    y = re.search(r"Absolute upper-left Y:\s+(-?\d+)", out)
    return (int(x.group(1)), int(y.group(1))) if x and y else None


def on_screen(env, rect):
    """Where a rectangle of the page (viewport pixels: left, top, width, height) lies on the screen."""
    origin = window_origin(env, find_window(env))
    return (origin[0] + rect[0], origin[1] + rect[1], rect[2], rect[3])


def test_env(tmp):
    env = dict(os.environ)
    env.pop("WAYLAND_DISPLAY", None)
    # No session bus of the developer's: what the program does without one is the same everywhere.
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    home = os.path.join(tmp, "home")
    runtime = os.path.join(tmp, "runtime")
    for d in (home, runtime):
        os.makedirs(d, mode=0o700, exist_ok=True)
    env.update(
        HOME=home,
        XDG_DATA_HOME=os.path.join(home, "data"),
        XDG_CACHE_HOME=os.path.join(home, "cache"),
        XDG_CONFIG_HOME=os.path.join(home, "config"),
        XDG_RUNTIME_DIR=runtime,
        PENWRIGHT_EDU_APP_DIR=os.path.join(tmp, "app"),
        NO_AT_BRIDGE="1",
    )
    # The program itself chooses to paint on the CPU under Xvfb (Mesa's software rasterizer): the
    # window tests run that choice, not one of their own.
    env.pop("WEBKIT_SKIA_ENABLE_CPU_RENDERING", None)
    env.pop("WEBKIT_SKIA_GPU_PAINTING_THREADS", None)
    env.pop("WEBKIT_SKIA_CPU_PAINTING_THREADS", None)
    # A sanitizer build that dies of an abort or a trap (an engine's assertion) says where, as it does
    # for a bad access: otherwise a WebDriver session lost without a word is all a log shows.
    env.setdefault("ASAN_OPTIONS", "handle_abort=1:handle_sigill=1:handle_sigtrap=1")
    return env


def debug_log(env):
    path = os.path.join(env["PENWRIGHT_EDU_APP_DIR"], "logs", "student-debug.log")
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def log_events(env):
    return [line.split(" ", 1)[1] for line in debug_log(env).splitlines() if " " in line]


def log_time(line):
    """The wall-clock time of a debug-log line, in seconds since 1970: comparable with other lines and
    with other programs' clocks, whatever the load made the test itself wait."""
    m = re.match(r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(\.\d+)?([+-]\d\d:\d\d) ", line)
    expect(m, f"no time stamp in the log line {line!r}")
    return datetime.datetime.fromisoformat(m.group(1) + m.group(3)).timestamp() + float(m.group(2) or 0)


def is_tooltip(env, wid):
    """GTK's tooltip popups (a page element's title under the pointer) carry the program's title too."""
    return "_NET_WM_WINDOW_TYPE_TOOLTIP" in run(["xprop", "-id", str(wid), "_NET_WM_WINDOW_TYPE"], env).stdout


def find_window(env):
    r = run(["xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$"], env)
    ids = [wid for wid in r.stdout.split() if not is_tooltip(env, wid)]
    return int(ids[0]) if ids else None


def window_size(env, wid):
    out = run(["xwininfo", "-id", str(wid)], env).stdout
    w = re.search(r"Width:\s+(\d+)", out)
    h = re.search(r"Height:\s+(\d+)", out)
    return (int(w.group(1)), int(h.group(1))) if w and h else None


def resize(page, env, width, height):
    """Sizes window main as a student would, through the window manager, and waits for the page's
    viewport to follow (page: anything with js(), a Page or a WebDriver session's wrapper)."""
    wid = wait_for("window main", lambda: find_window(env), timeout=30)
    viewport = lambda: page.js("return [innerWidth, innerHeight]")  # noqa: E731
    # A request that arrives while the window manager is still busy with the last one can be
    # dropped: ask again until the page sees the size.
    for _ in range(6):
        run(["xdotool", "windowsize", str(wid), str(width), str(height)], env)
        try:
            return wait_for(f"a {width} x {height} view", lambda: viewport() == [width, height], timeout=5)
        except AssertionError:
            pass
    raise AssertionError(f"the viewport stays {viewport()}, not {width}x{height}")


def theme(page):
    return "dark" if page.js("return document.body.classList.contains('dark-mode')") else "light"


def set_theme(page, want):
    """The page's theme, "light" or "dark", as it stays: no transition still under way."""
    if theme(page) != want:
        # The page's own toggle; an open dialog's backdrop would take a pointer click.
        page.js("document.getElementById('theme-toggle').click()")
    wait_for(f"the {want} theme", lambda: theme(page) == want, timeout=10)
    wait_for("the theme's transitions to end", lambda: page.js(
        "return document.getAnimations().filter((a) => a.playState === 'running').length") == 0, timeout=10)


class Pointer:
    """The real pointer moved through the X test extension from this process, so the time of a move
    is known to the millisecond (starting xdotool takes tens of milliseconds on a busy machine)."""

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.display = ctypes.c_void_p(self.x11.XOpenDisplay(None))
        expect(self.display.value, "no X display")

    def move(self, x, y):
        """Moves the pointer to (x, y) on the screen; answers the time the X server had the move."""
        self.xtst.XTestFakeMotionEvent(self.display, -1, int(x), int(y), 0)
        self.x11.XSync(self.display, 0)
        return time.time()


def load():
    """The machine's load over the last minute, printed beside a figure of time."""
    with open("/proc/loadavg", encoding="utf-8") as f:
        return f.read().split()[0]


# ---------------------------------------------------------------- WebDriver

class WebDriver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def request(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise AssertionError(f"{method} {path}: HTTP {e.code}: {e.read()[:500]!r}")

    def ready(self):
        try:
            return bool(self.request("GET", "/status", timeout=2).get("ready"))
        except Exception:
            return False

    def start(self, binary, args):
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": args}}}}
        self.session = self.request("POST", "/session", caps, timeout=60)["sessionId"]

    def get(self, what):
        return self.request("GET", f"/session/{self.session}/{what}")

    def script(self, source, *args):
        return self.request("POST", f"/session/{self.session}/execute/sync", {"script": source, "args": list(args)})

    def async_script(self, source, *args):
        return self.request("POST", f"/session/{self.session}/execute/async", {"script": source, "args": list(args)})

    def post(self, what, body):
        return self.request("POST", f"/session/{self.session}/{what}", body)

    def element(self, css):
        return self.post("element", {"using": "css selector", "value": css})

    def end(self):
        if self.session:
            try:
                self.request("DELETE", f"/session/{self.session}", timeout=10)
            except Exception:
                pass
            self.session = None


def press_across(page, css, between):
    """A click of the real pointer on the element css, with the page's script between run after the
    press and before the release: a page that draws the element again meanwhile must not lose it."""
    page.js("document.querySelector(arguments[0]).scrollIntoView({block: 'center'})", css)
    origin = {"element-6066-11e4-a52e-4f735466cecf": list(page.wd.element(css).values())[0]}

    def mouse(*steps):
        page.wd.post("actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                                              "actions": list(steps)}]})
    mouse({"type": "pointerMove", "origin": origin, "x": 0, "y": 0}, {"type": "pointerDown", "button": 0})
    expect(page.js("return document.querySelector(arguments[0]).classList.contains('is-pressed')", css),
           f"{css} is not held down")
    page.js(between)
    mouse({"type": "pointerUp", "button": 0})


INVOKE = """
const [cmd, args, done] = arguments;
window.__pw_ipc.invoke(cmd, args).then(v => done({ok: true, value: v}), e => done({ok: false, error: e}));
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_driver(env, stderr):
    """Starts WebKitWebDriver on a free port; returns the process and its client. The port is free
    when picked but another program may take it before the driver binds it: the driver then ends at
    once, and a new port is tried."""
    for _ in range(5):
        port = free_port()
        driver = spawn(["WebKitWebDriver", f"--port={port}"], env, stdout=subprocess.DEVNULL, stderr=stderr)
        wd = WebDriver(port)
        wait_for("WebKitWebDriver", lambda: wd.ready() or driver.poll() is not None, timeout=60)
        if driver.poll() is None:
            return driver, wd
    raise AssertionError("WebKitWebDriver could not listen on any of five free ports")


def child_processes(parent, name=""):
    """The running children of a process whose name (as /proc shows it, at most 15 characters)
    starts with name, oldest first."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8") as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat.rsplit(")", 1)[1].split()
        if int(fields[1]) == parent and fields[0] != "Z" and comm.startswith(name):
            found.append((int(fields[19]), int(entry)))
    return [pid for _, pid in sorted(found)]


def web_processes(pid):
    """The web engine's page processes of a program (the kernel keeps 15 characters of a name)."""
    return child_processes(pid, "WebKitWebProces")


def attach_driver(env, pid, stderr=subprocess.DEVNULL):
    """A new WebDriver session on a program already running under WebDriver (its first session ends
    when a page's process does): a driver of its own, connected to the inspector server that the
    first driver gave the program. Returns the driver process and its client."""
    with open(f"/proc/{pid}/environ", "rb") as f:
        found = [v for v in f.read().split(b"\0") if v.startswith(b"WEBKIT_INSPECTOR_SERVER=")]
    expect(found, "the program has no inspector server to connect to")
    target = found[0].split(b"=", 1)[1].decode()
    failures = []
    for _ in range(5):
        port = free_port()
        driver = spawn(["WebKitWebDriver", f"--port={port}", f"--target={target}"], env, stdout=subprocess.DEVNULL,
                       stderr=stderr)
        wd = WebDriver(port)
        wait_for("WebKitWebDriver", lambda: wd.ready() or driver.poll() is not None, timeout=60)
        if driver.poll() is not None:
            failures.append("the driver could not listen")
            continue
        try:
            wd.session = wd.request("POST", "/session", {"capabilities": {}}, timeout=40)["sessionId"]
            return driver, wd
        except (AssertionError, OSError) as e:
            # A program still busy with its page may not take the session in time: another driver asks again.
            failures.append(str(e)[:200])
            end_groups([driver.pid])
    raise AssertionError(f"no WebDriver session on the running program: {failures}")


def titled_windows(env):
    """Every visible window titled with the program's name."""
    return [int(w) for w in run(["xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(TITLE)}$"],
                                env).stdout.split()]


def window_properties(env, wid):
    return run(["xprop", "-id", str(wid), "_NET_WM_WINDOW_TYPE", "WM_TRANSIENT_FOR", "WM_NAME"], env).stdout


def answer_dialog(env, main, keys):
    """Waits for the one dialog over window main, answers it with the keys, and returns what xprop
    said of it. A key that reaches the dialog before it has focused its button is lost, so the keys
    are sent again while the dialog is still there (each key list gives the same answer again)."""
    found = {}

    def shown():
        others = [w for w in titled_windows(env) if w != main]
        if others:
            found["dialog"] = others
            found["properties"] = window_properties(env, others[0])
        return others
    wait_for("the dialog", shown, timeout=30)
    expect(len(found["dialog"]) == 1, f"dialogs {found['dialog']}")

    def answered():
        if not [w for w in titled_windows(env) if w != main]:
            return True
        run(["xdotool", "windowactivate", "--sync", str(found["dialog"][0])], env)
        for key in keys:
            if key.startswith("type:"):
                run(["xdotool", "type", "--delay", "20", key[len("type:"):]], env)
            else:
                run(["xdotool", "key", key], env)
        return False
    wait_for("the answer", answered, timeout=60, step=3)
    return found["properties"]


def fullscreen(env, wid):
    """Whether the window manager shows the window fullscreen."""
    return "_NET_WM_STATE_FULLSCREEN" in run(["xprop", "-id", str(wid), "_NET_WM_STATE"], env).stdout


def active_window(env):
    out = run(["xdotool", "getactivewindow"], env).stdout.strip()
    return int(out) if out.isdigit() else None


def start_xvfb():
    """Starts an X server of the test's own on a display it chooses; returns it and its display."""
    read_end, write_end = os.pipe()
    # Its messages go to a file: a pipe nobody reads while it runs would stop it once full.
    said_err = tempfile.TemporaryFile()
    try:
        server = subprocess.Popen(XVFB_ARGS + [str(write_end)], pass_fds=(write_end,), start_new_session=True,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=said_err)
    finally:
        os.close(write_end)
    with os.fdopen(read_end, "rb") as said:
        # The number and a line end once the server listens; nothing when it could not start.
        ready, _, _ = select.select([said], [], [], 60)
        number = said.readline().strip() if ready else b""
    if not number.isdigit():
        server.kill()
        server.wait(30)
        said_err.seek(0)
        raise AssertionError(f"Xvfb did not start: {said_err.read().decode(errors='replace')[-500:]}")
    said_err.close()
    return server, f":{number.decode()}"


def stop_xvfb(server):
    server.terminate()
    try:
        server.wait(30)
    except subprocess.TimeoutExpired:
        server.kill()
        server.wait()


def run_in_xvfb(cmd, env):
    """Runs a command on an X server of its own (the benchmarks' scripts); answers its exit status."""
    server, display = start_xvfb()
    env = dict(env, DISPLAY=display)
    env.pop("XAUTHORITY", None)
    try:
        return subprocess.run(cmd, env=env).returncode
    finally:
        stop_xvfb(server)


# A window test's run ends after this many seconds (PW_WINDOW_TEST_BOUND may set fewer), within
# ctest's own time-out of 300 s.
BOUND = 270
# How long a test stopped from outside or past its bound has to stop what it started itself.
STOP_GRACE = 15
PR_SET_CHILD_SUBREAPER = 36


def process_table():
    """Every process: its parent, its state letter (Z: a zombie) and its process group, from /proc."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        table[int(entry)] = (int(fields[1]), fields[0], int(fields[2]))
    return table


def descendants(root, table=None):
    """The running processes under root, its children's children included."""
    table = table if table is not None else process_table()
    children = {}
    for pid, (parent, _, _) in table.items():
        children.setdefault(parent, []).append(pid)
    found, frontier = [], [root]
    while frontier:
        for child in children.get(frontier.pop(), []):
            frontier.append(child)
            if table[child][1] != "Z":
                found.append(child)
    return found


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm", encoding="utf-8") as f:
            return f.read().strip()
    except OSError:
        return "?"


def reap_adopted(keep):
    """Reaps the ended processes this supervisor adopted (a subreaper's, as init's would be), but not
    the children in keep, whose status their Popen waits for."""
    me = os.getpid()
    for pid, (parent, state, _) in process_table().items():
        if parent == me and state == "Z" and pid not in keep:
            try:
                os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                pass


def end_descendants(timeout=10):
    """Kills every process left under this one until none is (a process that forks meanwhile is
    caught on the next pass); answers the names of those it found."""
    found = {}
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        while True:  # this supervisor ends last: every child of its own may be reaped
            try:
                if os.waitpid(-1, os.WNOHANG)[0] == 0:
                    break
            except ChildProcessError:
                break
        left = descendants(os.getpid())
        if not left:
            break
        for pid in left:
            found.setdefault(pid, process_name(pid))
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.05)
    return found


def supervised(run):
    """Runs run(alive) in a supervisor process and answers its exit status. Every process the test
    starts stays under the supervisor whatever session or group it takes (a child subreaper: a
    process whose parent ends is handed to it, not to init), and the supervisor kills all that is
    left once run() has returned, which it does when the test ends, passes its bound or this
    process ends. alive is a pipe that ends with this process, even killed outright (ctest's own
    time-out kills this process and everything under it; a developer's kill may hit this one
    alone). SIGTERM to this process is passed on."""
    sys.stdout.flush()
    sys.stderr.flush()
    alive, alive_end = os.pipe()
    supervisor = os.fork()
    if supervisor == 0:
        status = 1
        try:
            os.close(alive_end)
            # A session of its own: a signal to this process's group leaves it to clean up.
            os.setsid()
            if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
                raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")
            status = run(alive)
        except BaseException:  # the supervisor must get to its end whatever happened
            import traceback
            traceback.print_exc()
        finally:
            left = end_descendants()
            if left:
                print(f"     left running after the test, now killed: {sorted(set(left.values()))}", flush=True)
            sys.stdout.flush()
            os._exit(status)
    os.close(alive)
    signal.signal(signal.SIGTERM, lambda *_: os.kill(supervisor, signal.SIGTERM))
    _, status = os.waitpid(supervisor, 0)
    return os.waitstatus_to_exitcode(status)


def stop_run(p):
    """Asks the test's run to stop what it started and end, and kills its group if it has not in
    STOP_GRACE seconds."""
    try:
        os.killpg(p.pid, signal.SIGTERM)
        p.wait(STOP_GRACE)
    except ProcessLookupError:
        pass
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()


def run_bounded_in_xvfb(script, what, alive):
    """The test script run again inside an X server of its own, in the supervisor: its exit status
    once it ends, stopped when it passes its bound, when the supervisor is asked to stop (SIGTERM) or
    when the process that started the supervisor is gone."""
    server, display = start_xvfb()
    env = dict(os.environ, PW_UI_TEST_IN_XVFB="1", DISPLAY=display)
    env.pop("XAUTHORITY", None)  # the test's own server asks for no cookie
    stopped = []
    signal.signal(signal.SIGTERM, lambda *_: stopped.append(True))
    try:
        p = subprocess.Popen([sys.executable, os.path.abspath(script)] + sys.argv[1:], env=env, start_new_session=True)
        bound = min(BOUND, float(os.environ.get("PW_WINDOW_TEST_BOUND", BOUND)))
        deadline = time.monotonic() + bound
        reaped = time.monotonic()
        while p.poll() is None:
            orphaned = select.select([alive], [], [], 0.2)[0]
            if stopped or orphaned:
                stop_run(p)
                return p.returncode
            if time.monotonic() > deadline:
                print(f"FAIL {what} did not finish in time ({bound:g} s)", flush=True)
                stop_run(p)
                return 1
            if time.monotonic() - reaped > 2:
                reap_adopted({p.pid, server.pid})
                reaped = time.monotonic()
        return p.returncode
    finally:
        stop_xvfb(server)


def rerun_in_xvfb(script, what):
    """Runs the test script again inside Xvfb, under a supervisor (supervised()): None when this
    already is that run, else its exit status."""
    if os.environ.get("PW_UI_TEST_IN_XVFB") == "1":
        return None
    return supervised(lambda alive: run_bounded_in_xvfb(script, what, alive))


def start_openbox(env):
    # What openbox says stays in the home folder, among the logs a failed test keeps.
    with open(os.path.join(env["HOME"], "openbox-stderr.log"), "wb") as said:
        wm = spawn(["openbox"], env, stdout=subprocess.DEVNULL, stderr=said)
    wait_for("openbox", lambda: wm.poll() is not None or run(["wmctrl", "-m"], env).returncode == 0, timeout=60)
    if wm.poll() is not None:
        with open(os.path.join(env["HOME"], "openbox-stderr.log"), encoding="utf-8", errors="replace") as f:
            raise AssertionError(f"openbox ended with {wm.poll()} on {env.get('DISPLAY')}: {f.read()[-1000:]!r}")


def keep_screen(env, path):
    """With PW_WINDOW_TEST_KEEP=DIR (scripts/loadcheck sets it), the screen at a failure."""
    try:
        save_screen(env, path)
        print(f"     the screen is kept in {path}", flush=True)
    except Exception as e:  # the evidence must not hide the failure
        print(f"     no screenshot: {e}", flush=True)


def keep_logs(tmp, keep):
    """With PW_WINDOW_TEST_KEEP=DIR, the logs a failed test left in its folder (the program's debug
    log and the terminal a test gave it among them), copied before the folder goes."""
    for folder, _, files in os.walk(tmp):
        for f in files:
            if f.endswith(".log") or f.endswith("-terminal.txt"):
                source = os.path.join(folder, f)
                target = os.path.join(keep, os.path.relpath(source, tmp).replace(os.sep, "_"))
                try:
                    with open(source, "rb") as a, open(target, "wb") as b:
                        b.write(a.read())
                except OSError:
                    pass
    print(f"     the test's logs are kept in {keep}", flush=True)


def print_engine_lines(tmp):
    """The debug-log lines of the engine's painting, of page processes that ended and of the program's
    own ending, and what a sanitizer or GLib said on a terminal the test gave the program: a WebDriver
    session lost without a word is the page's process or the program gone, and CI keeps only the
    output."""
    for folder, _, files in os.walk(tmp):
        for name in (f for f in files if f.endswith("-terminal.txt")):
            with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                said = [line.rstrip() for line in f if not line.startswith("[student-debug] ") and any(
                    word in line for word in ("Sanitizer", "runtime error", "CRITICAL", "ERROR", "#"))]
            for line in said[:60]:
                print(f"     {line}", flush=True)
        if "student-debug.log" in files:
            with open(os.path.join(folder, "student-debug.log"), encoding="utf-8", errors="replace") as f:
                for line in f:
                    if any(f" {event} " in line for event in ("shell.painting", "shell.page_process_ended",
                                                                "shell.exit_signal", "shell.exit_backstop",
                                                                "run_event.exit_requested",
                                                                "shell.page_reload_stopped",
                                                                "frontend.loadAssignment.placeResumed",
                                                                "frontend.loadAssignment.viewResumed",
                                                                "frontend.loadAssignment.tailStoreLate")):
                        print(f"     {line.rstrip()}", flush=True)


def run_window_test(script, what, options, checks, page_script=None):
    """The frame of every window test: its required options, a run of its own inside Xvfb, a
    private home with a window manager, and the tally. checks(t, args, env, tmp) does the test's
    work; every process started for it is stopped afterwards. Returns the exit status."""
    ap = argparse.ArgumentParser()
    for option in options:
        ap.add_argument(f"--{option}", required=True)
    args = ap.parse_args()
    rc = rerun_in_xvfb(script, what)
    if rc is not None:
        return rc
    # Stopped from outside, the run still stops every child it started (the finally below).
    signal.signal(signal.SIGTERM, lambda signum, _: sys.exit(128 + signum))

    t = Checks()
    name = os.path.splitext(os.path.basename(script))[0]
    keep = os.environ.get("PW_WINDOW_TEST_KEEP")
    with tempfile.TemporaryDirectory(prefix=f"{name}-") as tmp:
        env = test_env(tmp)
        if page_script:
            env["PW_AUTOMATION_PAGE_SCRIPT"] = page_script
        if keep:
            t.on_failure = lambda n: keep_screen(env, os.path.join(keep, f"failure-{n}.png"))
        completed = False
        try:
            start_openbox(env)
            checks(t, args, env, tmp)
            completed = True
        finally:
            if keep and not completed:
                keep_screen(env, os.path.join(keep, "failure-end.png"))
            stop_all()
            if t.failed or not completed:
                print_engine_lines(tmp)
            if keep and (t.failed or not completed):
                keep_logs(tmp, keep)
    print(f"{t.passed} passed, {t.failed} failed")
    return 0 if t.failed == 0 else 1


# ---------------------------------------------------------------- the program's page

HOOKS_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "page_test_hooks.js")
CTRL, SHIFT, ENTER, TAB = "\ue009", "\ue008", "\ue007", "\ue004"
# The start of a page script that uses the page's test hooks.
H = "const h = window.__PENWRIGHT_STUDENT_TEST_HOOKS__;"


class Page:
    def __init__(self, env, terminal=subprocess.DEVNULL):
        self.env = env
        self.wd = None
        self.driver = None
        self.terminal = terminal  # where quillbox's standard error goes (it shares the driver's)

    def start(self, quillbox):
        self.driver, self.wd = start_driver(self.env, self.terminal)
        self.wd.start(quillbox, ["--automation"])
        wait_for("the page", lambda: self.js("return document.readyState") == "complete", timeout=60)

    def open(self, quillbox, mode):
        """Starts the program and reloads its page with the test hooks in mode ("hooks", or "stub",
        whose start-up is waited for); mode None keeps the page as it started."""
        self.start(quillbox)
        if mode:
            self.reload_in_mode(mode)
        if mode == "stub":
            self.wait_ready()

    def reload_in_mode(self, mode, timeout=30):
        """Reloads the page with the test hooks script in one of its modes ("hooks", "stub", "fail-boot")."""
        # The page being left is marked: a page that had the hooks already (the mode is kept in local
        # storage from an earlier run) must not be taken for the reloaded one.
        self.js("window.__pwLeaving = true; localStorage.setItem('pw-test-mode', arguments[0]); location.reload()", mode)

        def reloaded():
            try:
                return self.js("return !window.__pwLeaving && !!window.__PENWRIGHT_STUDENT_TEST_HOOKS__"
                               " && document.readyState === 'complete'")
            except AssertionError:  # asked while the page was being replaced
                return False
        wait_for("the reloaded page", reloaded, timeout)

    def check_no_problems(self, t, when="in the session"):
        t.check(f"no script error or policy violation {when}", lambda: expect(
            self.js("return window.__pwTestProblems") == [], f"{self.js('return window.__pwTestProblems')}"))

    def stop(self):
        if self.wd:
            self.wd.end()
        if self.driver:
            end_groups([self.driver.pid])
            self.driver.wait(10)

    def js(self, source, *args):
        return self.wd.script(source, *args)

    def wait_ready(self):
        r = self.wd.async_script(
            "const done = arguments[0]; const h = window.__PENWRIGHT_STUDENT_TEST_HOOKS__;"
            "const t = setInterval(() => { if (h && h.ready) { clearInterval(t);"
            " h.ready.then(() => done('ok'), e => done('failed: ' + e)); } }, 20);")
        expect(r == "ok", f"start-up: {r}")

    def keys(self, *steps, release=True):
        """Real key presses: each step a text to type, or ("down"/"up", key)."""
        actions = []
        for step in steps:
            if isinstance(step, tuple):
                actions.append({"type": "keyDown" if step[0] == "down" else "keyUp", "value": step[1]})
            else:
                for ch in step:
                    actions += [{"type": "keyDown", "value": ch}, {"type": "keyUp", "value": ch}]
        self.wd.post("actions", {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
        if release:
            self.wd.request("DELETE", f"/session/{self.wd.session}/actions")

    def chord(self, mod, key):
        self.keys(("down", mod), ("down", key), ("up", key), ("up", mod))

    def click(self, css):
        # The driver clicks where the element was when it looked; on a busy machine a layout still
        # settling after a resize can put another control (a "Leave class" beside "All classes")
        # there by then. So click only once the element has stopped moving.
        rect = ("const b = document.querySelector(arguments[0])?.getBoundingClientRect();"
                "return b ? [b.left, b.top, b.width, b.height] : null;")
        last, deadline = None, time.monotonic() + 5
        while time.monotonic() < deadline:
            now = self.js(rect, css)
            if now is not None and now == last:
                break
            last = now
            time.sleep(0.1)
        self.wd.post(f"element/{self.element_id(css)}/click", {})

    def element_id(self, css):
        return list(self.wd.element(css).values())[0]

    def markdown(self):
        return self.js("return window.__PENWRIGHT_STUDENT_TEST_HOOKS__.serializeMarkdown()")

    def load_editor(self):
        """Waits for the editor kit, which the page loads at idle after start-up or when an assignment
        opens: a test that builds an editor itself must have it."""
        r = self.wd.async_script(
            "const done = arguments[0]; window.__PENWRIGHT_STUDENT_TEST_HOOKS__.loadEditorKit()"
            ".then(() => done('ok'), e => done('failed: ' + e));")
        expect(r == "ok", f"editor kit: {r}")

    def editor(self, markdown):
        # An open assignment shows the workspace; the editor is built as opening one would.
        self.load_editor()
        self.js("const h = window.__PENWRIGHT_STUDENT_TEST_HOOKS__;"
                "h.state.assignment = {id: 'a-1', title: 'Essay', policy: {export_allowed: true}};"
                "h.state.scheduleOpen = true; h.state.inputAllowed = true;"
                "h.applyAppView(); h.createEditor(arguments[0]);"
                "const pm = document.querySelector('#editor .ProseMirror'); pm.focus();", markdown)

    def select_all_text(self):
        self.js("const v = window.__PENWRIGHT_STUDENT_TEST_HOOKS__.state.editorView; v.focus();"
                "const s = v.state; const Sel = s.selection.constructor;"
                "v.dispatch(s.tr.setSelection(Sel.create(s.doc, 1, s.doc.firstChild.nodeSize - 1)));")

    def cursor_at_end(self):
        self.js("const v = window.__PENWRIGHT_STUDENT_TEST_HOOKS__.state.editorView; v.focus();"
                "const s = v.state; const Sel = s.selection.constructor;"
                "const end = s.doc.content.size - 1; v.dispatch(s.tr.setSelection(Sel.create(s.doc, end)));")


# Wraps the page's bridge: every call is kept with its arguments, and a command the test names in
# window.__pwAnswers is answered by the test (a value, or {reject: text}).
WRAP_BRIDGE = """
const h = window.__PENWRIGHT_STUDENT_TEST_HOOKS__;
if (!h.bridge.__wrapped) {
  const real = h.bridge.invoke;
  window.__pwCalls = [];
  window.__pwAnswers = {};
  h.bridge.invoke = function (cmd, args) {
    window.__pwCalls.push({cmd, args});
    if (Object.prototype.hasOwnProperty.call(window.__pwAnswers, cmd)) {
      const a = window.__pwAnswers[cmd];
      return a && a.reject !== undefined ? Promise.reject(a.reject) : Promise.resolve(a);
    }
    return real.call(h.bridge, cmd, args);
  };
  h.bridge.__wrapped = true;
}
"""


class FeaturePage(Page):
    """A page whose bridge calls the test sees and may answer itself (WRAP_BRIDGE), with assignments
    opened as the service or the local store would open them."""

    def click(self, css):
        # A long paginated document scrolls the workspace; bring the control to the middle of the
        # view first, so that no other part of the page lies over the point WebDriver clicks.
        self.js("const e = document.querySelector(arguments[0]); if (e) e.scrollIntoView({block: 'center'});", css)
        super().click(css)

    def open(self, quillbox, mode):
        super().open(quillbox, mode)
        self.js(WRAP_BRIDGE)

    def answer(self, command, value):
        self.js("window.__pwAnswers[arguments[0]] = arguments[1]", command, value)

    def calls(self, command):
        return self.js("return window.__pwCalls.filter(c => c.cmd === arguments[0]).map(c => c.args)", command)

    def open_assignment(self, assignment, markdown):
        """Opens an assignment as a load from the service would: the editor first, then the header.
        The test stands in for the service here, so the periodic refresh of an assignment opened
        earlier stops (the real one would find this assignment missing and close it)."""
        self.load_editor()
        self.js("const h = window.__PENWRIGHT_STUDENT_TEST_HOOKS__;"
                "for (const k of ['assignmentRefreshTimer', 'heartbeatTimer']) { clearInterval(h.state[k]); h.state[k] = null; }"
                "h.state.assignment = arguments[0];"
                "h.state.linkedReferences = arguments[0].linked || []; h.state.browserOpen = false;"
                "h.state.activeReferenceAssignmentId = null; h.state.activeReferenceDocumentId = null;"
                "h.state.currentUrl = null; h.state.currentUrlTitle = null;"
                "h.createEditor(arguments[1]); h.frameHooks.renderWorkspace();", assignment, markdown)

    def open_from_store(self, assignment_id):
        """Opens an assignment the way the launcher does: the workspace's own loadAssignment asks the
        real load_assignment of the local store, and the session decides whether typing is allowed."""
        r = self.wd.async_script(
            "const done = arguments[1]; const h = window.__PENWRIGHT_STUDENT_TEST_HOOKS__;"
            "h.loadAssignment(arguments[0]).then(() => done('ok'), e => done('failed: ' + e));", assignment_id)
        expect(r == "ok", f"loadAssignment: {r}")
        wait_for("the assignment open for writing", lambda: self.js(
            "const s = window.__PENWRIGHT_STUDENT_TEST_HOOKS__.state;"
            " return !!s.assignment && s.assignment.id === arguments[0] && s.scheduleOpen && s.inputAllowed",
            assignment_id), timeout=60)

    def highlights(self):
        return self.js("return [...document.querySelectorAll('#editor .pm-feedback-annotation')]"
                       ".map(e => e.textContent)")

    def tracked(self):
        return self.js("return window.__PENWRIGHT_STUDENT_TEST_HOOKS__.workspaceFeatures.trackedAnnotations()")


@contextlib.contextmanager
def open_page(page, quillbox, mode="hooks"):
    """The page (a Page not started yet) of the program started under WebDriver and reloaded with the
    test hooks in mode (see Page.open); stopped however the block ends."""
    try:
        page.open(quillbox, mode)
        yield page
    finally:
        page.stop()


def stored_local_storage(env):
    """The page's local storage as the engine has written it to disk so far (its values UTF-16)."""
    files = glob.glob(os.path.join(env["XDG_DATA_HOME"], "*", "webview", "localstorage", "pw_localhost_0.localstorage"))
    if not files:
        return {}
    try:
        with contextlib.closing(sqlite3.connect(f"file:{files[0]}?mode=ro", uri=True, timeout=5)) as db:
            return {k: bytes(v).decode("utf-16-le") for k, v in db.execute("SELECT key, value FROM ItemTable")}
    except sqlite3.Error:
        return {}


# ---------------------------------------------------------------- the stand-in teacher service

# Its demo class, the student who joins it, and two of its assignments: the essay the teacher
# returned with a first draft, and the reading response with its resources.
JOIN_CODE = "DEMO-2026"
STUDENT = "Ada Lovelace"
ESSAY = "demo-essay-rain"
READING = "demo-reading-response"


def start_standin(standin, env, log_path, *options):
    """Starts the demo stand-in service on a free loopback port; answers its origin."""
    p = spawn([standin, "--demo", *options, "--port", "0", "--log", log_path], env, stdout=subprocess.PIPE, text=True)
    line = p.stdout.readline().strip()
    expect(line.startswith("listening http://127.0.0.1:"), f"stand-in said {line!r}")
    return line.split(" ", 1)[1]


def start_service(args, env, tmp, *options):
    """Starts the demo stand-in service (args.standin, with its options) for the program, which finds
    it through PW_TEST_SERVICE_ORIGIN; answers the path of the service's log of what it received."""
    log_path = os.path.join(tmp, "service.log")
    env["PW_TEST_SERVICE_ORIGIN"] = start_standin(args.standin, env, log_path, *options)
    return log_path


def received(log_path, endpoint):
    try:
        with open(log_path, encoding="utf-8") as f:
            rows = [json.loads(l) for l in f if l.strip()]
    except FileNotFoundError:
        return []
    return [r for r in rows if r.get("endpoint") == endpoint]


def stored_markdown(env, pwe_dump, assignment=ESSAY):
    """The markdown of a demo assignment's document file, as the program left it on disk; None while
    there is no file."""
    path = os.path.join(env["PENWRIGHT_EDU_APP_DIR"], "student", "documents", f"{assignment}.pwe")
    if not os.path.exists(path):
        return None
    r = run([pwe_dump, path, os.path.join(env["XDG_CONFIG_HOME"], "penwright")], env)
    expect(r.returncode == 0, f"pwe-dump: {r.stderr}")
    return json.loads(r.stdout)["payload"]["document"]["markdown"]


# ---------------------------------------------------------------- the program's window and its end

def window_pid(env, wid):
    out = run(["xdotool", "getwindowpid", str(wid)], env).stdout.strip()
    return int(out) if out.isdigit() else None


def gone(pid):
    """Whether the process has ended (a zombie its parent has not reaped yet counts as ended)."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:  # gone, or going while its entry was read
        return True


def find_by_name(env, name):
    ids = run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"], env).stdout.split()
    return int(ids[0]) if ids else None


def quillbox_windows(env):
    ids = run(["xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$"], env).stdout.split()
    return [wid for wid in ids if not is_tooltip(env, wid)]


def log_lines(env, event):
    """The debug log's lines of one event."""
    return [line for line in debug_log(env).splitlines() if f" {event} " in line or line.endswith(f" {event}")]


# ---------------------------------------------------------------- the folders the program makes

def home_folders(env):
    """The folders in the home of env, named as the README names them ("~/.config/enchant"): each
    folder at the home's top, and each in a folder other programs share (configuration, cache and
    data, where the XDG variables of env put them)."""
    home = env["HOME"]
    shared = {env.get("XDG_CONFIG_HOME") or os.path.join(home, ".config"): "~/.config",
              env.get("XDG_CACHE_HOME") or os.path.join(home, ".cache"): "~/.cache",
              env.get("XDG_DATA_HOME") or os.path.join(home, ".local", "share"): "~/.local/share",
              os.path.join(home, ".local", "state"): "~/.local/state"}
    containers = set(shared) | {os.path.join(home, ".local")}
    found = []
    for folder, subfolders, _ in os.walk(home):
        if folder == home or folder in containers:
            continue
        parent = os.path.dirname(folder)
        found.append(f"{shared[parent]}/{os.path.basename(folder)}" if parent in shared
                     else "~/" + os.path.relpath(folder, home))
        subfolders.clear()
    return sorted(found)


def markdown_section(path, heading):
    """A section of a markdown file: from its heading to the next heading of its level or above."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    level = heading.split(" ", 1)[0]
    m = re.search(rf"^{re.escape(heading)}\n(.*?)(?=^#{{1,{len(level)}}} |\Z)", text, re.S | re.M)
    expect(m, f"no section {heading!r} in {path}")
    return m.group(1)


def manual_section(path, heading, env, filled=None):
    """A section of a manual page as man shows it (its source's @NAME@ placeholders filled from
    `filled` first, as the build fills them)."""
    with (gzip.open if path.endswith(".gz") else open)(path, "rt", encoding="utf-8") as f:
        text = f.read()
    for name, value in (filled or {}).items():
        text = text.replace(f"@{name}@", value)
    with tempfile.NamedTemporaryFile("w", suffix=".1", encoding="utf-8") as page:
        page.write(text)
        page.flush()
        shown = run(["man", "-l", page.name], dict(env, MANWIDTH="200", LC_ALL="C.UTF-8"), timeout=60).stdout
    m = re.search(rf"^{re.escape(heading)}\n(.*?)(?=^[A-Z][A-Z ]+$|\Z)", re.sub(r".\x08", "", shown), re.S | re.M)
    expect(m, f"no section {heading} in {path}")
    return m.group(1)


# ---------------------------------------------------------------- the engine's processes ended

def page_web_process(page, pid):
    """The engine process of the program's (pid) own page, as the page names it: the test build's web
    extension (PW_AUTOMATION_WEB_EXTENSIONS) puts its id in the page."""
    found = page.js("return window.__pwWebProcessId")
    expect(isinstance(found, int) and found in web_processes(pid), f"{found} among {web_processes(pid)}")
    return found


def study_web_processes(page, pid):
    """The engine processes of the program other than its page's: the study view's."""
    own = page_web_process(page, pid)
    return [p for p in web_processes(pid) if p != own]


def kill(pids):
    """Ends the processes at once, as a fault of the engine would; one already gone is no matter."""
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def page_back(env, pid, ends):
    """Once the program's (pid) page has ended ends times in all and been loaded again, a Page driving
    it through a new WebDriver session (the first one ends with the page's process)."""
    wait_for("the end in the debug log", lambda: len(log_lines(env, "shell.page_process_ended")) >= ends, timeout=30)
    wait_for("the page started again", lambda: "frontend.page.reloaded" in debug_log(env).split(
        "shell.page_process_ended")[-1], timeout=60)
    page = Page(env)
    page.driver, page.wd = attach_driver(env, pid)
    return page


class Session:
    """One run of quillbox under WebDriver with the demo essay open and the cursor at its end."""

    def __init__(self, quillbox, env, join=False):
        self.env = env
        self.page = Page(env)
        self.page.open(quillbox, "hooks")
        self.page.wait_ready()
        if join:
            join_demo(self.page, STUDENT)
        open_row(self.page, ESSAY)
        wait_for("the workspace", lambda: self.page.js(
            "const s = window.__PENWRIGHT_STUDENT_TEST_HOOKS__.state;"
            "return !!document.querySelector('#editor .ProseMirror') && s.scheduleOpen && s.inputAllowed"), timeout=30)
        self.wid = wait_for("window main", lambda: find_window(env), timeout=30)
        self.pid = wait_for("the window's process", lambda: window_pid(env, self.wid), timeout=30)

    def type_at_end(self, words):
        before = self.page.markdown()
        text = f" {words}" if before else words
        self.page.cursor_at_end()
        self.page.keys(text)
        wait_for("the typed text in the editor", lambda: self.page.markdown() == before + text, timeout=30)
        return before + text

    def wait_gone(self, timeout=15):
        wait_for("quillbox to end", lambda: gone(self.pid), timeout=timeout, step=0.05)

    def stop(self):
        self.page.stop()


def close_by_window_manager(s):
    run(["wmctrl", "-i", "-c", hex(s.wid)], s.env)


def terminate(s):
    os.kill(s.pid, signal.SIGTERM)


# ---------------------------------------------------------------- the study view's pages

class PageServer:
    """The study view's pages, served on loopback under any host name: the program reaches it as the
    study view's proxy (PW_AUTOMATION_CHILD_PROXY, which only automation builds read; 127.0.0.1 and
    names under .invalid are reached directly). pages maps a path to its HTML, or to a function that
    answers it at each request; what the pages post of themselves is kept in reports."""

    def __init__(self, pages):
        self.pages = pages
        self.reports = []
        self.lock = threading.Lock()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def answer(self, status, body, kind="text/html; charset=utf-8"):
                data = body.encode()
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                try:
                    self.wfile.write(data)
                except (BrokenPipeError, ConnectionResetError):
                    pass  # a view that went elsewhere meanwhile

            def do_GET(self):
                page = server.pages.get(urllib.parse.urlsplit(self.path).path)
                if page is None:
                    return self.answer(404, "missing", "text/plain")
                self.answer(200, page() if callable(page) else page)

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
                with server.lock:
                    server.reports.append(json.loads(body))
                self.answer(204, "")

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        self.proxy = f"http://127.0.0.1:{self.httpd.server_address[1]}"

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def block_page(title, colour):
    """A page of one colour over the whole view."""
    return (f"<!doctype html><title>{title}</title><style>html,body{{margin:0}}div{{position:fixed;inset:0;"
            f"background:rgb{colour}}}</style><div></div>")


STUDY_INSET = 8  # the page places the study view this far inside its panel's content area
FAILURE_BACKGROUND = (0xf4, 0xf3, 0xef)  # the background of the program's own page for a failed load


def study_view_on_screen(page, env):
    """Where the study view should be on the screen: the panel's content area less its inset, cut to
    the window's content (the part the student can see); None when none of it is in sight."""
    x, y, w, h, vw, vh = page.js("const r = document.getElementById('browser-content').getBoundingClientRect();"
                                 "return [r.left, r.top, r.width, r.height, innerWidth, innerHeight]")
    left, top = max(x + STUDY_INSET, 0), max(y + STUDY_INSET, 0)
    right, bottom = min(x + w - STUDY_INSET, vw), min(y + h - STUDY_INSET, vh)
    if right - left < 20 or bottom - top < 20:
        return None
    ox, oy = window_origin(env, find_window(env))
    # Two pixels in from each edge: the edges themselves may be antialiased.
    return (ox + left + 2, oy + top + 2, right - left - 4, bottom - top - 4)


def wait_study_drawn(page, env, colour, what):
    """Waits until the study view's rectangle on the screen is the colour of its page, and the panel
    beside it is not."""
    seen = {}

    def drawn():
        rect = study_view_on_screen(page, env)
        if not rect:
            return False
        screen = Screen(env)
        seen["share"], seen["rect"] = screen.share(rect, near(colour)), rect
        # A strip just left of the view, inside the panel's padding: the view must not spill over it.
        x, y, _, h = rect
        seen["beside"] = screen.share((x - STUDY_INSET, y, STUDY_INSET - 4, h), near(colour))
        return seen["share"] >= 0.97 and seen["beside"] <= 0.05
    try:
        wait_for(f"{what} drawn in the study view", drawn, timeout=30, step=0.5)
    except AssertionError:
        raise AssertionError(f"{what}: {seen.get('share', 0):.1%} of the view's rectangle {seen.get('rect')} "
                             f"in its colour, {seen.get('beside', 0):.1%} of the strip beside it")
    print(f"     {what}: {seen['share']:.1%} of {seen['rect'][2]}x{seen['rect'][3]} px in the page's colour",
          flush=True)


def failure_page_shares(env, rect):
    """How much of a rectangle of the screen is the failure page's background, and how much dark text."""
    screen = Screen(env)
    return screen.share(rect, near(FAILURE_BACKGROUND, 6)), screen.share(rect, lambda p: max(p) < 110, step=1)


# ---------------------------------------------------------------- a lockdown assignment

LOCKDOWN_ASSIGNMENT = "lockdown-essay"
LOCKDOWN_STUDENT = "Ana Lima"


def seed_lockdown_assignment(env):
    """A lockdown assignment in the local store, open all day."""
    days = {d: True for d in ["monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"]}
    assignment = {
        "id": LOCKDOWN_ASSIGNMENT, "title": "Lockdown essay", "course": "English", "prompt": "Write.",
        "instructions": "", "windows": [{"label": "all day", "days": days, "start_hour": 0, "start_minute": 0,
                                         "end_hour": 23, "end_minute": 59}],
        "temporary_access_until": "2099-12-31T00:00:00Z",
        "policy": {"require_lockdown": True, "require_fullscreen": True},
        "created_at": "2026-01-01T00:00:00Z", "updated_at": "2026-01-01T00:00:00Z",
    }
    folder = os.path.join(env["PENWRIGHT_EDU_APP_DIR"], "student", "assignments")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "english-lockdown-essay.pwa"), "w", encoding="utf-8") as f:
        json.dump(assignment, f, indent=2)


# ---------------------------------------------------------------- what the student sees

SIZES = [(1440, 900), (800, 900)]
THEMES = ["light", "dark"]
RECT = ("const r = (e) => { const b = e.getBoundingClientRect(); return {top: b.top, bottom: b.bottom,"
        " left: b.left, right: b.right, width: b.width, height: b.height}; };")


def settle(page):
    """Two frames and a moment: what changed is drawn."""
    page.wd.async_script("const done = arguments[0];"
                         " requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 100)));")


def page_rows(page):
    """The page as drawn: rows of (r, g, b) pixels."""
    settle(page)
    png = base64.b64decode(page.wd.get("screenshot"))
    width = int.from_bytes(png[16:20], "big")
    pixels = list(png_pixels(png))
    return [pixels[at:at + width] for at in range(0, len(pixels), width)]


def rgb(text):
    """A computed colour as (r, g, b) in 0..255: "rgb(…)"/"rgba(…)", or "color(srgb r g b / a)" with
    channels in 0..1, as a colour mixed by color-mix() is given."""
    inside = text[text.index("(") + 1:text.index(")")].replace(",", " ").replace("/", " ").split()
    if inside[0] == "srgb":
        return tuple(round(float(v) * 255) for v in inside[1:4])
    return tuple(int(float(v)) for v in inside[:3])


def join_demo(page, student):
    page.wait_ready()
    page.wd.post(f"element/{page.element_id('#join-code')}/value", {"text": JOIN_CODE})
    page.wd.post(f"element/{page.element_id('#student-name')}/value", {"text": student})
    page.click("#join-button")
    wait_for("the class card", lambda: page.js("return document.querySelectorAll('.selection-card-button').length")
             == 1, timeout=30)


def open_row(page, assignment_id):
    """Clicks the assignment's row in the launcher. The class is chosen where the launcher shows the
    class cards; where it already shows the class's rows (the class chosen before), there is nothing
    to choose."""
    wait_for("the class card", lambda: page.js(
        "return document.querySelectorAll('.selection-card-button').length") == 1, timeout=30)
    row = f"[data-assignment-id='{assignment_id}']"

    def row_shown():
        if page.js("return !!document.querySelector(arguments[0])", row):
            return True
        if page.js("return document.body.dataset.appView") == "classes":
            page.click(".selection-card-button")
        return False
    wait_for("the assignment row", row_shown, timeout=60, step=0.5)
    page.click(row)


def open_assignment(page, assignment_id):
    """From the class list or the class's rows, opens one of the demo assignments."""
    if page.js("return document.body.dataset.appView") == "classes":
        page.click(".selection-card-button")
        wait_for("the rows", lambda: page.js(
            "return document.querySelectorAll('.selection-card-assignment').length") >= 3, timeout=30)
    page.click(f"[data-assignment-id='{assignment_id}']")
    wait_for(f"{assignment_id} open", lambda: page.js(
        "return document.body.dataset.appView.startsWith('workspace')"
        " && window.__PENWRIGHT_STUDENT_TEST_HOOKS__.state.assignment?.id === arguments[0]"
        " && !!document.querySelector('#editor .ProseMirror')", assignment_id), timeout=30)


def close_assignment(page):
    page.js("window.scrollTo(0, 0)")
    page.click("#close-assignment-button")
    wait_for("the rows again", lambda: page.js("return document.body.dataset.appView") == "assignments", timeout=30)


def scroll_to(page, y):
    page.js("window.scrollTo(0, arguments[0])", y)
    wait_for(f"the scroll to {y}", lambda: abs(page.js("return scrollY") - y) < 2, timeout=30)


@contextlib.contextmanager
def header_with(page, **fields):
    """The open assignment's header drawn with these fields (title, classroom_name) in place of the
    service's. The refresh every few seconds, which would draw the service's again, is held off
    meanwhile: the page starts none while one is marked in flight."""
    claim = (H + "const s = h.state; if (s.assignmentRefreshInFlight) return false;"
             "s.assignmentRefreshInFlight = true; const a = s.assignment; h.__kept = {};"
             "for (const [k, v] of Object.entries(arguments[0])) { h.__kept[k] = a[k]; a[k] = v; }"
             "h.frameHooks.renderWorkspace(); return true;")
    wait_for("no refresh of the assignment under way", lambda: page.js(claim, fields), timeout=20)
    try:
        yield
    finally:
        page.js(H + "Object.assign(h.state.assignment, h.__kept); h.state.assignmentRefreshInFlight = false;"
                "h.frameHooks.renderWorkspace();")


# The tooltip and an element the pointer is on: whether the element is cut off and what it holds.
TIP_OVER = """
const tip = document.querySelector('.floating-tooltip'); const r = tip.getBoundingClientRect();
const e = document.querySelector(arguments[0]); const s = getComputedStyle(tip);
return {shown: tip.classList.contains('is-visible'), tipText: tip.textContent, opacity: Number(s.opacity),
  rect: {left: r.left, top: r.top, right: r.right, bottom: r.bottom}, view: [innerWidth, innerHeight],
  background: s.backgroundColor, hovered: e.matches(':hover'), full: e.dataset.fullText, title: e.title,
  text: e.textContent, cut: e.scrollWidth > e.clientWidth || e.scrollHeight > e.clientHeight,
  pageWidth: document.documentElement.scrollWidth};
"""


def point_at(page, env, pointer, css):
    """The real pointer onto the middle of an element, from below it, as a hand moves."""
    ox, oy = window_origin(env, find_window(env))
    x, y = page.js("const b = document.querySelector(arguments[0]).getBoundingClientRect();"
                   "return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)]", css)
    pointer.move(ox + x, oy + y + 60)
    pointer.move(ox + x, oy + y)


def full_text_shown(page, env, pointer, css):
    """Hovers a text cut off on screen: the page's tooltip shows its whole text, drawn inside the
    window in the tooltip's colour."""
    before = page.js(TIP_OVER, css)
    expect(before["cut"] and before["full"] == before["text"] == before["title"] and len(before["full"]) > 80,
           f"{css} is not a long text cut off on screen: {before}")
    point_at(page, env, pointer, css)
    try:
        tip = wait_for("the whole text in the tooltip", lambda: (lambda m: m if m["shown"] and m["opacity"] == 1
                                                                  and m["tipText"] == before["full"] else None)(
            page.js(TIP_OVER, css)), timeout=30)
    except AssertionError:
        raise AssertionError(f"hovering {css}: {page.js(TIP_OVER, css)}")
    r, (vw, vh) = tip["rect"], tip["view"]
    expect(tip["pageWidth"] <= vw, f"with {css} cut the page is {tip['pageWidth']} px wide in a {vw} px window")
    expect(r["left"] >= 7.5 and r["right"] <= vw - 7.5 and r["top"] >= 0 and r["bottom"] <= vh,
           f"the tooltip {r} leaves the {vw}x{vh} window")
    # On screen: most of the tooltip's box in its background colour (its text is the rest).
    rows = page_rows(page)
    box = [p for row in rows[int(r["top"]) + 2:int(r["bottom"]) - 2] for p in row[int(r["left"]) + 2:int(r["right"]) - 2]]
    colour = rgb(tip["background"])
    share = sum(1 for p in box if all(abs(a - b) <= 40 for a, b in zip(p, colour))) / max(len(box), 1)
    expect(box and share > 0.5, f"the tooltip's box {r} holds {share:.0%} of its colour {colour} on screen")
    print(f"     {css}: its {len(before['full'])} characters in a {r['right'] - r['left']:.0f}x"
          f"{r['bottom'] - r['top']:.0f} px tooltip", flush=True)


def no_tooltip_shown(page, env, pointer, css):
    """Hovers a text shown whole: the page's tooltip stays hidden once the page has the pointer on it."""
    before = page.js(TIP_OVER, css)
    expect(not before["cut"] and before["full"] == before["text"], f"{css} is not a whole text: {before}")
    point_at(page, env, pointer, css)
    wait_for(f"the pointer on {css}", lambda: page.js(TIP_OVER, css)["hovered"], timeout=30)
    settle(page)
    m = page.js(TIP_OVER, css)
    expect(not m["shown"], f"a tooltip over the whole text {css}: {m}")
