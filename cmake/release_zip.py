#!/usr/bin/env python3
"""Makes the release zip from a build's install tree, the same bytes every time.

  release_zip.py BUILD_DIR NAME OUT_DIR

installs BUILD_DIR into a staging folder, zips it as OUT_DIR/NAME.zip with
NAME/ as its top folder, and writes OUT_DIR/SHA256SUMS.  The entries are in
byte order of their paths and carry only a name, a mode and one time: that of
SOURCE_DATE_EPOCH, else of the source's last commit, else 1980-01-01.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import time
import zipfile

ZIP_EPOCH = 315532800  # 1980-01-01 00:00:00 UTC, the first time a zip entry can hold


def source_time(source_dir):
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    try:
        out = subprocess.run(["git", "-C", source_dir, "log", "-1", "--format=%ct"],
                             capture_output=True, text=True, check=True).stdout.strip()
        return int(out)
    except (OSError, subprocess.CalledProcessError, ValueError):
        return ZIP_EPOCH


def files_under(root):
    found = []
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            found.append(os.path.relpath(path, root).replace(os.sep, "/"))
    return sorted(found, key=lambda p: p.encode())


def main(build_dir, name, out_dir):
    source_dir = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    stage = os.path.join(out_dir, "stage")
    shutil.rmtree(stage, ignore_errors=True)
    subprocess.run(["cmake", "--install", build_dir, "--prefix", os.path.join(stage, name)],
                   check=True, stdout=subprocess.DEVNULL)
    stamp = time.gmtime(max(source_time(source_dir), ZIP_EPOCH))[:6]

    archive = os.path.join(out_dir, name + ".zip")
    with zipfile.ZipFile(archive, "w") as zf:
        for path in files_under(stage):
            entry = zipfile.ZipInfo(path, date_time=stamp)
            entry.create_system = 3  # Unix, so that the mode below is read
            executable = os.access(os.path.join(stage, path), os.X_OK)
            entry.external_attr = (0o100755 if executable else 0o100644) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            with open(os.path.join(stage, path), "rb") as f:
                zf.writestr(entry, f.read(), compresslevel=9)
    shutil.rmtree(stage)

    with open(archive, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    with open(os.path.join(out_dir, "SHA256SUMS"), "w", newline="\n") as f:
        f.write(f"{digest}  {name}.zip\n")
    print(f"{archive}\n{digest}  {name}.zip")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
