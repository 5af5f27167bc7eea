"""build_packages_test.py: docs/building.md's command and table and the installer name every
package the configure asks for (build_packages.py), and the check finds each kind of difference
in a small tree made for it.

Environment: LUMEVRA_SOURCE_DIR, the tree that is checked (the one above by default)."""

import subprocess
import tempfile
import unittest

import check_runner
from check_runner import SOURCE_DIR, write


def run_check(top):
    return check_runner.run_check("build_packages.py", top)



class ProjectDocuments(unittest.TestCase):
    def test_building_md_and_installer_name_what_the_configure_asks_for(self):
        self.assertEqual(run_check(SOURCE_DIR), (0, [], ""))


class Differences(unittest.TestCase):
    """A tree whose configure asks for libsdl1.2-dev and libdrm-dev."""

    def setUp(self):
        self.top = tempfile.mkdtemp()
        self.addCleanup(subprocess.run, ["rm", "-rf", self.top])
        write(self.top, "CMakeLists.txt", """
            lumevra_missing_packages(missing SDL_FOUND libsdl1.2-dev
              DRM_INCLUDE_DIR libdrm-dev DRM_LIBRARY libdrm-dev)
            """)
        write(self.top, "scripts/install-deps.sh", """
            build=(cmake make g++ libsdl1.2-dev
                   libdrm-dev)
            """)

    def building_md(self, command, table):
        write(self.top, "docs/building.md", "## Build and run\n\n```sh\nsudo apt-get install "
              + command + "\ncmake -S . -B build\n```\n\n## Dependencies\n\n"
              "| Debian package | why |\n|---|---|\n"
              + "".join(f"| {row} | why |\n" for row in table))

    def test_the_same_packages_everywhere_pass(self):
        self.building_md("cmake make g++ libsdl1.2-dev \\\n  libdrm-dev",
                         ["`libsdl1.2-dev`", "`libdrm-dev`, `cmake`"])
        self.assertEqual(run_check(self.top), (0, [], ""))

    def test_each_difference_is_named(self):
        # The command lacks libdrm-dev and g++ and has one more; the table lacks libsdl1.2-dev,
        # named only in its second column.
        self.building_md("cmake make libsdl1.2-dev libxtst-dev",
                         ["`libdrm-dev`", "`cmake` | for `libsdl1.2-dev`"])
        status, faults, errors = run_check(self.top)
        self.assertEqual(status, 1)
        self.assertEqual(errors, "")
        self.assertEqual(faults, [
            'docs/building.md: the command of "Build and run" lacks libdrm-dev, which the '
            "configure asks for",
            'docs/building.md: the command of "Build and run" installs libxtst-dev, which the '
            "configure does not ask for",
            'docs/building.md: the command of "Build and run" lacks g++',
            "docs/building.md: the table of dependencies does not name libsdl1.2-dev",
        ])

    def test_a_package_the_installer_lacks_is_named(self):
        self.building_md("cmake make g++ libsdl1.2-dev libdrm-dev", ["`libsdl1.2-dev`, `libdrm-dev`"])
        write(self.top, "scripts/install-deps.sh", "build=(cmake make g++ libsdl1.2-dev)\n")
        self.assertEqual(run_check(self.top),
                         (1, ["scripts/install-deps.sh: the build list lacks libdrm-dev"], ""))


if __name__ == "__main__":
    unittest.main()
