#!/usr/bin/env python3
"""Installing a product of about 1 GB: the engine against curl + sha512sum + unzip.

Usage:  python3 bench/install_benchmark.py --build build/release [--work DIR] [--runs 5]

It generates (once, kept in the work folder) a product tree of stored random binaries, many small
files and compressible text, zips it with Info-ZIP zip into an archive of about 1 GB, and serves
it with the local HTTPS test server (tests/support/https_server.py, a CA made at start). Then it
runs, alternately and the same number of times:

  engine    bench_install (the real CoreManager and InstallerManager worker, headless, trusting
            the test CA): setup JSON request, streamed download with SHA-512, unpacking, the
            installer copy, package.json; each run with fresh HOME, XDG and TMPDIR folders, so
            it downloads every time
  baseline  curl -o product.zip, sha512sum product.zip, unzip -q product.zip -d out, each step
            a process of its own and timed alone

each run after a sync. It prints the median wall time of each, their ratio (engine / baseline),
the engine's download phase (from its log) against curl's download of the same file, its unpack
phase against unzip, and the peak resident memory of the installing process (ru_maxrss from
wait4). Not a test: nothing here runs in CI.
"""

import argparse
import hashlib
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
SERVER = os.path.join(SOURCE, "tests", "support", "https_server.py")
VERSION = "3.2.1"
MIB = 1024 * 1024


def log(text):
    print(text, flush=True)


def write_random(path, size):
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, 4 * MIB)
            f.write(os.urandom(n))
            left -= n


def write_text(path, size, rng, pool):
    with open(path, "wb") as f:
        left = size
        while left > 0:
            block = "".join(rng.choices(pool, k=20000)).encode()
            f.write(block[:left])
            left -= len(block)


def make_product(work):
    """The product tree and its archive; kept between runs (marker file)."""
    archive = os.path.join(work, "serve", "product.zip")
    marker = archive + ".sha512"
    if os.path.exists(marker):
        return archive, open(marker).read().strip()
    tree = os.path.join(work, "tree")
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(os.path.join(work, "serve"), exist_ok=True)
    rng = random.Random(7)
    log("generating the product tree ...")
    os.makedirs(os.path.join(tree, "bin"))
    for i in range(6):  # incompressible: zip stores these
        write_random(os.path.join(tree, "bin", "lib%d.so" % i), 120 * MIB)
    words = ["alpha", "beta", "gamma", "delta", "render", "shader", "vertex", "buffer", "frame",
             "texture", "update", "object", "scene", "light", "camera", "mesh", "warning",
             "info", "debug", "0x%04x", "value", "=", ";", "{", "}", "(", ")"]
    pool = [" ".join(rng.choices(words, k=rng.randint(4, 14))) + " %d\n" % rng.randint(0, 99999)
            for _ in range(5000)]
    os.makedirs(os.path.join(tree, "data"))
    for i in range(4):  # compressible text
        write_text(os.path.join(tree, "data", "table%d.txt" % i), 150 * MIB, rng, pool)
    for d in range(40):  # many small files
        folder = os.path.join(tree, "assets", "pack%02d" % d)
        os.makedirs(folder)
        for i in range(50):
            path = os.path.join(folder, "item%03d.bin" % i)
            if i % 2:
                write_random(path, rng.randint(4, 64) * 1024)
            else:
                write_text(path, rng.randint(4, 64) * 1024, rng, pool)
    with open(os.path.join(tree, "Marrowgleam.sh"), "w") as f:
        f.write("#!/bin/sh\nexit 0\n")
    os.chmod(os.path.join(tree, "Marrowgleam.sh"), 0o755)
    log("zipping (Info-ZIP zip -6) ...")
    if os.path.exists(archive):
        os.remove(archive)
    subprocess.run(["zip", "-q", "-r", "-y", "-6", archive, "."], cwd=tree, check=True)
    shutil.rmtree(tree)
    digest = hashlib.sha512()
    with open(archive, "rb") as f:
        for chunk in iter(lambda: f.read(4 * MIB), b""):
            digest.update(chunk)
    with open(marker, "w") as f:
        f.write(digest.hexdigest())
    return archive, digest.hexdigest()


def start_server(work):
    state = os.path.join(work, "server")
    shutil.rmtree(state, ignore_errors=True)
    process = subprocess.Popen([sys.executable, SERVER, "--state", state, "--root",
                                os.path.join(work, "serve")],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    info = json.loads(process.stdout.readline())
    return process, info


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def run_timed(argv, env=None, cwd=None, output=None):
    """Wall time in seconds, exit status and peak resident memory (KiB) of one child; its
    standard output goes to the open file output (default: nowhere)."""
    start = time.monotonic()
    process = subprocess.Popen(argv, env=env, cwd=cwd,
                               stdout=output if output is not None else subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.monotonic() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    return elapsed, process.returncode, usage.ru_maxrss


def run_engine(driver, work, setup_url, ca_file):
    root = fresh(os.path.join(work, "engine-run"))
    env = dict(os.environ)
    for name in ("HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "TMPDIR",
                 "XDG_RUNTIME_DIR"):
        env[name] = fresh(os.path.join(root, name.lower()))
    os.chmod(env["XDG_RUNTIME_DIR"], 0o700)
    env["QT_QPA_PLATFORM"] = "offscreen"
    report = os.path.join(root, "phases.txt")
    with open(report, "w") as output:
        elapsed, code, rss = run_timed([driver, "--setup-url", setup_url, "--ca-file", ca_file],
                                       env, output=output)
    if code != 0:
        sys.exit("bench_install failed with exit code %d" % code)
    phases = {}
    with open(report) as f:
        for line in f:
            fields = line.split()
            if len(fields) == 3 and fields[0] == "phase":
                phases[fields[1]] = float(fields[2])
    folder = os.path.join(env["XDG_DATA_HOME"], "Marrowgleam", VERSION)
    if not os.path.exists(os.path.join(folder, "Marrowgleam.sh")):
        sys.exit("the engine left no product in " + folder)
    shutil.rmtree(root)
    return elapsed, rss, phases


def run_baseline(work, url, ca_file, expected):
    """The three steps as separate processes, each timed: {"curl": s, "sha512sum": s, ...}."""
    root = fresh(os.path.join(work, "baseline-run"))
    steps = [("curl", ["curl", "-sS", "--fail", "--cacert", ca_file, "-o", "product.zip", url]),
             ("sha512sum", ["sh", "-c", "sha512sum product.zip > sum.txt"]),
             ("unzip", ["unzip", "-q", "product.zip", "-d", "out"])]
    times = {}
    for name, argv in steps:
        elapsed, code, _ = run_timed(argv, cwd=root)
        if code != 0:
            sys.exit("baseline step %s failed with exit code %d" % (name, code))
        times[name] = elapsed
    if open(os.path.join(root, "sum.txt")).read().split()[0] != expected:
        sys.exit("baseline downloaded a different file")
    shutil.rmtree(root)
    return times


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="build folder holding bench/bench_install")
    parser.add_argument("--work", default=os.path.join(os.environ.get("TMPDIR", "/tmp"),
                                                       "marrowgleam-install-bench"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--driver", help="another bench_install to run instead of the build's "
                                         "(say, one built before a change)")
    options = parser.parse_args()
    driver = os.path.abspath(options.driver) if options.driver else os.path.join(
        os.path.abspath(options.build), "bench", "bench_install")
    if not os.access(driver, os.X_OK):
        sys.exit("missing " + driver + " (build with -DINSTALLER_BUILD_BENCH=ON)")
    work = os.path.abspath(options.work)
    os.makedirs(work, exist_ok=True)

    archive, digest = make_product(work)
    size = os.path.getsize(archive)
    server, info = start_server(work)
    try:
        base = "https://127.0.0.1:%d" % info["port"]
        setup = {
            "exe_base_name": "Marrowgleam", "app_name": "Marrowgleam", "app_version": VERSION,
            "product_files": [{"os": "linux", "url": base + "/product.zip", "version": VERSION,
                               "checksums": {"sha512": digest}}],
        }
        with open(os.path.join(work, "serve", "setup.json"), "w") as f:
            json.dump(setup, f)
        log("archive %s: %.1f MiB; %d runs of each, alternating" % (archive, size / MIB,
                                                                     options.runs))
        engine, baseline, rss = [], [], []
        phases = {"download": [], "unpack": []}
        steps = {"curl": [], "sha512sum": [], "unzip": []}
        for i in range(options.runs):
            order = ("engine", "baseline") if i % 2 == 0 else ("baseline", "engine")
            for what in order:
                os.sync()
                if what == "engine":
                    t, r, p = run_engine(driver, work, base + "/setup.json", info["ca_file"])
                    engine.append(t)
                    rss.append(r)
                    for name in phases:
                        if name in p:
                            phases[name].append(p[name])
                    log("  run %d engine   %6.2f s  (download %s, unpack %s)  peak RSS %6.1f MiB"
                        % (i + 1, t, p.get("download", "?"), p.get("unpack", "?"), r / 1024))
                else:
                    times = run_baseline(work, base + "/product.zip", info["ca_file"], digest)
                    baseline.append(sum(times.values()))
                    for name in steps:
                        steps[name].append(times[name])
                    log("  run %d baseline %6.2f s  (curl %.2f, sha512sum %.2f, unzip %.2f)"
                        % (i + 1, baseline[-1], times["curl"], times["sha512sum"],
                           times["unzip"]))
        e, b = statistics.median(engine), statistics.median(baseline)
        log("median engine   %.2f s (%.0f MiB/s of archive)" % (e, size / MIB / e))
        log("median baseline %.2f s (curl %.2f + sha512sum %.2f + unzip -q %.2f)"
            % (b, statistics.median(steps["curl"]), statistics.median(steps["sha512sum"]),
               statistics.median(steps["unzip"])))
        log("ratio engine/baseline %.2f (target <= 1.0)" % (e / b))
        if phases["download"]:
            d, c = statistics.median(phases["download"]), statistics.median(steps["curl"])
            log("download phase: median %.2f s, curl %.2f s, ratio %.2f (target <= 1.10)"
                % (d, c, d / c))
        if phases["unpack"]:
            u = statistics.median(phases["unpack"])
            log("unpack phase (with the installer copy): median %.2f s, unzip -q %.2f s"
                % (u, statistics.median(steps["unzip"])))
        log("peak RSS of the installing process: median %.1f MiB, max %.1f MiB (target <= 100)"
            % (statistics.median(rss) / 1024, max(rss) / 1024))
    finally:
        server.stdin.close()
        server.wait(timeout=10)


if __name__ == "__main__":
    main()
