#!/usr/bin/env python3
"""Runs every test program of a build folder by hand (not through CTest), as a user would, with
HOME and TMPDIR pointing at folders of planted files: an installed product version with its
package.json, desktop entries on the desktop and in the applications menu, and a cached archive
two months old. Passes when every planted file is left exactly as it was, and says which programs
failed on their own account.

    tests/support/check-isolation.py [build folder]    (default: build/release)

Not part of the test suite: it checks the suite itself.
"""

import concurrent.futures
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

PRODUCT = "Marrowgleam"
VERSION = "2.3.1"
# Variables a test program gets from CTest that select a variant of it; everything else comes
# from the user's own session.
VARIANT_VARIABLES = ("QT_SCALE_FACTOR", "QT_QPA_PLATFORM", "INSTALLER_PROBE")


def plant(home, temp):
    version = os.path.join(home, ".local/share", PRODUCT, VERSION)
    os.makedirs(os.path.join(version, "bin"))
    with open(os.path.join(version, "package.json"), "w") as f:
        json.dump({"name": PRODUCT, "version": VERSION}, f)
    with open(os.path.join(version, "bin", PRODUCT + ".sh"), "w") as f:
        f.write("#!/bin/sh\n")
    entry = "[Desktop Entry]\nType=Application\nName=%s\nExec=%s/bin/%s.sh\n" % (
        PRODUCT, version, PRODUCT)
    for folder in (os.path.join(home, "Desktop"), os.path.join(home, ".local/share/applications")):
        os.makedirs(folder)
        with open(os.path.join(folder, PRODUCT.lower() + ".desktop"), "w") as f:
            f.write(entry)
    cache = os.path.join(temp, PRODUCT + "-installer")
    os.makedirs(cache)
    archive = os.path.join(cache, PRODUCT.lower() + "-" + VERSION + ".zip")
    with open(archive, "wb") as f:
        f.write(b"PK\x05\x06" + bytes(18))
    two_months_ago = time.time() - 61 * 24 * 3600
    os.utime(archive, (two_months_ago, two_months_ago))
    os.utime(cache, (two_months_ago, two_months_ago))


def snapshot(root):
    """Every entry below root with its kind, mode, size, times and content digest."""
    state = {}
    for folder, names, files in os.walk(root):
        for name in names + files:
            path = os.path.join(folder, name)
            info = os.lstat(path)
            digest = ""
            if os.path.islink(path):
                digest = "-> " + os.readlink(path)
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
            # A folder is its entries, each compared on its own; its size and times change
            # whenever a program makes and removes its private folder in it.
            if os.path.isdir(path) and not os.path.islink(path):
                state[os.path.relpath(path, root)] = (oct(info.st_mode),)
            else:
                state[os.path.relpath(path, root)] = (oct(info.st_mode), info.st_size,
                                                      int(info.st_mtime), digest)
    return state


def programs(build):
    """Each test as CTest would start it: command, working folder and variant variables."""
    listing = json.loads(subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, check=True,
                                        stdout=subprocess.PIPE).stdout)
    tests = []
    for test in listing["tests"]:
        variables = {}
        workdir = build
        locks = ()
        for prop in test.get("properties", []):
            if prop["name"] == "ENVIRONMENT":
                for item in prop["value"]:
                    name, _, value = item.partition("=")
                    if name in VARIANT_VARIABLES and value != "offscreen":
                        variables[name] = value
                    # A locale other than the default one is part of the variant too.
                    if name == "LC_ALL" and not value.startswith("C."):
                        variables[name] = value
            elif prop["name"] == "WORKING_DIRECTORY":
                workdir = prop["value"]
            elif prop["name"] == "RESOURCE_LOCK":
                locks = tuple(prop["value"])
        tests.append((test["name"], test["command"], workdir, variables, locks))
    return tests


def batches(tests):
    """The tests in groups that may run at the same time as any other group: tests that share a
    resource lock (the end-to-end tests' fixed port) run one after the other in one group."""
    groups = []
    by_lock = {}
    for test in tests:
        group = next((by_lock[lock] for lock in test[4] if lock in by_lock), None)
        if group is None:
            group = []
            groups.append(group)
        group.append(test)
        for lock in test[4]:
            by_lock[lock] = group
    return groups


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release")
    scratch = tempfile.mkdtemp(prefix="check-isolation-")
    # Open to other users like /tmp, so tests that start a process as "nobody" still can.
    os.chmod(scratch, 0o755)
    home = os.path.join(scratch, "home")
    temp = os.path.join(scratch, "tmp")
    os.makedirs(temp, 0o755)
    os.chmod(temp, 0o1777)
    plant(home, temp)
    before = snapshot(scratch)

    session = {name: value for name, value in os.environ.items()
               if not name.startswith(("XDG_", "LC_", "QT_", "INSTALLER_"))
               and name not in ("LANG", "LANGUAGE", "TMPDIR", "HOME")}
    # A user's session in another language than the one the tests expect.
    session.update({"HOME": home, "TMPDIR": temp, "LANG": "fr_FR.UTF-8"})

    def run(group):
        results = []
        for name, command, workdir, variables, _ in group:
            started = time.monotonic()
            result = subprocess.run(command, cwd=workdir, env=dict(session, **variables),
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
            results.append((name, result.returncode, time.monotonic() - started, result.stdout))
        return results

    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        for results in pool.map(run, batches(programs(build))):
            for name, code, seconds, output in results:
                print("%-36s %s  %5.1f s" % (name, "ok  " if code == 0 else "FAIL", seconds),
                      flush=True)
                if code != 0:
                    failed.append(name)
                    sys.stdout.write(output.decode(errors="replace")[-4000:])

    after = snapshot(scratch)
    changed = sorted(path for path in before if before[path] != after.get(path))
    for path in changed:
        print("changed: %s\n  before %s\n  after  %s" % (path, before[path], after.get(path)))
    # What a program left behind in the folders it was given (its private folder, say).
    added = sorted(path for path in after if path not in before)
    for path in added:
        print("left behind: %s" % path)
    shutil.rmtree(scratch, ignore_errors=True)
    print("planted entries: %d, changed or removed: %d, left behind: %d; test programs failed: "
          "%d%s" % (len(before), len(changed), len(added), len(failed),
                    (" (" + ", ".join(failed) + ")") if failed else ""))
    return 1 if changed or added or failed else 0


if __name__ == "__main__":
    sys.exit(main())
