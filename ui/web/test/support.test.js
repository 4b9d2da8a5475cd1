import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  missingFieldsMessage,
  readSupportForm,
  supportFormProblem,
  supportMailBody,
  supportMailtoUrl,
} from '../src/support.js';

const formData = (fields) => ({ get: (name) => (name in fields ? fields[name] : null) });
const launcher = { student: 'Ada Lovelace', view: 'launcher', className: '', assignmentTitle: '', assignmentId: '' };

test('a two-line message from the launcher gives an eleven-line body and the exact address', () => {
  const form = readSupportForm(formData({ category: 'Bug report', subject: ' Save & quit? ', message: 'First line\nSecond #2', reply_to: '' }));
  const body = supportMailBody(form, launcher);
  assert.deepEqual(body.split('\n'), [
    'First line',
    'Second #2',
    '',
    '---',
    'Category: Bug report',
    'Student: Ada Lovelace',
    'View: launcher',
    'Class: None selected',
    'Assignment: None selected',
    'Assignment ID: None',
    'Reply-to: Not provided',
  ]);
  assert.equal(
    supportMailtoUrl(form, launcher),
    'mailto:support@penwright.app?subject=%5BPenwright%20Student%5D%20Bug%20report%3A%20Save%20%26%20quit%3F' +
      '&body=First%20line%0ASecond%20%232%0A%0A---%0ACategory%3A%20Bug%20report%0AStudent%3A%20Ada%20Lovelace' +
      '%0AView%3A%20launcher%0AClass%3A%20None%20selected%0AAssignment%3A%20None%20selected%0AAssignment%20ID%3A%20None' +
      '%0AReply-to%3A%20Not%20provided',
  );
});

test('the workspace context and a reply-to address fill their lines', () => {
  const form = readSupportForm(formData({ subject: 's', message: 'm', reply_to: ' me@school.edu ' }));
  assert.equal(form.category, 'Student feedback');
  const body = supportMailBody(form, { student: 'Sam', view: 'workspace', className: 'Period 2', assignmentTitle: 'Essay', assignmentId: 'a-1' });
  assert.deepEqual(body.split('\n').slice(3), [
    'Category: Student feedback', 'Student: Sam', 'View: workspace', 'Class: Period 2', 'Assignment: Essay',
    'Assignment ID: a-1', 'Reply-to: me@school.edu',
  ]);
  // Every character of the address is printable ASCII, as the native side requires.
  assert.match(supportMailtoUrl(form, launcher), /^[\x21-\x7e]+$/);
});

test('a missing or blank subject or message is refused with the alert text', () => {
  const cases = [
    [{ subject: '', message: 'm' }, missingFieldsMessage],
    [{ subject: 's', message: '   \n ' }, missingFieldsMessage],
    [{ message: 'm' }, missingFieldsMessage],
    [{ subject: 's', message: 'm' }, null],
  ];
  for (const [fields, want] of cases) assert.equal(supportFormProblem(readSupportForm(formData(fields))), want, JSON.stringify(fields));
});
