#!/usr/bin/python3
"""write-zip.py: writes a zip archive that depends on nothing but the files' contents and
names, so that two releases of one commit give the same bytes: members sorted by name under
one top folder, every time stamp the last commit's (SOURCE_DATE_EPOCH, in UTC), modes 0755 for
a .exe and 0644 for the rest (whatever the build left them), no extra fields.
Usage: write-zip.py ARCHIVE TOP_FOLDER FILE...   (each FILE is stored as TOP_FOLDER/its name)"""
import os
import stat
import sys
import time
import zipfile


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__.splitlines()[-1].strip())
    archive, top, files = sys.argv[1], sys.argv[2], sys.argv[3:]
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if not epoch:
        sys.exit("write-zip.py needs SOURCE_DATE_EPOCH (git log -1 --format=%ct)")
    # The zip format keeps no time zone, and nothing before 1980.
    stamp = max(time.gmtime(int(epoch))[:6], (1980, 1, 1, 0, 0, 0))
    with zipfile.ZipFile(archive, "w") as zipped:
        for path in sorted(files, key=os.path.basename):
            info = zipfile.ZipInfo(top + "/" + os.path.basename(path), date_time=stamp)
            mode = 0o755 if path.endswith(".exe") else 0o644
            info.external_attr = (stat.S_IFREG | mode) << 16
            info.create_system = 3  # the modes are Unix ones
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as data:
                zipped.writestr(info, data.read(), compresslevel=9)


if __name__ == "__main__":
    main()
