#!/usr/bin/env python3
"""Runs the commands of a README as they stand, the way a reader would.

  readme_test.py tree SOURCE_DIR WORK_DIR    README.md, in a fresh copy of the source tree
  readme_test.py zip  ZIP WORK_DIR           README-WIN32.md inside the zip, in the zip's
                                             folder, with a Wine prefix of its own

The fenced blocks of the README, in order, are what it runs or checks:

  ```sh          run, all of a README's blocks in one bash (so `cd` and
                 `export` carry on), stopping at the first command that fails
  ```text        after an ```sh block: what that block's output must end with
                 (carriage returns aside), its last command's
  ```cmake       each of its lines must be in the file its mark names
  ```bat         Windows' own commands: each must be marked skip

A block may be marked by the line before it:

  <!-- test: skip (why) -->     not run here; the reason is printed
  <!-- test: packages -->       apt-get lines: each package they install must be installed
  <!-- test: in PATH -->        (cmake) its lines are in PATH, relative to the source tree

Any other block (```ini, a fence without a language) is an example, not a
command.
"""
import os
import re
import shutil
import subprocess
import sys
import zipfile

FENCE = re.compile(r"^```(\w*)\n(.*?)^```$", re.M | re.S)
MARK = re.compile(r"<!-- test: (skip \(.+\)|packages|in \S+) -->\s*$")
BEGIN = "@@readme-block"


def blocks(readme):
    """(language, body, mark) of each fenced block, in order."""
    found = []
    for fence in FENCE.finditer(readme):
        before = readme[:fence.start()].rstrip("\n").rsplit("\n", 1)[-1]
        mark = MARK.match(before)
        found.append((fence.group(1), fence.group(2), mark.group(1) if mark else None))
    return found


def fail(text):
    print(f"FAIL: {text}", flush=True)
    sys.exit(1)


def installed(package):
    status = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package],
                            capture_output=True, text=True).stdout
    return status.endswith("install ok installed")


def check_packages(body):
    for line in body.splitlines():
        words = line.split()
        if "install" not in words:
            continue
        for package in words[words.index("install") + 1:]:
            if package.startswith("-") or package in ("&&", ";"):
                continue
            if not installed(package):
                fail(f"the README installs {package}, which is no installed package here")
            print(f"package {package}: installed")


def check_cmake(body, mark, source_dir):
    path = mark[len("in "):]
    with open(os.path.join(source_dir, path)) as f:
        lines = {line.strip() for line in f}
    for line in body.splitlines():
        if line.strip() and line.strip() not in lines:
            fail(f"the README's CMake line is not in {path}: {line.strip()}")
    print(f"cmake block: every line is in {path}")


def run(readme, cwd, env, source_dir):
    """Checks and runs a README's blocks; the sh blocks in one bash."""
    found = blocks(readme)
    script = ["set -euo pipefail"]
    expected = {}  # block number -> the text it must print
    runnable = []
    for number, (language, body, mark) in enumerate(found):
        first = body.strip().splitlines()[0] if body.strip() else ""
        if mark and mark.startswith("skip"):
            print(f"not run: {first}  {mark[len('skip '):]}")
        elif language == "bat":
            fail(f"a Windows block is neither run nor marked skip: {first}")
        elif mark == "packages":
            check_packages(body)
        elif language == "cmake":
            if not mark:
                fail(f"a CMake block names no file it is in: {first}")
            check_cmake(body, mark, source_dir)
        elif language == "sh":
            runnable.append(number)
            script.append(f"printf '\\n{BEGIN} {number}\\n'")
            script.append(body)
        elif language == "text" and runnable and runnable[-1] == number - 1:
            expected[number - 1] = body
    if not runnable:
        fail("the README has no command to run")

    done = subprocess.run(["bash", "-c", "\n".join(script)], cwd=cwd, env=env,
                          stdout=subprocess.PIPE, text=True, errors="replace")
    printed = {}
    for part in done.stdout.split(f"\n{BEGIN} ")[1:]:
        number, _, out = part.partition("\n")
        printed[int(number)] = out.replace("\r", "")
    for number in runnable:
        if number not in printed:
            break
        body = found[number][1]
        print(f"$ {body.rstrip()}\n{printed[number]}", end="", flush=True)
        if number in expected and not printed[number].rstrip("\n").endswith(expected[number].rstrip("\n")):
            fail(f"the block printed other than the README says:\n{expected[number]}")
    if done.returncode != 0:
        last = max(printed) if printed else runnable[0]
        fail(f"exit status {done.returncode} in the block\n{found[last][1]}")
    print(f"{len(runnable)} blocks of commands ran, {len(expected)} printed what the README says")


def fresh_tree(source_dir, tree):
    """The source tree as a clone would give it, with what is not yet committed."""
    listed = subprocess.run(["git", "-C", source_dir, "ls-files", "-z", "--cached", "--others",
                             "--exclude-standard"], capture_output=True, check=True).stdout
    for path in filter(None, listed.decode().split("\0")):
        source = os.path.join(source_dir, path)
        if os.path.lexists(source):
            os.makedirs(os.path.dirname(os.path.join(tree, path)), exist_ok=True)
            shutil.copy2(source, os.path.join(tree, path), follow_symlinks=False)


def main(kind, source, work):
    shutil.rmtree(work, ignore_errors=True)
    home = os.path.join(work, "home")
    os.makedirs(home)
    env = dict(os.environ)
    # Wine's prefixes stay where they are, the reader's own files in a home of the test's.
    env.setdefault("XDG_CACHE_HOME", os.path.join(env.get("HOME", home), ".cache"))
    env["HOME"] = home
    for name in ("ODBCINI", "IVLIB_TRACE", "KOLVSQL_CONNECTION"):
        env.pop(name, None)
    here = os.path.dirname(os.path.abspath(__file__))
    source_dir = os.path.dirname(os.path.dirname(here))
    if kind == "tree":
        tree = os.path.join(work, "tree")
        fresh_tree(source, tree)
        with open(os.path.join(tree, "README.md")) as f:
            run(f.read(), tree, env, source_dir)
    elif kind == "zip":
        shutil.copy(source, work)
        with zipfile.ZipFile(source) as zf:
            top = zf.namelist()[0].split("/")[0]
            readme = zf.read(f"{top}/README-WIN32.md").decode()
        # A reader's machine: a Wine prefix made by the first `wine`, no display.
        env["WINEPREFIX"] = os.path.join(work, "wine")
        for name in ("WINEDEBUG", "WINEDLLOVERRIDES", "DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        run(readme, work, env, source_dir)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
