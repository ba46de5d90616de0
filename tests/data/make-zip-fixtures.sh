#!/usr/bin/env bash
# Remakes the real-tool archives in this folder: three by Info-ZIP zip (symbolic links kept with -y;
# no folder entries with -D; one file of 1 MiB + 10 zero bytes at -9, whose inflated data ends just
# past a multiple of 1 MiB) and one by Python's zipfile (writestr). Kept tiny on purpose.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
umask 022

p="$work/product"
mkdir -p "$p/bin" "$p/lib" "$p/share/doc" "$p/share/empty" "$p/share/locked" "$p/data"
printf '#!/bin/sh\necho tool\n' > "$p/bin/tool"
chmod 0755 "$p/bin/tool"
ln -s tool "$p/bin/tool-link"
head -c 3000 /dev/zero | tr '\0' 'L' > "$p/lib/libfoo.so.1.2"
ln -s libfoo.so.1.2 "$p/lib/libfoo.so.1"
ln -s libfoo.so.1 "$p/lib/libfoo.so"
for i in $(seq 1 40); do echo "Line $i of the readme, repeated so that it deflates."; done \
    > "$p/share/doc/readme.txt"
echo "owner only" > "$p/share/doc/private.txt"
chmod 0600 "$p/share/doc/private.txt"
echo "inside a private folder" > "$p/share/locked/note.txt"
chmod 0700 "$p/share/locked"
# Fixed pseudo-random bytes, so a rebuild gives the same content.
python3 -c 'import random,sys; r=random.Random(7); sys.stdout.buffer.write(bytes(r.getrandbits(8) for _ in range(2048)))' \
    > "$p/data/blob.bin"
: > "$p/data/empty.txt"
ln -s share/doc "$p/docs"
touch -d '2024-05-01 12:00:00' $(find "$p" -not -type l)

z="$work/zeros"
mkdir -p "$z"
head -c $((1024 * 1024 + 10)) /dev/zero > "$z/zeros.bin"
touch -d '2024-05-01 12:00:00' "$z/zeros.bin"

rm -f "$here/infozip-links.zip" "$here/infozip-nodirs.zip" "$here/infozip-zeros-past-1mib.zip" \
    "$here/python-writestr.zip"
(cd "$p" && zip -q -r -y "$here/infozip-links.zip" .)
(cd "$p" && zip -q -r -D "$here/infozip-nodirs.zip" bin lib share data)
(cd "$z" && zip -q -9 -X "$here/infozip-zeros-past-1mib.zip" zeros.bin)

python3 - "$here/python-writestr.zip" <<'PY'
import sys, zipfile

with zipfile.ZipFile(sys.argv[1], "w", compression=zipfile.ZIP_DEFLATED) as z:
    def entry(name, mode=None, stored=False):
        info = zipfile.ZipInfo(name, date_time=(2024, 5, 1, 12, 0, 0))
        info.compress_type = zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED
        if mode is not None:
            info.external_attr = mode << 16
        return info

    z.writestr("notes/", "")  # folder entry, mode 0775
    z.writestr("notes/readme.txt", "Permission bits only, no file type.\n" * 20)  # 0600
    z.writestr(entry("bin/run", 0o100755), "#!/bin/sh\nexec true\n")
    z.writestr(entry("data/stored.bin", 0o100644, stored=True), bytes(range(256)) * 4)
    z.writestr(entry("docs/gr\u00f6\u00dfe.txt", 0o100644), "UTF-8 name\n")
    z.writestr(entry("deep/a/b/c.txt", 0o100640), "folders without entries\n")
PY
ls -l "$here"/*.zip
