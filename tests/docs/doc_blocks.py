"""The shown examples and tables of figures of README.md and docs/*.md, as
tests/docs/examples and tests/docs/figures read them.

A block of output (a fenced block that is no shell, C++ or Python source)
and a table of figures stand right after a comment that says what holds them:

    <!-- example: COMMAND          run by tests/docs/examples and compared
         show: stderr              (stdout, the default; stderr; or a file)
         compare: lines            (whole, the default; or the block's lines
                                    in order among the output's, "..." a gap)
         annotated                 (the block's lines carry notes after two
                                    spaces, which are no output)
         status: 1                 (the exit status; 0 unless said)
         stop after: TEXT          (the program reads standard input: it is
                                    closed once TEXT was on standard output)
         mask: REGEX -->           (one more figure that depends on the machine)
    <!-- made: COMMAND -->         made by COMMAND, too long or too
                                   machine-bound to run in the suite: the text
                                   above it names the commit and the command
    <!-- checked by: TEST -->      held by the test TEST
    <!-- drawn from: FILE -->      drawn by hand from FILE, which a test holds
"""
import os
import re

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FENCE = re.compile(r"^```\s*([\w-]*)\s*$")
SOURCE_LANGUAGES = {"sh", "bash", "cpp", "python", "json"}
FIGURE = re.compile(r"^[^\w]*\d[\d,.]*\s*(%|[a-zA-Z\u00b5]{1,2}|x)?\b")
KINDS = ("example", "made", "checked by", "drawn from")


def documents():
    """README.md and docs/*.md, as paths relative to the source."""
    docs = sorted(f for f in os.listdir(os.path.join(SOURCE, "docs")) if f.endswith(".md"))
    return ["README.md"] + [os.path.join("docs", f) for f in docs]


class Shown:
    """A fenced block or a table: where it stands, what it holds, its marker."""

    def __init__(self, doc, kind, first, last, lines, language=""):
        self.doc, self.kind, self.first, self.last = doc, kind, first, last
        self.lines, self.language = lines, language
        self.marker = None  # (kind, value, {key: [values]})
        # The text between the block or table of output before it (or the
        # heading) and its marker, blocks of commands included.
        self.caption = []

    def where(self):
        return f"{self.doc}:{self.first + 1}"

    def needs_marker(self):
        if self.kind == "block":
            return self.language not in SOURCE_LANGUAGES
        cells = [c.strip().strip("`*") for row in self.lines[2:] for c in row.strip().strip("|").split("|")]
        return bool(cells) and sum(1 for c in cells if FIGURE.match(c)) / len(cells) >= 0.3


def parse_marker(text):
    """(kind, value, options) of a comment's text, or None for another comment."""
    lines = [line.strip() for line in text.strip().split("\n")]
    head = lines[0]
    kind = next((k for k in KINDS if head.startswith(k + ":")), None)
    if kind is None:
        return None
    options = {}
    for line in lines[1:]:
        key, _, value = line.partition(":")
        options.setdefault(key.strip(), []).append(value.strip())
    return kind, head[len(kind) + 1 :].strip(), options


def read(doc):
    """Every block and table of `doc`, with its marker and caption."""
    with open(os.path.join(SOURCE, doc), encoding="utf-8") as f:
        lines = f.read().split("\n")
    shown, i, boundary = [], 0, 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if m:
            j = i + 1
            while j < len(lines) and not FENCE.match(lines[j]):
                j += 1
            item = Shown(doc, "block", i, j, lines[i + 1 : j], m.group(1))
        elif lines[i].startswith("|"):
            j = i
            while j + 1 < len(lines) and lines[j + 1].startswith("|"):
                j += 1
            item = Shown(doc, "table", i, j, lines[i : j + 1])
        elif lines[i].startswith("#"):
            boundary, i = i + 1, i + 1
            continue
        else:
            i += 1
            continue
        attach(item, lines, boundary)
        shown.append(item)
        # A block of commands is part of the text above what follows it,
        # which may name its command there.
        if item.kind == "table" or item.language not in SOURCE_LANGUAGES:
            boundary = item.last + 1
        i = item.last + 1
    return shown, lines


def attach(item, lines, boundary):
    """The comment right above `item` (blank lines between allowed) and the
    text above that comment, back to `boundary`."""
    k = item.first - 1
    while k >= boundary and not lines[k].strip():
        k -= 1
    end = k
    if k >= boundary and lines[k].rstrip().endswith("-->"):
        while k >= boundary and "<!--" not in lines[k]:
            k -= 1
        if k >= boundary:
            text = "\n".join(lines[k : end + 1])
            item.marker = parse_marker(text[text.index("<!--") + 4 : text.rindex("-->")])
            end = k - 1 if item.marker else end
    item.caption = lines[boundary : end + 1]
