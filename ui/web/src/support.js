// @ts-check
// The support form: the student's message and the context of the moment become an e-mail draft
// to the makers' support address, opened by the native side in the system's mail program.

/** The support mailbox; the native side accepts only drafts addressed to exactly this one. */
export const supportAddress = 'support@penwright.app';
export const missingFieldsMessage = 'Add both a subject and message before sending feedback.';

/**
 * @typedef {{category: string, subject: string, message: string, replyTo: string}} SupportForm
 * @typedef {{student: string, view: string, className: string, assignmentTitle: string, assignmentId: string}} SupportContext
 */

/** The form's fields, trimmed; the category falls back to "Student feedback". @param {{get: (name: string) => unknown}} data @returns {SupportForm} */
export function readSupportForm(data) {
  const field = (/** @type {string} */ name) => {
    const v = data.get(name);
    return typeof v === 'string' ? v : '';
  };
  return {
    category: (field('category') || 'Student feedback').trim(),
    subject: field('subject').trim(),
    message: field('message').trim(),
    replyTo: field('reply_to').trim(),
  };
}

/** @param {SupportForm} form */
export function supportFormProblem(form) {
  return form.subject && form.message ? null : missingFieldsMessage;
}

/** @param {SupportForm} form @param {SupportContext} context */
export function supportMailBody(form, context) {
  return [
    form.message,
    '',
    '---',
    `Category: ${form.category}`,
    `Student: ${context.student}`,
    `View: ${context.view}`,
    `Class: ${context.className || 'None selected'}`,
    `Assignment: ${context.assignmentTitle || 'None selected'}`,
    `Assignment ID: ${context.assignmentId || 'None'}`,
    `Reply-to: ${form.replyTo || 'Not provided'}`,
  ].join('\n');
}

/** @param {SupportForm} form */
export function supportMailSubject(form) {
  return `[Penwright Student] ${form.category}: ${form.subject}`;
}

/** @param {SupportForm} form @param {SupportContext} context @param {string} [address] */
export function supportMailtoUrl(form, context, address = supportAddress) {
  return `mailto:${address}?subject=${encodeURIComponent(supportMailSubject(form))}&body=${encodeURIComponent(supportMailBody(form, context))}`;
}

// ---------------------------------------------------------------- the form on the page

/**
 * Wires the dialog: opening, closing and sending. The page's dependencies come in as arguments so
 * this module stays free of the rest of the page.
 * @param {{
 *   elements: Record<string, any>,
 *   context: () => SupportContext,
 *   openSupportEmail: (mailtoUrl: string) => Promise<unknown>,
 *   debugLogEvent: (event: string, details: object) => void,
 *   describeError: (err: unknown) => string,
 *   alert: (text: string) => void,
 *   navigate: (url: string) => void,
 *   showDialog: (modal: HTMLElement, field: HTMLElement) => void,
 *   hideDialog: (modal: HTMLElement, options: {restoreFocus: boolean}) => void,
 * }} deps
 */
export function wireSupportForm(deps) {
  const { elements } = deps;
  const modal = elements.feedbackModal;
  const form = /** @type {HTMLFormElement | null} */ (elements.feedbackForm);
  if (!modal || !form) return { sendSupportFeedback: async () => false, closeSupportForm: () => {} };
  // The empty-field check is ours, with its own message; the engine's bubbles would pre-empt it.
  form.noValidate = true;
  const closeSupportForm = () => {
    deps.hideDialog(modal, { restoreFocus: true });
    form.reset();
  };
  // The student writes the subject first: it takes the keyboard as the form shows.
  const firstField = /** @type {HTMLElement} */ (form.elements.namedItem('subject'));
  /** @param {SupportForm} values */
  const sendSupportFeedback = async (values) => {
    const problem = supportFormProblem(values);
    if (problem) {
      deps.alert(problem);
      return false;
    }
    const mailtoUrl = supportMailtoUrl(values, deps.context());
    try {
      await deps.openSupportEmail(mailtoUrl);
    } catch (err) {
      deps.debugLogEvent('feedback.nativeEmailFallback', { error: deps.describeError(err) });
      deps.navigate(mailtoUrl);
    }
    closeSupportForm();
    return true;
  };
  elements.feedbackButton?.addEventListener('click', () => deps.showDialog(modal, firstField));
  elements.feedbackClose?.addEventListener('click', closeSupportForm);
  elements.feedbackCancel?.addEventListener('click', closeSupportForm);
  modal.addEventListener('click', (/** @type {MouseEvent} */ e) => {
    if (e.target === modal) closeSupportForm();
  });
  form.addEventListener('submit', (/** @type {SubmitEvent} */ e) => {
    e.preventDefault();
    void sendSupportFeedback(readSupportForm(new FormData(form)));
  });
  return { sendSupportFeedback, closeSupportForm };
}
