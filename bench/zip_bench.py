#!/usr/bin/env python3
"""Times ZipUtils::unzip against unzip, bsdtar and 7-Zip on two archives of about 500 MB.

Generates (once, kept in the work folder) two products and zips each with Info-ZIP zip:

  text    mostly deflated: compressible text files, a few random binaries and one large entry of
          at least 200 MB
  stored  mostly stored: random binaries of all sizes (zip keeps them as they are) and a little text

Then, for each archive, it unpacks it with every tool in turn, each as its own process, rotating
the order from round to round, after removing the previous tree and a sync (and, with --cold,
after dropping the page cache, so the archive is read from disk). It prints each run, then each
tool's median wall, user and system time and its peak resident memory, and checks that all tools
left the same tree. Peers that are not installed are left out (Debian packages unzip,
libarchive-tools and 7zip).
"""
import argparse
import hashlib
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

MiB = 1 << 20
TARGET_PEAK_MIB = 64
PEERS = ("unzip", "bsdtar", "7z")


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


def write_random(path, size, mode=0o644):
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, 4 * MiB)
            f.write(os.urandom(n))
            left -= n
    os.chmod(path, mode)


def generate_text(product, target_mb):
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
        write_random(os.path.join(product, "bin", "engine%d.bin" % i), 10 * MiB, 0o755)
    # One large asset pack: mostly text, with incompressible stretches.
    with open(os.path.join(product, "assets.pak"), "wb") as f:
        for block in range(big_mb):
            f.write(os.urandom(MiB) if block % 5 == 4 else text_slice(MiB))


def generate_stored(product, target_mb):
    rng = random.Random(4048)
    os.makedirs(os.path.join(product, "lib"))
    large_mb = target_mb * 70 // 100
    for i in range(large_mb // 50):  # shared libraries and packs of compressed media
        write_random(os.path.join(product, "lib", "lib%02d.so" % i), 50 * MiB, 0o755)
    written = 0
    index = 0
    while written < (target_mb - large_mb - 8) * MiB:  # many small and middling files
        size = int(min(8 * MiB, max(512, rng.lognormvariate(11, 1.5))))
        folder = os.path.join(product, "media", "set%02d" % (index % 23))
        os.makedirs(folder, exist_ok=True)
        write_random(os.path.join(folder, "item%05d.png" % index), size)
        written += size
        index += 1
    os.makedirs(os.path.join(product, "doc"))
    text = make_text(rng, 8 * MiB)
    with open(os.path.join(product, "doc", "licenses.txt"), "wb") as f:
        f.write(text)


# How each product is made and the zip options it is zipped with. Info-ZIP zip deflates even
# incompressible files of some size; -n keeps files with these suffixes stored, as packagers do
# with media and other compressed data.
ARCHIVES = {"text": (generate_text, []), "stored": (generate_stored, ["-n", ".so:.png"])}


def archive_path(work, kind, size_mb):
    archive = os.path.join(work, "%s-%d.zip" % (kind, size_mb))
    if os.path.exists(archive):
        return archive
    product = os.path.join(work, "product")
    shutil.rmtree(product, ignore_errors=True)
    os.makedirs(product)
    print("generating the %s product of about %d MB ..." % (kind, size_mb), flush=True)
    generate, zip_options = ARCHIVES[kind]
    generate(product, size_mb)
    print("zipping it with Info-ZIP zip ...", flush=True)
    subprocess.run(["zip", "-q", "-r", "-y"] + zip_options + [archive + ".part", "."],
                   cwd=product, check=True)
    os.rename(archive + ".part", archive)
    shutil.rmtree(product)
    return archive


def stored_share(archive):
    """The share of the archive's bytes that are stored entries (zipinfo's listing)."""
    listing = subprocess.run(["zipinfo", "-l", archive], capture_output=True, text=True).stdout
    stored = total = 0
    for line in listing.splitlines():
        fields = line.split()
        if len(fields) >= 10 and fields[0][:1] in "-l" and fields[3].isdigit():
            size = int(fields[3])
            total += size
            if fields[6] == "stor":
                stored += size
    return stored / total if total else 0.0


def peer_tools(ours):
    tools = {"ours": lambda archive, dest: [ours, archive, dest]}
    if shutil.which("unzip"):
        tools["unzip"] = lambda archive, dest: ["unzip", "-q", archive, "-d", dest]
    if shutil.which("bsdtar"):
        tools["bsdtar"] = lambda archive, dest: ["bsdtar", "-xf", archive, "-C", dest]
    seven = shutil.which("7zz") or shutil.which("7z")
    if seven:
        tools["7z"] = lambda archive, dest: [seven, "x", "-y", "-bd", "-bso0", "-bsp0",
                                             "-o" + dest, archive]
    return tools


def drop_caches():
    try:
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")
        return True
    except OSError:
        return False


def run(command, work):
    """Wall, user and system seconds and peak resident memory (MiB) of one command.

    Linux carries the peak memory of the process that forks over an exec, so the command runs
    under /usr/bin/time (a small process) rather than straight from this script."""
    report = os.path.join(work, "time.txt")
    start = time.perf_counter()
    child = subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "-o", report] + command,
                           stdout=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if child.returncode != 0:
        sys.exit("failed: %s" % " ".join(command))
    with open(report) as f:
        user, system, peak_kib = f.read().split()[-3:]
    return elapsed, float(user), float(system), int(peak_kib) / 1024.0


def tree_summary(root):
    """Number of files, their total size and a digest of every name, size and mode."""
    files = 0
    size = 0
    digest = hashlib.sha256()
    for folder, dirs, names in os.walk(root):
        dirs.sort()
        for name in sorted(names):
            path = os.path.join(folder, name)
            status = os.lstat(path)
            files += 1
            size += status.st_size
            digest.update(("%s %d %o\n" % (os.path.relpath(path, root), status.st_size,
                                           status.st_mode & 0o111)).encode())
    return files, size, digest.hexdigest()


def bench_archive(archive, tools, options):
    share = stored_share(archive)
    print("\narchive %s: %.0f MiB, %.0f%% of it stored entries"
          % (archive, os.path.getsize(archive) / MiB, share * 100), flush=True)
    names = list(tools)
    results = {name: {"wall": [], "user": [], "sys": [], "peak": []} for name in names}
    summaries = {}
    for round_ in range(options.runs):
        shift = round_ % len(names)
        for name in names[shift:] + names[:shift]:
            dest = os.path.join(options.work, "out-" + name)
            shutil.rmtree(dest, ignore_errors=True)
            os.makedirs(dest)
            os.sync()
            if options.cold:
                drop_caches()
            wall, user, system, peak = run(tools[name](archive, dest), options.work)
            for key, value in zip(("wall", "user", "sys", "peak"), (wall, user, system, peak)):
                results[name][key].append(value)
            if round_ == 0:
                summaries[name] = tree_summary(dest)
            print("  run %d %-9s %6.2f s (user %5.2f, sys %5.2f)  peak %6.1f MiB"
                  % (round_ + 1, name, wall, user, system, peak), flush=True)
            shutil.rmtree(dest, ignore_errors=True)

    print()
    medians = {name: statistics.median(results[name]["wall"]) for name in names}
    for name in names:
        files, size, _ = summaries[name]
        print("%-9s median %6.2f s  user %5.2f  sys %5.2f  peak %6.1f MiB  (%d files, %.0f MiB)"
              % (name, medians[name], statistics.median(results[name]["user"]),
                 statistics.median(results[name]["sys"]), max(results[name]["peak"]), files,
                 size / MiB))
    ok = True
    for name in names:
        if summaries[name] != summaries["ours"]:
            print("the tree %s left differs from ours" % name)
            ok = False
    fastest = min((n for n in names if n in PEERS), key=lambda n: medians[n], default=None)
    if fastest:
        ratio = medians["ours"] / medians[fastest]
        print("ours / %s (the fastest peer): %.2f  (target at most 1.00)" % (fastest, ratio))
    peak = max(results["ours"]["peak"])
    print("our peak RSS %.1f MiB  (target under %d MiB)" % (peak, TARGET_PEAK_MIB))
    return ok


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ours", required=True, help="the bench_unzip program")
    parser.add_argument("--work", required=True, help="work folder (needs about 3 GB)")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--size-mb", type=int, default=500)
    parser.add_argument("--archives", default="text,stored",
                        help="comma-separated: text (mostly deflated), stored (mostly stored)")
    parser.add_argument("--tools", help="comma-separated subset of ours,unzip,bsdtar,7z")
    parser.add_argument("--also", action="append", default=[], metavar="NAME=PROGRAM",
                        help="a further build of bench_unzip to time beside ours (for example "
                             "one with another buffer size); repeatable")
    parser.add_argument("--cold", action="store_true",
                        help="drop the page cache before each run (needs root)")
    options = parser.parse_args()
    options.work = os.path.abspath(options.work)
    os.makedirs(options.work, exist_ok=True)

    tools = peer_tools(os.path.abspath(options.ours))
    if options.tools:
        wanted = options.tools.split(",")
        tools = {name: command for name, command in tools.items()
                 if name in wanted or name == "ours"}
    for also in options.also:
        name, _, program = also.partition("=")
        if not name or not program or name in tools:
            sys.exit("--also wants NAME=PROGRAM with a new name: " + also)
        tools[name] = (lambda path: lambda archive, dest: [path, archive, dest])(
            os.path.abspath(program))
    if options.cold and not drop_caches():
        sys.exit("--cold: cannot drop the page cache here (not root?)")
    print("tools: %s; %d rounds, order rotating; each run after sync%s"
          % (", ".join(tools), options.runs,
             " and a dropped page cache" if options.cold else ", archive in the page cache"))
    ok = True
    for kind in options.archives.split(","):
        ok = bench_archive(archive_path(options.work, kind, options.size_mb), tools, options) and ok
    if not ok:
        sys.exit("the unpacked trees differ")


if __name__ == "__main__":
    main()
