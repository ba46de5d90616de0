#!/usr/bin/env python3
"""The real program in environments that name their folders badly: a relative XDG_DATA_HOME and a
TMPDIR that does not exist. It installs into $HOME/.local/share with absolute paths, its desktop
entry is valid and starts the product through gio, nothing is made at "/", and an uninstall
started from another working folder with a relative XDG_DATA_HOME and a relative TMPDIR finds
and removes the installation.

Folders named by bytes that are no UTF-8 ("caf\xe9"), which the toolkit would read as the name of
a look-alike ("caf\ufffd"): a data folder or a home so named stops the installation on its error
page before the download, and nothing is made in a look-alike; a temporary, cache or runtime
folder so named is passed over for its usual stand-in, and the installation goes on.

A HOME that is relative, unset or a file: the program installs into the home that the password
database gives, makes its desktop entry there and starts the product. That home must be one the
test owns, so these cases run as a second local user made for them (which needs root), whose
home is a folder of the test's; without root they are skipped.

Shares the end-to-end test's server, program flavour and helpers (endtoend.py); runs inside
with_xvfb.sh.

    oddenvironment.py --program PATH --ca-dir DIR --port N
"""

import argparse
import json
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import endtoend  # noqa: E402
from boundedreplies import error_page_shown  # noqa: E402
from endtoend import SUPPORT, UID, VERSION, check, find_window, press, run, wait_for  # noqa: E402

ROOT_CACHE = "/Marrowgleam-installer"
SHARED_CACHE = "/tmp/Marrowgleam-installer"
# Where Qt puts the runtime folder when XDG_RUNTIME_DIR is unset: below the temporary folder.
ROOT_RUNTIME = "/runtime-" + pwd.getpwuid(os.getuid()).pw_name
SHARED_RUNTIME = "/tmp" + ROOT_RUNTIME


def environment(data_home, temporary, runtime=True):
    env = dict(os.environ)
    env["XDG_DATA_HOME"] = data_home
    if not runtime:
        env.pop("XDG_RUNTIME_DIR", None)
    if temporary is None:
        env.pop("TMPDIR", None)
    else:
        env["TMPDIR"] = temporary
    return env


def install(options, work, missing_tmp):
    home = os.environ["HOME"]
    marker = os.environ["MARROWGLEAM_SAMPLE_MARKER"]
    program = subprocess.Popen([options.program, "--force"], cwd=work,
                               env=environment("rel-data", missing_tmp, runtime=False))
    try:
        code = program.wait(timeout=120)
    except subprocess.TimeoutExpired:
        endtoend.screenshot("odd-install-timeout.png")
        program.kill()
        code = None
    check(code == 0, "relative data folder: the installation ends with 0 (got %r)" % code)

    version_folder = os.path.join(home, ".local", "share", "Marrowgleam", VERSION)
    check(os.path.isfile(os.path.join(version_folder, "package.json")),
          "relative data folder: the product is installed under $HOME/.local/share")
    check(not os.path.exists(os.path.join(work, "rel-data")),
          "relative data folder: nothing is made below the working folder")
    check(not os.path.lexists(ROOT_CACHE) and not os.path.lexists(ROOT_RUNTIME),
          "missing TMPDIR: nothing is made at /")
    check(not os.path.exists(missing_tmp), "missing TMPDIR: the missing folder is not made")

    entry = os.path.join(home, "Desktop", "Marrowgleam.desktop")
    values = {}
    if os.path.isfile(entry):
        for line in open(entry, encoding="utf-8"):
            key, _, value = line.rstrip("\n").partition("=")
            values[key] = value
    exec_value = values.get("Exec", "")
    check(exec_value.startswith(version_folder + "/")
          or exec_value.startswith('"' + version_folder + "/"),
          "desktop entry: Exec is an absolute path into the version folder (%r)" % exec_value)
    check(values.get("Icon", "").startswith(version_folder + "/"),
          "desktop entry: Icon is an absolute path (%r)" % values.get("Icon"))
    result = run("desktop-file-validate", entry)
    check(os.path.isfile(entry) and result.returncode == 0
          and "error" not in result.stdout.lower(),
          "desktop entry: valid %s" % result.stdout.strip())

    # The product's own start through its desktop entry, from yet another working folder.
    if os.path.exists(marker):
        os.remove(marker)
    launched = run("gio", "launch", entry, cwd="/")
    started = wait_for(lambda: os.path.exists(marker) and open(marker).read(), 20)
    check(launched.returncode == 0 and bool(started) and version_folder in started,
          "desktop entry: gio launch starts the product %s" % launched.stdout.strip())
    return version_folder


def uninstall(options, server, version_folder):
    elsewhere = os.path.join(os.environ["HOME"], "elsewhere")
    os.makedirs(elsewhere, exist_ok=True)
    calls_before = len(server.api_calls())
    program = subprocess.Popen([options.program, "uninstall"], cwd=elsewhere,
                               env=environment("rel-data", "rel-tmp"))
    window = wait_for(find_window, 20)
    check(window is not None, "uninstall elsewhere: the dialog appears")
    wait_for(lambda: len(server.api_calls()) > calls_before, 20)
    if window:
        press(window, "alt+y")
    removed = wait_for(lambda: any(c.get("action") == "removed"
                                   for c in server.api_calls()[calls_before:]), 30)
    check(removed, "uninstall elsewhere: the removal ends")
    if window:
        press(window, "Escape")
    try:
        code = program.wait(timeout=20)
    except subprocess.TimeoutExpired:
        program.kill()
        code = None
    check(code == 0, "uninstall elsewhere: the program ends with 0 (got %r)" % code)
    check(not os.path.exists(version_folder), "uninstall elsewhere: the version folder is gone")
    check(not os.path.exists(os.path.join(elsewhere, "rel-data")),
          "uninstall elsewhere: nothing is made below the working folder")
    check(not os.path.lexists(ROOT_CACHE), "relative TMPDIR: nothing is made at /")


# A folder name that is no UTF-8, and the name the toolkit would read it as.
ODD_NAME = os.fsdecode(b"caf\xe9")
LOOK_ALIKE = "caf\ufffd"


def on_error_page(window):
    # A window that goes away while it is being captured would hold the capture up.
    try:
        return error_page_shown(window)
    except subprocess.TimeoutExpired:
        return False


def odd_names(options, server, archive):
    rows = (
        # name, variable, locale (None: none set), a look-alike there first, installs
        ("data folder without a locale", "XDG_DATA_HOME", None, False, False),
        ("data folder in C.UTF-8", "XDG_DATA_HOME", "C.UTF-8", False, False),
        ("home without a data folder", "HOME", "C.UTF-8", False, False),
        ("temporary folder", "TMPDIR", None, True, True),
        ("cache folder", "XDG_CACHE_HOME", "C.UTF-8", False, True),
        ("runtime folder", "XDG_RUNTIME_DIR", None, True, True),
    )
    data_home = os.environ["XDG_DATA_HOME"]
    archive_name = os.path.basename(archive)
    for name, variable, locale, look_alike_first, installs in rows:
        # Without an installation or a cached archive, so every row has to download.
        shutil.rmtree(os.path.join(data_home, "Marrowgleam"), ignore_errors=True)
        shutil.rmtree(os.path.join(os.environ["TMPDIR"], "Marrowgleam-installer"),
                      ignore_errors=True)
        parent = tempfile.mkdtemp(prefix="odd-name-", dir=os.environ["TMPDIR"])
        odd = os.path.join(parent, ODD_NAME)
        look_alike = os.path.join(parent, LOOK_ALIKE)
        os.mkdir(odd, 0o700)
        if look_alike_first:
            os.mkdir(look_alike, 0o700)
        env = dict(os.environ)
        env[variable] = odd
        if variable == "HOME":
            env.pop("XDG_DATA_HOME")
        for key in ("LANG", "LC_ALL", "LC_CTYPE", "LANGUAGE"):
            env.pop(key, None)
        if locale:
            env["LANG"] = env["LC_ALL"] = locale
        if variable == "XDG_CACHE_HOME":
            # The cache goes to the cache folder only when its name in /tmp is taken.
            taken = os.path.join(parent, "tmp")
            os.mkdir(taken, 0o700)
            open(os.path.join(taken, "Marrowgleam-installer"), "w").close()
            env["TMPDIR"] = taken
        requests_before = len(server.requests())

        program = subprocess.Popen([options.program, "--force"], cwd=parent, env=env)
        if not installs:
            window = wait_for(find_window, 20)
            shown = window is not None and wait_for(
                lambda: program.poll() is not None or on_error_page(window), 30)
            shown = shown and program.poll() is None
            if not shown:
                endtoend.screenshot("odd-name-%s.png" % name.replace(" ", "-"))
            check(shown, "%s: the installation stops on its error page" % name)
            if window:
                press(window, "Escape")
        try:
            code = program.wait(timeout=120 if installs else 20)
        except subprocess.TimeoutExpired:
            endtoend.screenshot("odd-name-%s-timeout.png" % name.replace(" ", "-"))
            program.kill()
            program.wait()
            code = None
        check(code == 0, "%s: the program ends with 0 (got %r)" % (name, code))

        installed = os.path.isfile(os.path.join(data_home, "Marrowgleam", VERSION, "package.json"))
        downloaded = any(archive_name in request.get("path", "")
                         for request in server.requests()[requests_before:])
        if installs:
            check(installed, "%s: the product is installed" % name)
        else:
            check(not installed and not downloaded,
                  "%s: nothing is downloaded or installed" % name)
        expected = sorted([ODD_NAME] + ([LOOK_ALIKE] if look_alike_first else [])
                          + (["tmp"] if variable == "XDG_CACHE_HOME" else []))
        check(sorted(os.listdir(parent)) == expected,
              "%s: no look-alike folder is made (%r)" % (name, os.listdir(parent)))
        made = os.listdir(odd) + (os.listdir(look_alike) if os.path.isdir(look_alike) else [])
        check(made == [], "%s: nothing is made in the folder or its look-alike (%r)"
              % (name, made))
        if variable == "XDG_CACHE_HOME":
            check(os.path.isfile(os.path.join(os.environ["HOME"], ".cache",
                                              "Marrowgleam-installer", archive_name)),
                  "%s: the archive is cached in the home's cache folder" % name)
        shutil.rmtree(parent, ignore_errors=True)


class OtherUser:
    """A local user made for the test, whose home in the password database is home (not made
    here); removed again, with whatever still runs as it, on leaving the block."""

    def __init__(self, home):
        self.home = home
        self.name = "mgo%dx%d" % (os.getpid(), int(time.monotonic() * 1000) % 100000)
        self.uid = self.gid = None

    def __enter__(self):
        # Other test programs may be adding users at the same moment; useradd then fails to
        # lock the user database and is asked again.
        for _ in range(100):
            if run("useradd", "--system", "--no-create-home", "--user-group", "--shell",
                   "/usr/sbin/nologin", "--home-dir", self.home, self.name).returncode == 0:
                break
            time.sleep(0.1)
        try:
            entry = pwd.getpwnam(self.name)
        except KeyError:
            return None
        self.uid, self.gid = entry.pw_uid, entry.pw_gid
        return self

    def __exit__(self, *exc):
        if self.uid is None:
            return
        run("pkill", "-KILL", "-u", str(self.uid))
        for _ in range(100):
            if run("userdel", self.name).returncode == 0:
                break
            time.sleep(0.1)

    def command(self, *words):
        return ["setpriv", "--reuid=%d" % self.uid, "--regid=%d" % self.gid,
                "--clear-groups"] + list(words)

    def own(self, *paths):
        for path in paths:
            os.lchown(path, self.uid, self.gid)


def odd_homes(options):
    rows = (
        # A relative HOME and no XDG_DATA_HOME: read against the working folder, the product
        # went below it, without a desktop entry, and did not start.
        ("relative HOME", "relhome"),
        # No HOME at all: the data folder was "//.local/share".
        ("unset HOME", None),
        ("HOME naming a file", "<file>"),
    )
    if os.geteuid() != 0 or not shutil.which("useradd"):
        for name, _ in rows:
            print("SKIP %s: needs root to make a second user whose home this test owns" % name)
        return
    # Below the temporary folder the test started with, which the second user can reach; this
    # run's own folders are closed to everyone else.
    start_temp = os.path.dirname(os.environ["INSTALLER_TEST_ISOLATED"])
    for name, home_value in rows:
        shared = tempfile.mkdtemp(prefix="marrowgleam-odd-home-", dir=start_temp)
        try:
            os.chmod(shared, 0o755)
            folders = {key: os.path.join(shared, key) for key in ("home", "work", "run", "tmp")}
            for folder in folders.values():
                os.mkdir(folder, 0o700)
            plain_file = os.path.join(shared, "file")
            open(plain_file, "w").close()
            with OtherUser(folders["home"]) as user:
                if user is None:
                    print("SKIP %s: useradd could not make a second user" % name)
                    continue
                user.own(*folders.values())
                odd_home_row(options, user, name, home_value, folders, plain_file)
        finally:
            shutil.rmtree(shared, ignore_errors=True)


def odd_home_row(options, user, name, home_value, folders, plain_file):
    env = dict(os.environ)
    for variable in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "HOME"):
        env.pop(variable, None)
    if home_value is not None:
        env["HOME"] = plain_file if home_value == "<file>" else home_value
    env["XDG_RUNTIME_DIR"] = folders["run"]
    env["TMPDIR"] = folders["tmp"]
    marker = os.path.join(folders["tmp"], "auto-started")
    env["MARROWGLEAM_SAMPLE_MARKER"] = marker

    program = subprocess.Popen(user.command(options.program, "--force"), cwd=folders["work"],
                               env=env)
    version_folder = os.path.join(folders["home"], ".local", "share", "Marrowgleam", VERSION)
    # The installation ends the program itself; a failure leaves its window open.
    try:
        code = program.wait(timeout=90)
    except subprocess.TimeoutExpired:
        endtoend.screenshot("odd-home-%s.png" % name.replace(" ", "-"))
        program.kill()
        program.wait()
        code = None
    check(code == 0, "%s: the installation ends with 0 (got %r)" % (name, code))
    check(os.path.isfile(os.path.join(version_folder, "package.json")),
          "%s: the product is installed in the user's home from the password database" % name)
    check(os.listdir(folders["work"]) == [], "%s: nothing is made below the working folder"
          % name)
    entry = os.path.join(folders["home"], "Desktop", "Marrowgleam.desktop")
    result = run("desktop-file-validate", entry) if os.path.isfile(entry) else None
    check(result is not None and result.returncode == 0 and "error" not in result.stdout.lower(),
          "%s: a valid desktop entry is made on the user's desktop" % name)
    started = open(marker).read() if os.path.exists(marker) else ""
    check(version_folder in started, "%s: the product was started after installing" % name)


def main():
    endtoend.isolate()
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--ca-dir", required=True)
    parser.add_argument("--port", type=int, required=True)
    options = parser.parse_args()

    for path in (ROOT_CACHE, ROOT_RUNTIME):
        if os.path.lexists(path):
            print("SKIP %s exists already; this test must see whether the program makes it"
                  % path)
            return 0
    shared_cache_existed = os.path.isdir(SHARED_CACHE)
    shared_runtime_existed = os.path.lexists(SHARED_RUNTIME)

    scratch = os.environ["TMPDIR"]
    os.environ["MARROWGLEAM_SAMPLE_MARKER"] = os.path.join(scratch, "auto-started")
    root = os.path.join(scratch, "server-root")
    made = json.loads(run(sys.executable, os.path.join(SUPPORT, "sample_product.py"),
                          "--root", root, "--base-url",
                          "https://127.0.0.1:%d" % options.port).stdout)
    archive = made["archive"]
    server = endtoend.Server(options.ca_dir, options.port, root, os.path.join(scratch, "server"))
    server.set_routes({
        "POST /api": {"status": 200, "content_type": "application/json",
                      "body": json.dumps({"uid": UID})},
    })
    work = os.path.join(scratch, "work")
    os.makedirs(work)
    try:
        version_folder = install(options, work, os.path.join(scratch, "no-such-folder"))
        uninstall(options, server, version_folder)
        odd_names(options, server, archive)
        odd_homes(options)
    finally:
        server.stop()
        # What the program made at the root when it failed this test, and the archive its
        # fallback cache in /tmp holds.
        for path in (ROOT_CACHE, ROOT_RUNTIME) + (() if shared_runtime_existed
                                                   else (SHARED_RUNTIME,)):
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path, ignore_errors=True)
        cached = os.path.join(SHARED_CACHE, os.path.basename(archive))
        if (os.path.isfile(cached) and not os.path.islink(SHARED_CACHE)
                and os.lstat(SHARED_CACHE).st_uid == os.getuid()):
            os.remove(cached)
            if not shared_cache_existed:
                try:
                    os.rmdir(SHARED_CACHE)
                except OSError:
                    pass

    print("%d passed, %d failed" % (len(endtoend.passes), len(endtoend.failures)))
    return 1 if endtoend.failures else 0


if __name__ == "__main__":
    sys.exit(main())
