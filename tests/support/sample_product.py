#!/usr/bin/env python3
"""Makes a small sample product for the installer: a ZIP archive and the setup JSON naming it.

    sample_product.py --root DIR --base-url https://127.0.0.1:PORT [--version 1.2.0]

writes, below DIR, the layout that the download host serves:

    zw/setup/package.json, zw/setup/package-beta.json   the setup JSON (both channels alike)
    zw/files/Marrowgleam-VERSION-linux-x86_64.zip       the product archive

and prints one line of JSON: {"archive": path, "setup_json": path, "sha512": hex, "version": v}.

The archive holds the start script named by the setup JSON (executable), an icon, a text file
with a non-ASCII name, an empty folder, a stored (uncompressed) data file and deflated ones. The
start script is what the installer starts after installing: it writes one line to the file named
by $MARROWGLEAM_SAMPLE_MARKER (default: $HOME/marrowgleam-sample-started) and ends.

Python standard library only; the same input gives the same archive, byte for byte.
"""

import argparse
import hashlib
import json
import os
import random
import sys
import zipfile

START_SCRIPT = """#!/bin/sh
# Marrowgleam sample: started by the installer once the installation is complete.
here=$(cd "$(dirname "$0")" && pwd)
marker="${MARROWGLEAM_SAMPLE_MARKER:-$HOME/marrowgleam-sample-started}"
printf 'Marrowgleam sample %s started from %s\\n' "@VERSION@" "$here" > "$marker"
"""

ICON = """<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64" width="64" height="64">
  <rect x="4" y="4" width="56" height="56" rx="12" fill="#3b6ea8"/>
  <path d="M16 46 L24 18 L32 36 L40 18 L48 46" fill="none" stroke="#fff" stroke-width="5"
        stroke-linejoin="round" stroke-linecap="round"/>
</svg>
"""

README = """Marrowgleam @VERSION@ (sample)

This is not the real product: a small archive that shows what the installer does with one.
"""

# A fixed time, so the archive does not change from one run to the next.
STAMP = (2024, 5, 17, 9, 30, 0)


def entry(name, mode, compress=zipfile.ZIP_DEFLATED):
    info = zipfile.ZipInfo(name, STAMP)
    info.create_system = 3  # Unix: the upper 16 bits of the external attributes are the mode
    info.external_attr = mode << 16
    info.compress_type = zipfile.ZIP_STORED if name.endswith("/") else compress
    return info


def make_archive(path, version):
    data = random.Random(version).randbytes(512 * 1024)
    files = [
        (entry("marrowgleam.sh", 0o100755), START_SCRIPT.replace("@VERSION@", version).encode()),
        (entry("README.txt", 0o100644), README.replace("@VERSION@", version).encode()),
        (entry("share/", 0o40755), b""),
        (entry("share/marrowgleam.svg", 0o100644), ICON.encode()),
        (entry("docs/", 0o40755), b""),
        (entry("docs/Größe und Maße.txt", 0o100644), "Ä Ö Ü ß – sample text\n".encode()),
        (entry("lib/", 0o40755), b""),
        (entry("lib/plugins/", 0o40755), b""),
        (entry("data/", 0o40755), b""),
        (entry("data/sample.bin", 0o100644, zipfile.ZIP_STORED), data),
        (entry("data/settings.json", 0o100600), json.dumps({"sample": True}).encode()),
    ]
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with zipfile.ZipFile(path + ".part", "w") as archive:
        for info, content in files:
            archive.writestr(info, content)
    os.replace(path + ".part", path)


def sha512(path):
    digest = hashlib.sha512()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 16), b""):
            digest.update(block)
    return digest.hexdigest()


def setup_json(base_url, version, file_name, digest):
    return {
        "exe_base_name": "marrowgleam",
        "app_name": "Marrowgleam",
        "app_version": version,
        "install_texts": {
            "en": "This installs a small sample of Marrowgleam " + version
                  + " from a server on this machine.",
            "de": "Hier wird ein kleines Beispiel von Marrowgleam " + version
                  + " von einem Server auf diesem Rechner installiert.",
        },
        "product_files": [{
            "os": "linux*64",
            "url": base_url + "/zw/files/" + file_name,
            "version": version,
            "checksums": {"sha512": digest},
        }],
        "auto_start": "%PATH_APP%/%APP_EXE_NAME%",
        "folders": [
            {"name": "Marrowgleam Projects", "folder": "%PATH_DOWNLOADS%", "uninstall_remove": True},
        ],
        "shortcuts": [
            {"name": "Marrowgleam", "folder": "%PATH_DESKTOP%",
             "target": "%PATH_APP%/%APP_EXE_NAME%", "icon": "%PATH_APP%/share/marrowgleam.svg"},
            {"name": "Marrowgleam Projects", "folder": "%PATH_DESKTOP%",
             "target": "%PATH_DOWNLOADS%/Marrowgleam Projects"},
        ],
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--base-url", required=True)
    parser.add_argument("--version", default="1.2.0")
    options = parser.parse_args()

    root = os.path.abspath(options.root)
    file_name = "Marrowgleam-%s-linux-x86_64.zip" % options.version
    archive = os.path.join(root, "zw", "files", file_name)
    make_archive(archive, options.version)
    digest = sha512(archive)
    document = setup_json(options.base_url.rstrip("/"), options.version, file_name, digest)
    setup_folder = os.path.join(root, "zw", "setup")
    os.makedirs(setup_folder, exist_ok=True)
    for name in ("package.json", "package-beta.json"):
        with open(os.path.join(setup_folder, name), "w", encoding="utf-8") as f:
            json.dump(document, f, indent=4, ensure_ascii=False)
            f.write("\n")
    print(json.dumps({"archive": archive, "setup_json": os.path.join(setup_folder, "package.json"),
                      "sha512": digest, "version": options.version}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
