#!/usr/bin/env python3
"""Builds the end-to-end fixtures: an installation, update archives (good and
damaged in known ways), their SHA-256 digests, and the tree each good archive
must produce.

usage: make_fixtures.py OUTDIR
"""
import hashlib
import os
import random
import shutil
import struct
import sys
import zipfile
import zlib


def write_tree(root, files):
    for name, data in files.items():
        path = os.path.join(root, *name.split("/"))
        if name.endswith("/"):
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def make_zip(path, files, method=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(path, "w", method) as z:
        for name, data in files.items():
            if name.endswith("/"):
                z.writestr(zipfile.ZipInfo(name), b"")
            else:
                z.writestr(name, data)
    with open(path, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    with open(path + ".sha256", "w") as f:
        f.write(digest)


def make_zeros_zip(path, name, mib):
    """One DEFLATE entry of `mib` MiB of zero bytes, written as it is made.
    After a full flush the compressor starts afresh, so every MiB compresses
    to the same bytes: they are made once and written `mib` times."""
    chunk = bytes(1 << 20)
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    piece = c.compress(chunk) + c.flush(zlib.Z_FULL_FLUSH)
    tail = c.flush()
    crc = 0
    for _ in range(mib):
        crc = zlib.crc32(chunk, crc)
    size = mib << 20
    packed = len(piece) * mib + len(tail)
    raw = name.encode()
    fields = struct.pack("<HHHHHIII", 20, 0, 8, 0, 0x21, crc, packed, size)
    with open(path, "wb") as f:
        f.write(b"PK\x03\x04" + fields + struct.pack("<HH", len(raw), 0) + raw)
        for _ in range(mib):
            f.write(piece)
        f.write(tail)
        cd_offset = f.tell()
        f.write(b"PK\x01\x02" + struct.pack("<H", 0x0314) + fields +
                struct.pack("<HHHHHII", len(raw), 0, 0, 0, 0, 0o100644 << 16, 0) + raw)
        cd_size = f.tell() - cd_offset
        f.write(b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, 1, 1, cd_size, cd_offset, 0))
    with open(path, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    with open(path + ".sha256", "w") as f:
        f.write(digest)


def shrink_declared_size(path, name, declared):
    """Makes a stored entry declare fewer bytes than its data holds."""
    with open(path, "rb") as f:
        blob = bytearray(f.read())
    raw = name.encode()
    pos = blob.find(b"PK\x03\x04" + b"")
    while pos >= 0:
        nlen = struct.unpack_from("<H", blob, pos + 26)[0]
        if bytes(blob[pos + 30:pos + 30 + nlen]) == raw:
            struct.pack_into("<I", blob, pos + 22, declared)
        pos = blob.find(b"PK\x03\x04", pos + 4)
    pos = blob.find(b"PK\x01\x02")
    while pos >= 0:
        nlen = struct.unpack_from("<H", blob, pos + 28)[0]
        if bytes(blob[pos + 46:pos + 46 + nlen]) == raw:
            struct.pack_into("<I", blob, pos + 24, declared)
        pos = blob.find(b"PK\x01\x02", pos + 4)
    with open(path, "wb") as f:
        f.write(blob)
    with open(path + ".sha256", "w") as f:
        f.write(hashlib.sha256(blob).hexdigest())


def corrupt_deflate(path, name):
    """Makes the DEFLATE data of an entry begin with a block of the reserved
    type, which the decoder refuses."""
    with zipfile.ZipFile(path) as z:
        offset = z.getinfo(name).header_offset
    with open(path, "rb") as f:
        blob = bytearray(f.read())
    nlen, xlen = struct.unpack_from("<HH", blob, offset + 26)
    blob[offset + 30 + nlen + xlen] = 0xFF
    with open(path, "wb") as f:
        f.write(blob)
    with open(path + ".sha256", "w") as f:
        f.write(hashlib.sha256(blob).hexdigest())


def main():
    out = sys.argv[1]
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    rnd = random.Random(7)

    write_tree(os.path.join(out, "install_v1"), {
        "app.txt": b"version 1\n",
        "data/old.txt": b"only in version 1\n",
        "data/shared.txt": b"old shared\n",
    })
    good = {
        "app.txt": b"version 2\n",
        "data/shared.txt": b"new shared\n",
        "data/blob.bin": bytes(rnd.getrandbits(8) for _ in range(200_000)),
        "docs/": b"",
        "docs/readme.txt": b"Lisez-moi\r\n" * 100,
        "empty.txt": b"",
        "deep/a/b/c/d.txt": b"deep\n",
    }
    make_zip(os.path.join(out, "good.zip"), good)
    write_tree(os.path.join(out, "good.expected"), good)

    make_zip(os.path.join(out, "refused.zip"), {"ok.txt": b"x", "../evil.txt": b"evil"})
    make_zip(os.path.join(out, "reserved.zip"), {"ok.txt": b"x", "docs/CON.txt": b"device"})
    make_zip(os.path.join(out, "fileclash.zip"), {"a": b"file", "a/b": b"under a file"})
    make_zip(os.path.join(out, "caseclash.zip"),
             {"META-INF/LICENSE": b"text", "RuntimeConfig.class": b"1",
              "Runtimeconfig.class": b"2"})
    make_zip(os.path.join(out, "wildcard.zip"), {"ok.txt": b"x", "a*b.txt": b"star"})
    # One directory spelt in three letter cases: it installs once, spelt as
    # the first entry names it.
    make_zip(os.path.join(out, "spellings.zip"),
             {"Dir/a.txt": b"a", "dir/b.txt": b"b", "DIR/sub/c.txt": b"c"})
    write_tree(os.path.join(out, "spellings.expected"),
               {"Dir/a.txt": b"a", "Dir/b.txt": b"b", "Dir/sub/c.txt": b"c"})
    make_zip(os.path.join(out, "corrupt.zip"), {"ok.txt": b"fine", "bad.txt": b"D" * 1000})
    corrupt_deflate(os.path.join(out, "corrupt.zip"), "bad.txt")
    make_zip(os.path.join(out, "overrun.zip"), {"ok.txt": b"fine", "big.txt": b"B" * 1000},
             method=zipfile.ZIP_STORED)
    shrink_declared_size(os.path.join(out, "overrun.zip"), "big.txt", 10)

    # Fifty-one tiny entries over three directories, for an entry bound
    # below the default (a bound above it costs only time under Wine).
    make_zip(os.path.join(out, "many.zip"),
             {"d%d/f%02d.txt" % (i // 20, i): b"%d" % i for i in range(51)},
             method=zipfile.ZIP_STORED)
    # Versions of one application for relays started one after the other:
    # small ones prepare at once, large ones (40 MB stored, random) take a
    # while, so that either relay's preparation can end first.
    big = rnd.randbytes(40 << 20)
    for v in "ABC":
        make_zip(os.path.join(out, "small_%s.zip" % v.lower()), {"app.txt": b"version " + v.encode()})
    for v in "AB":
        make_zip(os.path.join(out, "big_%s.zip" % v.lower()),
                 {"app.txt": b"version " + v.encode(), "blob.bin": big}, method=zipfile.ZIP_STORED)

    # One file 8,020 levels deep: long elements first, so that under Wine the
    # host's path limit is met within a few levels, then one-letter ones.
    deep = "".join(chr(ord("a") + i) * 200 + "/" for i in range(20)) + "d/" * 8000 + "f"
    make_zip(os.path.join(out, "deep.zip"), {deep: b"deep"})

    # 768 MiB of zeros in one entry (under 1 MB zipped): its extraction takes
    # a few seconds under Wine, longer than a short wait.
    make_zeros_zip(os.path.join(out, "zeros.zip"), "zeros.bin", 768)


main()
