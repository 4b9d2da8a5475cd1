#!/usr/bin/env python3
"""Writes the URL target's seeds from the Node reference table (url/testdata/url_table.tsv): one file
per row, "base\\ninput" (or the input alone when it has neither base nor line feed), named by a
hash of its bytes. Usage: fuzz/url_seeds.py TABLE OUT_FOLDER
"""
import hashlib
import pathlib
import sys


def unescape(field: str) -> bytes:
    """The table's escapes: \\t, \\n, \\r, \\xHH (a byte), a backslash before any other character."""
    out = bytearray()
    i = 0
    while i < len(field):
        c = field[i]
        if c != "\\" or i + 1 == len(field):
            out += c.encode()
            i += 1
            continue
        e = field[i + 1]
        if e in "tnr":
            out += {"t": b"\t", "n": b"\n", "r": b"\r"}[e]
            i += 2
        elif e == "x" and i + 4 <= len(field):
            out.append(int(field[i + 2:i + 4], 16))
            i += 4
        else:
            out += e.encode()
            i += 2
    return bytes(out)


def seeds(table: pathlib.Path):
    # Rows end at a line feed only: splitlines() would also cut a row at U+2028, U+0085 or a lone
    # carriage return inside an input, and reading as text would turn "\r" into "\n".
    for line in table.read_bytes().decode("utf-8").split("\n"):
        if line.startswith("#") or not line:
            continue
        fields = line.split("\t")
        url, base = unescape(fields[0]), unescape(fields[1])
        if b"\n" in base:
            continue
        yield base + b"\n" + url if base or b"\n" in url else url


def main() -> int:
    table, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    names = set()
    for seed in seeds(table):
        name = hashlib.sha1(seed).hexdigest()[:16]
        (out / name).write_bytes(seed)
        names.add(name)
    print(f"url seeds: {len(names)} from {table}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
