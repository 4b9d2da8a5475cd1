// @ts-check
// Editor preferences (font, size, line spacing) and the teacher's policy on top of them.
import { fontFamilyCss, normalizeFontFamily, normalizeFontSize } from './fonts.js';

export const preferencesKey = 'penwright-editor-preferences';

/** @type {Readonly<Record<string, string>>} */
export const lineHeights = Object.freeze({ compact: '1', single: '1', relaxed: '1.15', 'one-half': '1.5', double: '2' });

/** @typedef {{fontFamily: string, fontSize: number, lineHeight: string}} EditorPreferences */

/** @param {unknown} key */
export function normalizeLineHeight(key) {
  if (key === 'compact') return 'single';
  return typeof key === 'string' && Object.hasOwn(lineHeights, key) ? key : 'double';
}

/** @param {any} record @returns {EditorPreferences} */
export function normalizeEditorPreferences(record) {
  const r = record && typeof record === 'object' ? record : {};
  return {
    fontFamily: normalizeFontFamily(r.fontFamily),
    fontSize: normalizeFontSize(r.fontSize),
    lineHeight: normalizeLineHeight(r.lineHeight),
  };
}

/** Reads the stored preferences; anything unreadable gives the defaults. @param {{getItem(k: string): string | null} | null | undefined} storage */
export function readEditorPreferences(storage) {
  let raw = null;
  try {
    raw = storage ? storage.getItem(preferencesKey) : null;
  } catch {
    raw = null;
  }
  let record = {};
  if (raw !== null) {
    try {
      record = JSON.parse(raw);
    } catch {
      record = {};
    }
  }
  return normalizeEditorPreferences(record);
}

/**
 * The preferences that apply while an assignment is open.
 * @param {any} assignment @param {EditorPreferences} preferences @returns {EditorPreferences}
 */
export function effectiveEditorPreferences(assignment, preferences) {
  const policy = (assignment && assignment.editor_policy) || {};
  const own = normalizeEditorPreferences(preferences);
  // The service's stock policy (Arial 12, 1.15, unlocked) means "no choice made": double spacing.
  const stock =
    policy.font_family === 'arial' &&
    (policy.font_size === 12 || policy.font_size == null) &&
    policy.line_height === 'relaxed' &&
    !policy.font_locked;
  const candidate = stock ? 'double' : policy.line_height;
  const lineHeight = normalizeLineHeight(candidate == null ? own.lineHeight : candidate);
  if (!policy.font_locked) return { fontFamily: own.fontFamily, fontSize: own.fontSize, lineHeight };
  return { fontFamily: normalizeFontFamily(policy.font_family), fontSize: normalizeFontSize(policy.font_size), lineHeight };
}

/** The CSS custom properties for a set of preferences. @param {EditorPreferences} p */
export function preferenceStyle(p) {
  return {
    '--editor-content-font-family': fontFamilyCss(p.fontFamily),
    '--editor-content-font-size': `${p.fontSize}pt`,
    '--editor-content-line-height': lineHeights[normalizeLineHeight(p.lineHeight)],
  };
}

export const editorZoomLimits = Object.freeze({ min: 0.8, max: 1.6, step: 0.08, wheelThreshold: 80 });

/** @param {unknown} zoom */
export function clampZoom(zoom) {
  const z = typeof zoom === 'number' && Number.isFinite(zoom) ? zoom : 1;
  return Math.min(editorZoomLimits.max, Math.max(editorZoomLimits.min, Math.round(z * 10000) / 10000));
}

/**
 * One Ctrl+wheel event: the accumulated delta and the zoom step it triggers (0 while below the
 * threshold). A single large delta gives one step, not several.
 * @param {number} accumulated @param {number} deltaY @returns {{accumulated: number, step: number}}
 */
export function wheelZoom(accumulated, deltaY) {
  const sum = accumulated + deltaY;
  if (Math.abs(sum) < editorZoomLimits.wheelThreshold) return { accumulated: sum, step: 0 };
  return { accumulated: 0, step: sum < 0 ? editorZoomLimits.step : -editorZoomLimits.step };
}
