#!/usr/bin/python3
"""Builds a music library for the whole-process benchmark of `klingmark-cli show --json -r`.

    /usr/bin/python3 bench/make_library.py OUT_DIR [--files N] [--seed S]

A handful of distinct MPEG streams (CBR and VBR, MPEG-1 and MPEG-2, 1 to 10 MB) are encoded
once with lame from synthesised PCM; every library file is one of them behind its own ID3v2
tag (version 2.3 or 2.4, the usual text frames, on about half the files a 100-300 KB cover
picture), some with an ID3v1 block at the end, a few without any tag, in nested
Artist/Album folders. Encoding thousands of files would take hours; copying takes minutes.
The library is rebuilt only when OUT_DIR/library/.complete is missing or names other options.
"""
import argparse
import array
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile

from mutagen.id3 import APIC, COMM, ID3, TALB, TCON, TDRC, TIT2, TPE1, TRCK, TYER

# (name, seconds, lame options): about 1, 4, 5, 10, 4, 7, 1.5 and 3 MB.
STREAMS = [
    ('cbr128-short', 70, ['-b', '128', '--cbr']),
    ('cbr128', 250, ['-b', '128', '--cbr']),
    ('cbr192', 200, ['-b', '192', '--cbr']),
    ('cbr320', 250, ['-b', '320', '--cbr']),
    ('vbr-v2', 200, ['-V', '2']),
    ('vbr-v0', 240, ['-V', '0']),
    ('vbr-v4-short', 80, ['-V', '4']),
    ('mpeg2-cbr64', 380, ['--resample', '22.05', '-b', '64', '--cbr']),
]
GENRES = ['Rock', 'Jazz', 'Classical', 'Pop', 'Blues', 'Electronic', 'Folk', 'Hip-Hop']


def pcm_clip(seed, seconds=6.0, rate=44100):
    """Stereo 16-bit PCM: changing chords with a little noise, so VBR has something to do."""
    rnd = random.Random(seed)
    out = array.array('h')
    step = int(rate * 0.5)
    for start in range(0, int(seconds * rate), step):
        freqs = [rnd.uniform(80, 1200) for _ in range(3)]
        amp = rnd.uniform(0.15, 0.3) * 32767 / 3
        w = [2 * math.pi * f / rate for f in freqs]
        for n in range(start, start + step):
            s = sum(math.sin(wi * n) for wi in w) * amp
            out.append(int(s + rnd.uniform(-300, 300)))
            out.append(int(s * 0.9 + rnd.uniform(-300, 300)))
    return out.tobytes()


def encode(name, seconds, options, folder):
    target = os.path.join(folder, name + '.mp3')
    if os.path.exists(target):
        return target
    clip = pcm_clip(sum(name.encode()))
    loops = int(seconds / 6.0 + 0.999)
    lame = subprocess.Popen(['nice', '-n', '10', 'lame', '--quiet', '-r', '-s', '44.1', '--bitwidth', '16',
                             '--signed', '--little-endian'] + options + ['-', target + '.tmp'],
                            stdin=subprocess.PIPE)
    for _ in range(loops):
        lame.stdin.write(clip)
    lame.stdin.close()
    if lame.wait() != 0:
        sys.exit('lame failed for ' + name)
    os.rename(target + '.tmp', target)
    return target


def fake_jpeg(rnd, size):
    """JPEG-shaped bytes: markers, then entropy-coded data with 0xFF stuffed as FF 00."""
    body = rnd.randbytes(size).replace(b'\xff', b'\xff\x00')
    return b'\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00' + bytes(body) + b'\xff\xd9'


def tag_bytes(rnd, artist, album, track, title, picture, scratch):
    tag = ID3()
    tag.add(TIT2(encoding=3, text=title))
    tag.add(TPE1(encoding=rnd.choice([1, 3]), text=artist))
    tag.add(TALB(encoding=3, text=album))
    tag.add(TRCK(encoding=0, text='%d/12' % track))
    tag.add(TCON(encoding=0, text=rnd.choice(GENRES)))
    version = rnd.choice([3, 4])
    year = str(rnd.randint(1960, 2025))
    tag.add(TDRC(encoding=0, text=year) if version == 4 else TYER(encoding=0, text=year))
    if rnd.random() < 0.6:
        tag.add(COMM(encoding=1, lang='eng', desc='', text='Ripped for the benchmark, track %d' % track))
    if picture is not None:
        tag.add(APIC(encoding=0, mime='image/jpeg', type=3, desc='Cover', data=picture))
    if os.path.exists(scratch):
        os.remove(scratch)
    tag.save(scratch, v2_version=version, padding=lambda info: rnd.choice([0, 1024, 4096]))
    with open(scratch, 'rb') as f:
        return f.read()


def id3v1(title, artist):
    def field(s, n):
        return s.encode('latin-1', 'replace')[:n].ljust(n, b'\0')
    return b'TAG' + field(title, 30) + field(artist, 30) + field('Album', 30) + b'2001' + field('', 30) + b'\x11'


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('out')
    ap.add_argument('--files', type=int, default=2000)
    ap.add_argument('--seed', type=int, default=1)
    args = ap.parse_args()

    streams_dir = os.path.join(args.out, 'streams')
    library = os.path.join(args.out, 'library')
    stamp = os.path.join(library, '.complete')
    wanted = 'files=%d seed=%d\n' % (args.files, args.seed)
    if os.path.exists(stamp) and open(stamp).read() == wanted:
        print('library up to date:', library)
        return
    os.makedirs(streams_dir, exist_ok=True)
    streams = []
    for name, seconds, options in STREAMS:
        path = encode(name, seconds, options, streams_dir)
        with open(path, 'rb') as f:
            streams.append(f.read())
        print('stream %-14s %6.1f MB' % (name, len(streams[-1]) / 1e6))

    shutil.rmtree(library, ignore_errors=True)
    rnd = random.Random(args.seed)
    pictures = [fake_jpeg(rnd, rnd.randint(100_000, 300_000)) for _ in range(12)]
    total = 0
    with tempfile.TemporaryDirectory() as tmp:
        scratch = os.path.join(tmp, 'tag.id3')
        per_album, per_artist = 12, 4
        for i in range(args.files):
            a, b, t = i // (per_album * per_artist), i // per_album % per_artist, i % per_album + 1
            artist, album = 'Artist %03d' % a, 'Album %d of %03d' % (b + 1, a)
            title = 'Song %d from %s' % (t, album)
            folder = os.path.join(library, artist, album)
            os.makedirs(folder, exist_ok=True)
            stream = streams[rnd.randrange(len(streams))]
            if rnd.random() < 0.03:
                head = b''  # no tag at all
            else:
                picture = rnd.choice(pictures) if rnd.random() < 0.5 else None
                head = tag_bytes(rnd, artist, album, t, title, picture, scratch)
            tail = id3v1(title, artist) if rnd.random() < 0.3 else b''
            with open(os.path.join(folder, '%02d - %s.mp3' % (t, title)), 'wb') as f:
                f.write(head)
                f.write(stream)
                f.write(tail)
            total += len(head) + len(stream) + len(tail)
    with open(stamp, 'w') as f:
        f.write(wanted)
    print('library: %d files, %.1f GB in %s' % (args.files, total / 1e9, library))


if __name__ == '__main__':
    main()
