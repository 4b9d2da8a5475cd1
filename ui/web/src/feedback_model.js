// @ts-check
// The teacher's feedback as the page shows it: the view model of an assignment's feedback and
// rubric, the resolve keys, and the anchoring of inline annotations in the student's current
// text, which may have changed since the teacher wrote them, and the markup of the teacher's texts
// however long. Pure: no state, no DOM.

import { breakablePieces, cutWithEllipsis } from './full_text.js';

export const contextWindow = 24;
const distancePenaltyCap = 40;
const contextWeight = 4;

/** @param {unknown} v */
const text = (v) => (typeof v === 'string' ? v : v == null ? '' : String(v));
/** @param {unknown} v */
const trimmed = (v) => text(v).trim();
/** @param {unknown} v */
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

/** A number not below 0, or the fallback when absent or not a number. @param {unknown} v @param {number} fallback */
function offset(v, fallback) {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  if (!Number.isFinite(n)) return fallback;
  return Math.max(0, n);
}

/** The first of the values that is a number, not below 0; else 0. @param {unknown[]} values */
function firstOffset(...values) {
  for (const v of values) {
    const n = offset(v, NaN);
    if (!Number.isNaN(n)) return n;
  }
  return 0;
}

// ---------------------------------------------------------------- rubric

const generatedRubricId = /^rubric[:_][a-z0-9]+$/i;

/** @param {unknown} id */
export function isGeneratedRubricId(id) {
  return generatedRubricId.test(trimmed(id));
}

/** @param {unknown} id */
export function rubricIdLabel(id) {
  const t = trimmed(id);
  return !t || isGeneratedRubricId(t) ? 'Rubric criterion' : t;
}

/** The forms under which a score's key may name a criterion. @param {unknown} value */
export function rubricKeyVariants(value) {
  const k = trimmed(value).toLowerCase();
  if (!k) return [];
  const all = [k, k.replace(/[\s:_-]+/g, ''), k.replace(/_/g, ':'), k.replace(/:/g, '_')];
  return [...new Set(all)];
}

/**
 * @typedef {{id: string, title: string, label: string, description: string, points: number}} Criterion
 * @param {unknown} rubric @returns {Criterion[]}
 */
export function normalizeRubric(rubric) {
  if (!Array.isArray(rubric)) return [];
  /** @type {Criterion[]} */
  const out = [];
  rubric.forEach((raw, index) => {
    const r = isObject(raw) ? raw : {};
    const rawTitle = trimmed(r.title);
    const title = isGeneratedRubricId(rawTitle) ? '' : rawTitle;
    const id = trimmed(r.id) || rawTitle;
    const description = trimmed(r.description);
    const p = Number(r.points);
    const points = typeof r.points === 'number' && Number.isFinite(p) && p !== 0 ? Math.max(1, p) : 1;
    if (!id && !title && !description) return;
    out.push({ id, title, label: title || `Criterion ${index + 1}`, description, points });
  });
  return out;
}

/** @param {Criterion} c */
export function criterionLabel(c) {
  return c.label || c.title || rubricIdLabel(c.id);
}

// ---------------------------------------------------------------- annotations

/** @param {any} a */
function originalStartOf(a) {
  return firstOffset(a.originalStart, a.original_start, a.start);
}

/** @param {any} a */
function originalEndOf(a) {
  return firstOffset(a.originalEnd, a.original_end, a.end, a.start);
}

/** @param {any} a */
function typeOf(a) {
  return text(a.type).trim() === 'suggestion' ? 'suggestion' : 'comment';
}

/**
 * The key that remembers a resolved annotation: its id, or for one without id its teacher-given
 * fields. @param {any} annotation
 */
export function annotationResolveKey(annotation) {
  const a = isObject(annotation) ? annotation : {};
  const id = trimmed(a.id);
  if (id) return `id:${id}`;
  return [
    'inline',
    typeOf(a),
    originalStartOf(a),
    originalEndOf(a),
    trimmed(a.quote),
    trimmed(a.note),
    trimmed(a.replacement),
  ].join(':');
}

/** @param {any} raw */
export function normalizeAnnotation(raw) {
  const a = isObject(raw) ? raw : {};
  const start = offset(a.start, 0);
  const end = offset(a.end, start);
  return {
    id: trimmed(a.id),
    type: typeOf(a),
    start,
    end,
    originalStart: offset(a.original_start, start),
    originalEnd: offset(a.original_end, end),
    quote: trimmed(a.quote),
    note: trimmed(a.note),
    replacement: trimmed(a.replacement),
    contextBefore: text(a.context_before).slice(-contextWindow),
    contextAfter: text(a.context_after).slice(0, contextWindow),
    resolved_by_student: a.resolved_by_student === true,
    resolvedAt: a.resolved_at ?? null,
    resolvedBy: text(a.resolved_by),
    // Computed here, from the teacher's fields: anchoring later replaces the quote.
    resolveKey: annotationResolveKey(a),
  };
}

/** @param {any[]} annotations @param {Set<string>} resolvedKeys */
export function unresolvedAnnotations(annotations, resolvedKeys) {
  return (annotations || []).filter((a) => !a.resolved_by_student && !resolvedKeys.has(a.resolveKey));
}

// ---------------------------------------------------------------- view model

/** @param {any} assignment */
export function feedbackModel(assignment) {
  const a = isObject(assignment) ? assignment : {};
  const criteria = normalizeRubric(a.rubric);
  /** @type {Map<string, Criterion>} */
  const lookup = new Map();
  for (const c of criteria) {
    for (const key of [c.id, c.title]) {
      for (const v of rubricKeyVariants(key)) if (!lookup.has(v)) lookup.set(v, c);
    }
  }
  const shown = Boolean(isObject(a.policy) && a.policy.show_rubric_to_student === true);
  const rubricCriteria = shown ? criteria : [];
  const feedback = a.student_feedback;
  if (!isObject(feedback)) {
    return {
      visible: rubricCriteria.length > 0,
      sections: [],
      annotations: [],
      returnedForRevision: false,
      gradeLine: '',
      rubricCriteria,
      rubricScores: [],
    };
  }
  const rubricScores = [];
  const scores = isObject(feedback.rubric_scores) ? feedback.rubric_scores : {};
  for (const [rawKey, value] of Object.entries(scores)) {
    const id = rawKey.trim();
    if (!id) continue;
    const score = text(value).trim();
    if (!score) continue;
    const variant = rubricKeyVariants(id).find((v) => lookup.has(v));
    const criterion = variant ? /** @type {Criterion} */ (lookup.get(variant)) : null;
    rubricScores.push({
      id,
      label: criterion ? criterionLabel(criterion) : rubricIdLabel(id),
      score,
      points: criterion ? criterion.points : null,
      criterion,
    });
  }
  const gradeLine = [trimmed(feedback.grade_label), trimmed(feedback.grade_score)].filter(Boolean).join(' ');
  const comment = trimmed(feedback.teacher_comment);
  const sections = [];
  if (gradeLine) sections.push({ label: 'Teacher mark', text: gradeLine });
  if (comment) sections.push({ label: 'Teacher comment', text: comment });
  const annotations = (Array.isArray(feedback.inline_annotations) ? feedback.inline_annotations : [])
    .map(normalizeAnnotation)
    .filter((n) => n.quote || n.note || n.replacement);
  const returnedForRevision = feedback.returned_for_revision === true;
  return {
    visible:
      sections.length > 0 || rubricCriteria.length > 0 || rubricScores.length > 0 || annotations.length > 0 || returnedForRevision,
    sections,
    annotations,
    returnedForRevision,
    gradeLine,
    rubricCriteria,
    rubricScores,
  };
}

/** @param {any} model @param {Criterion} criterion */
export function findRubricScore(model, criterion) {
  const id = criterion.id.toLowerCase();
  const title = criterion.title.toLowerCase();
  const label = criterion.label.toLowerCase();
  return (
    model.rubricScores.find((/** @type {any} */ s) => {
      const sid = s.id.trim().toLowerCase();
      const slabel = s.label.toLowerCase();
      return (id && sid === id) || (title && (sid === title || slabel === title)) || (label && (sid === label || slabel === label));
    }) || null
  );
}

/** @param {any} score @param {number | null} [points] */
export function formatRubricScore(score, points = null) {
  if (!score || !score.score) return '';
  const p = score.points ?? points;
  return p != null ? `${score.score}/${p}` : score.score;
}

/** @param {any} assignment */
export function pendingFeedbackRequest(assignment) {
  const r = isObject(assignment) ? assignment.student_feedback_request : null;
  if (!isObject(r)) return null;
  return { studentName: trimmed(r.student_name), requestedAt: trimmed(r.requested_at), note: trimmed(r.note) };
}

// ---------------------------------------------------------------- anchoring

/** @param {string} a @param {string} b */
function commonSuffix(a, b) {
  let n = 0;
  while (n < a.length && n < b.length && a.charCodeAt(a.length - 1 - n) === b.charCodeAt(b.length - 1 - n)) n += 1;
  return n;
}

/** @param {string} a @param {string} b */
function commonPrefix(a, b) {
  let n = 0;
  while (n < a.length && n < b.length && a.charCodeAt(n) === b.charCodeAt(n)) n += 1;
  return n;
}

/** @param {string} haystack @param {string} needle */
export function findAllOccurrences(haystack, needle) {
  const out = [];
  if (!needle) return out;
  for (let i = haystack.indexOf(needle); i >= 0; i = haystack.indexOf(needle, i + 1)) out.push(i);
  return out;
}

/** How well a place fits the annotation's context and original position. @param {string} txt @param {number} start @param {number} end @param {any} annotation */
export function anchorScore(txt, start, end, annotation) {
  const before = text(annotation.contextBefore);
  const after = text(annotation.contextAfter);
  const origin = firstOffset(annotation.originalStart, annotation.start);
  const windowBefore = txt.slice(Math.max(0, start - before.length), start);
  const windowAfter = txt.slice(end, end + after.length);
  const s1 = before ? commonSuffix(windowBefore, before) : 0;
  const s2 = after ? commonPrefix(windowAfter, after) : 0;
  return contextWeight * s1 + contextWeight * s2 - Math.min(distancePenaltyCap, Math.abs(start - origin));
}

/** @param {{start: number, end: number, score: number}} a @param {{start: number, end: number, score: number}} b */
const byScore = (a, b) => b.score - a.score || a.start - b.start || a.end - b.end;

/** The best place between the annotation's context texts, or null. @param {string} txt @param {any} annotation */
export function anchorByContext(txt, annotation) {
  const before = text(annotation.contextBefore);
  const after = text(annotation.contextAfter);
  const os = firstOffset(annotation.originalStart, annotation.start);
  const oe = Math.max(os, firstOffset(annotation.originalEnd, annotation.end, os));
  const length = oe - os;
  const starts = before ? findAllOccurrences(txt, before).map((i) => i + before.length) : [Math.min(Math.max(os, 0), txt.length)];
  const afters = after ? findAllOccurrences(txt, after) : [];
  const candidates = [];
  for (const b of starts) {
    if (afters.length > 0) {
      for (const x of afters) if (x >= b) candidates.push({ start: b, end: x });
    } else {
      candidates.push({ start: b, end: Math.max(b, Math.min(txt.length, b + length)) });
    }
  }
  const scored = candidates.map((c) => ({ ...c, score: anchorScore(txt, c.start, c.end, annotation) })).sort(byScore);
  return scored[0] || null;
}

/**
 * Where a normalised annotation sits in the current text, and how sure that is.
 * @param {any} annotation @param {string} txt
 */
export function anchorAnnotation(annotation, txt) {
  const t = text(txt);
  const r = Math.min(Math.max(offset(annotation.start, 0), 0), t.length);
  const rawEnd = offset(annotation.end, 0);
  const i = Math.min(Math.max(rawEnd || r, r), t.length);
  const q = trimmed(annotation.quote);
  const cur = t.slice(r, i);
  const place = (/** @type {object} */ fields) => ({ ...annotation, ...fields });
  if (cur && (!q || q === cur)) return place({ start: r, end: i, quote: cur, stale: false, anchorStatus: 'exact' });
  if (q) {
    const found = findAllOccurrences(t, q)
      .map((index) => ({ start: index, end: index + q.length, score: 0 }))
      .map((c) => ({ ...c, score: anchorScore(t, c.start, c.end, annotation) }))
      .sort(byScore);
    if (found.length > 1 && found[0].score === found[1].score) {
      return place({ start: r, end: r, quote: q, stale: true, anchorStatus: 'ambiguous' });
    }
    if (found.length > 0) return place({ start: found[0].start, end: found[0].end, quote: q, stale: false, anchorStatus: 'quote' });
  }
  const c = anchorByContext(t, annotation);
  if (c && (c.end > c.start || q)) {
    return place({ start: c.start, end: c.end, quote: t.slice(c.start, c.end) || q, stale: true, anchorStatus: 'context' });
  }
  return place({ start: r, end: i, quote: q || cur, stale: true, anchorStatus: 'orphaned' });
}

/** @param {any[]} list @param {string} txt */
export function anchorAnnotations(list, txt) {
  return (list || [])
    .map((a) => anchorAnnotation(a, txt))
    .sort((a, b) => a.start - b.start || a.end - b.end || text(a.id).localeCompare(text(b.id)));
}

const statusLabels = /** @type {Record<string, string>} */ ({
  exact: 'Anchored in draft',
  mapped: 'Tracked through edits',
  quote: 'Reattached after edits',
  context: 'Anchor drifted after new writing',
  ambiguous: 'Multiple matching passages need review',
  orphaned: 'Original anchor needs review',
});

/** @param {any} annotation */
export function anchorStatusLabel(annotation) {
  const label = statusLabels[text(annotation && annotation.anchorStatus)];
  if (label) return label;
  return annotation && annotation.stale ? 'Anchor drifted after new writing' : 'Anchored in draft';
}

/** The teacher's data of a list, to notice when it changes. @param {any[]} list */
export function annotationFingerprint(list) {
  return JSON.stringify(
    (list || []).map((a) => ({
      id: a.id,
      type: a.type,
      start: a.start,
      end: a.end,
      originalStart: a.originalStart,
      originalEnd: a.originalEnd,
      quote: a.quote,
      note: a.note,
      replacement: a.replacement,
      contextBefore: a.contextBefore,
      contextAfter: a.contextAfter,
      resolveKey: a.resolveKey,
    })),
  );
}

/** An annotation as the editor tracks it. @param {any} raw */
export function normalizeTrackedAnnotation(raw) {
  const a = isObject(raw) ? raw : {};
  const start = offset(a.start, 0);
  const originalStart = offset(a.originalStart, 0);
  const stale = a.stale === true;
  return {
    ...a,
    id: text(a.id),
    type: typeOf(a),
    quote: text(a.quote),
    note: text(a.note),
    replacement: text(a.replacement),
    start,
    end: Math.max(start, offset(a.end, start)),
    originalStart,
    originalEnd: Math.max(originalStart, offset(a.originalEnd, originalStart)),
    stale,
    anchorStatus: text(a.anchorStatus) || (stale ? 'context' : 'exact'),
  };
}

/** @param {unknown} value */
export function escapeHtml(value) {
  return String(value ?? '')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

/** The draft with the annotated passages marked, as HTML; "" when there is nothing to mark. @param {string} txt @param {any[]} list */
export function annotatedDraftHtml(txt, list) {
  const t = text(txt);
  if (!t.trim() || !list || list.length === 0) return '';
  let cursor = 0;
  let html = '';
  for (const a of list) {
    const from = Math.min(t.length, Math.max(cursor, a.start));
    const to = Math.min(t.length, Math.max(from, a.end));
    html += escapeHtml(t.slice(cursor, from));
    if (from === to) {
      html += '<span class="assignment-feedback-anchor-marker" aria-hidden="true"></span>';
    } else {
      const classes = ['assignment-feedback-highlight', `assignment-feedback-highlight-${a.type === 'suggestion' ? 'suggestion' : 'comment'}`];
      if (a.stale) classes.push('assignment-feedback-highlight-stale');
      html += `<mark class="${classes.join(' ')}">${escapeHtml(t.slice(from, to))}</mark>`;
    }
    cursor = to;
  }
  html += escapeHtml(t.slice(cursor));
  return `<section class="assignment-feedback-annotations"><h3 class="assignment-feedback-label">Annotated draft</h3><div class="assignment-feedback-draft">${html}</div></section>`;
}

/** A teacher's text longer than this shows its start, and the rest once the student asks for it. */
export const shownAtFirst = 2000;

/** A key for a text (its length and FNV-1a hash): the same text keeps its key across drawings. @param {string} t */
export function textKey(t) {
  let h = 0x811c9dc5;
  for (let i = 0; i < t.length; i++) h = Math.imul(h ^ t.charCodeAt(i), 0x01000193);
  return `${t.length}-${(h >>> 0).toString(16)}`;
}

/**
 * A teacher's text as the panel's markup: escaped, its very long runs in pieces with a break
 * opportunity (`wbr`) between them, so it wraps at little cost however long its words. A text
 * longer than `shownAtFirst` shows its start cut with "…" and a button naming its length
 * (`data-feedback-more` holding its key) until its key is among `whole`: opening a panel of long
 * notes lays out a few thousand characters of each.
 * @param {string} t @param {Set<string>} whole
 */
export function teacherTextHtml(t, whole) {
  const pieces = (/** @type {string} */ s) => breakablePieces(s).map(escapeHtml).join('<wbr>');
  if (t.length <= shownAtFirst) return pieces(t);
  const key = textKey(t);
  if (whole.has(key)) return pieces(t);
  return `${pieces(cutWithEllipsis(t, shownAtFirst))} <button type="button" class="assignment-feedback-more" data-feedback-more="${key}">Show all ${t.length.toLocaleString('en')} characters</button>`;
}

/** Whether the student's last activity came after the pending request. @param {string} requestedAt @param {unknown} lastActivityAt */
export function activityAfterRequest(requestedAt, lastActivityAt) {
  const r = Date.parse(requestedAt);
  const l = lastActivityAt instanceof Date ? lastActivityAt.getTime() : typeof lastActivityAt === 'number' ? lastActivityAt : Date.parse(text(lastActivityAt));
  return Number.isFinite(r) && Number.isFinite(l) && l > r;
}
