"""warning_text.py: the program's warning that the picture flashes must be word for word the same
wherever it is given: README.md, the manual page, the AppStream metainfo, the Windows zip's
README.txt as scripts/windows-readme.sh writes it, and the web page before it has timed the
display. Each is read as its reader sees it (roff escapes, XML and HTML markup and line breaks
undone) and compared with the manual page's, from which the Windows read-me is made. Prints one
line a fault, DOCUMENT: what is wrong, and ends with status 1 if any.

Usage: warning_text.py [SOURCE_DIR]"""

import html
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

START = "Warning:"
MANUAL_PAGE = "packaging/lumevra.6"
WINDOWS_README = "README.txt (scripts/windows-readme.sh)"
# The roff escapes a warning may hold, as the reader sees them.
ROFF_ESCAPES = {r"\-": "-", r"\(aq": "'", r"\(lq": "\u201c", r"\(rq": "\u201d",
                r"\(mu": "\u00d7", r"\e": "\\", r"\&": ""}


class Unreadable(Exception):
    pass


def normalised(text):
    return " ".join(text.split())


def read(top, path):
    with open(os.path.join(top, path), encoding="utf-8") as file:
        return file.read()


def paragraph_starting_with_warning(text):
    for paragraph in re.split(r"\n\s*\n", text.replace("\r\n", "\n")):
        if paragraph.strip().startswith(START):
            return paragraph
    raise Unreadable("no paragraph starts with " + START)


def from_readme(top):
    return paragraph_starting_with_warning(read(top, "README.md"))


def from_manual_page(top):
    lines = read(top, MANUAL_PAGE).splitlines()
    if ".SH WARNING" not in lines:
        raise Unreadable("no .SH WARNING section")
    section = []
    for line in lines[lines.index(".SH WARNING") + 1:]:
        if line.startswith(".SH"):
            break
        if line.startswith((".", "'")):
            raise Unreadable("a request in the warning, which scripts/windows-readme.sh would "
                             "copy as it is: " + line)
        section.append(re.sub(r"\\(\(..|.)", lambda escape: roff_escape(escape.group(0)), line))
    return " ".join(section)


def roff_escape(escape):
    if escape not in ROFF_ESCAPES:
        raise Unreadable("an escape this check does not read: " + escape)
    return ROFF_ESCAPES[escape]


def from_metainfo(top):
    root = ElementTree.fromstring(read(top, "packaging/org.example.lumevra.metainfo.xml"))
    for paragraph in root.iterfind("description/p"):
        text = "".join(paragraph.itertext())
        if text.strip().startswith(START):
            return text
    raise Unreadable("no paragraph of the description starts with " + START)


def from_windows_readme(top):
    done = subprocess.run(["bash", os.path.join(top, "scripts", "windows-readme.sh"), "0.0.0"],
                          capture_output=True, timeout=60)
    if done.returncode != 0:
        raise Unreadable("scripts/windows-readme.sh failed: " +
                         done.stderr.decode(errors="replace"))
    return paragraph_starting_with_warning(done.stdout.decode("utf-8"))


def from_page(top):
    found = re.search(r'<div id="warning">\s*<p>(.*?)</p>', read(top, "app/index.html"), re.S)
    if not found:
        raise Unreadable('no <p> opens <div id="warning">')
    if "<" in found.group(1):
        raise Unreadable("markup in the warning: " + found.group(1))
    return html.unescape(found.group(1))


READERS = [("README.md", from_readme), (MANUAL_PAGE, from_manual_page),
           ("packaging/org.example.lumevra.metainfo.xml", from_metainfo),
           (WINDOWS_README, from_windows_readme), ("app/index.html", from_page)]


def warnings(top):
    """Each document's warning as its reader sees it, whitespace evened out; None where it cannot
    be read, with the faults that say why."""
    texts, faults = {}, []
    for document, reader in READERS:
        try:
            texts[document] = normalised(reader(top))
        except (Unreadable, OSError, ElementTree.ParseError) as why:
            texts[document] = None
            faults.append("%s: %s" % (document, why))
    return texts, faults


def faults(top):
    texts, found = warnings(top)
    reference = texts[MANUAL_PAGE]
    if reference is None:
        return found
    for document, text in texts.items():
        if text is not None and text != reference:
            words, reference_words = text.split(), reference.split()
            same = next((n for n, (a, b) in enumerate(zip(words, reference_words)) if a != b),
                        min(len(words), len(reference_words)))
            found.append("%s: the warning differs from the manual page's from word %d: \"%s\", "
                         "not \"%s\"" % (document, same + 1, " ".join(words[same:same + 6]),
                                         " ".join(reference_words[same:same + 6])))
    return found


if __name__ == "__main__":
    top = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(
        os.path.abspath(__file__)))
    found = faults(top)
    for fault in found:
        print(fault)
    sys.exit(1 if found else 0)
