"""build_packages.py: the packages the program's configure asks for (the call of
lumevra_missing_packages in CMakeLists.txt that stops it with "Lumevra cannot be built: install
...") are the packages docs/building.md tells a reader to install before building: the same ones in
the command of "Build and run", beside the build tools, each in its table of dependencies, and each
among those scripts/install-deps.sh installs for every purpose. Prints one line a fault and ends
with status 1 if any.

Usage: build_packages.py [SOURCE_DIR]"""

import os
import re
import sys

# What runs the build, which the configure cannot ask for: it is already running.
BUILD_TOOLS = {"cmake", "make", "g++"}


def read(top, path):
    with open(os.path.join(top, path), encoding="utf-8") as file:
        return file.read()


def configure_packages(top):
    """The packages of the <found> <package> pairs in CMakeLists.txt's lumevra_missing_packages."""
    call = re.search(r"lumevra_missing_packages\(missing\s+([^)]*)\)", read(top, "CMakeLists.txt"))
    if not call:
        return None
    words = call.group(1).split()
    return set(words[1::2])


def document_command_packages(top):
    """The packages of the apt-get install command in docs/building.md's "Build and run"."""
    text = read(top, "docs/building.md")
    section = re.search(r"^## Build and run\n(.*?)(?=^## )", text, re.S | re.M)
    if not section:
        return None
    command = re.search(r"apt-get install((?:[^\n]*\\\n)*[^\n]*)", section.group(1))
    if not command:
        return None
    return set(command.group(1).replace("\\\n", " ").split())


def document_table_packages(top):
    """The packages named in code spans in the first column of docs/building.md's Dependencies."""
    text = read(top, "docs/building.md")
    section = re.search(r"^## Dependencies\n(.*)", text, re.S | re.M)
    if not section:
        return set()
    named = set()
    for line in section.group(1).splitlines():
        if line.startswith("|"):
            named |= set(re.findall(r"`([^`]+)`", line.split("|")[1]))
    return named


def installer_build_packages(top):
    """The packages of scripts/install-deps.sh's build list, which every purpose installs."""
    listed = re.search(r"^build=\(([^)]*)\)", read(top, "scripts/install-deps.sh"), re.M)
    return set(listed.group(1).split()) if listed else set()


def faults(top):
    wanted = configure_packages(top)
    if wanted is None:
        return ["CMakeLists.txt: no call of lumevra_missing_packages(missing ...)"]
    command = document_command_packages(top)
    if command is None:
        return ["docs/building.md: no apt-get install command under \"## Build and run\""]
    found = []
    libraries = command - BUILD_TOOLS
    for package in sorted(wanted - libraries):
        found.append(f"docs/building.md: the command of \"Build and run\" lacks {package}, "
                     "which the configure asks for")
    for package in sorted(libraries - wanted):
        found.append(f"docs/building.md: the command of \"Build and run\" installs {package}, "
                     "which the configure does not ask for")
    for package in sorted(BUILD_TOOLS - command):
        found.append(f"docs/building.md: the command of \"Build and run\" lacks {package}")
    for package in sorted(wanted - document_table_packages(top)):
        found.append(f"docs/building.md: the table of dependencies does not name {package}")
    for package in sorted((wanted | BUILD_TOOLS) - installer_build_packages(top)):
        found.append(f"scripts/install-deps.sh: the build list lacks {package}")
    return found


def main():
    top = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(
        os.path.abspath(__file__)))
    found = faults(top)
    for fault in found:
        print(fault)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
