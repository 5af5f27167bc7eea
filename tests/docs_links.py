"""docs_links.py: what README.md and the documents in docs/ point at must be there: every relative
link, every #anchor (a heading of the document it names), and every path into the project's own
folders and files that a code span or a command names. Paths in code are read from the top of the
tree, as the commands are run; folders the project ignores (build folders, out/) are not its own.
Prints one line a fault, DOCUMENT:LINE: TARGET: what is wrong, and ends with status 1 if any.

Usage: docs_links.py [SOURCE_DIR]"""

import fnmatch
import os
import re
import sys

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
CODE_SPAN = re.compile(r"`([^`]+)`")
FENCE = re.compile(r"^\s*```")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
# What stands around a path in prose or a command line but is not part of it.
TOKEN_EDGES = "\"'(),;:<>[]{}"


def documents(top):
    found = ["README.md"] if os.path.isfile(os.path.join(top, "README.md")) else []
    for folder, _, files in os.walk(os.path.join(top, "docs")):
        found += sorted(os.path.relpath(os.path.join(folder, f), top)
                        for f in files if f.endswith(".md"))
    return found


def lines_outside_and_inside_code(text):
    """Yields (line number, line, inside a fenced code block)."""
    fenced = False
    for number, line in enumerate(text.splitlines(), 1):
        if FENCE.match(line):
            fenced = not fenced
            continue
        yield number, line, fenced


def slug(heading):
    """The anchor a heading gets where Markdown is shown: lower case, punctuation dropped, spaces
    turned into hyphens."""
    heading = re.sub(r"[`*_]|\[([^\]]*)\]\([^)]*\)", r"\1", heading).strip().lower()
    return "".join(c for c in heading if c.isalnum() or c in " -_").replace(" ", "-")


def anchors(path):
    seen = {}
    result = set()
    with open(path, encoding="utf-8") as document:
        for _, line, fenced in lines_outside_and_inside_code(document.read()):
            match = None if fenced else HEADING.match(line)
            if match:
                base = slug(match.group(2))
                count = seen.get(base, 0)
                seen[base] = count + 1
                result.add(base if count == 0 else "%s-%d" % (base, count))
    return result


def own_top_entries(top):
    """The tree's top-level files and folders, less those .gitignore names."""
    ignored = []
    gitignore = os.path.join(top, ".gitignore")
    if os.path.isfile(gitignore):
        with open(gitignore, encoding="utf-8") as patterns:
            ignored = [p.strip().strip("/") for p in patterns
                       if p.strip() and not p.startswith(("#", "!"))]
    return {entry for entry in os.listdir(top)
            if entry != ".git" and not any(fnmatch.fnmatch(entry, p) for p in ignored)}


def path_tokens(code):
    for word in re.split(r"[\s=]+", code):
        word = word.strip(TOKEN_EDGES).rstrip(".")
        if word.startswith("./"):
            word = word[2:]
        if "/" in word and not any(c in word for c in "*?$<>{}"):
            yield word


def check(top):
    faults = []
    own = own_top_entries(top)
    anchor_cache = {}

    def anchors_of(path):
        if path not in anchor_cache:
            anchor_cache[path] = anchors(path)
        return anchor_cache[path]

    for document in documents(top):
        folder = os.path.dirname(document)
        with open(os.path.join(top, document), encoding="utf-8") as text:
            content = text.read()
        for number, line, fenced in lines_outside_and_inside_code(content):
            where = "%s:%d: " % (document, number)
            code = [line] if fenced else CODE_SPAN.findall(line)
            if not fenced:
                for target in LINK.findall(CODE_SPAN.sub("", line)):
                    if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                        continue  # an address, not a file of the tree
                    path, _, anchor = target.partition("#")
                    named = os.path.normpath(os.path.join(top, folder, path) if path else
                                             os.path.join(top, document))
                    if not os.path.exists(named):
                        faults.append(where + target + ": no such file")
                    elif anchor and named.endswith(".md") and anchor not in anchors_of(named):
                        faults.append(where + target + ": no heading with the anchor #" + anchor +
                                      " in " + os.path.relpath(named, top))
            for span in code:
                for path in path_tokens(span):
                    if path.split("/")[0] in own and not os.path.exists(os.path.join(top, path)):
                        faults.append(where + path + ": no such file in the tree")
    return faults


def main():
    top = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                          os.path.join(os.path.dirname(__file__), ".."))
    faults = check(top)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
