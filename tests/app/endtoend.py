#!/usr/bin/env python3
"""End-to-end test of the real program: install, hand-over, uninstall, and closing while the
engine is busy, once on an old uninstaller and once in the middle of unpacking.

Makes its own fresh HOME, XDG folders and TMPDIR first, and runs inside with_xvfb.sh (a private X
display).
The program under test was built to trust the CA in --ca-dir and to find its download host and
callback API on 127.0.0.1:--port, where this script serves a sample product.

    endtoend.py --program PATH --ca-dir DIR --port N --installer-version X.Y.Z
"""

import argparse
import base64
import filecmp
import hashlib
import json
import atexit
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import zipfile

SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support")
TITLE = "Marrowgleam Installer"
VERSION = "1.2.0"
UID = "e2e-uid-7"
# The archive is held back this long, so a second start has to give up waiting and hand over
# while the first is still installing.
ARCHIVE_DELAY = 15
# The entry that keeps the unpacking busy when the window is closed, in MiB (below ZIP64 sizes).
BIG_ENTRY_MB = 2000
BIG_VERSION = "1.3.0"

failures = []
passes = []
server_routes = {}


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    (passes if condition else failures).append(what)
    return condition


def run(*command, timeout=30, **kwargs):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=timeout, **kwargs)


def wait_for(predicate, timeout, step=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def find_window():
    result = run("xdotool", "search", "--onlyvisible", "--name", TITLE)
    ids = result.stdout.split()
    return ids[0] if result.returncode == 0 and ids else None


def stacking():
    """The top-level windows, bottom first, as decimal ids (xwininfo lists the top one first)."""
    lines = run("xwininfo", "-root", "-children").stdout.splitlines()
    ids = [str(int(line.split()[0], 16)) for line in lines if line.strip().startswith("0x")]
    return ids[::-1]


def is_above(window, other):
    order = stacking()
    return window in order and other in order and order.index(window) > order.index(other)


def press(window, *keys):
    # Real key events (XTEST) to the window that has the input focus; the toolkit ignores keys
    # that are merely sent to a window.
    run("xdotool", "windowfocus", "--sync", window)
    run("xdotool", "key", "--clearmodifiers", *keys)


def screenshot(name):
    path = os.path.join(os.environ["TMPDIR"], name)
    run("import", "-window", "root", path)
    return path


class Server:
    def __init__(self, ca_dir, port, root, state):
        self.state = state
        os.makedirs(state, exist_ok=True)
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(SUPPORT, "fixed_port_server.py"), "serve",
             "--ca-dir", ca_dir, "--port", str(port), "--state", state, "--root", root],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line:
            raise SystemExit("the local HTTPS server did not start")
        self.requests_file = json.loads(line)["requests_file"]

    def set_routes(self, routes):
        path = os.path.join(self.state, "routes.json")
        with open(path + ".tmp", "w") as f:
            json.dump({"routes": routes}, f)
        os.replace(path + ".tmp", path)

    def requests(self):
        with open(self.requests_file, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def api_calls(self):
        calls = []
        for request in self.requests():
            if request["method"] == "POST" and request["path"] == "/api":
                calls.append(json.loads(base64.b64decode(request["body_base64"])))
        return calls

    def stop(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)


def tree(folder):
    """Relative path -> (kind, content or link target, executable bit) for everything below."""
    entries = {}
    for parent, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(parent, name)
            relative = os.path.relpath(path, folder)
            info = os.lstat(path)
            if stat.S_ISLNK(info.st_mode):
                entries[relative] = ("link", os.readlink(path), None)
            elif stat.S_ISDIR(info.st_mode):
                entries[relative] = ("folder", None, None)
            else:
                with open(path, "rb") as f:
                    entries[relative] = ("file", f.read(), bool(info.st_mode & stat.S_IXUSR))
    return entries


def install_phase(options, server, archive, data_home):
    home = os.environ["HOME"]
    base = os.path.join(data_home, "Marrowgleam")
    version_folder = os.path.join(base, VERSION)
    marker = os.environ["MARROWGLEAM_SAMPLE_MARKER"]

    first = subprocess.Popen([options.program, "--force"])
    window = wait_for(find_window, 20)
    check(window is not None, "install: the dialog appears")

    # A second start while the first is busy: it waits, hands its argument over and ends.
    # Another window covers the dialog, so that coming to the front shows.
    cover = subprocess.Popen(["xmessage", "-name", "e2e-cover", "-geometry", "1280x800+0+0",
                              "covering the installer"])
    cover_window = wait_for(lambda: (run("xdotool", "search", "--onlyvisible", "--classname",
                                         "e2e-cover").stdout.split() or [None])[0], 10)
    if window and cover_window:
        check(is_above(cover_window, window), "second start: another window covers the dialog")
    started = time.monotonic()
    second = subprocess.Popen([options.program, "second-setup.zip"])
    try:
        second_code = second.wait(timeout=30)
    except subprocess.TimeoutExpired:
        second.kill()
        second_code = None
    waited = time.monotonic() - started
    check(second_code == 0, "second start: ends with exit code 0 (got %r)" % second_code)
    check(first.poll() is None, "second start: the first instance was still running")
    check(8 <= waited < 20, "second start: waited for the first instance (%.1f s)" % waited)
    if window and cover_window:
        check(wait_for(lambda: is_above(window, cover_window), 5),
              "second start: the first instance's dialog came to the front")
    cover.kill()
    cover.wait()
    setup_requests = [r for r in server.requests() if r["path"].startswith("/zw/setup/")]
    check(len(setup_requests) == 1, "second start: made no request of its own")

    try:
        first_code = first.wait(timeout=ARCHIVE_DELAY + 60)
    except subprocess.TimeoutExpired:
        screenshot("install-timeout.png")
        first.kill()
        first_code = None
    check(first_code == 0, "install: the dialog closes and the program ends with 0 (got %r)"
          % first_code)

    # The product folder is what unzip makes of the archive, plus the uninstall JSON.
    reference = tempfile.mkdtemp(prefix="unzip-")
    run("unzip", "-q", archive, "-d", reference)
    installed = tree(version_folder)
    expected = tree(reference)
    package = installed.pop("package.json", None)
    check(installed == expected, "install: the product folder equals the unzipped archive")
    for name in sorted(set(installed) ^ set(expected)):
        print("     differs: " + name)
    check(os.access(os.path.join(version_folder, "marrowgleam.sh"), os.X_OK),
          "install: the start script is executable")

    uninstall_json = json.loads(package[1]) if package else {}
    check(uninstall_json.get("exe_name") == "marrowgleam.sh"
          and uninstall_json.get("app_name") == "Marrowgleam"
          and uninstall_json.get("app_version") == VERSION
          and [s.get("name") for s in uninstall_json.get("shortcuts", [])]
          == ["Marrowgleam", "Marrowgleam Projects"]
          and [f.get("name") for f in uninstall_json.get("folders", [])]
          == ["Marrowgleam Projects"]
          and uninstall_json.get("uid") == UID,
          "install: package.json describes the installation with the callback API's uid")

    copy = os.path.join(base, "installer.run")
    check(os.path.isfile(copy) and os.access(copy, os.X_OK)
          and filecmp.cmp(copy, options.program, shallow=False),
          "install: installer.run is a copy of the program")

    desktop = os.path.join(home, "Desktop")
    for name in ("Marrowgleam", "Marrowgleam Projects"):
        entry = os.path.join(desktop, name + ".desktop")
        if check(os.path.isfile(entry), "install: desktop entry '%s' exists" % name):
            result = run("desktop-file-validate", entry)
            check(result.returncode == 0 and "error" not in result.stdout.lower(),
                  "install: desktop entry '%s' is valid %s" % (name, result.stdout.strip()))
    check(os.path.isdir(os.path.join(home, "Downloads", "Marrowgleam Projects")),
          "install: the projects folder exists")
    marker_text = open(marker).read() if os.path.exists(marker) else ""
    check(version_folder in marker_text, "install: the product was started after installing")

    actions = [call.get("action") for call in server.api_calls()]
    check(actions == ["opened", "started", "installed"],
          "install: callback API calls in order (got %s)" % actions)
    calls = server.api_calls()
    check(all(call.get("mode") == "install"
              and call.get("version") == options.installer_version
              and call.get("os") == "linux" for call in calls),
          "install: every call names the mode, the installer version and the system")
    check([call.get("uid") for call in calls] == [None, UID, UID],
          "install: the uid from the first reply travels with the later calls")


def uninstall_phase(options, server, data_home):
    home = os.environ["HOME"]
    base = os.path.join(data_home, "Marrowgleam")
    calls_before = len(server.api_calls())

    program = subprocess.Popen([options.program, "uninstall"])
    window = wait_for(find_window, 20)
    check(window is not None, "uninstall: the dialog appears")
    # The question is on screen once the engine has scanned the installed versions.
    wait_for(lambda: len(server.api_calls()) > calls_before, 20)
    if window:
        press(window, "alt+y")
    removed = wait_for(lambda: any(c.get("action") == "removed" for c in server.api_calls()), 30)
    check(removed, "uninstall: the Yes button starts the removal, which ends")
    screenshot("uninstall-finished.png")
    if window:
        press(window, "Escape")
    try:
        code = program.wait(timeout=20)
    except subprocess.TimeoutExpired:
        program.kill()
        code = None
    check(code == 0, "uninstall: the program ends with 0 after closing (got %r)" % code)

    calls = server.api_calls()[calls_before:]
    check([c.get("action") for c in calls] == ["opened", "opened", "removed"],
          "uninstall: callback API calls in order (got %s)" % [c.get("action") for c in calls])
    check(all(c.get("mode") == "remove" for c in calls) and calls and calls[0].get("uid") == UID,
          "uninstall: calls name the mode and the uid read from package.json")

    # What stays: the base folder with the installer copy, which a later run may start.
    check(not os.path.exists(os.path.join(base, VERSION)), "uninstall: the version folder is gone")
    check(sorted(os.listdir(base)) == ["installer.run"] if os.path.isdir(base) else False,
          "uninstall: only installer.run stays in the base folder")
    for name in ("Marrowgleam", "Marrowgleam Projects"):
        check(not os.path.exists(os.path.join(home, "Desktop", name + ".desktop")),
              "uninstall: desktop entry '%s' is gone" % name)
    check(not os.path.exists(os.path.join(home, "Downloads", "Marrowgleam Projects")),
          "uninstall: the empty projects folder is gone")
    leftovers = []
    for root in {home, data_home, os.environ["XDG_CONFIG_HOME"]}:
        for parent, folders, files in os.walk(root):
            for name in folders + files:
                path = os.path.join(parent, name)
                if "marrowgleam" in name.lower() and path not in (base,
                                                                   os.path.join(base,
                                                                                "installer.run")):
                    leftovers.append(path)
    check(not leftovers, "uninstall: nothing else of the product is left %s" % leftovers)


def busy_engine_phase(options, server, setup_json, archive_route):
    """Closing the window while the engine's worker is held up by an old uninstaller that the
    setup JSON names: the process ends within its bounded wait, with 0, without waiting for it."""
    home = os.environ["HOME"]
    old = os.path.join(home, "OldMarrowgleam", "Old1")
    os.makedirs(old)
    pid_file = os.path.join(os.environ["TMPDIR"], "old-uninstaller.pid")
    script = os.path.join(old, "uninstall.sh")
    with open(script, "w") as f:
        f.write("#!/bin/sh\necho $$ > '%s'\nexec sleep 60\n" % pid_file)
    os.chmod(script, 0o755)
    document = json.load(open(setup_json))
    document["uninstall"] = [{"patterns": {"path": "~/OldMarrowgleam/Old*",
                                           "uninstall": "./uninstall.sh"}}]
    routes = dict(server_routes)
    routes["/zw/setup/package.json"] = {"status": 200, "content_type": "application/json",
                                        "body": json.dumps(document)}
    routes[archive_route] = routes[archive_route][-1]
    server.set_routes(routes)

    program = subprocess.Popen([options.program, "force"])
    running = wait_for(lambda: os.path.exists(pid_file) and open(pid_file).read().strip(), 30)
    check(bool(running), "busy engine: the old uninstaller runs during the installation")
    window = find_window()
    old_pid = int(running) if running else None
    try:
        if window:
            press(window, "Escape")
        closed = time.monotonic()
        try:
            code = program.wait(timeout=20)
        except subprocess.TimeoutExpired:
            program.kill()
            code = None
        took = time.monotonic() - closed
        check(code == 0, "busy engine: the program ends with 0 (got %r)" % code)
        # It gives the worker a few seconds to finish, then ends without it.
        check(4 <= took < 10, "busy engine: it waits for the worker, but only so long (%.1f s)"
              % took)
        still_busy = False
        if old_pid:
            try:
                os.kill(old_pid, 0)
                still_busy = True
            except OSError:
                pass
        check(still_busy, "busy engine: the worker was still waiting for the old uninstaller")
    finally:
        if old_pid:
            try:
                os.kill(old_pid, 9)
            except OSError:
                pass


def long_unpack_phase(options, server, setup_json, archive, data_home):
    """Closing the window while a large entry is being unpacked: once the program has ended, the
    base folder lists no version without its package.json."""
    root = os.path.join(os.environ["TMPDIR"], "server-root")
    big = os.path.join(root, "zw", "files", "big.zip")
    shutil.copyfile(archive, big)
    # Zeros: a small archive whose one entry takes seconds to write.
    with zipfile.ZipFile(big, "a", zipfile.ZIP_DEFLATED) as z:
        with z.open("data/big.bin", "w") as f:
            chunk = bytes(1 << 20)
            for _ in range(BIG_ENTRY_MB):
                f.write(chunk)
    digest = hashlib.sha512()
    with open(big, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    document = json.load(open(setup_json))
    document.pop("auto_start", None)
    # A version not installed yet (the earlier phase left 1.2.0), so it is unpacked beside.
    document["app_version"] = BIG_VERSION
    document["product_files"][0]["version"] = BIG_VERSION
    document["product_files"][0]["url"] = "https://127.0.0.1:%d/zw/files/big.zip" % options.port
    document["product_files"][0]["checksums"] = {"sha512": digest.hexdigest()}
    routes = dict(server_routes)
    routes["/zw/setup/package.json"] = {"status": 200, "content_type": "application/json",
                                        "body": json.dumps(document)}
    server.set_routes(routes)

    base = os.path.join(data_home, "Marrowgleam")
    partial = os.path.join(base, ".staging-" + BIG_VERSION, "data", "big.bin")

    def unpacking():
        try:
            return 0 < os.stat(partial).st_size < BIG_ENTRY_MB << 20
        except OSError:
            return False

    program = subprocess.Popen([options.program, "force"])
    window = wait_for(find_window, 20)
    caught = wait_for(unpacking, 60, step=0.005)
    check(caught, "long unpack: the large entry is being written out of the scan's sight")
    if window:
        press(window, "Escape")
    try:
        code = program.wait(timeout=30)
    except subprocess.TimeoutExpired:
        program.kill()
        code = None
    check(code == 0, "long unpack: the program ends with 0 after closing (got %r)" % code)
    half = [name for name in os.listdir(base) if not name.startswith(".")
            and os.path.isdir(os.path.join(base, name))
            and not os.path.isfile(os.path.join(base, name, "package.json"))]
    check(not half, "long unpack: no version without its package.json is left in sight %s" % half)


def isolate():
    """Points HOME, the XDG folders and TMPDIR at a fresh private folder, removed at the end, so the
    program under test never sees the user's own; fixes the locale the texts are checked in."""
    if os.environ.get("INSTALLER_TEST_ISOLATED"):
        return
    start_temp = os.environ.get("TMPDIR") or "/tmp"
    try:
        root = tempfile.mkdtemp(prefix="marrowgleam-test-", dir=start_temp)
        folders = {"HOME": "home", "XDG_DATA_HOME": "data", "XDG_CONFIG_HOME": "config",
                   "XDG_CACHE_HOME": "cache", "XDG_RUNTIME_DIR": "runtime", "TMPDIR": "tmp"}
        for variable, name in folders.items():
            os.mkdir(os.path.join(root, name), 0o700)
            os.environ[variable] = os.path.join(root, name)
    except OSError as error:
        raise SystemExit("test isolation: cannot make private folders in %s: %s"
                         % (start_temp, error))

    def remove():
        # Read-only folders the program left must be opened up before their entries can go.
        def open_up(folder):
            os.chmod(folder, stat.S_IMODE(os.lstat(folder).st_mode) | stat.S_IRWXU)

        open_up(root)
        for folder, names, _ in os.walk(root):
            for name in names:
                if not os.path.islink(os.path.join(folder, name)):
                    open_up(os.path.join(folder, name))
        shutil.rmtree(root, ignore_errors=True)

    atexit.register(remove)
    os.environ["INSTALLER_TEST_ISOLATED"] = root
    locale = os.environ.get("LC_ALL") or "C.UTF-8"
    os.environ["LC_ALL"] = os.environ["LANG"] = locale
    os.environ.pop("LANGUAGE", None)


def main():
    isolate()
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--ca-dir", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--installer-version", required=True)
    options = parser.parse_args()

    scratch = os.environ["TMPDIR"]
    data_home = os.environ["XDG_DATA_HOME"]
    os.environ["MARROWGLEAM_SAMPLE_MARKER"] = os.path.join(scratch, "auto-started")
    root = os.path.join(scratch, "server-root")
    made = json.loads(run(sys.executable, os.path.join(SUPPORT, "sample_product.py"),
                          "--root", root, "--base-url",
                          "https://127.0.0.1:%d" % options.port).stdout)
    archive = made["archive"]
    archive_path = "/zw/files/" + os.path.basename(archive)

    server = Server(options.ca_dir, options.port, root, os.path.join(scratch, "server"))
    global server_routes
    server_routes = {
        "POST /api": {"status": 200, "content_type": "application/json",
                      "body": json.dumps({"uid": UID})},
        archive_path: [
            {"file": os.path.relpath(archive, root), "content_type": "application/zip",
             "delay": ARCHIVE_DELAY, "times": 1},
            {"file": os.path.relpath(archive, root), "content_type": "application/zip"},
        ],
    }
    server.set_routes(server_routes)
    try:
        install_phase(options, server, archive, data_home)
        uninstall_phase(options, server, data_home)
        busy_engine_phase(options, server, made["setup_json"], archive_path)
        long_unpack_phase(options, server, made["setup_json"], archive, data_home)
    finally:
        server.stop()

    print("%d passed, %d failed" % (len(passes), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
