#!/usr/bin/env python3
"""Builds archives of one small tree with real tools for the extraction tests.

Usage: make_tool_zips.py OUTDIR ZIP_PROGRAM

OUTDIR/src holds the tree, OUTDIR/files.txt its files (one relative path a
line, "/" separated, UTF-8), OUTDIR/dirs.txt its directories and
OUTDIR/archives.txt the archives made, each in OUTDIR.
"""
import os
import random
import shutil
import subprocess
import sys
import zipfile


def make_tree(src):
    rnd = random.Random(5)
    files = {
        "readme.txt": b"quarnel test tree\n",
        "empty.bin": b"",
        "bin/noise.bin": bytes(rnd.getrandbits(8) for _ in range(300_000)),
        "bin/lib/text.log": b"".join(b"line %d: %s\n" % (i, b"x" * (i % 70)) for i in range(60_000)),
        "a/b/c/deep.txt": b"deep\n",
        "names/with space.txt": b"space\n",
        "names/\u00e9t\u00e9.txt".encode(): b"accents\n",
    }
    dirs = ["a", "a/b", "a/b/c", "bin", "bin/lib", "names", "empty_dir"]
    for d in dirs:
        os.makedirs(os.path.join(src, d), exist_ok=True)
    for name, data in files.items():
        name = name.decode() if isinstance(name, bytes) else name
        with open(os.path.join(src, name), "wb") as f:
            f.write(data)
    return sorted(n.decode() if isinstance(n, bytes) else n for n in files), dirs


class Unseekable:
    """A write-only stream: zipfile then writes data descriptors."""

    def __init__(self, f):
        self.f = f

    def write(self, b):
        return self.f.write(b)

    def flush(self):
        self.f.flush()


def python_zip(path, src, files, dirs, method, streamed=False, zip64=False):
    with open(path, "wb") as raw:
        target = Unseekable(raw) if streamed else raw
        with zipfile.ZipFile(target, "w", compression=method) as zf:
            for d in dirs:
                zf.write(os.path.join(src, d), d + "/")
            for name in files:
                if streamed:
                    info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
                    info.compress_type = method
                    info.external_attr = 0o100644 << 16
                    with zf.open(info, "w", force_zip64=zip64) as w, open(os.path.join(src, name), "rb") as r:
                        shutil.copyfileobj(r, w)
                else:
                    zf.write(os.path.join(src, name), name)


def main():
    out, zip_prog = sys.argv[1], sys.argv[2]
    shutil.rmtree(out, ignore_errors=True)
    src = os.path.join(out, "src")
    files, dirs = make_tree(src)
    archives = []

    def infozip(name, *flags, stream=False):
        path = os.path.join(out, name)
        top = sorted(os.listdir(src))
        if stream:
            # Written to a pipe, zip cannot seek back: data descriptors.
            with open(path, "wb") as f:
                p = subprocess.Popen([zip_prog, "-q", "-r", *flags, "-"] + top, cwd=src, stdout=subprocess.PIPE)
                shutil.copyfileobj(p.stdout, f)
                if p.wait() != 0:
                    sys.exit("zip failed")
        else:
            subprocess.run([zip_prog, "-q", "-r", *flags, path] + top, cwd=src, check=True)
        archives.append(name)

    infozip("infozip_deflate.zip", "-6")
    infozip("infozip_stored.zip", "-0")
    infozip("infozip_stream.zip", "-6", stream=True)
    infozip("infozip_zip64.zip", "-6", "-fz")
    for name, method, streamed, zip64 in [
        ("python_deflate.zip", zipfile.ZIP_DEFLATED, False, False),
        ("python_stored.zip", zipfile.ZIP_STORED, False, False),
        ("python_stream.zip", zipfile.ZIP_DEFLATED, True, False),
        ("python_stream_zip64.zip", zipfile.ZIP_DEFLATED, True, True),
    ]:
        python_zip(os.path.join(out, name), src, files, dirs, method, streamed, zip64)
        archives.append(name)

    for list_name, items in [("files.txt", files), ("dirs.txt", dirs), ("archives.txt", archives)]:
        with open(os.path.join(out, list_name), "w", encoding="utf-8", newline="\n") as f:
            f.write("".join(i + "\n" for i in items))
    open(os.path.join(out, "stamp"), "w").close()


if __name__ == "__main__":
    main()
