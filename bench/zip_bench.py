#!/usr/bin/env python3
"""Times ZipUtils::unzip against Info-ZIP's unzip on a product of about 500 MB.

Generates (once, kept in the work folder) a product of compressible text files, a few random
binaries and one large entry of at least 200 MB, zips it with Info-ZIP zip, then unpacks it
alternately with both tools, each as its own process, and prints the median times, their ratio
and each side's peak resident memory.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

MiB = 1 << 20


def make_text(rng, size):
    words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10)))
             for _ in range(4000)]
    out = []
    total = 0
    while total < size:
        line = " ".join(rng.choices(words, k=rng.randint(4, 16))) + "\n"
        out.append(line)
        total += len(line)
    return "".join(out).encode()[:size]


def generate(product, target_mb):
    rng = random.Random(2024)
    base = make_text(rng, 8 * MiB)

    def text_slice(size):
        start = rng.randrange(len(base))
        data = (base[start:] + base)[:size]
        while len(data) < size:
            data += base[:size - len(data)]
        return data

    big_mb = max(200, target_mb * 48 // 100)
    random_mb = 4 * 10
    text_mb = max(1, target_mb - big_mb - random_mb)

    written = 0
    index = 0
    while written < text_mb * MiB:
        size = int(min(2 * MiB, max(1024, rng.lognormvariate(11, 1.2))))
        folder = os.path.join(product, "share", "module%02d" % (index % 37), "part%d" % (index % 5))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "file%05d.txt" % index), "wb") as f:
            f.write(text_slice(size))
        written += size
        index += 1
    os.makedirs(os.path.join(product, "bin"), exist_ok=True)
    for i in range(4):
        path = os.path.join(product, "bin", "engine%d.bin" % i)
        with open(path, "wb") as f:
            f.write(os.urandom(10 * MiB))
        os.chmod(path, 0o755)
    # One large asset pack: mostly text, with incompressible stretches.
    with open(os.path.join(product, "assets.pak"), "wb") as f:
        for block in range(big_mb):
            f.write(os.urandom(MiB) if block % 5 == 4 else text_slice(MiB))
    return index + 5


def run(command, work):
    """Runs command and returns its wall time and peak resident memory in MiB.

    Linux carries the peak memory of the process that forks over an exec, so the command runs
    under /usr/bin/time (a small process) rather than straight from this script."""
    report = os.path.join(work, "time.txt")
    start = time.perf_counter()
    child = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + command,
                           stdout=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if child.returncode != 0:
        sys.exit("failed: %s" % " ".join(command))
    with open(report) as f:
        peak_kib = int(f.read().split()[-1])
    return elapsed, peak_kib / 1024.0


def tree_summary(root):
    files = 0
    size = 0
    for folder, _, names in os.walk(root):
        for name in names:
            files += 1
            size += os.lstat(os.path.join(folder, name)).st_size
    return files, size


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ours", required=True, help="the bench_unzip program")
    parser.add_argument("--work", required=True, help="work folder (needs about 2 GB)")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--size-mb", type=int, default=500)
    args = parser.parse_args()

    os.makedirs(args.work, exist_ok=True)
    archive = os.path.join(args.work, "product-%d.zip" % args.size_mb)
    if not os.path.exists(archive):
        product = os.path.join(args.work, "product")
        shutil.rmtree(product, ignore_errors=True)
        print("generating a product of about %d MB ..." % args.size_mb, flush=True)
        entries = generate(product, args.size_mb)
        print("zipping %d files with Info-ZIP zip ..." % entries, flush=True)
        subprocess.run(["zip", "-q", "-r", "-y", archive + ".part", "."], cwd=product, check=True)
        os.rename(archive + ".part", archive)
        shutil.rmtree(product)
    print("archive: %s, %.0f MiB" % (archive, os.path.getsize(archive) / MiB))

    sides = {
        "ZipUtils::unzip": lambda dest: [args.ours, archive, dest],
        "unzip -q": lambda dest: ["unzip", "-q", archive, "-d", dest],
    }
    times = {name: [] for name in sides}
    peaks = {name: [] for name in sides}
    summaries = {}
    for round_ in range(args.runs):
        order = list(sides) if round_ % 2 == 0 else list(reversed(list(sides)))
        for name in order:
            dest = os.path.join(args.work, "out-" + name.split()[0].replace(":", ""))
            shutil.rmtree(dest, ignore_errors=True)
            os.sync()
            elapsed, peak = run(sides[name](dest), args.work)
            times[name].append(elapsed)
            peaks[name].append(peak)
            summaries[name] = tree_summary(dest)
            print("  run %d %-16s %6.2f s  peak %6.1f MiB" % (round_ + 1, name, elapsed, peak),
                  flush=True)
            shutil.rmtree(dest, ignore_errors=True)

    ours, theirs = (statistics.median(times[n]) for n in sides)
    print()
    for name in sides:
        files, size = summaries[name]
        print("%-16s median %6.2f s  peak RSS %6.1f MiB  (%d files, %.0f MiB unpacked)"
              % (name, statistics.median(times[name]), max(peaks[name]), files, size / MiB))
    ratio = ours / theirs
    print("time ratio (ours / unzip): %.2f  (target at most 0.70)" % ratio)
    if summaries["ZipUtils::unzip"] != summaries["unzip -q"]:
        sys.exit("the two unpacked trees differ")


if __name__ == "__main__":
    main()
