#!/usr/bin/env python3
"""Every PE file in the release zip imports only what Windows 7 SP1 has.

  pe_imports.py ZIP ALLOWED     checks each .dll and .exe in ZIP against ALLOWED
  pe_imports.py --list FILE...  prints FILE's imports in ALLOWED's form

ALLOWED lists, module by module, the functions known to be in Windows 7 SP1
(each checked against its documented minimum version when it was added): a
line "MODULE.dll" begins a module, each indented line below it is one of its
functions, "#" begins a comment.  An api-ms-win-* module, a module not listed
or a function not listed fails the test, named with the file that imports it.
"""
import os
import subprocess
import sys
import tempfile
import zipfile

OBJDUMP = os.environ.get("OBJDUMP", "i686-w64-mingw32-objdump")


def imports(path):
    """{module (lower case): {function or '#ordinal'}} of the PE file at path."""
    out = subprocess.run([OBJDUMP, "-p", path], capture_output=True, text=True, check=True).stdout
    found, module = {}, None
    for line in out.splitlines():
        stripped = line.strip()
        if stripped.startswith("DLL Name:"):
            module = stripped.split(":", 1)[1].strip().lower()
            found.setdefault(module, set())
        elif module and line.startswith("\t") and stripped and stripped[0] in "0123456789abcdef":
            parts = stripped.split()
            if len(parts) >= 3 and not parts[0].startswith("vma"):
                found[module].add(parts[2] if parts[2] != "<none>" else "#" + parts[1])
        elif not stripped:
            continue
        elif not line.startswith("\t"):
            module = None if "Export" in line else module
    return found


def exports(path):
    """The names the PE file at path exports."""
    out = subprocess.run([OBJDUMP, "-p", path], capture_output=True, text=True, check=True).stdout
    names, table = set(), False
    for line in out.splitlines():
        if line.startswith("[Ordinal/Name Pointer] Table"):
            table = True
        elif table and line.strip().startswith("["):
            names.add(line.split("]", 1)[1].strip())
        elif table and not line.strip():
            table = False
    return names


def allowed_list(path):
    allowed, module = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            text = line.split("#", 1)[0].rstrip()
            if not text.strip():
                continue
            if not text[0].isspace():
                module = text.strip().lower()
                allowed.setdefault(module, set())
            else:
                allowed[module].add(text.strip())
    return allowed


def main(argv):
    if argv[1:2] == ["--list"]:
        merged = {}
        for path in argv[2:]:
            for module, functions in imports(path).items():
                merged.setdefault(module, set()).update(functions)
        for module in sorted(merged):
            print(module.upper() if module.endswith(".dll") else module)
            for function in sorted(merged[module]):
                print("    " + function)
        return 0
    zip_path, allowed_path = argv[1], argv[2]
    allowed = allowed_list(allowed_path)
    failures, checked = [], 0
    with tempfile.TemporaryDirectory() as work, zipfile.ZipFile(zip_path) as zf:
        pe_files = {name: zf.extract(name, work) for name in sorted(zf.namelist())
                    if name.lower().endswith((".dll", ".exe"))}
        shipped = {os.path.basename(name).lower(): exports(path) for name, path in pe_files.items()}
        for name, path in pe_files.items():
            checked += 1
            for module, functions in sorted(imports(path).items()):
                if module in shipped:
                    for function in sorted(functions - shipped[module]):
                        failures.append(f"{name}: imports {module} {function}, which the zip's {module} lacks")
                    continue
                if module.startswith(("api-ms-win-", "ext-ms-win-")):
                    failures.append(f"{name}: imports {module}, an API set Windows 7 does not have")
                elif module not in allowed:
                    failures.append(f"{name}: imports {module}, which is not known to be in Windows 7 SP1")
                else:
                    for function in sorted(functions - allowed[module]):
                        failures.append(f"{name}: imports {module} {function}, not known to be in "
                                        "Windows 7 SP1 (check its minimum version, then list it)")
    if checked == 0:
        failures.append("no PE file in the zip")
    for failure in failures:
        print("FAIL " + failure)
    if failures:
        return 1
    print(f"pe_imports: {checked} PE files, every import in Windows 7 SP1")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
