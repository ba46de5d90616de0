#!/usr/bin/env python3
"""End-to-end test of the real program whose own file goes away while it runs, as a package
manager or an update may remove or replace it: a start text that arrives afterwards is still
measured and shown.

Makes its own fresh HOME, XDG folders and TMPDIR first, and runs inside with_xvfb.sh (a private X
display). The program under test was built to trust the CA in --ca-dir and to find its download
host on 127.0.0.1:--port, where this script serves the setup JSON.

    removedprogram.py --program PATH --ca-dir DIR --port N
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import endtoend  # noqa: E402
from endtoend import UID, check, find_window, press, wait_for  # noqa: E402

# A start text with a coloured box, which a screenshot finds.
MARK = b"\xff\x00\xff"
TEXT = ("<table bgcolor='#ff00ff' width='100%' cellpadding='16'><tr><td>"
        "<b>Welcome</b> to Marrowgleam 1.3.</td></tr></table>")


def marked_pixels(window):
    """How many pixels of the window have the start text's box colour."""
    shot = subprocess.run(["import", "-window", window, "-depth", "8", "ppm:-"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=30).stdout
    # P6 header: magic, width, height, maximum value, each followed by white space.
    fields = shot.split(maxsplit=4)
    if len(fields) < 5 or fields[0] != b"P6":
        return 0
    pixels = fields[4]
    return sum(1 for i in range(0, len(pixels) - 2, 3) if pixels[i:i + 3] == MARK)


def phase(options, server, what):
    """Starts a copy of the program, removes or replaces the copy's file once the window shows,
    and only then lets the setup JSON with its start text go out."""
    folder = tempfile.mkdtemp(prefix="program-", dir=os.environ["TMPDIR"])
    program = os.path.join(folder, "marrowgleam-installer.run")
    shutil.copy2(options.program, program)
    gate = "setup-" + what
    document = {"app_name": "Marrowgleam", "app_version": "1.3.0",
                "install_texts": {"en": TEXT, "de": TEXT}}
    server.set_routes({
        "POST /api": {"status": 200, "content_type": "application/json",
                      "body": json.dumps({"uid": UID})},
        "/zw/setup/package.json": {"status": 200, "content_type": "application/json",
                                   "body": json.dumps(document), "gate": gate},
    })

    process = subprocess.Popen([program])
    try:
        window = wait_for(find_window, 30)
        check(window is not None, "%s: the dialog appears" % what)
        if what == "deleted":
            os.remove(program)
        else:
            # A newer file under the same name, renamed into place as a package manager does.
            with open(program + ".new", "w") as f:
                f.write("#!/bin/sh\nexit 1\n")
            os.chmod(program + ".new", 0o755)
            os.rename(program + ".new", program)
        exe = os.readlink("/proc/%d/exe" % process.pid)
        check(exe.endswith(" (deleted)"), "%s: the running program's file is gone (%s)"
              % (what, exe))
        open(os.path.join(server.state, "gate-" + gate), "w").close()
        shown = window and wait_for(lambda: marked_pixels(window) > 1000, 60, step=0.25)
        check(bool(shown), "%s: the start text is measured and shown" % what)
        if window:
            press(window, "Escape")
        try:
            code = process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, "%s: the program ends with 0 after closing (got %r)" % (what, code))
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def main():
    endtoend.isolate()
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--ca-dir", required=True)
    parser.add_argument("--port", type=int, required=True)
    options = parser.parse_args()

    scratch = os.environ["TMPDIR"]
    root = os.path.join(scratch, "server-root")
    os.makedirs(root)
    server = endtoend.Server(options.ca_dir, options.port, root, os.path.join(scratch, "server"))
    try:
        phase(options, server, "deleted")
        phase(options, server, "replaced")
    finally:
        server.stop()

    print("%d passed, %d failed" % (len(endtoend.passes), len(endtoend.failures)))
    return 1 if endtoend.failures else 0


if __name__ == "__main__":
    sys.exit(main())
