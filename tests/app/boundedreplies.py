#!/usr/bin/env python3
"""The real program against a server that sends without end: a setup JSON and callback-API
answers whose bodies never end, plainly or gzip-encoded (each sent byte unpacking to about a
thousand). The program's peak memory (VmHWM) stays below a stated bound all along; a setup JSON
that cannot be taken ends on the error page, and a callback API that cannot be read never holds
up the installation.

Runs inside with_xvfb.sh, with the program built for the end-to-end test (its download host and
callback API on 127.0.0.1:--port, trusting the CA in --ca-dir).

    boundedreplies.py --program PATH --ca-dir DIR --port N --memory-bound-mib M
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import endtoend as e2e  # noqa: E402  (shares the isolation, the server and the window helpers)

SETUP = "/zw/setup/package.json"
# The error box's background: the page that says why the installation cannot go on.
ERROR_BACKGROUND = bytes((0xf2, 0xde, 0xde))


def peak_memory_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def error_page_shown(window):
    """Whether the window shows the error box: enough of its background in a screenshot."""
    shot = subprocess.run(["import", "-window", window, "-depth", "8", "ppm:-"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=30).stdout
    # P6 header: magic, width, height, maximum value, each followed by white space.
    fields = shot.split(maxsplit=4)
    if len(fields) < 5 or fields[0] != b"P6":
        return False
    pixels = fields[4]
    count = sum(1 for i in range(0, len(pixels) - 2, 3) if pixels[i:i + 3] == ERROR_BACKGROUND)
    return count > 2000


def run_watched(command, bound_kib, done, timeout):
    """Starts the program and follows its peak memory until done() holds, the program ends, the
    bound is passed (the program is then killed) or the time is up. Returns (process, peak in
    KiB, whether done() held)."""
    process = subprocess.Popen(command)
    peak = 0
    deadline = time.monotonic() + timeout
    reached = False
    while time.monotonic() < deadline and process.poll() is None:
        peak = max(peak, peak_memory_kib(process.pid))
        if peak > bound_kib:
            break
        if done():
            reached = True
            break
        time.sleep(0.05)
    peak = max(peak, peak_memory_kib(process.pid))
    if peak > bound_kib:
        process.kill()
        process.wait()
    return process, peak, reached


def close(process, window):
    if window and process.poll() is None:
        e2e.press(window, "Escape")
    try:
        return process.wait(timeout=20)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        return None


def hostile(gzip_encoded, prefix):
    reply = {"status": 200, "content_type": "application/json", "endless": True, "body": prefix}
    if gzip_encoded:
        reply["gzip"] = True
    return reply


def setup_phase(options, server, routes, gzip_encoded, bound_kib):
    what = "gzip-encoded setup JSON" if gzip_encoded else "endless setup JSON"
    server.set_routes(dict(routes, **{SETUP: hostile(gzip_encoded, '{"app_name": "')}))
    before = len(server.requests())
    state = {"window": None}

    def on_error_page():
        setup_requests = [r for r in server.requests()[before:] if r["path"] == SETUP]
        if len(setup_requests) < 3:
            return False
        state["window"] = state["window"] or e2e.find_window()
        return state["window"] is not None and error_page_shown(state["window"])

    process, peak, reached = run_watched([options.program], bound_kib, on_error_page, 120)
    e2e.check(peak <= bound_kib, "%s: peak memory %d MiB, bound %d MiB"
              % (what, peak // 1024, bound_kib // 1024))
    e2e.check(reached, "%s: three attempts, then the error page" % what)
    if not reached:
        e2e.screenshot(what.replace(" ", "-") + ".png")
    if peak <= bound_kib:
        code = close(process, state["window"] or e2e.find_window())
        e2e.check(code == 0, "%s: the program ends with 0 (got %r)" % (what, code))


def callback_phase(options, server, routes, setup_document, gzip_encoded, bound_kib, data_home):
    what = "gzip-encoded callback answer" if gzip_encoded else "endless callback answer"
    shutil.rmtree(os.path.join(data_home, "Marrowgleam"), ignore_errors=True)
    document = dict(setup_document)
    document.pop("auto_start", None)  # the dialog stays open on its result page
    server.set_routes(dict(routes, **{
        SETUP: {"status": 200, "content_type": "application/json", "body": json.dumps(document)},
        "POST /api": hostile(gzip_encoded, '{"uid": "'),
    }))
    before = len(server.requests())
    package = os.path.join(data_home, "Marrowgleam", document["app_version"], "package.json")

    def installed_while_refused():
        calls = [r for r in server.requests()[before:] if r["path"] == "/api"]
        return len(calls) >= 3 and os.path.isfile(package)

    process, peak, reached = run_watched([options.program, "force"], bound_kib,
                                         installed_while_refused, 120)
    e2e.check(peak <= bound_kib, "%s: peak memory %d MiB, bound %d MiB"
              % (what, peak // 1024, bound_kib // 1024))
    e2e.check(reached, "%s: each answer is cut off and the call retried, and the installation "
              "ends all the same" % what)
    if peak <= bound_kib:
        code = close(process, e2e.find_window())
        e2e.check(code == 0, "%s: the program ends with 0 (got %r)" % (what, code))


def main():
    e2e.isolate()
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--ca-dir", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--memory-bound-mib", type=int, required=True)
    options = parser.parse_args()
    bound_kib = options.memory_bound_mib * 1024

    scratch = os.environ["TMPDIR"]
    data_home = os.environ["XDG_DATA_HOME"]
    os.environ["MARROWGLEAM_SAMPLE_MARKER"] = os.path.join(scratch, "auto-started")
    root = os.path.join(scratch, "server-root")
    made = json.loads(e2e.run(sys.executable, os.path.join(e2e.SUPPORT, "sample_product.py"),
                              "--root", root, "--base-url",
                              "https://127.0.0.1:%d" % options.port).stdout)
    with open(made["setup_json"]) as f:
        setup_document = json.load(f)

    server = e2e.Server(options.ca_dir, options.port, root, os.path.join(scratch, "server"))
    routes = {"POST /api": {"status": 200, "content_type": "application/json", "body": "{}"}}
    try:
        for gzip_encoded in (False, True):
            setup_phase(options, server, routes, gzip_encoded, bound_kib)
        for gzip_encoded in (False, True):
            callback_phase(options, server, routes, setup_document, gzip_encoded, bound_kib,
                           data_home)
    finally:
        server.stop()

    print("%d passed, %d failed" % (len(e2e.passes), len(e2e.failures)))
    return 1 if e2e.failures else 0


if __name__ == "__main__":
    sys.exit(main())
