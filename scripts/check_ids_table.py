#!/usr/bin/env python3
"""Prints the table of check ids of src/report/check_ids.cpp as a Markdown table (id, template),
in matching order, for the README's "Run report" section.

Usage: check_ids_table.py [SOURCE]   (default: src/report/check_ids.cpp beside this script)
"""
import pathlib
import re
import sys

LITERAL = r'"(?:[^"\\\n]|\\.)*"'
ROW = re.compile(r'\{\s*"([a-z0-9_.]+)"\s*,\s*((?:' + LITERAL + r'\s*)+)\}')
ESCAPES = {"n": "\n", "t": "\t", "r": "\r", '"': '"', "\\": "\\"}


def unquote(literals: str) -> str:
    text = ""
    for literal in re.findall(LITERAL, literals):
        text += re.sub(r"\\(.)", lambda m: ESCAPES.get(m.group(1), m.group(1)), literal[1:-1])
    return text


def rows(source: str) -> list[tuple[str, str]]:
    start = source.index("kTable[] = {")
    end = source.index("\n};", start)
    return [(m.group(1), unquote(m.group(2))) for m in ROW.finditer(source, start, end)]


def cell(text: str) -> str:
    # Line feeds and tabs shown as escapes, so every template stays on its table row.
    shown = text.replace("\n", "\\n").replace("\t", "\\t").replace("|", "\\|")
    return "`" + shown + "`" if "`" not in shown else shown


def main() -> int:
    default = pathlib.Path(__file__).resolve().parent.parent / "src/report/check_ids.cpp"
    path = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else default
    table = rows(path.read_text(encoding="utf-8"))
    if not table:
        print(f"{path}: no table of check ids found", file=sys.stderr)
        return 1
    print("| id | template |")
    print("|---|---|")
    for check_id, template in table:
        print(f"| `{check_id}` | {cell(template)} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
