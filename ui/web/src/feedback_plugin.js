// @ts-check
// The editor's side of inline annotations: highlights over the anchored passages, carried through
// every edit so they stay on the passage the teacher meant. Positions convert through the shared
// plain-text mapping, the same one the anchoring counted in.
import { Plugin, PluginKey } from 'prosemirror-state';
import { Decoration, DecorationSet } from 'prosemirror-view';
import { normalizeTrackedAnnotation } from './feedback_model.js';
import { docPosToPlainOffset, plainOffsetToDocPos } from './plaintext.js';

export const feedbackAnnotationKey = new PluginKey('feedbackAnnotations');

/** @param {import('prosemirror-model').Node} doc @param {any[]} list */
export function annotationDecorations(doc, list) {
  const decorations = [];
  for (const a of list) {
    const from = plainOffsetToDocPos(doc, a.start, 1);
    const to = plainOffsetToDocPos(doc, a.end, -1);
    if (to <= from) continue;
    const classes = ['pm-feedback-annotation', `pm-feedback-annotation-${a.type === 'suggestion' ? 'suggestion' : 'comment'}`];
    if (a.stale) classes.push('pm-feedback-annotation-stale');
    decorations.push(
      Decoration.inline(
        from,
        to,
        { class: classes.join(' '), 'data-feedback-annotation-id': a.id || '' },
        { inclusiveStart: false, inclusiveEnd: false },
      ),
    );
  }
  return DecorationSet.create(doc, decorations);
}

/**
 * The annotations after a change: each range's ends mapped outward-exclusive (typing at an edge
 * stays outside), collapsed ranges become orphaned at the change.
 * @param {any[]} list @param {import('prosemirror-state').Transaction} tr
 */
export function mapTrackedAnnotations(list, tr) {
  const before = tr.before;
  const after = tr.doc;
  return list.map((a) => {
    const from = tr.mapping.map(plainOffsetToDocPos(before, a.start, 1), 1);
    const to = tr.mapping.map(plainOffsetToDocPos(before, a.end, -1), -1);
    const c = docPosToPlainOffset(after, from);
    const d = docPosToPlainOffset(after, to);
    if (d <= c) return { ...a, start: c, end: c, stale: true, anchorStatus: 'orphaned' };
    const quote = to > from ? after.textBetween(from, to, '\n', '\n') : '';
    return { ...a, start: c, end: d, quote: quote || a.quote, stale: false, anchorStatus: 'mapped' };
  });
}

/**
 * @param {any[] | ((doc: import('prosemirror-model').Node) => any[])} initialAnnotations the list,
 *   or a function that anchors it in the new editor's document
 */
export function feedbackAnnotationPlugin(initialAnnotations) {
  return new Plugin({
    key: feedbackAnnotationKey,
    state: {
      init(_config, instance) {
        const initial = typeof initialAnnotations === 'function' ? initialAnnotations(instance.doc) : initialAnnotations;
        const annotations = (initial || []).map(normalizeTrackedAnnotation);
        return { annotations, decorations: annotationDecorations(instance.doc, annotations) };
      },
      apply(tr, value) {
        const given = tr.getMeta(feedbackAnnotationKey);
        let annotations = value.annotations;
        if (Array.isArray(given)) annotations = given.map(normalizeTrackedAnnotation);
        else if (tr.docChanged) annotations = mapTrackedAnnotations(value.annotations, tr);
        else return value;
        return { annotations, decorations: annotationDecorations(tr.doc, annotations) };
      },
    },
    props: {
      decorations(editorState) {
        return feedbackAnnotationKey.getState(editorState)?.decorations ?? null;
      },
    },
  });
}

/** @param {import('prosemirror-state').EditorState} editorState @returns {any[]} */
export function trackedAnnotations(editorState) {
  return feedbackAnnotationKey.getState(editorState)?.annotations ?? [];
}

/** @param {import('prosemirror-view').EditorView} view @param {any[]} list */
export function setTrackedAnnotations(view, list) {
  view.dispatch(view.state.tr.setMeta(feedbackAnnotationKey, list).setMeta('addToHistory', false));
}
