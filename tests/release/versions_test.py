#!/usr/bin/env python3
"""What a user has can be told: the zip is named for the package's version,
which is the CHANGELOG's newest entry; ivlib.dll and kolvsql.exe carry it in
their version records, kolv32.dll its own fixed one.

  versions_test.py ZIP CHANGELOG PACKAGE_VERSION KOLV32_VERSION
"""
import os
import re
import struct
import sys
import zipfile

FIXED_FILE_INFO = struct.pack("<I", 0xFEEF04BD)


def fixed_versions(image):
    """(file version, product version) of a PE image's version record, as
    dotted texts, or None when it has none."""
    at = image.find(FIXED_FILE_INFO)
    if at < 0:
        return None
    _, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", image, at)
    dotted = lambda ms, ls: f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
    return dotted(file_ms, file_ls), dotted(product_ms, product_ls)


def string_value(image, key):
    """The text of a StringFileInfo value: key and value in UTF-16, padded to 32 bits."""
    match = re.search(re.escape(key.encode("utf-16-le")) + rb"\x00\x00(?:\x00\x00)?((?:[^\x00]\x00)+)", image)
    return match.group(1).decode("utf-16-le") if match else None


def main(zip_path, changelog, package, kolv32):
    failures = []
    if f"-{package}-" not in os.path.basename(zip_path):
        failures.append(f"the zip {os.path.basename(zip_path)} is not named for the package's version {package}")
    with open(changelog, encoding="utf-8") as f:
        newest = next((line for line in f if line.startswith("## ")), "")
    if not newest.startswith(f"## {package} "):
        failures.append(f"the CHANGELOG's newest entry is {newest.strip()!r}, not the package's {package}")
    wanted = {"ivlib.dll": package + ".0", "kolvsql.exe": package + ".0", "kolv32.dll": kolv32}
    with zipfile.ZipFile(zip_path) as zf:
        for name in zf.namelist():
            base = os.path.basename(name).lower()
            if base not in wanted:
                continue
            image = zf.read(name)
            versions = fixed_versions(image)
            if versions is None:
                failures.append(f"{name}: no version record")
                continue
            if versions != (wanted[base], wanted[base]):
                failures.append(f"{name}: version record {versions}, wanted {wanted[base]}")
            for key in ("FileDescription", "ProductVersion", "OriginalFilename"):
                if not string_value(image, key):
                    failures.append(f"{name}: no {key} in its version record")
            del wanted[base]
    for missing in wanted:
        failures.append(f"the zip lacks {missing}")
    for failure in failures:
        print("FAIL " + failure)
    if not failures:
        print(f"versions_test: package {package}, kolv32.dll {kolv32}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:5]))
