#!/usr/bin/env python3
"""The longest functions of the program's sources, by lines.

A function's length is its lines from the first line of its head (the
template line, if any) to its closing brace, both counted. The scan matches
braces in each source with its comments, string and character literals and
preprocessor lines blanked out; a brace at namespace or class scope whose head
has a parameter list opens a function's body, and everything to its matching
brace (lambdas, local classes) is that function's.

  tools/long_functions.py [--top N] [--over N] [FOLDER ...]

Lists the N longest (10 by default), or with --over every function longer
than N lines, longest first, as "lines  file:line  name". The folders default
to the program's (app, cdaudio, core, library, modules, mp3, platform,
players, taginfo), those that exist.
"""
import argparse
import os
import re
import signal
import sys

FOLDERS = ("app", "cdaudio", "core", "library", "modules", "mp3", "platform", "players", "taginfo")
SUFFIXES = (".cpp", ".cc", ".h", ".hpp")
# Heads that open a scope holding declarations, not a function's body.
SCOPE_HEAD = re.compile(r'^(?:template\s*<.*>\s*)?(?:namespace\b|extern\s*"\s*"|(?:class|struct|union)\b)', re.S)
AGGREGATE_HEAD = re.compile(r'^(?:enum\b|.*=\s*$)', re.S)
# Attributes before a head's name: __attribute__((...)) and [[...]].
ATTRIBUTE = re.compile(r"__attribute__\s*\(\((?:[^()]|\([^()]*\))*\)\)|\[\[.*?\]\]", re.S)
CONTROL = re.compile(r'^(?:if|for|while|switch|catch|do|else|return)\b')
NAME = re.compile(r'((?:[A-Za-z_]\w*\s*::\s*)*~?(?:operator\s*(?:\(\)|[^\s(]+)|[A-Za-z_]\w*))\s*$')


def blank_out(text):
    """The text with comments, literals and preprocessor lines turned to spaces, newlines kept."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == "#":
            # A preprocessor line, with its continuations.
            while i < n and not (text[i] == "\n" and text[i - 1] != "\\"):
                out.append("\n" if text[i] == "\n" else " ")
                i += 1
            continue
        if c == "/" and text.startswith("//", i):
            while i < n and text[i] != "\n":
                out.append(" ")
                i += 1
            continue
        if c == "/" and text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.extend("\n" if ch == "\n" else " " for ch in text[i:end])
            i = end
            continue
        raw = re.match(r'R"([^(\s]*)\(', text[i:i + 20]) if c == "R" and (i == 0 or not text[i - 1].isalnum()) else None
        if raw:
            end = text.find(")" + raw.group(1) + '"', i)
            end = n if end < 0 else end + len(raw.group(1)) + 2
            out.append('""')
            out.extend("\n" if ch == "\n" else " " for ch in text[i + 2:end])
            i = end
            continue
        if c in "\"'" and not (c == "'" and digit_separator(text, i)):
            # A literal (not a digit separator as in 36'864).
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + " " * max(0, min(j, n) - i - 1) + (c if j < n else ""))
            i = j + 1
            continue
        out.append(c)
        line_start = c == "\n" or (line_start and c in " \t")
        i += 1
    return "".join(out)


def digit_separator(text, i):
    """Whether the quote at i stands inside a number, as in 36'864."""
    k = i
    while k > 0 and (text[k - 1].isalnum() or text[k - 1] in "'."):
        k -= 1
    return k < i and text[k].isdigit() and text[i + 1:i + 2].isalnum()


def function_name(head):
    """The name before the head's parameter list, or None when the head has none."""
    head = ATTRIBUTE.sub(" ", head)
    depth = 0
    for k, ch in enumerate(head):
        if ch == "<":
            depth += 1
        elif ch == ">" and depth > 0:
            depth -= 1
        elif ch == "(" and depth == 0:
            m = NAME.search(head[:k])
            if m and not CONTROL.match(m.group(1)):
                return re.sub(r"\s+", "", m.group(1))
            if head[:k].rstrip().endswith("operator"):
                return "operator()"
            return None
    return None


def functions(path):
    """(lines, first line, name) of each function defined in the file."""
    with open(path, encoding="utf-8", errors="replace") as f:
        text = blank_out(f.read())
    found = []
    # Scopes open at each brace: "scope" (namespace, class), "function", or "other".
    stack = []
    head_from = 0
    for i, ch in enumerate(text):
        if ch not in "{};":
            continue
        inside_function = any(kind != "scope" for kind, _, _ in stack)
        if ch == ";" or ch == "}":
            if ch == "}" and stack:
                kind, begin, name = stack.pop()
                if kind == "function":
                    found.append((text.count("\n", begin, i) + 1, text.count("\n", 0, begin) + 1, name))
            if not inside_function or (ch == "}" and not any(kind != "scope" for kind, _, _ in stack)):
                head_from = i + 1
            continue
        if inside_function:
            stack.append(("other", 0, None))
            continue
        head = text[head_from:i]
        # Access specifiers end a head as a statement would.
        head = re.split(r"\b(?:public|private|protected)\s*:(?!:)", head)[-1]
        begin = head_from + (len(text[head_from:i]) - len(head)) + (len(head) - len(head.lstrip()))
        head = head.strip()
        name = None if SCOPE_HEAD.match(head) or AGGREGATE_HEAD.match(head) else function_name(head)
        if SCOPE_HEAD.match(head):
            stack.append(("scope", 0, None))
        elif name:
            stack.append(("function", begin, name))
        else:
            stack.append(("other", 0, None))
        head_from = i + 1
    return found


def sources(folders):
    for folder in folders:
        for root, _, names in os.walk(folder):
            for name in sorted(names):
                if name.endswith(SUFFIXES):
                    yield os.path.join(root, name)


def main():
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)   # quietly, when piped into head
    parser = argparse.ArgumentParser(description="The longest functions of the program's sources, by lines.")
    parser.add_argument("--top", type=int, default=10, help="how many to list (default 10)")
    parser.add_argument("--over", type=int, help="list every function longer than this many lines")
    parser.add_argument("folders", nargs="*", help="folders to scan (default: the program's)")
    args = parser.parse_args()
    folders = args.folders or [f for f in FOLDERS if os.path.isdir(f)]
    rows = []
    for path in sources(folders):
        for lines, line, name in functions(path):
            rows.append((lines, f"{path}:{line}", name))
    rows.sort(key=lambda r: (-r[0], r[1]))
    if args.over is not None:
        rows = [r for r in rows if r[0] > args.over]
    else:
        rows = rows[:args.top]
    for lines, where, name in rows:
        print(f"{lines:5d}  {where}  {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
