// @ts-check
// Word export: the editor's document as a minimal WordprocessingML package in a ZIP archive with
// stored entries. Pure: the document's JSON form in, bytes out, so the same document always gives
// the same file.
import { normalizeHighlightColor } from './highlight_colors.js';

// The export's rules live apart so the page can apply them without loading the writer.
export { docxFileName, exportDecision } from './export_rules.js';

const W = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main';
const R = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';
const PKG_REL = 'http://schemas.openxmlformats.org/package/2006/relationships';
const PKG_TYPES = 'http://schemas.openxmlformats.org/package/2006/content-types';
const declaration = '<?xml version="1.0" encoding="UTF-8"?>';

/** @typedef {{type: string, text?: string, attrs?: Record<string, any>, content?: JsonNode[], marks?: {type: string, attrs?: Record<string, any>}[]}} JsonNode */

// Characters XML 1.0 cannot carry: C0 controls (tab and line feed are turned into their own runs
// before this applies), U+FFFE, U+FFFF and surrogates without their partner. Left in, they make
// the file unreadable to every word processor.
// eslint-disable-next-line no-control-regex
const notXml = /[\u0000-\u0008\u000b-\u001f\ufffe\uffff]|[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g;

/** @param {unknown} value */
export function xmlText(value) {
  return String(value ?? '').replace(notXml, '');
}

/** @param {unknown} value */
export function escapeXml(value) {
  return xmlText(value)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&apos;');
}

// ---------------------------------------------------------------- runs

const baseRunProps = '<w:rFonts w:ascii="Times New Roman" w:hAnsi="Times New Roman" w:cs="Times New Roman"/>';
const baseSize = '<w:sz w:val="24"/>';

/** Run properties for a set of marks, in the order WordprocessingML prescribes. @param {JsonNode['marks']} marks */
export function runProperties(marks = []) {
  const has = (/** @type {string} */ t) => marks.some((m) => m.type === t);
  const highlight = marks.find((m) => m.type === 'highlight');
  let out = baseRunProps;
  if (has('strong')) out += '<w:b/>';
  if (has('em')) out += '<w:i/>';
  if (has('link')) out += '<w:color w:val="0563C1"/>';
  out += baseSize;
  if (has('underline') || has('link')) out += '<w:u w:val="single"/>';
  if (highlight) {
    const fill = normalizeHighlightColor(highlight.attrs && highlight.attrs.color).slice(1).toUpperCase();
    out += `<w:shd w:val="clear" w:color="auto" w:fill="${fill}"/>`;
  }
  return `<w:rPr>${out}</w:rPr>`;
}

/** @param {string} props @param {string} body */
const run = (props, body) => `<w:r>${props}${body}</w:r>`;
/** @param {string} text */
const textElement = (text) => `<w:t xml:space="preserve">${escapeXml(text)}</w:t>`;

/** A text as runs: tabs and line feeds become runs of their own. @param {string} text @param {JsonNode['marks']} [marks] */
export function textRuns(text, marks = []) {
  const props = runProperties(marks);
  const s = String(text ?? '');
  if (s === '') return [run(props, textElement(''))];
  const runs = [];
  let pending = '';
  const flush = () => {
    if (pending) runs.push(run(props, textElement(pending)));
    pending = '';
  };
  for (const ch of s) {
    if (ch === '\t') {
      flush();
      runs.push(run(props, '<w:tab/>'));
    } else if (ch === '\n') {
      flush();
      runs.push(run(props, '<w:br/>'));
    } else {
      pending += ch;
    }
  }
  flush();
  // A text of characters XML cannot carry still yields its (empty) run.
  return runs.length > 0 ? runs : [run(props, textElement(''))];
}

/** @param {JsonNode} node @returns {string[]} */
function inlineRuns(node) {
  if (node.type === 'text') return textRuns(node.text || '', node.marks);
  if (node.type === 'hard_break') return [run(runProperties(node.marks), '<w:br/>')];
  return (node.content || []).flatMap(inlineRuns);
}

// ---------------------------------------------------------------- paragraphs

/** @param {{level: number, heading: boolean, tabs: number, align?: string}} o */
function paragraphProperties(o) {
  let out = '';
  if (o.heading) out += '<w:keepNext/>';
  out += '<w:spacing w:before="0" w:after="0" w:line="480" w:lineRule="auto"/>';
  if (o.level > 0 || o.tabs > 0) {
    out += '<w:ind';
    if (o.level > 0) out += ` w:left="${720 * o.level}"`;
    if (o.tabs > 0) out += ` w:firstLine="${720 * o.tabs}"`;
    out += '/>';
  }
  const jc = { center: 'center', right: 'right', justify: 'both' }[o.align || ''];
  if (jc) out += `<w:jc w:val="${jc}"/>`;
  return `<w:pPr>${out}</w:pPr>`;
}

/** @param {JsonNode} node */
function firstTextOf(node) {
  for (const child of node.content || []) {
    if (child.type === 'text') return child.text || '';
    const inner = firstTextOf(child);
    if (inner !== null) return inner;
  }
  return null;
}

/**
 * @param {JsonNode} node @param {JsonNode[]} inline
 * @param {{level: number, prefix?: string}} options @param {boolean} aligned
 */
function paragraph(node, inline, options, aligned) {
  const heading = node.type === 'heading';
  const first = firstTextOf({ type: 'p', content: inline }) ?? '';
  const tabs = /^\t*/.exec(first)[0].length;
  const align = aligned && node.attrs ? node.attrs.align : undefined;
  let body = paragraphProperties({ level: options.level, heading, tabs, align });
  const runs = [];
  if (options.prefix) runs.push(...textRuns(options.prefix, heading ? [{ type: 'strong' }] : []));
  runs.push(...inline.flatMap(inlineRuns));
  if (runs.length === 0) runs.push(...textRuns('', heading ? [{ type: 'strong' }] : []));
  body += runs.join('');
  return `<w:p>${body}</w:p>`;
}

/** @param {JsonNode} cell */
function cellText(cell) {
  if (cell.type === 'text') return cell.text || '';
  return (cell.content || []).map(cellText).join('');
}

/** @param {JsonNode} node @param {{level: number, prefix?: string}} options @returns {string[]} */
export function documentParagraphs(node, options = { level: 0 }) {
  const children = node.content || [];
  switch (node.type) {
    case 'paragraph':
    case 'heading':
      return [paragraph(node, children, options, true)];
    case 'horizontal_rule':
      return [`<w:p>${run(`<w:rPr>${baseRunProps}${baseSize}</w:rPr>`, '<w:br w:type="page"/>')}</w:p>`];
    case 'blockquote':
      return children.flatMap((c) => documentParagraphs(c, { ...options, level: options.level + 1 }));
    case 'bullet_list':
      return children.flatMap((item) => documentParagraphs(item, { level: options.level + 1, prefix: '* ' }));
    case 'ordered_list': {
      const order = Number(node.attrs && node.attrs.order);
      const startAt = Number.isFinite(order) ? order : 1;
      return children.flatMap((item, i) => documentParagraphs(item, { level: options.level + 1, prefix: `${startAt + i}. ` }));
    }
    case 'list_item':
      return children.flatMap((child, i) => {
        if (i > 0) return documentParagraphs(child, { level: options.level });
        if (child.type === 'paragraph') return [paragraph(child, child.content || [], options, true)];
        return documentParagraphs(child, options);
      });
    case 'table_row': {
      const textNode = { type: 'text', text: children.map(cellText).join('\t') };
      return [paragraph(node, [textNode], options, false)];
    }
    default:
      return children.flatMap((c) => documentParagraphs(c, options));
  }
}

// ---------------------------------------------------------------- package parts

/** @param {JsonNode | null} doc */
export function documentXml(doc) {
  const paragraphs = doc ? documentParagraphs(doc) : [];
  const body = paragraphs.length > 0 ? paragraphs.join('') : `<w:p>${paragraphProperties({ level: 0, heading: false, tabs: 0 })}${textRuns('').join('')}</w:p>`;
  const section =
    '<w:sectPr><w:headerReference w:type="default" r:id="rId1"/><w:pgSz w:w="12240" w:h="15840"/>' +
    '<w:pgMar w:top="1080" w:right="1080" w:bottom="1080" w:left="1080" w:header="360" w:footer="720" w:gutter="0"/></w:sectPr>';
  return `${declaration}<w:document xmlns:w="${W}" xmlns:r="${R}"><w:body>${body}${section}</w:body></w:document>`;
}

/** @param {string} lastName */
export function headerXml(lastName) {
  const props = `<w:rPr>${baseRunProps}${baseSize}</w:rPr>`;
  const runs = [
    run(props, `<w:t xml:space="preserve">${escapeXml(lastName)} </w:t>`),
    run(props, '<w:fldChar w:fldCharType="begin"/>'),
    run(props, '<w:instrText xml:space="preserve">PAGE</w:instrText>'),
    run(props, '<w:fldChar w:fldCharType="separate"/>'),
    run(props, '<w:t>1</w:t>'),
    run(props, '<w:fldChar w:fldCharType="end"/>'),
  ];
  return `${declaration}<w:hdr xmlns:w="${W}"><w:p><w:pPr><w:jc w:val="right"/></w:pPr>${runs.join('')}</w:p></w:hdr>`;
}

const contentTypesXml =
  `${declaration}<Types xmlns="${PKG_TYPES}">` +
  '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
  '<Default Extension="xml" ContentType="application/xml"/>' +
  '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>' +
  '<Override PartName="/word/header1.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml"/>' +
  '</Types>';

const packageRelsXml =
  `${declaration}<Relationships xmlns="${PKG_REL}">` +
  '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>' +
  '</Relationships>';

const documentRelsXml =
  `${declaration}<Relationships xmlns="${PKG_REL}">` +
  '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/header" Target="header1.xml"/>' +
  '</Relationships>';

/** The five entries of the package. @param {JsonNode | null} doc @param {string} lastName */
export function docxEntries(doc, lastName) {
  return [
    { name: '[Content_Types].xml', content: contentTypesXml },
    { name: '_rels/.rels', content: packageRelsXml },
    { name: 'word/_rels/document.xml.rels', content: documentRelsXml },
    { name: 'word/header1.xml', content: headerXml(lastName) },
    { name: 'word/document.xml', content: documentXml(doc) },
  ];
}

// ---------------------------------------------------------------- ZIP

/** @type {Uint32Array | null} */
let crcTable = null;

/** CRC-32 as ZIP uses it. @param {Uint8Array} bytes */
export function crc32(bytes) {
  if (!crcTable) {
    crcTable = new Uint32Array(256);
    for (let n = 0; n < 256; n += 1) {
      let c = n;
      for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      crcTable[n] = c >>> 0;
    }
  }
  let crc = 0xffffffff;
  for (let i = 0; i < bytes.length; i += 1) crc = crcTable[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

/**
 * A ZIP archive whose entries are stored as they are, with zero times and dates, so equal
 * entries always give equal bytes. @param {{name: string, content: string | Uint8Array}[]} entries
 */
export function storedZipBytes(entries) {
  const encoder = new TextEncoder();
  const files = entries.map((e) => {
    const name = encoder.encode(e.name);
    const data = typeof e.content === 'string' ? encoder.encode(e.content) : e.content;
    return { name, data, crc: crc32(data) };
  });
  const localSize = files.reduce((n, f) => n + 30 + f.name.length + f.data.length, 0);
  const centralSize = files.reduce((n, f) => n + 46 + f.name.length, 0);
  const out = new Uint8Array(localSize + centralSize + 22);
  const view = new DataView(out.buffer);
  let at = 0;
  const u16 = (/** @type {number} */ v) => {
    view.setUint16(at, v, true);
    at += 2;
  };
  const u32 = (/** @type {number} */ v) => {
    view.setUint32(at, v, true);
    at += 4;
  };
  const bytes = (/** @type {Uint8Array} */ b) => {
    out.set(b, at);
    at += b.length;
  };
  const offsets = [];
  for (const f of files) {
    offsets.push(at);
    u32(0x04034b50);
    u16(20); u16(0); u16(0); u16(0); u16(0);
    u32(f.crc); u32(f.data.length); u32(f.data.length);
    u16(f.name.length); u16(0);
    bytes(f.name);
    bytes(f.data);
  }
  files.forEach((f, i) => {
    u32(0x02014b50);
    u16(20); u16(20); u16(0); u16(0); u16(0); u16(0);
    u32(f.crc); u32(f.data.length); u32(f.data.length);
    u16(f.name.length); u16(0); u16(0); u16(0); u16(0);
    u32(0); u32(offsets[i]);
    bytes(f.name);
  });
  u32(0x06054b50);
  u16(0); u16(0); u16(files.length); u16(files.length);
  u32(centralSize); u32(localSize);
  u16(0);
  return out;
}

/** The bytes of a Word file for a document. @param {JsonNode | null} doc @param {string} lastName */
export function docxBytes(doc, lastName) {
  return storedZipBytes(docxEntries(doc, lastName));
}

/** Bytes as standard Base64, converted in slices so no call takes the whole file as arguments. @param {Uint8Array} bytes */
export function bytesToBase64(bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 32768) {
    binary += String.fromCharCode.apply(null, /** @type {any} */ (bytes.subarray(i, i + 32768)));
  }
  return btoa(binary);
}
