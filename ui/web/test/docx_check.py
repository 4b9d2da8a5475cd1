"""Opens an exported Word file as a word processor would and prints what it reads, as JSON:
every paragraph with its alignment, indentation and runs (text, bold, italic, underline, page
break), and the header's text.

Usage: python3 docx_check.py FILE.docx
"""
import json
import sys
import zipfile

import docx

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"


def run_info(run):
    el = run._r
    return {
        "text": run.text,
        "bold": bool(run.bold),
        "italic": bool(run.italic),
        "underline": bool(run.underline),
        "page_break": any(br.get(W + "type") == "page" for br in el.iter(W + "br")),
        "fill": next((s.get(W + "fill") for s in el.iter(W + "shd")), None),
        "color": run.font.color.rgb and str(run.font.color.rgb),
        "font": run.font.name,
        "size": run.font.size and run.font.size.pt,
    }


def main(path):
    with zipfile.ZipFile(path) as z:
        bad = z.testzip()
        infos = [(i.filename, i.compress_type, i.date_time) for i in z.infolist()]
    document = docx.Document(path)
    section = document.sections[0]
    out = {
        "zip_bad_entry": bad,
        "entries": infos,
        "page": [section.page_width.inches, section.page_height.inches, section.left_margin.inches],
        "header": "".join(p.text for p in section.header.paragraphs),
        "paragraphs": [
            {
                "text": p.text,
                "align": p.paragraph_format.alignment and int(p.paragraph_format.alignment),
                "left": p.paragraph_format.left_indent and p.paragraph_format.left_indent.twips,
                "first": p.paragraph_format.first_line_indent and p.paragraph_format.first_line_indent.twips,
                "runs": [run_info(r) for r in p.runs],
            }
            for p in document.paragraphs
        ],
    }
    print(json.dumps(out))


if __name__ == "__main__":
    main(sys.argv[1])
