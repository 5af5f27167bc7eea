"""warning_text_test.py: the project's documents give the same warning word for word, and the check
finds a warning changed in one document, one it cannot read and one missing, in a copy of the
documents made for each case, while markup and line breaks that readers do not see pass.

Environment: LUMEVRA_SOURCE_DIR, the tree whose documents are checked (the one above by default)."""

import os
import shutil
import tempfile
import unittest

import check_runner
from check_runner import SOURCE_DIR
DOCUMENTS = ["README.md", "packaging/lumevra.6", "packaging/org.example.lumevra.metainfo.xml",
             "packaging/windows-readme.txt.in", "scripts/windows-readme.sh", "app/index.html"]
README = "README.md"
MANUAL_PAGE = "packaging/lumevra.6"
METAINFO = "packaging/org.example.lumevra.metainfo.xml"
PAGE = "app/index.html"
WINDOWS_README = "README.txt (scripts/windows-readme.sh)"


def run_check(top):
    return check_runner.run_check("warning_text.py", top)


class ProjectDocuments(unittest.TestCase):
    def test_every_document_gives_the_manual_pages_warning(self):
        status, faults, errors = run_check(SOURCE_DIR)
        self.assertEqual((faults, errors), ([], ""))
        self.assertEqual(status, 0)


class ChangedDocuments(unittest.TestCase):
    def setUp(self):
        with open(os.path.join(SOURCE_DIR, MANUAL_PAGE), encoding="utf-8") as page:
            lines = page.read().splitlines()
        self.warning = lines[lines.index(".SH WARNING") + 1]
        self.assertTrue(self.warning.startswith("Warning: the picture flashes. "))

    def copy_with_change(self, document, old, new):
        """A fresh copy of the documents, one of them changed."""
        top = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, top)
        for name in DOCUMENTS:
            os.makedirs(os.path.join(top, os.path.dirname(name)), exist_ok=True)
            shutil.copy(os.path.join(SOURCE_DIR, name), os.path.join(top, name))
        path = os.path.join(top, document)
        with open(path, encoding="utf-8") as file:
            text = file.read()
        self.assertIn(old, text)
        with open(path, "w", encoding="utf-8") as file:
            file.write(text.replace(old, new, 1))
        return top

    def test_what_readers_do_not_see_passes(self):
        head, tail = self.warning.split(". ", 1)
        cases = [  # document, text in it, what it becomes
            (README, self.warning, head + ".\n" + tail.replace(" ", "\n", 3)),
            (METAINFO, "<p>" + self.warning, "<p>\n      " + head + ". <!-- -->\n  " + tail),
            (METAINFO, "display's", "display&apos;s"),
            (PAGE, "display's", "display&#39;s"),
        ]
        for document, old, new in cases:
            with self.subTest(document=document, new=new[:30]):
                top = self.copy_with_change(document, old, new)
                self.assertEqual(run_check(top), (0, [], ""))

    def test_each_changed_missing_or_unreadable_warning_is_named(self):
        # The manual page's escape is read as a hyphen everywhere but in the Windows read-me,
        # which is made from the manual page as it is.
        cases = [  # document, text in it, what it becomes, the faults
            (README, "8.9 at 144 Hz", "8.8 at 144 Hz",
             ['README.md: the warning differs from the manual page\'s from word 30: "8.8 at 144 '
              'Hz and 14.9", not "8.9 at 144 Hz and 14.9"']),
            (MANUAL_PAGE, "at 240 Hz", "at 240\\-Hz",
             ['README.md: the warning differs from the manual page\'s from word 37: "240 Hz '
              'when each frame waits", not "240-Hz when each frame waits for"',
              'packaging/org.example.lumevra.metainfo.xml: the warning differs from the manual '
              'page\'s from word 37: "240 Hz when each frame waits", not "240-Hz when each frame '
              'waits for"',
              'README.txt (scripts/windows-readme.sh): the warning differs from the manual page\'s '
              'from word 37: "240\\-Hz when each frame waits for", not "240-Hz when each frame '
              'waits for"',
              'app/index.html: the warning differs from the manual page\'s from word 37: "240 Hz '
              'when each frame waits", not "240-Hz when each frame waits for"']),
            (MANUAL_PAGE, "a web browser", "a \\fIweb\\fP browser",
             ["packaging/lumevra.6: an escape this check does not read: \\f"]),
            (MANUAL_PAGE, self.warning, self.warning.replace(" (as in", "\n.I (as in", 1),
             ["packaging/lumevra.6: a request in the warning, which scripts/windows-readme.sh "
              "would copy as it is: .I (as in a web browser); where frames do not wait for it, "
              "the cycles per second grow with the frame rate: 6.2 at 100 frames per second, "
              "17.4 at 280. All of these are "
              "within the range that can trigger seizures in people with photosensitive "
              "epilepsy."]),
            (METAINFO, "<p>Warning:", "<p>Caution:",
             ["packaging/org.example.lumevra.metainfo.xml: no paragraph of the description "
              "starts with Warning:"]),
            (PAGE, "<p>Warning:", "<p><b>Warning:</b>",
             ["app/index.html: markup in the warning: <b>Warning:</b> the picture flashes." +
              self.warning[len("Warning: the picture flashes."):]]),
        ]
        for document, old, new, faults in cases:
            with self.subTest(document=document, new=new[:40]):
                top = self.copy_with_change(document, old, new)
                self.assertEqual(run_check(top), (1, faults, ""))


if __name__ == "__main__":
    unittest.main(verbosity=2)
