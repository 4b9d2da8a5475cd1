import assert from 'node:assert/strict';
import { test } from 'node:test';
import { EditorState, TextSelection } from 'prosemirror-state';
import { editorSchema, parseMarkdown } from '../src/dialect.js';
import {
  activityAfterRequest,
  anchorAnnotation,
  anchorAnnotations,
  anchorStatusLabel,
  annotatedDraftHtml,
  annotationResolveKey,
  feedbackModel,
  formatRubricScore,
  findRubricScore,
  normalizeAnnotation,
  pendingFeedbackRequest,
  rubricKeyVariants,
  shownAtFirst,
  teacherTextHtml,
  textKey,
  unresolvedAnnotations,
} from '../src/feedback_model.js';
import { annotationDecorations, feedbackAnnotationPlugin, setTrackedAnnotations, trackedAnnotations } from '../src/feedback_plugin.js';
import { documentPlainText } from '../src/plaintext.js';

test('rubric key variants: trimmed lower case, separators removed, colon and underscore swapped', () => {
  const cases = [
    ['  Rubric:Thesis_One ', ['rubric:thesis_one', 'rubricthesisone', 'rubric:thesis:one', 'rubric_thesis_one']],
    ['clarity', ['clarity']],
    ['Use of - evidence', ['use of - evidence', 'useofevidence']],
    ['   ', []],
    [undefined, []],
  ];
  for (const [input, want] of cases) assert.deepEqual(rubricKeyVariants(input), want, String(input));
});

test('feedbackModel: sections, rubric labels and scores, visibility', () => {
  const rubric = [
    { id: 'rubric:Thesis', title: 'Thesis', description: ' Clear claim ', points: 4 },
    { id: 'rubric_x9', title: 'rubric_x9', description: 'generated title', points: 0 },
    { id: '', title: '', description: '' },
  ];
  const cases = [
    {
      name: 'no feedback, rubric shown',
      a: { rubric, policy: { show_rubric_to_student: true } },
      check: (m) => {
        assert.equal(m.visible, true);
        assert.deepEqual(m.rubricCriteria.map((c) => [c.id, c.title, c.label, c.description, c.points]), [
          ['rubric:Thesis', 'Thesis', 'Thesis', 'Clear claim', 4],
          ['rubric_x9', '', 'Criterion 2', 'generated title', 1],
        ]);
      },
    },
    { name: 'no feedback, rubric hidden', a: { rubric, policy: {} }, check: (m) => assert.equal(m.visible, false) },
    {
      name: 'hidden rubric still labels a score whose key differs in case and separator',
      a: { rubric, student_feedback: { rubric_scores: { 'RUBRIC_thesis': 3, ' ': 2, other: '', zero: 0 } } },
      check: (m) => {
        assert.equal(m.rubricCriteria.length, 0);
        assert.deepEqual(m.rubricScores.map((s) => [s.id, s.label, s.score, s.points]), [
          ['RUBRIC_thesis', 'Thesis', '3', 4],
          ['zero', 'zero', '0', null],
        ]);
        assert.equal(formatRubricScore(m.rubricScores[0]), '3/4');
        assert.equal(m.visible, true);
      },
    },
    {
      name: 'grade label only',
      a: { student_feedback: { grade_label: ' B+ ', grade_score: '' } },
      check: (m) => {
        assert.deepEqual(m.sections, [{ label: 'Teacher mark', text: 'B+' }]);
        assert.equal(m.gradeLine, 'B+');
      },
    },
    {
      name: 'mark, comment and revision',
      a: { student_feedback: { grade_label: 'A', grade_score: 92, teacher_comment: ' Good. ', returned_for_revision: true } },
      check: (m) => {
        assert.deepEqual(m.sections.map((x) => x.text), ['A 92', 'Good.']);
        assert.equal(m.returnedForRevision, true);
      },
    },
    {
      name: 'empty annotations dropped, types and offsets normalised',
      a: {
        student_feedback: {
          inline_annotations: [
            { quote: ' ', note: '', replacement: '' },
            { id: ' n1 ', type: 'suggestion', start: -3, end: 'x', quote: 'q', context_before: 'x'.repeat(30) + 'BEFORE' },
            { type: 'other', start: 5, note: 'n' },
          ],
        },
      },
      check: (m) => {
        assert.equal(m.annotations.length, 2);
        const [a, b] = m.annotations;
        assert.deepEqual([a.id, a.type, a.start, a.end, a.originalStart, a.resolveKey], ['n1', 'suggestion', 0, 0, 0, 'id:n1']);
        assert.equal(a.contextBefore.length, 24);
        assert.ok(a.contextBefore.endsWith('BEFORE'));
        assert.deepEqual([b.type, b.start, b.end, b.originalEnd, b.resolveKey], ['comment', 5, 5, 5, 'inline:comment:5:5::n:']);
      },
    },
    { name: 'nothing at all', a: {}, check: (m) => assert.equal(m.visible, false) },
  ];
  for (const c of cases) {
    try {
      c.check(feedbackModel(c.a));
    } catch (err) {
      err.message = `${c.name}: ${err.message}`;
      throw err;
    }
  }
});

test('findRubricScore matches by id, title or label', () => {
  const m = feedbackModel({
    rubric: [{ id: 'c1', title: 'Evidence', points: 5 }],
    policy: { show_rubric_to_student: true },
    student_feedback: { rubric_scores: { Evidence: 4 } },
  });
  const s = findRubricScore(m, m.rubricCriteria[0]);
  assert.equal(formatRubricScore(s, m.rubricCriteria[0].points), '4/5');
  assert.equal(formatRubricScore(null, 5), '');
});

test('the resolve key is built from the teacher fields and survives anchoring', () => {
  assert.equal(annotationResolveKey({ id: 'x' }), 'id:x');
  assert.equal(
    annotationResolveKey({ type: 'suggestion', original_start: 4, end: 9, quote: ' a ', note: 'n', replacement: 'r' }),
    'inline:suggestion:4:9:a:n:r',
  );
  assert.equal(annotationResolveKey({ start: 'bad', end: -2 }), 'inline:comment:0:0:::');
  const a = normalizeAnnotation({ start: 0, end: 3, quote: 'old', note: 'n' });
  const moved = anchorAnnotation(a, 'new text');
  assert.notEqual(moved.quote, a.quote);
  assert.deepEqual(unresolvedAnnotations([moved], new Set([a.resolveKey])), []);
  assert.deepEqual(unresolvedAnnotations([{ ...a, resolved_by_student: true }], new Set()), []);
});

const ctx = (o) => normalizeAnnotation(o);

test('anchorAnnotation: exact, quote, ambiguous, context, orphaned', () => {
  const twice = 'The cat sat. The cat ran.';
  const before24 = 'a long context sentence, ';
  const cases = [
    {
      name: 'note-only annotation takes the text of its range',
      text: 'Hello world',
      a: { start: 6, end: 11, note: 'n' },
      want: { start: 6, end: 11, quote: 'world', stale: false, anchorStatus: 'exact' },
    },
    {
      name: 'stored range still holds the quote',
      text: 'Hello world',
      a: { start: 0, end: 5, quote: 'Hello' },
      want: { start: 0, end: 5, quote: 'Hello', stale: false, anchorStatus: 'exact' },
    },
    {
      name: 'quote moved by new writing in front',
      text: 'New intro. Hello world',
      a: { start: 0, end: 5, quote: 'Hello', context_after: ' world' },
      want: { start: 11, end: 16, quote: 'Hello', stale: false, anchorStatus: 'quote' },
    },
    {
      name: 'two equal occurrences',
      text: twice,
      a: { start: 30, end: 33, quote: 'cat', original_start: 100 },
      want: { start: 25, end: 25, quote: 'cat', stale: true, anchorStatus: 'ambiguous' },
    },
    {
      name: 'two occurrences, one after its context',
      text: `cat first. ${before24}cat second.`,
      a: { start: 0, end: 2, quote: 'cat', context_before: before24, original_start: 0 },
      want: { start: 11 + before24.length, end: 14 + before24.length, quote: 'cat', stale: false, anchorStatus: 'quote' },
    },
    {
      name: 'quote gone, both contexts present',
      text: 'Start here. rewritten words Then the end.',
      a: { start: 12, end: 20, quote: 'old words', context_before: 'Start here. ', context_after: ' Then the end.' },
      want: { start: 12, end: 27, quote: 'rewritten words', stale: true, anchorStatus: 'context' },
    },
    {
      name: 'quote and context gone',
      text: 'Completely different.',
      a: { start: 4, end: 30, quote: 'missing', context_before: 'nowhere to be found' },
      want: { start: 4, end: 21, quote: 'missing', stale: true, anchorStatus: 'orphaned' },
    },
    {
      name: 'empty range, no quote, no context',
      text: '',
      a: { start: 3, end: 3, note: 'n' },
      want: { start: 0, end: 0, quote: '', stale: true, anchorStatus: 'orphaned' },
    },
  ];
  for (const c of cases) {
    const got = anchorAnnotation(ctx(c.a), c.text);
    const picked = Object.fromEntries(Object.keys(c.want).map((k) => [k, got[k]]));
    assert.deepEqual(picked, c.want, c.name);
  }
});

test('anchorAnnotations sorts by position, labels follow the status', () => {
  const list = anchorAnnotations([ctx({ id: 'b', start: 6, end: 11, note: 'x' }), ctx({ id: 'a', start: 0, end: 5, note: 'y' })], 'Hello world');
  assert.deepEqual(list.map((a) => a.id), ['a', 'b']);
  const labels = [
    [{ anchorStatus: 'exact' }, 'Anchored in draft'],
    [{ anchorStatus: 'mapped' }, 'Tracked through edits'],
    [{ anchorStatus: 'quote' }, 'Reattached after edits'],
    [{ anchorStatus: 'context' }, 'Anchor drifted after new writing'],
    [{ anchorStatus: 'ambiguous' }, 'Multiple matching passages need review'],
    [{ anchorStatus: 'orphaned' }, 'Original anchor needs review'],
    [{ anchorStatus: 'x', stale: true }, 'Anchor drifted after new writing'],
    [{}, 'Anchored in draft'],
  ];
  for (const [a, want] of labels) assert.equal(anchorStatusLabel(a), want);
});

test('annotated draft marks ranges, zero-width anchors and escapes text', () => {
  const html = annotatedDraftHtml('a <b> c d', [
    { start: 2, end: 5, type: 'comment', stale: false },
    { start: 4, end: 7, type: 'suggestion', stale: true },
    { start: 8, end: 8, type: 'comment' },
  ]);
  assert.match(html, /a <mark class="assignment-feedback-highlight assignment-feedback-highlight-comment">&lt;b&gt;<\/mark>/);
  assert.match(html, /<mark class="[^"]*suggestion assignment-feedback-highlight-stale"> c<\/mark> <span class="assignment-feedback-anchor-marker" aria-hidden="true"><\/span>d/);
  assert.equal(annotatedDraftHtml('  ', [{ start: 0, end: 1 }]), '');
});

function editorWith(markdown, raw) {
  const doc = parseMarkdown(markdown);
  const anchored = anchorAnnotations(raw.map(ctx), documentPlainText(doc));
  return EditorState.create({ doc, plugins: [feedbackAnnotationPlugin(anchored)] });
}

function highlighted(st) {
  const plugin = st.plugins[0];
  return plugin.props.decorations(st).find().map((d) => st.doc.textBetween(d.from, d.to, '\n'));
}

test('highlights follow edits before them, stay put when typing at an edge, orphan on deletion', () => {
  let st = editorWith('Intro.\n\n---\n\nThe key phrase here.', [{ id: 'k', start: 0, end: 0, quote: 'key phrase' }]);
  assert.deepEqual(highlighted(st), ['key phrase']);
  assert.equal(trackedAnnotations(st)[0].anchorStatus, 'quote');
  st = st.apply(st.tr.insertText('Longer ', 1));
  assert.deepEqual(highlighted(st), ['key phrase']);
  assert.equal(trackedAnnotations(st)[0].anchorStatus, 'mapped');
  const text = documentPlainText(st.doc);
  const { start, end } = trackedAnnotations(st)[0];
  assert.equal(text.slice(start, end), 'key phrase');
  // Typing right at either edge stays outside.
  const from = st.plugins[0].props.decorations(st).find()[0].from;
  st = st.apply(st.tr.insertText('X', from));
  assert.deepEqual(highlighted(st), ['key phrase']);
  // Typing inside keeps it mapped.
  st = st.apply(st.tr.insertText('-', from + 5));
  assert.deepEqual(highlighted(st), ['key -phrase']);
  // Deleting the whole passage orphans it.
  const d = st.plugins[0].props.decorations(st).find()[0];
  st = st.apply(st.tr.delete(d.from, d.to));
  const gone = trackedAnnotations(st)[0];
  assert.deepEqual([gone.anchorStatus, gone.stale, gone.start === gone.end], ['orphaned', true, true]);
  assert.deepEqual(highlighted(st), []);
});

test('a new list given as meta replaces the tracked one', () => {
  const st = editorWith('one two', []);
  let next = st;
  const view = { state: st, dispatch: (tr) => { next = st.apply(tr); } };
  setTrackedAnnotations(view, [{ id: 'z', start: 4, end: 7, type: 'suggestion', stale: true }]);
  assert.deepEqual(highlighted(next), ['two']);
  const deco = annotationDecorations(next.doc, trackedAnnotations(next)).find()[0];
  assert.equal(deco.type.attrs.class, 'pm-feedback-annotation pm-feedback-annotation-suggestion pm-feedback-annotation-stale');
  assert.equal(deco.type.attrs['data-feedback-annotation-id'], 'z');
  // An unrelated selection change keeps the state object.
  const moved = next.apply(next.tr.setSelection(TextSelection.create(next.doc, 2)));
  assert.equal(trackedAnnotations(moved), trackedAnnotations(next));
  assert.ok(editorSchema);
});

test('a pending request gives way only to activity strictly after it', () => {
  const at = '2026-03-01T10:00:00.000Z';
  const cases = [
    ['2026-03-01T10:00:00.001Z', true],
    [Date.parse(at) + 1, true],
    [at, false],
    [Date.parse(at), false],
    ['2026-03-01T09:59:59Z', false],
    ['not a date', false],
  ];
  for (const [activity, want] of cases) assert.equal(activityAfterRequest(at, activity), want, String(activity));
  assert.equal(activityAfterRequest('garbage', Date.now()), false);
  assert.deepEqual(pendingFeedbackRequest({ student_feedback_request: { student_name: ' Ada ', requested_at: at, note: ' n ' } }), {
    studentName: 'Ada', requestedAt: at, note: 'n',
  });
  for (const a of [{}, { student_feedback_request: null }, { student_feedback_request: 'x' }, null]) assert.equal(pendingFeedbackRequest(a), null);
});

test("a teacher's text of any length is escaped markup in pieces, a very long one cut until asked for whole", () => {
  assert.equal(teacherTextHtml('See <b>this</b> & that', new Set()), 'See &lt;b&gt;this&lt;/b&gt; &amp; that');
  const address = `https://library.example.edu/${'x'.repeat(1500)}`;
  assert.equal(teacherTextHtml(address, new Set()).split('<wbr>').join(''), address, 'an address keeps its characters');
  assert.ok(teacherTextHtml(address, new Set()).includes('<wbr>'));
  const note = 'rainfall'.repeat(12_500);
  const cut = teacherTextHtml(note, new Set());
  const shown = cut.replace(/ <button[^]*$/, '').split('<wbr>').join('');
  assert.equal(shown, `${note.slice(0, shownAtFirst - 1)}\u2026`);
  assert.match(cut, new RegExp(`<button type="button" class="assignment-feedback-more" data-feedback-more="${textKey(note)}">Show all 100,000 characters</button>$`));
  assert.equal(teacherTextHtml(note, new Set([textKey(note)])).split('<wbr>').join(''), note);
  assert.notEqual(textKey(note), textKey(`${note.slice(1)}r`), 'another text of the same length');
  assert.equal(teacherTextHtml('x'.repeat(shownAtFirst), new Set()).split('<wbr>').join(''), 'x'.repeat(shownAtFirst), 'a text at the limit shows whole');
});
