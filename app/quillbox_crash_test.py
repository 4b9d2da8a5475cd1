#!/usr/bin/env python3
"""When the web engine's process behind the window's page ends (as a fault of the engine or of its
software graphics driver ends it), in the real window against the demo stand-in service: the page
comes back within seconds with the assignment that was open and every word typed, says once what
happened, answers clicks and keys, and the debug log has the engine's reason; a lockdown holds
throughout; a page that keeps ending is given up with a message in the window instead of a loop, and
that window can be closed (its own button) even under the lockdown.

The process is found through the page's own process id (a web extension of the test build puts it
in the page) and ended with SIGKILL, 0.5 s after a marker word was typed, typed without a pause from
the start or after a pause that saved the text (then a toolbar command or a paste among the typing).
The WebDriver session ends with the page's process; the test then takes a new one on the same
program. The student goes on where they were: the caret, the keyboard and the view come back, and a
word typed on the real keyboard without a click lands at the caret. The whole program is also ended
at once (SIGKILL of it and every process it started, as at a power cut) after a save and typing on,
and started again: every word comes back there too.

Usage: quillbox_crash_test.py --quillbox <automation build> --standin <teacher-service-standin>
                              --pwe-dump <pwe-dump> --web-extensions <folder of the test's web extension>
                              --part page|program
"""
import os
import signal
import sys
import threading
import time

from window_test_frame import (
    CTRL, ESSAY, HOOKS_SCRIPT, Page, READING, STUDENT, Screen, active_window, child_processes, debug_log, expect,
    find_window, fullscreen, gone, join_demo, log_lines, near, open_row, page_back, page_web_process, painted, run,
    run_window_test, settled, start_service, stored_markdown, wait_for, web_processes, window_origin, window_pid,
    window_size)

LOCKED = "demo-locked-exam"
NOTICE = "The page stopped unexpectedly and was reloaded."
HOOKS = "window.__PENWRIGHT_STUDENT_TEST_HOOKS__"
# The page's notice and the sheet that replaces a page given up: the same dark ink.
DARK = (32, 33, 36)
# What the window lets go of when a lockdown ends; none of it may happen while the page comes back.
LET_GO = ("window_lock.released", "lockdown=false", "modifiers_released lockdown_exit", "lockdown_violation.detected",
          "run_event.exit")
SAVED = "Encrypted autosave complete."
# The draft's tail as the page keeps it (the engine's IndexedDB, or its local storage where the page
# has none): whether its kept edits hold a word.
TAIL_HOLDS = """
const [word, done] = arguments;
if (Object.keys(localStorage).some((k) => k.startsWith('penwright-draft:') && k.endsWith(':edits')
    && (localStorage.getItem(k) || '').includes(word))) { done(true); return; }
const opening = indexedDB.open('penwright-drafts');
// Never the one to make the database: the page makes it with its store.
opening.onupgradeneeded = () => opening.transaction.abort();
opening.onerror = () => done(false);
opening.onsuccess = () => {
  const db = opening.result;
  if (!db.objectStoreNames.contains('tails')) { db.close(); done(false); return; }
  const keys = db.transaction('tails', 'readonly').objectStore('tails').getAllKeys();
  keys.onerror = () => { db.close(); done(false); };
  keys.onsuccess = () => {
    const edits = keys.result.filter((k) => String(k).endsWith(':edits'));
    const tx = db.transaction('tails', 'readonly');
    Promise.all(edits.map((k) => new Promise((resolve) => {
      const r = tx.objectStore('tails').get(k);
      r.onsuccess = () => resolve(String(r.result || '').includes(word));
      r.onerror = () => resolve(false);
    }))).then((found) => { db.close(); done(found.some(Boolean)); });
  };
};
"""

# Where the page keeps the draft's tail: whether a word is among the kept edits in the engine's
# IndexedDB, and whether any tail is in local storage (the page has IndexedDB: none must be).
TAIL_WHERE = """
const [word, done] = arguments;
const local = Object.keys(localStorage).some((k) => k.startsWith('penwright-draft:')
    && (k.endsWith(':edits') || k.endsWith(':base') || k.endsWith(':place')));
const opening = indexedDB.open('penwright-drafts');
opening.onupgradeneeded = () => opening.transaction.abort();
opening.onerror = () => done([false, local]);
opening.onsuccess = () => {
  const db = opening.result;
  if (!db.objectStoreNames.contains('tails')) { db.close(); done([false, local]); return; }
  const tx = db.transaction('tails', 'readonly');
  const all = tx.objectStore('tails').getAll();
  all.onerror = () => { db.close(); done([false, local]); };
  all.onsuccess = () => { db.close(); done([all.result.some((v) => String(v).includes(word)), local]); };
};
"""
# The place the page keeps beside the tail (the selection and the scroll), as it reads it back.
PLACE_KEPT = """
const done = arguments[0];
const opening = indexedDB.open('penwright-drafts');
opening.onupgradeneeded = () => opening.transaction.abort();
opening.onerror = () => done(null);
opening.onsuccess = () => {
  const db = opening.result;
  if (!db.objectStoreNames.contains('tails')) { db.close(); done(null); return; }
  const tx = db.transaction('tails', 'readonly');
  const store = tx.objectStore('tails');
  const keys = store.getAllKeys();
  keys.onsuccess = () => {
    const key = keys.result.find((k) => String(k).endsWith(':place'));
    if (!key) { db.close(); done(null); return; }
    const r = store.get(key);
    r.onsuccess = () => { db.close(); done(JSON.parse(r.result)); };
    r.onerror = () => { db.close(); done(null); };
  };
};
"""
# The editor's selection and how far the page is scrolled (the editor's box grows with its pages).
WHERE = ("const v = window.__PENWRIGHT_STUDENT_TEST_HOOKS__.state.editorView;"
         " return [v.state.selection.anchor, v.state.selection.head, document.scrollingElement.scrollTop,"
         " document.activeElement === v.dom, document.hasFocus()]")
# The part of the editor's box the window shows.
SHOWN_EDITOR = ("const b = document.getElementById('editor').getBoundingClientRect();"
                " const top = Math.max(b.top, 0), bottom = Math.min(b.bottom, innerHeight);"
                " return [b.left, top, b.width, bottom - top]")


class Program:
    """quillbox under WebDriver with one assignment open for writing."""

    def __init__(self, quillbox, env, assignment, join=False):
        self.env, self.assignment = env, assignment
        # The debug log goes on from one run of the program to the next.
        self.ends_before = len(log_lines(env, "shell.page_process_ended"))
        self.first = Page(env)
        self.page = self.first
        self.page.open(quillbox, "hooks")
        self.page.wait_ready()
        if join:
            join_demo(self.page, STUDENT)
        open_row(self.page, assignment)
        self.wait_open(self.page)
        self.wid = wait_for("window main", lambda: find_window(env), timeout=30)
        self.pid = wait_for("the window's process", lambda: window_pid(env, self.wid), timeout=30)
        self.pages = [self.page]

    def wait_open(self, page):
        wait_for(f"{self.assignment} open for writing", lambda: page.js(
            f"const s = {HOOKS}.state; return !!s.assignment && s.assignment.id === arguments[0]"
            " && !!document.querySelector('#editor .ProseMirror') && s.scheduleOpen && s.inputAllowed",
            self.assignment), timeout=60)

    def page_process(self):
        """The page's own engine process, as the page names it."""
        return page_web_process(self.page, self.pid)

    def type_words(self, words, at_end=True):
        """Types the words without a pause (at the end of the text, or where the cursor is); returns
        the text typed."""
        if at_end:
            self.page.cursor_at_end()
        typed = ""
        for word in words:
            # A first word in an empty document has no blank before it.
            text = f" {word}" if typed or self.page.markdown() else word
            self.page.keys(text)
            typed += text
            time.sleep(0.1)
        return typed

    def type_marker(self, marker="MARKER"):
        """Types the marker word at the end, waits until the page has handed it to the engine's
        storage (its own signal: the page's edits since its last snapshot are kept a moment after
        the keys, far sooner than its draft, 2 s after the last key) and answers the text the editor
        then holds and when the marker was typed."""
        self.page.keys(f" {marker}")
        marked = time.monotonic()
        wait_for("the marker among the page's kept edits", lambda: self.page.wd.async_script(TAIL_HOLDS, marker),
                 timeout=30, step=0.05)
        return self.page.markdown(), marked

    def type_then_end_page(self, words):
        """Types the words without a pause and a marker word, then ends the page's process 0.5 s after
        the marker. Returns the text typed and the process ended."""
        typed = self.type_words(words) + " MARKER"
        _, marked = self.type_marker()
        pid = self.page_process()
        time.sleep(max(0.0, 0.5 - (time.monotonic() - marked)))
        os.kill(pid, signal.SIGKILL)
        return typed, pid

    def pause_until_saved(self, page=None):
        """The student stops typing until the footer says the text is saved: the snapshot, then the
        save of all of it reached the disk."""
        page = page or self.page
        wait_for("the save after the pause", lambda: page.js(
            f"const h = {HOOKS}; return document.getElementById('save-status').textContent === arguments[0]"
            " && !h.state.isDirty && !h.state.saveInFlight && h.state.persistedMarkdown === h.serializeMarkdown()",
            SAVED), timeout=60)

    def end_page_after(self, marked):
        """Ends the page's process 0.5 s after the marker was typed."""
        pid = self.page_process()
        time.sleep(max(0.0, 0.5 - (time.monotonic() - marked)))
        os.kill(pid, signal.SIGKILL)
        return pid

    def end_whole_program_after(self, marked):
        """Ends the program and every process it started at once, 0.5 s after the marker: all are
        stopped first, so that none sees another end and writes what it holds, as at a power cut."""
        def family(pid):
            kids = child_processes(pid)
            return [pid] + [k for kid in kids for k in family(kid)]
        time.sleep(max(0.0, 0.5 - (time.monotonic() - marked)))
        everyone = family(self.pid)
        for sig in (signal.SIGSTOP, signal.SIGKILL):
            for pid in everyone:
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass
        wait_for("every process of the program gone", lambda: all(gone(pid) for pid in everyone), timeout=30, step=0.05)
        return everyone

    def take_back(self, ends):
        """Waits for the page's return after its process ended for the ends-th time, and drives it
        through a new WebDriver session."""
        page = page_back(self.env, self.pid, self.ends_before + ends)
        self.pages.append(page)
        self.page = page
        self.wait_open(page)

    def ends(self):
        """The debug log's lines of this run's page ends."""
        return log_lines(self.env, "shell.page_process_ended")[self.ends_before:]

    def close_window(self):
        run(["wmctrl", "-i", "-c", hex(self.wid)], self.env)

    def close_and_check_stored(self, pwe_dump, before, added):
        """Closes the window, waits for the program to end and checks the stored document."""
        self.close_window()
        wait_for("quillbox to end", lambda: gone(self.pid), timeout=30, step=0.05)
        stored = stored_markdown(self.env, pwe_dump, self.assignment)
        expect(stored == before + added, f"stored {stored[len(before):]!r}")

    def stop(self):
        for page in reversed(self.pages):
            page.stop()


def screen_rect_of(env, wid, page, css):
    """Where an element of the page lies on the screen."""
    origin = window_origin(env, wid)
    rect = page.js("const b = document.querySelector(arguments[0]).getBoundingClientRect();"
                   " return [b.left, b.top, b.width, b.height]", css)
    return (origin[0] + rect[0], origin[1] + rect[1], rect[2], rect[3])


def light_button(env, wid):
    """The middle of the light button on the dark message sheet: the rows around the window's middle
    column that are light across 60 px (the message's text above it is light only here and there)."""
    origin = window_origin(env, wid)
    screen = Screen(env)
    size = window_size(env, wid)
    width, height = size if size else (screen.width - origin[0], screen.height - origin[1])
    cx = origin[0] + width // 2
    light = lambda px: sum(px) > 3 * 150  # noqa: E731
    rows = [y for y in range(origin[1] + height // 4, origin[1] + 3 * height // 4)
            if sum(light(screen.pixel(x, y)) for x in range(cx - 30, cx + 30, 3)) >= 18]
    return (cx, (rows[0] + rows[-1]) // 2) if len(rows) >= 8 else None


def check_back_with_every_word(t, p, env, typed, before, ended, want=None, when="typed without a pause"):
    """What must hold once the page is back: its text (the words typed after the text before them, or
    the text the editor held when the page ended), its message, its log line, its answers."""
    want = before + typed if want is None else want

    def back():
        got = p.page.markdown()
        expect(got == want, f"the editor holds {got[len(before):]!r}, had {want[len(before):]!r}")
        # Through the page's own recovery path: the text came as a draft that differs from the stored one.
        opened = [line for line in debug_log(env).split("shell.page_process_ended")[-1].splitlines()
                  if "frontend.loadAssignment.editorSessionLoaded" in line]
        expect(len(opened) == 1 and '"dirty":true' in opened[0], f"{opened}")
    t.check(f"the page is back with the assignment and every word typed, the marker too ({when})", back)

    def said_once():
        notice = p.page.js("const n = document.getElementById('page-notice');"
                           " return [n.classList.contains('is-hidden'), document.getElementById('page-notice-text').textContent]")
        expect(notice == [False, NOTICE], f"{notice}")
        # The screen shows the page's frames a moment after the page has them.
        rect = screen_rect_of(env, p.wid, p.page, "#page-notice")
        try:
            wait_for("the notice on the screen", lambda: Screen(env).share(rect, near(DARK, 30)) > 0.5, timeout=30)
        except AssertionError:
            raise AssertionError(f"the notice covers {Screen(env).share(rect, near(DARK, 30)):.0%} of {rect} on the screen")
        lines = p.ends()
        expect(len(lines) == ended, f"{lines}")
        expect(f"view=main reason=crashed ends_within_minute={ended} action=reload" in lines[-1], lines[-1])
    t.check(f"the window says once what happened, on the screen too, and the debug log has the engine's reason ({when})",
            said_once)

    def answers():
        p.page.click("#page-notice-close")
        wait_for("the notice dismissed", lambda: p.page.js(
            "return document.getElementById('page-notice').classList.contains('is-hidden')"), timeout=10)
        p.page.click("#editor .ProseMirror")
        p.page.cursor_at_end()
        p.page.keys(" After the reload.")
        try:
            wait_for("the keys in the editor", lambda: p.page.markdown() == want + " After the reload.", timeout=30)
        except AssertionError:
            raise AssertionError(f"the editor ends {p.page.markdown()[-120:]!r}, had {want[-80:]!r}")
    t.check(f"the window answers clicks and keys ({when})", answers)
    return want + " After the reload."


def check_reading_response(t, args, env):
    p = Program(args.quillbox, env, READING, join=True)
    try:
        def painting():
            # Xvfb has only Mesa's software rasterizer: the engine's pages paint on the CPU.
            lines = log_lines(env, "shell.painting")
            expect(len(lines) == 1 and ("WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 reason=software_device" in lines[0]
                                        or "WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 reason=software_renderer" in lines[0]),
                   f"{lines}")
            expect("WEBKIT_SKIA_CPU_PAINTING_THREADS=1 " in lines[0], f"{lines}")
            with open(f"/proc/{p.page_process()}/environ", "rb") as f:
                given = f.read().split(b"\0")
            expect(b"WEBKIT_SKIA_ENABLE_CPU_RENDERING=1" in given and b"WEBKIT_SKIA_CPU_PAINTING_THREADS=1" in given,
                   "not in the page process")
        t.check("on a software renderer the engine paints on the CPU, with one painting thread", painting)

        # Some use of the study browser: its own engine process runs beside the page's.
        p.page.click("#toggle-browser-button")
        wait_for("the study browser's process", lambda: len(web_processes(p.pid)) >= 2, timeout=60)
        study = [pid for pid in web_processes(p.pid) if pid != p.page_process()]
        before = p.page.markdown()
        typed, ended = p.type_then_end_page([f"word{i}" for i in range(30)])

        def own_process():
            wait_for("the page's process to end", lambda: ended not in web_processes(p.pid), timeout=30, step=0.05)
            wait_for("the page's end in the debug log", lambda: p.ends(), timeout=30)
            expect(study, "the study browser has no process of its own")
            # The study view goes with the page that placed it, quietly: its process ends as the view
            # closes, not as a fault reported on a failure page.
            wait_for("the study view's process to end with its view",
                     lambda: not set(study) & set(web_processes(p.pid)), timeout=30, step=0.05)
            stopped = [line for line in log_lines(env, "study_browser.load_failed")
                       if 'reason="the page stopped unexpectedly"' in line]
            expect(not stopped, f"the study view reported its end as a failure: {stopped}")
        t.check("the page's own process was ended; the study view's goes with its view, reporting nothing",
                own_process)
        p.take_back(1)
        now = check_back_with_every_word(t, p, env, typed, before, 1)

        # The student stops until the text is saved, then types on for several seconds.
        p.pause_until_saved()
        more, _ = p.type_then_end_page([f"then{i}" for i in range(50)])
        p.take_back(2)
        now = check_back_with_every_word(t, p, env, more, now, 2, when="typed on after a save")

        def saved():
            p.close_and_check_stored(args.pwe_dump, before, now[len(before):])
        t.check("closing the window then saves all of it", saved)
    finally:
        p.stop()


def check_essay_after_toolbar_and_paste(t, args, env):
    """The demo essay, with the teacher's notes in its text: after a save, typing on with a toolbar
    command among the keys; after the next save, typing on with a paste among them."""
    p = Program(args.quillbox, env, ESSAY)
    try:
        before = p.page.markdown()
        p.type_words(["Rain", "again."])
        p.pause_until_saved()
        p.type_words([f"plain{i}" for i in range(15)])
        p.page.click(".editor-toolbar [data-command='bold']")
        wait_for("bold on", lambda: p.page.js(
            f"const s = {HOOKS}.state.editorView.state; return (s.storedMarks || s.selection.$from.marks())"
            ".some((m) => m.type.name === 'strong')"), timeout=10)
        p.page.keys(" bolder words typed on")
        p.page.click(".editor-toolbar [data-command='bold']")
        p.type_words([f"after{i}" for i in range(15)], at_end=False)
        had, marked = p.type_marker()
        expect(had.endswith("**bolder words typed on** after0" + "".join(f" after{i}" for i in range(1, 15)) + " MARKER"),
               f"bold where it was not asked for: {had[len(before):]!r}")
        p.end_page_after(marked)
        p.take_back(1)
        now = check_back_with_every_word(t, p, env, "", before, 1, want=had, when="a toolbar command after a save")

        p.pause_until_saved()
        # Words copied inside the editor: the last word typed after the reload.
        p.page.js(f"const v = {HOOKS}.state.editorView; v.focus(); const s = v.state; const end = s.doc.content.size - 1;"
                  " v.dispatch(s.tr.setSelection(s.selection.constructor.create(s.doc, end - 'reload.'.length, end)));")
        p.page.chord(CTRL, "c")
        wait_for("the copy", lambda: p.page.js(f"return {HOOKS}.state.internalClipboardText") == "reload.", timeout=10)
        p.type_words([f"before{i}" for i in range(10)])
        p.page.keys(" ")
        p.page.chord(CTRL, "v")
        wait_for("the paste", lambda: p.page.markdown().endswith(" reload."), timeout=10)
        p.type_words([f"pasted{i}" for i in range(15)])
        had, marked = p.type_marker("PASTED")
        p.end_page_after(marked)
        p.take_back(2)
        now = check_back_with_every_word(t, p, env, "", now, 2, want=had, when="a paste after a save")

        def saved():
            p.close_and_check_stored(args.pwe_dump, before, now[len(before):])
        t.check("closing the essay's window then saves all of it, bold and pasted words too", saved)
    finally:
        p.stop()


def ink(screen, rect):
    """The dark pixels (the text) of a rectangle on the screen, as offsets from its corner."""
    x0, y0, w, h = (int(v) for v in rect)
    return {(x - x0, y - y0) for y in range(y0, min(y0 + h, screen.height), 2) for x in range(x0, min(x0 + w, screen.width), 2)
            if sum(screen.pixel(x, y)) < 3 * 110}


def check_goes_on_where_it_was(t, args, env):
    """The demo essay: the student types, pauses until saved, types on, clicks into the middle of the
    text and scrolls; the page's process ends. Once the page is back the student types on the real
    keyboard without a click: the word lands where the caret was, the view stands where it stood."""
    p = Program(args.quillbox, env, ESSAY)
    try:
        before = p.page.markdown()
        p.type_words(["Drizzle", "onwards."])
        p.pause_until_saved()
        p.type_words([f"middle{i}" for i in range(12)])
        typed, marked = p.type_marker("ONWARD")

        def tail_in_indexeddb():
            kept, local = p.page.wd.async_script(TAIL_WHERE, "ONWARD")
            expect(kept and not local, f"in IndexedDB: {kept}, in local storage: {local}")
        t.check("the page keeps the draft's tail in the engine's IndexedDB, not in local storage", tail_in_indexeddb)

        # A real click right after "onwards.", then the real wheel over the editor: the student's own place.
        pos = p.page.js(f"const v = {HOOKS}.state.editorView; let at = -1;"
                        " v.state.doc.descendants((n, pos) => { if (n.isText && n.text.includes('onwards.') && at < 0)"
                        " at = pos + n.text.indexOf('onwards.') + 'onwards.'.length; });"
                        " return at")
        expect(pos > 0, "no 'onwards.' in the text")
        origin = window_origin(env, p.wid)

        def click_at(at):
            x, y = p.page.js(f"const c = {HOOKS}.state.editorView.coordsAtPos(arguments[0]);"
                             " return [c.left, (c.top + c.bottom) / 2]", at)
            run(["xdotool", "mousemove", str(int(origin[0] + x)), str(int(origin[1] + y)), "click", "1"], env)
        click_at(pos)
        wait_for("the caret after 'onwards.'", lambda: p.page.js(WHERE)[:2] == [pos, pos], timeout=10)
        def shown_editor():
            x, y, w, h = p.page.js(SHOWN_EDITOR)
            return (origin[0] + x, origin[1] + y, w, h)
        surface = shown_editor()
        run(["xdotool", "mousemove", str(int(surface[0] + surface[2] / 2)), str(int(surface[1] + surface[3] / 2)),
             "click", "--repeat", "4", "--delay", "60", "5"], env)
        wait_for("the view scrolled", lambda: p.page.js(WHERE)[2] or None, timeout=10)
        # Drawn, then kept: the place reaches the store a moment after the last move.
        painted(p.page)
        kept = wait_for("the place kept", lambda: (lambda k: k if k and k["anchor"] == pos and k["scroll"]["page"]
                                                   == p.page.js(WHERE)[2] else None)(p.page.wd.async_script(PLACE_KEPT)),
                        timeout=30, step=0.1)
        scrolled = kept["scroll"]["page"]
        rect = shown_editor()
        shown = ink(Screen(env), rect)
        expect(len(shown) > 200, f"only {len(shown)} dark pixels in the view before")
        p.end_page_after(marked)
        p.take_back(1)

        def resumed():
            where = wait_for("the editor's own place back", lambda: (lambda w: w if w[:3] == [pos, pos, scrolled] else None)(
                p.page.js(WHERE)), timeout=30, step=0.1)
            active = p.page.js("const a = document.activeElement; return a ? a.tagName + '#' + a.id + '.' + a.className : null")
            expect(where[3] and where[4], f"the editor has the keyboard: {where[3]} ({active}), the page: {where[4]}")
        t.check("the page comes back with the caret where it was, the keyboard on the editor, the view where it was",
                resumed)

        def on_screen_as_before():
            settled(p.page, f"return {{busy: {HOOKS}.paginationStats.busy}}")
            painted(p.page)
            now = shown_editor()
            # The text the view showed is where it was in the view (the page's notice moves the view's box).
            size = (min(rect[2], now[2]), min(rect[3], now[3]))
            still = {(dx, dy) for dx, dy in shown if dx < size[0] and dy < size[1]}
            again = ink(Screen(env), (now[0], now[1], *size))
            share = len(still & again) / max(1, len(still))
            expect(share > 0.8, f"{share:.0%} of the text's pixels where they were")
        t.check("the screen shows the text where it stood before the crash", on_screen_as_before)

        def after_second_crash():
            # The page ends again as soon as its place is back on the screen: the next one finds it too.
            painted(p.page)
            os.kill(p.page_process(), signal.SIGKILL)
            p.take_back(2)
            resumed()
        t.check("a second crash right after the first comes back to the same place", after_second_crash)

        def keys_land():
            run(["xdotool", "type", "--delay", "40", " AFTERRELOAD"], env)
            expect(typed.count("onwards.") == 1, "'onwards.' more than once")
            want = typed.replace("onwards.", "onwards. AFTERRELOAD", 1)
            try:
                wait_for("the word in the editor", lambda: p.page.markdown() == want, timeout=30)
            except AssertionError:
                raise AssertionError(f"the editor holds {p.page.markdown()[len(before):]!r}")
            p.close_and_check_stored(args.pwe_dump, before, want[len(before):])
        t.check("a word typed on the keyboard without a click lands at the caret and is stored", keys_land)
    finally:
        p.stop()


def check_whole_program_ended(t, args, env):
    """The whole program ends at once after a save and typing on, then is started again."""
    p = Program(args.quillbox, env, READING, join=True)
    again = None
    try:
        p.type_words(["Before", "the", "power", "cut."])
        p.pause_until_saved()
        before = p.page.markdown()
        p.type_words([f"unsaved{i}" for i in range(50)])
        had, marked = p.type_marker("LASTWORD")
        p.end_whole_program_after(marked)
        p.stop()
        again = Program(args.quillbox, env, READING)

        def back():
            got = again.page.markdown()
            expect(got == had, f"the editor holds {got[len(before):]!r}, had {had[len(before):]!r}")
            status = again.page.js("return document.getElementById('save-status').textContent")
            expect(status.startswith("Recovered local draft from ") or status in ("Saving\u2026", SAVED), f"{status!r}")
        t.check("started again after the whole program ended, every word typed after the save is back", back)

        def saved():
            again.close_and_check_stored(args.pwe_dump, before, had[len(before):])
        t.check("closing the window then saves all of it", saved)
    finally:
        p.stop()
        if again:
            again.stop()


def check_lockdown(t, args, env):
    p = Program(args.quillbox, env, LOCKED)
    try:
        wait_for("the lockdown", lambda: fullscreen(env, p.wid) and log_lines(env, "window_lock.locked"), timeout=30)
        before = p.page.markdown()
        mark = len(debug_log(env).splitlines())
        held = {"samples": 0, "lost": []}
        watching = threading.Event()

        def watch():
            # The window as the desktop sees it, every 0.1 s, from the end of the page until it is back.
            while not watching.is_set():
                held["samples"] += 1
                if not fullscreen(env, p.wid) or active_window(env) != p.wid:
                    held["lost"].append((time.monotonic(), fullscreen(env, p.wid), active_window(env)))
                time.sleep(0.1)
        typed, _ = p.type_then_end_page([f"exam{i}" for i in range(12)])
        watcher = threading.Thread(target=watch, daemon=True)
        watcher.start()
        try:
            p.take_back(1)
        finally:
            watching.set()
            watcher.join(5)

        def held_throughout():
            expect(held["samples"] > 3 and not held["lost"], f"{held}")
            after = debug_log(env).splitlines()[mark:]
            let_go = [line for line in after if any(k in line for k in LET_GO)]
            expect(not let_go, f"the lockdown let go: {let_go}")
            expect(any("load_assignment.resumed assignment_id=\"demo-locked-exam\"" in line for line in after), "not resumed")
        t.check("with a lockdown open, the window stays fullscreen, in front and held while the page comes back",
                held_throughout)
        check_back_with_every_word(t, p, env, typed, before, 1)

        def still_locked():
            refused = len(log_lines(env, "window_event.close_requested"))
            p.close_window()
            wait_for("the close request", lambda: len(log_lines(env, "window_event.close_requested")) > refused, timeout=30)
            expect(not gone(p.pid) and find_window(env) == p.wid and fullscreen(env, p.wid), "the window went")
            expect("page_lost" not in log_lines(env, "window_event.close_requested")[-1], "taken for a lost page")
        t.check("the lockdown still refuses to close the window after the page came back", still_locked)

        def released():
            p.page.click("#close-assignment-button")
            wait_for("the lockdown released", lambda: not fullscreen(env, p.wid), timeout=30)
            p.close_and_check_stored(args.pwe_dump, before, typed + " After the reload.")
        t.check("closing the exam ends the lockdown as ever, with all of the text saved", released)
    finally:
        p.stop()


def check_three_ends(t, args, env):
    p = Program(args.quillbox, env, LOCKED)
    try:
        wait_for("the lockdown", lambda: fullscreen(env, p.wid), timeout=30)
        ended = [p.page_process()]
        os.kill(ended[0], signal.SIGKILL)
        # Each page that comes back is ended again as soon as it has reopened the exam: no study view
        # is open here, so the program's one page process is the page's.
        for n in (2, 3):
            def reopened():
                tail = debug_log(env).split("shell.page_process_ended")[-1]
                fresh = [pid for pid in web_processes(p.pid) if pid not in ended]
                return fresh if "frontend.loadAssignment.done" in tail and len(fresh) == 1 else None
            ended.append(wait_for(f"the page back after end {n - 1}", reopened, timeout=60, step=0.05)[0])
            os.kill(ended[-1], signal.SIGKILL)

        def given_up():
            wait_for("the message in place of the page", lambda: Screen(env).share(
                (*window_origin(env, p.wid), 800, 600), near(DARK, 20)) > 0.8, timeout=30)
            lines = p.ends()
            expect([line.split(" ends_within_minute=")[1] for line in lines]
                   == ["1 action=reload", "2 action=reload", "3 action=stop"], f"{lines}")
            stopped = log_lines(env, "shell.page_reload_stopped")
            expect(len(stopped) == 1 and "message=\"Penwright's page stopped unexpectedly" in stopped[0], f"{stopped}")
            after = debug_log(env).split("shell.page_reload_stopped")[-1]
            expect("frontend." not in after and not web_processes(p.pid), "a page started again after the message")
        t.check("a page that ends three times in a row is not loaded again: a message takes its place", given_up)

        def closable():
            expect(fullscreen(env, p.wid), "the lockdown let go of the window before it was closed")
            # The student clicks the message's button (the lockdown's keyboard guard takes a test's
            # injected keys for an attack, its pointer reaches the window).
            x, y = wait_for("the message's button on the screen", lambda: light_button(env, p.wid), timeout=30)
            run(["xdotool", "mousemove", str(x), str(y), "click", "1"], env)
            wait_for("quillbox to end", lambda: gone(p.pid), timeout=30, step=0.05)
            closes = log_lines(env, "window_event.close_requested")
            expect(closes and closes[-1].endswith("label=main page_lost=true"), f"{closes[-1:]}")
            expect(log_lines(env, "run_event.exit_requested"), "the program did not end as an exit")
        t.check("its button closes that window even under the lockdown, and the program ends", closable)
    finally:
        p.stop()


# The rows in two parts, each a test of its own run (and time-out): the page's process ended while
# the student writes, and the whole program or a locked exam. Each part's first row joins the class.
PARTS = {
    "page": [check_reading_response, check_essay_after_toolbar_and_paste, check_goes_on_where_it_was],
    "program": [check_whole_program_ended, check_lockdown, check_three_ends],
}


def main():
    def checks(t, args, env, tmp):
        start_service(args, env, tmp)
        env["PW_AUTOMATION_WEB_EXTENSIONS"] = args.web_extensions
        for row in PARTS[args.part]:
            row(t, args, env)
    return run_window_test(__file__, "the crash test", ["quillbox", "standin", "pwe-dump", "web-extensions", "part"],
                           checks, page_script=HOOKS_SCRIPT)


if __name__ == "__main__":
    sys.exit(main())
