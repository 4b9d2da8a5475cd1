// @ts-check
// Whether an export may go ahead and what the file is called: small, so the page has them at hand
// while the Word writer (docx.js) loads only when a file is made.

/** The export file name of an assignment title. @param {unknown} title */
export function docxFileName(title) {
  const slug = String(title ?? '')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-/, '')
    .replace(/-$/, '')
    .slice(0, 70);
  return `${slug || 'penwright-document'}.docx`;
}

/**
 * What happens to an export request. @param {string} format @param {any} assignment
 * @returns {{action: 'ignore'} | {action: 'blocked', kind: string, message: string} | {action: 'export'}}
 */
export function exportDecision(format, assignment) {
  if (format !== 'docx') return { action: 'ignore' };
  if (!assignment || !assignment.policy || assignment.policy.export_allowed !== true) {
    return { action: 'blocked', kind: 'export_blocked', message: 'Export is disabled for this assignment.' };
  }
  return { action: 'export' };
}
