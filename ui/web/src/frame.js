// @ts-check
// The application frame: theme, tooltips, pressed buttons, view switching, error reporting and
// the start-up sequence.
import { renderAppVersion } from './app_status.js';
import { markBackendReachable, markBackendUnavailable } from './backend_status.js';
import { loadBootstrap, syncBootstrap } from './commands.js';
import { describeError } from './debug.js';
import { createSettlingLoop, cutOffText, setFullText, cutWithEllipsis } from './full_text.js';
import { listen } from './ipc.js';
import { pressedClass } from './redraw.js';
import { installDialogKeys, tooltipControl } from './page_dialogs.js';
import { hasResources } from './resources_model.js';
import { classLabel } from './schedule.js';
import { debugLogEvent } from './log.js';
import { applyEditorPreferences, renderWordCount, updateWordCount } from './editor_host.js';
import { elements, state, storage, timing } from './state.js';

export const darkModeKey = 'penwright-dark-mode';

/** Work of the features the frame shows; each stand-in does nothing until `installFrame` hands it the real one. */
const standIns = {
  installDevtoolsGuard: () => {},
  renderLauncher: () => {},
  renderWorkspace: () => {},
  renderSessionTimer: () => {},
  setBrowserWidth: (/** @type {number} */ _percent) => {},
  updateBrowserDivider: () => {},
  scheduleBrowserSync: () => {},
  renderResourcesPanel: () => {},
  disableWritingAssist: (/** @type {Element} */ _el) => {},
  handleStudentBrowserEvent: (/** @type {any} */ _event) => {},
  handleLockdownViolation: (/** @type {any} */ _event) => {},
  /** A link click the page kept from navigating; the resources panel may open it in the study browser. */
  openCapturedLink: (/** @type {string} */ _href, /** @type {Element} */ _link) => {},
  /** The last step of the start-up: what a page the program loaded again takes up. */
  resumeAfterStart: async () => {},
};

/** @typedef {typeof standIns} FrameDeps */

/** @type {FrameDeps} */
let deps = standIns;

/**
 * Hands the frame the features it shows (main.js, at start-up; a test, its stand-ins). Each call
 * replaces the ones it names and keeps the others; it returns those it replaced, to restore them.
 * @param {Partial<FrameDeps>} d
 */
export function installFrame(d) {
  const before = deps;
  deps = { ...deps, ...d };
  return before;
}

// What the features draw, for those that must draw one another without importing it (the session,
// the realtime streams and the input guard would otherwise import the panels that import them).
export const renderWorkspace = () => deps.renderWorkspace();
export const renderLauncher = () => deps.renderLauncher();
export const renderResourcesPanel = () => deps.renderResourcesPanel();
export const scheduleBrowserSync = () => deps.scheduleBrowserSync();

// ---------------------------------------------------------------- errors

export function installErrorReporting() {
  const w = /** @type {any} */ (window);
  if (w.__penwrightStudentErrorReportingInstalled) return;
  w.__penwrightStudentErrorReportingInstalled = true;
  window.addEventListener('error', (e) => {
    debugLogEvent('window.error', {
      message: e.message || describeError(e.error),
      filename: e.filename || '',
      line: e.lineno || 0,
      column: e.colno || 0,
      error: e.error ? describeError(e.error) : '',
    });
  });
  window.addEventListener('unhandledrejection', (e) => {
    debugLogEvent('window.unhandledrejection', { reason: describeError(e.reason) });
  });
}

/** @param {unknown} button @param {string} text @param {{title?: string}} [options] */
export function setTooltip(button, text, options = {}) {
  if (!(button instanceof HTMLButtonElement)) return;
  const t = String(text ?? '').trim().toLowerCase();
  if (t) button.dataset.tooltip = t;
  else button.removeAttribute('data-tooltip');
  const title = options.title ?? String(text ?? '');
  if (title) button.title = title;
  else button.removeAttribute('title');
}

export function nextFrame() {
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(undefined))));
}

// ---------------------------------------------------------------- theme

let darkMode = false;

export function updateThemeToggle() {
  const label = darkMode ? 'Light mode' : 'Dark mode';
  const toggle = elements.themeToggle;
  if (!toggle) return;
  toggle.textContent = darkMode ? '\u2600' : '\u263e';
  toggle.setAttribute('aria-label', label);
  setTooltip(toggle, label, { title: label });
}

function applyThemeClasses() {
  document.body.classList.toggle('dark-mode', darkMode);
  document.body.classList.toggle('light-mode', !darkMode);
}

export function applyStoredTheme() {
  let stored = null;
  try {
    stored = storage()?.getItem(darkModeKey) ?? null;
  } catch {
    stored = null;
  }
  darkMode = stored === '1';
  applyThemeClasses();
  updateThemeToggle();
}

export function toggleDarkMode() {
  darkMode = !darkMode;
  applyThemeClasses();
  try {
    storage()?.setItem(darkModeKey, darkMode ? '1' : '0');
  } catch {
    /* the theme still applies for this page */
  }
  updateThemeToggle();
}

// ---------------------------------------------------------------- tooltips

/**
 * Where a tooltip goes: centred above its button, kept 8 px inside the window, below the button
 * when there is no room above, and never past the window's bottom when a window height is given.
 * @param {{left: number, top: number, bottom: number, width: number}} button
 * @param {number} width @param {number} height @param {number} windowWidth @param {number} [windowHeight]
 */
export function tooltipPosition(button, width, height, windowWidth, windowHeight = Infinity) {
  const gap = 8;
  let left = button.left + button.width / 2 - width / 2;
  left = Math.min(Math.max(left, gap), windowWidth - width - gap);
  const above = button.top - height - gap;
  const top = Math.max(Math.min(above >= gap ? above : button.bottom + gap, windowHeight - height - gap), gap);
  return { left: Math.round(left), top: Math.round(top) };
}

/**
 * Page times (performance.now(), in ms) of the tooltip's last showing for an element, of the moment
 * the page learned that the pointer had left that element, and of the tooltip's hiding; null until
 * each happens. The window tests read them, so a hide is timed by the page's own clock.
 * @type {{shownAt: number | null, leftAt: number | null, hiddenAt: number | null}}
 */
export const tooltipTimes = { shownAt: null, leftAt: null, hiddenAt: null };

/**
 * How often the tooltip has measured its element, and whether it still measures each frame: it
 * stops once nothing has moved for a few frames. The window tests read it.
 */
export const tooltipFollowing = { frames: 0, running: false };

/**
 * Whether the pointer that showed an element's tooltip is still on that element: on what the page
 * finds at the pointer, not merely inside the element's box, so a dialog opened over it (or any
 * other layer) takes the tooltip away. Without a pointer (the keyboard's focus showed it) it stays.
 * @param {{contains: (node: any) => boolean}} el @param {{x: number, y: number} | null} pointer
 * @param {(x: number, y: number) => unknown} elementAt
 */
export function pointerStillOn(el, pointer, elementAt) {
  if (!pointer) return true;
  const at = elementAt(pointer.x, pointer.y);
  return Boolean(at) && el.contains(at);
}

/**
 * The pointer a tooltip that the focus shows follows. A press of the pointer focuses the button it
 * clicks: that focus is the pointer's, and so is the focus coming to the element whose tooltip the
 * pointer shows already; the tooltip goes once the element is no longer under the pointer, whether
 * the pointer or the element moved ("Open resources" becomes "Hide resources" and moves away). Only
 * the keyboard's focus, with the pointer elsewhere, shows one that follows its element (null).
 * @template T
 * @param {T} el @param {{pressed: {x: number, y: number} | null, current: T | null, pointer: {x: number, y: number} | null}} at
 */
export function focusPointer(el, { pressed, current, pointer }) {
  return pressed ?? (current === el ? pointer : null);
}

/**
 * The text the page's tooltip shows for an element: a button's `data-tooltip`, or the full text of
 * a text cut off on screen (none while it shows whole).
 * @param {HTMLElement} el
 */
function tooltipText(el) {
  return el.matches('button[data-tooltip]') ? (el.dataset.tooltip || '').trim() : cutOffText(el);
}

export function installFloatingTooltips() {
  const tip = document.createElement('div');
  tip.className = 'floating-tooltip';
  tip.setAttribute('role', 'tooltip');
  tip.setAttribute('aria-hidden', 'true');
  document.body.append(tip);
  document.documentElement.classList.add('has-floating-tooltips');
  /** The button, or the cut-off text, whose tooltip shows. @type {HTMLElement | null} */
  let current = null;
  /** Where the pointer was last seen; none while the tooltip shows for the keyboard's focus. @type {{x: number, y: number} | null} */
  let pointer = null;
  /** Where the pointer was pressed, while the engine handles that press. @type {{x: number, y: number} | null} */
  let pressed = null;
  let placedAt = '';
  // A tooltip whose text changes while it shows (Open resources becomes Hide resources, a new
  // status) says the new text, or goes when the new text is not cut off.
  const retitled = new MutationObserver(() => {
    if (current) show(current, pointer);
  });
  // Anything that may move the element while the tooltip shows: a change of the page, a transition
  // or an animation, a font arriving. Each starts the following again until all is still.
  const changed = new MutationObserver(() => wake());
  const wake = () => {
    if (current) following.wake();
  };
  const hide = () => {
    const shown = current !== null;
    if (current) tooltipTimes.hiddenAt = performance.now();
    current = null;
    pointer = null;
    retitled.disconnect();
    changed.disconnect();
    following.stop();
    tip.classList.remove('is-visible');
    tip.setAttribute('aria-hidden', 'true');
    placedAt = 'translate3d(-9999px, -9999px, 0)';
    tip.style.transform = placedAt;
    return shown;
  };
  tooltipControl.hide = hide;
  /** The pointer is no longer over the element whose tooltip shows. */
  const pointerLeft = () => {
    if (current && tooltipTimes.leftAt === null) tooltipTimes.leftAt = performance.now();
  };
  const place = () => {
    if (!current) return;
    const { left, top } = tooltipPosition(current.getBoundingClientRect(), tip.offsetWidth, tip.offsetHeight, window.innerWidth, window.innerHeight);
    const at = `translate3d(${left}px, ${top}px, 0)`;
    if (at !== placedAt) tip.style.transform = placedAt = at;
  };
  // A page drawn again under a resting pointer sends no pointer events: while anything may move,
  // each frame the tooltip follows its element, and goes once the element is no longer under the
  // pointer (it moved, left the page, or a dialog or another layer now lies over it) or a text is
  // no longer cut off (the window grew). Once the
  // element, the tooltip and the window have kept their places for a few frames it stops measuring,
  // until an event says something may have moved again.
  const follow = () => {
    tooltipFollowing.frames += 1;
    if (!current) return null;
    const r = current.getBoundingClientRect();
    const away = !pointerStillOn(current, pointer, (x, y) => document.elementFromPoint(x, y));
    if (away) pointerLeft();
    if (!current.isConnected || away || !tooltipText(current)) {
      hide();
      return null;
    }
    place();
    return `${r.left} ${r.top} ${r.width} ${r.height} ${tip.offsetWidth} ${tip.offsetHeight} ${window.innerWidth} ${window.innerHeight}`;
  };
  const following = createSettlingLoop({
    step: follow,
    requestFrame: (fn) => requestAnimationFrame(fn),
    cancelFrame: (id) => cancelAnimationFrame(id),
  });
  Object.defineProperty(tooltipFollowing, 'running', { get: () => following.running, enumerable: true, configurable: true });
  /** @param {EventTarget | null} target @returns {HTMLElement | null} */
  const owner = (target) => {
    if (!(target instanceof Element)) return null;
    // A text cut off on screen names itself, also inside a button; a whole one leaves it to the button.
    const cut = target.closest('[data-full-text]');
    if (cut instanceof HTMLElement && cutOffText(cut)) return cut;
    const button = target.closest('button[data-tooltip]');
    return button instanceof HTMLElement ? button : null;
  };
  /** @param {HTMLElement} el @param {{x: number, y: number} | null} at */
  const show = (el, at) => {
    const text = tooltipText(el);
    if (!text || !el.isConnected) {
      hide();
      return;
    }
    if (current !== el) {
      retitled.disconnect();
      retitled.observe(el, { attributes: true, attributeFilter: ['data-tooltip', 'data-full-text'] });
      tooltipTimes.shownAt = performance.now();
      tooltipTimes.leftAt = null;
      tooltipTimes.hiddenAt = null;
    }
    if (current !== el) changed.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    current = el;
    pointer = at;
    const shown = cutWithEllipsis(text);
    if (tip.textContent !== shown) tip.textContent = shown;
    tip.classList.add('is-visible');
    tip.setAttribute('aria-hidden', 'false');
    place();
    following.wake();
  };
  // The pointer is on something outside the element whose tooltip shows. Besides leaving the
  // element (below), this covers a button that was drawn again, moved or disabled under the
  // pointer: it never sends the pointer's leaving, and its tooltip would stay.
  document.addEventListener('pointerover', (e) => {
    const target = /** @type {Node} */ (e.target);
    if (current && !current.contains(target)) pointerLeft();
    const b = owner(e.target);
    if (b) show(b, { x: e.clientX, y: e.clientY });
    else if (current && !current.contains(target)) hide();
  });
  document.addEventListener(
    'pointermove',
    (e) => {
      if (!pointer) return;
      pointer = { x: e.clientX, y: e.clientY };
      wake();
    },
    { passive: true },
  );
  for (const name of ['transitionrun', 'transitionend', 'animationstart', 'animationend']) document.addEventListener(name, wake, true);
  document.fonts?.addEventListener('loadingdone', wake);
  document.addEventListener(
    'pointerdown',
    (e) => {
      const press = (pressed = { x: e.clientX, y: e.clientY });
      // The focus a press gives comes while the engine handles the press, before any later task; so
      // the press is forgotten in the next one, and a later focus by the keyboard is never taken for
      // the pointer's, whatever the release did.
      setTimeout(() => {
        if (pressed === press) pressed = null;
      });
    },
    { capture: true, passive: true },
  );
  document.addEventListener('focusin', (e) => {
    const b = owner(e.target);
    if (b) show(b, focusPointer(b, { pressed, current, pointer }));
  });
  document.addEventListener('pointerout', (e) => {
    if (!current) return;
    const to = /** @type {Node | null} */ (e.relatedTarget);
    // No next element: the pointer left the page (out of the window, or onto the study browser).
    if (!to || (current.contains(/** @type {Node} */ (e.target)) && !current.contains(to))) {
      pointerLeft();
      hide();
    }
  });
  document.addEventListener('focusout', (e) => {
    if (current && e.target === current && !current.contains(/** @type {Node | null} */ (e.relatedTarget))) hide();
  });
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') hide();
  });
  window.addEventListener('resize', () => {
    place();
    wake();
  });
  window.addEventListener('scroll', hide, true);
  window.addEventListener('blur', hide);
  document.addEventListener('visibilitychange', () => document.hidden && hide());
  hide();
}

// ---------------------------------------------------------------- pressed buttons

const pressable = "button, a.button, [role='button'], .selection-card, .selection-card-button, .selection-card-assignment, .browser-reference-button";
const notPressable = "button:disabled, [aria-disabled='true'], .is-disabled";

export function installPressedFeedback() {
  /** @type {Element | null} */
  let pressed = null;
  const release = () => {
    pressed?.classList.remove(pressedClass);
    pressed = null;
  };
  /** @param {EventTarget | null} target */
  const press = (target) => {
    release();
    const el = target instanceof Element ? target.closest(pressable) : null;
    if (el && !el.matches(notPressable)) {
      pressed = el;
      el.classList.add(pressedClass);
    }
  };
  const passive = { passive: true };
  document.addEventListener('pointerdown', (e) => e.button === 0 && press(e.target), passive);
  document.addEventListener('keydown', (e) => (e.key === ' ' || e.key === 'Enter') && press(e.target));
  for (const name of ['pointerup', 'pointercancel', 'pointerleave']) document.addEventListener(name, release, passive);
  document.addEventListener('keyup', release);
  window.addEventListener('blur', release);
}

// ---------------------------------------------------------------- views

export function applyAppView() {
  const resources = hasResources(state.assignment);
  if (!resources) state.browserOpen = false;
  const open = Boolean(state.assignment);
  const view = open ? (resources && state.browserOpen ? 'workspace-browser' : 'workspace') : state.selectedClassroomId ? 'assignments' : 'classes';
  document.body.dataset.appView = view;
  elements.assignmentLauncher?.classList.toggle('is-hidden', open);
  elements.workspaceShell?.classList.toggle('is-hidden', !open);
  elements.classroomStage?.classList.toggle('is-hidden', Boolean(state.selectedClassroomId));
  elements.browserShell?.classList.toggle('is-hidden', view !== 'workspace-browser');
  elements.workspaceShell?.classList.toggle('browser-open', view === 'workspace-browser');
  const toggle = elements.toggleBrowserButton;
  if (toggle) {
    toggle.hidden = !resources;
    const text = state.browserOpen ? 'Hide resources' : 'Open resources';
    toggle.textContent = text;
    setTooltip(toggle, text.toLowerCase(), { title: text });
  }
  if (elements.browserHide) {
    elements.browserHide.textContent = 'Hide resources';
    setTooltip(elements.browserHide, 'hide resources', { title: 'Hide resources' });
  }
  // The same class line as the workspace header's own drawing, so the two never disagree.
  if (open) setFullText(elements.assignmentContext, classLabel(state.assignment));
  deps.renderSessionTimer();
  deps.updateBrowserDivider();
  deps.scheduleBrowserSync();
}

// ---------------------------------------------------------------- start-up

/**
 * A new bootstrap from the native side: the version label, the backend marked reachable, then the
 * launcher (or the close of an open assignment the bootstrap no longer lists).
 * @param {any} payload @param {string} reason
 */
function takeBootstrap(payload, reason) {
  state.bootstrap = payload;
  renderAppVersion();
  markBackendReachable(reason);
  deps.renderLauncher();
}

/** Loads the bootstrap; a failure marks the backend unavailable and is raised again. */
export async function refreshBootstrap() {
  let payload;
  try {
    payload = await loadBootstrap();
  } catch (err) {
    markBackendUnavailable('bootstrap-refresh-failed');
    throw err;
  }
  takeBootstrap(payload, 'bootstrap-refresh');
  return payload;
}

/**
 * Asks the native side to sync the bootstrap with the teacher service, one sync at a time. A failure
 * marks the backend unavailable and is raised again only with `rethrow`.
 * @param {{rethrow?: boolean}} [options]
 */
export async function syncBootstrapFromBackend({ rethrow = false } = {}) {
  if (state.bootstrapSyncInFlight) return;
  state.bootstrapSyncInFlight = true;
  let payload;
  try {
    payload = await syncBootstrap();
  } catch (err) {
    markBackendUnavailable('bootstrap-sync-failed');
    debugLogEvent('bootstrapSync.failed', { error: describeError(err) });
    if (rethrow) throw err;
    return;
  } finally {
    state.bootstrapSyncInFlight = false;
  }
  takeBootstrap(payload, 'bootstrap-sync');
}

const typing = () => performance.now() - state.lastTypingAtMs < timing.typingWindowMs && state.lastTypingAtMs > 0;

/**
 * The start-up's native calls, asked for at once: each is a round trip to the native side. The
 * bridge sends these same calls as the page begins (first_calls.json), so they are usually answered
 * before the page's script has loaded.
 */
export async function startupCalls() {
  const settled = await Promise.allSettled([
    listen('student-browser-event', (e) => deps.handleStudentBrowserEvent(e)),
    listen('lockdown_violation', (e) => deps.handleLockdownViolation(e)),
    refreshBootstrap(),
  ]);
  // The first failure is raised once all have settled: a launcher drawn by a bootstrap that
  // answered later must not cover the start-up's failure.
  const failed = settled.find((r) => r.status === 'rejected');
  if (failed) throw /** @type {PromiseRejectedResult} */ (failed).reason;
}

/**
 * Resolves once the page's stylesheet applies. The engine runs the page's script without waiting
 * for a stylesheet still loading (on a busy machine it comes later), and the editor's page geometry
 * is read from the stylesheet and written on the editor: read before it applies, the fallbacks
 * would stay the editor's geometry. A stylesheet that fails to load leaves the fallbacks.
 */
export function pageStyleApplied() {
  const el = elements.editor;
  const applied = () => !el || getComputedStyle(el).getPropertyValue('--editor-page-width').trim() !== '';
  if (applied()) return Promise.resolve();
  return new Promise((resolve) => {
    /** @param {Event} event */
    const seen = (event) => {
      const link = event.target;
      if (!(link instanceof HTMLLinkElement) || link.hasAttribute('data-web-fonts')) return;
      if (!applied() && event.type !== 'error') return;
      document.removeEventListener('load', seen, true);
      document.removeEventListener('error', seen, true);
      resolve(undefined);
    };
    document.addEventListener('load', seen, true);
    document.addEventListener('error', seen, true);
  });
}

export async function bootApp() {
  deps.installDevtoolsGuard();
  applyStoredTheme();
  installDialogKeys({ behind: elements.app, editor: elements.editor });
  installFloatingTooltips();
  installPressedFeedback();
  await pageStyleApplied();
  applyEditorPreferences();
  state.windowFocused = !document.hidden && document.hasFocus();
  for (const el of document.querySelectorAll('input, textarea, [contenteditable="true"]')) deps.disableWritingAssist(el);
  await startupCalls();
  void syncBootstrapFromBackend();
  state.bootstrapRefreshTimer = setInterval(() => {
    // A failed refresh has marked the backend unavailable; the next turn tries again.
    if (!state.assignment && !typing()) refreshBootstrap().catch(() => {});
  }, timing.bootstrapRefreshMs);
  state.bootstrapSyncTimer = setInterval(() => {
    if (!state.assignment && !typing()) void syncBootstrapFromBackend();
  }, timing.bootstrapSyncMs);
  deps.renderWorkspace();
  renderAppVersion();
  deps.renderSessionTimer();
  deps.setBrowserWidth(42);
  deps.updateBrowserDivider();
  if (typeof ResizeObserver !== 'undefined') {
    const observer = new ResizeObserver(() => deps.scheduleBrowserSync());
    for (const el of [elements.app, elements.workspaceShell, elements.browserShell, elements.browserContent]) if (el) observer.observe(el);
  }
  window.addEventListener('resize', () => deps.scheduleBrowserSync());
  window.addEventListener('scroll', () => deps.scheduleBrowserSync(), { passive: true });
  elements.browserShell?.addEventListener('scroll', () => deps.scheduleBrowserSync(), { passive: true });
  updateWordCount();
  deps.renderResourcesPanel();
  await deps.resumeAfterStart();
}

/** @param {unknown} err */
export function showBootFailure(err) {
  debugLogEvent('app.init.failed', { error: describeError(err) });
  if (elements.launcherHeading) elements.launcherHeading.textContent = 'Penwright needs a restart.';
  if (elements.launcherSubhead) {
    elements.launcherSubhead.classList.remove('is-hidden');
    elements.launcherSubhead.textContent = 'Close Penwright and open it again. If this keeps happening, use Feedback.';
  }
}

/**
 * Links never take window "main" away from the application: a click on a link outside the
 * editor (teacher texts, linked work) opens nothing in this view.
 */
export function keepLinksInPage() {
  document.addEventListener(
    'click',
    (e) => {
      const a = e.target instanceof Element ? e.target.closest('a[href]') : null;
      if (!a) return;
      const href = a.getAttribute('href') || '';
      if (href.startsWith('#')) return;
      // A download of the page's own bytes saves a file and leaves the page where it is.
      if (a.hasAttribute('download') && href.startsWith('blob:')) return;
      e.preventDefault();
      deps.openCapturedLink(href, a);
    },
    true,
  );
  window.addEventListener('auxclick', (e) => {
    if (e.target instanceof Element && e.target.closest('a[href]')) e.preventDefault();
  });
}

export { renderWordCount };
