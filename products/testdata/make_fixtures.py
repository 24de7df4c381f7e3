#!/usr/bin/env python3
"""Makes the zip reader's test fixtures in this folder.

text.bin and binary.bin are deterministic content (a small linear
congruential generator, so the bytes never depend on a library's random
numbers); *.deflate are raw DEFLATE streams of them made by zlib;
infozip.zip is made by Info-ZIP's zip command and python.zip by Python's
zipfile module written to a stream that cannot seek, so its entries carry
data descriptors. Run it from anywhere; it rewrites the files in place.
"""
import io
import os
import shutil
import subprocess
import tempfile
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


class Lcg:
    def __init__(self, seed):
        self.state = seed

    def next(self):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) % (1 << 64)
        return self.state >> 33


def make_text():
    words = ("order price market core install package version update folder "
             "service the a of to and in is for with on data trade").split()
    r = Lcg(7)
    out = []
    size = 0
    while size < 40000:
        line = " ".join(words[r.next() % len(words)] for _ in range(1 + r.next() % 12))
        out.append(line.capitalize() + ".\n")
        size += len(out[-1])
    return "".join(out).encode()


def make_binary():
    # Runs of noise, repeats of earlier bytes and zero runs: literals,
    # long and short matches, and near and far distances.
    r = Lcg(11)
    out = bytearray()
    while len(out) < 30000:
        kind = r.next() % 3
        n = 1 + r.next() % 300
        if kind == 0:
            out += bytes(r.next() & 0xFF for _ in range(n))
        elif kind == 1 and out:
            start = r.next() % len(out)
            out += out[start:start + n]
        else:
            out += bytes(n)
    return bytes(out)


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def raw_deflate(data, level):
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


class NoSeek(io.RawIOBase):
    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


def main():
    text = make_text()
    binary = make_binary()
    write("text.bin", text)
    write("binary.bin", binary)
    for name, data in (("text", text), ("binary", binary)):
        for level in (1, 9):
            write(f"{name}.level{level}.deflate", raw_deflate(data, level))

    work = tempfile.mkdtemp()
    try:
        src = os.path.join(work, "src")
        os.makedirs(os.path.join(src, "bin"))
        os.makedirs(os.path.join(src, "docs"))
        with open(os.path.join(src, "readme.txt"), "wb") as f:
            f.write(text)
        with open(os.path.join(src, "bin", "tool.dat"), "wb") as f:
            f.write(binary)
        open(os.path.join(src, "empty.txt"), "wb").close()
        target = os.path.join(work, "infozip.zip")
        subprocess.run(["zip", "-q", "-X", "-9", "-r", target, "readme.txt", "bin", "empty.txt", "docs"],
                       cwd=src, check=True)
        shutil.copy(target, os.path.join(HERE, "infozip.zip"))
    finally:
        shutil.rmtree(work)

    stream = NoSeek()
    with zipfile.ZipFile(stream, "w", compression=zipfile.ZIP_DEFLATED) as z:
        z.writestr("notes/\u00dcberblick.txt", "Gr\u00fc\u00dfe aus dem Paket.\n".encode())
        z.writestr("data.bin", binary)
        z.writestr("stored.txt", b"kept as it is\n", compress_type=zipfile.ZIP_STORED)
        z.writestr("plain ascii.txt", text[:5000])
    write("python.zip", bytes(stream.data))


if __name__ == "__main__":
    main()
