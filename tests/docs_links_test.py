"""docs_links_test.py: the project's own documents point only at what is there, and the check
finds each kind of broken reference in a small tree made for it, naming document, line and target.

Environment: LUMEVRA_SOURCE_DIR, the tree whose documents are checked (the one above by default)."""

import os
import subprocess
import tempfile
import unittest

import check_runner
from check_runner import SOURCE_DIR, write


def run_check(top):
    return check_runner.run_check("docs_links.py", top)



class ProjectDocuments(unittest.TestCase):
    def test_readme_and_docs_name_only_what_is_there(self):
        status, faults, errors = run_check(SOURCE_DIR)
        self.assertEqual((faults, errors), ([], ""))
        self.assertEqual(status, 0)


class BrokenReferences(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp()
        self.addCleanup(subprocess.run, ["rm", "-rf", self.top])
        write(self.top, ".gitignore", "build*/\n/out/\n")
        write(self.top, "scripts/run.sh", "")
        write(self.top, "docs/guide.md", """
            # Guide

            ## Set-up, step by step

            ## Set-up, step by step

            Back to the [README](../README.md#lumevra) and [here](#set-up-step-by-step-1).
            """)

    def test_each_broken_reference_is_named_with_document_line_and_target(self):
        with open(os.path.join(self.top, "docs/guide.md"), "a", encoding="utf-8") as guide:
            guide.write("Wrong: [gone](#set-up) and [other](../README.md#nothing).\n")
        write(self.top, "README.md", """
            # Lumevra

            See the [guide](docs/guide.md#set-up-step-by-step), the [site](https://example.org)
            and a [missing document](docs/missing.md).
            Run `bash scripts/run.sh` or `scripts/gone.sh --flag`; `build/lumevra` is built,
            `out/shot.png` written and `/usr/bin/lumevra` installed, none of them kept here.

            ```sh
            bash scripts/run.sh
            LUMEVRA_PAGE=./docs/old.md bash scripts/also-gone.sh
            ```
            A heading in code is no heading: [code](#not-a-heading).

            ```
            # not a heading
            ```
            """)
        status, faults, errors = run_check(self.top)
        self.assertEqual(faults, [
            "README.md:4: docs/missing.md: no such file",
            "README.md:5: scripts/gone.sh: no such file in the tree",
            "README.md:10: docs/old.md: no such file in the tree",
            "README.md:10: scripts/also-gone.sh: no such file in the tree",
            "README.md:12: #not-a-heading: no heading with the anchor #not-a-heading in README.md",
            "docs/guide.md:8: #set-up: no heading with the anchor #set-up in docs/guide.md",
            "docs/guide.md:8: ../README.md#nothing: no heading with the anchor #nothing in "
            "README.md",
        ])
        self.assertEqual((status, errors), (1, ""))

    def test_a_link_inside_a_code_span_is_read_as_code_not_followed(self):
        write(self.top, "README.md", """
            # Lumevra

            Markdown links look like `[text](nowhere.md)`; [the guide](docs/guide.md) is one.
            """)
        self.assertEqual(run_check(self.top), (0, [], ""))


if __name__ == "__main__":
    unittest.main()
