"""check_runner.py: what the tests of the tree's own checks (docs_links.py, warning_text.py,
build_packages.py) share: the tree they check (LUMEVRA_SOURCE_DIR, the one above by default), a
run of a check on a tree, and the files of a small tree made for a case."""

import os
import subprocess
import sys
import textwrap

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("LUMEVRA_SOURCE_DIR", os.path.dirname(HERE))


def run_check(script, top):
    """The check tests/SCRIPT run on the tree TOP: its status, its lines, its standard error."""
    done = subprocess.run([sys.executable, os.path.join(HERE, script), top], capture_output=True,
                          text=True, timeout=60)
    return done.returncode, done.stdout.splitlines(), done.stderr


def write(top, path, text):
    """Writes TEXT, dedented, as the file PATH of the tree TOP."""
    path = os.path.join(top, path)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as file:
        file.write(textwrap.dedent(text).lstrip("\n"))
