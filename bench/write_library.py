#!/usr/bin/python3
"""Builds the library for bench/write_bench.sh: MP3-sized files behind ID3v2.3 tags written by
mutagen. Files in fit/ have 4 KiB of padding, so a new title fits into the old tag; files in
grow/ have none, so a new title makes the tag grow and the file is rewritten.

Usage: write_library.py OUT --fit N --grow N --mib M
"""
import argparse
import os
import random

from mutagen import id3


def main():
    p = argparse.ArgumentParser()
    p.add_argument("out")
    p.add_argument("--fit", type=int, default=240)
    p.add_argument("--grow", type=int, default=60)
    p.add_argument("--mib", type=float, default=3.0)
    a = p.parse_args()
    rng = random.Random(1)
    audio = bytes(rng.getrandbits(8) for _ in range(int(a.mib * 1024 * 1024)))
    cover = bytes(rng.getrandbits(8) for _ in range(30000))
    for group, count, padding in (("fit", a.fit, 4096), ("grow", a.grow, 0)):
        folder = os.path.join(a.out, group)
        os.makedirs(folder, exist_ok=True)
        for i in range(count):
            path = os.path.join(folder, "%04d.mp3" % i)
            if os.path.exists(path):
                continue
            with open(path, "wb") as f:
                f.write(audio)
                f.write(b"TAG" + b"v1 trailer".ljust(125, b"\0"))
            tags = id3.ID3()
            tags.add(id3.TIT2(encoding=1, text="Track %d" % i))
            tags.add(id3.TPE1(encoding=1, text="Artist"))
            tags.add(id3.TALB(encoding=1, text="Album"))
            if i % 2:
                tags.add(id3.APIC(encoding=0, mime="image/jpeg", type=3, desc="", data=cover))
            tags.save(path, v2_version=3, v1=id3.ID3v1SaveOptions.UPDATE,
                      padding=lambda info, n=padding: n)


if __name__ == "__main__":
    main()
