#!/usr/bin/python3
"""Files that klingmark-cli writes read back identically in mutagen.

Usage: mutagen_interop.py KLINGMARK_CLI CORPUS_DIR

For files of every tag version (none, 2.2, 2.3, 2.4; with and without an ID3v1 trailer
or other data at the end), klingmark-cli sets all 18 fields and adds a picture; mutagen
must then read each value, the picture and every frame that was not touched exactly as
expected, and the bytes after the tag must be the bytes that followed the old tag. Then
`picture extract` must give mutagen's picture bytes, and `remove` must leave only those
bytes. Exit status 77 (skipped) when mutagen is missing.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

try:
    import mutagen
    from mutagen import id3
except ImportError:
    print("mutagen is not installed: skipped")
    sys.exit(77)

CLI, CORPUS = sys.argv[1], sys.argv[2]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def tag_size(data):
    """Length of the ID3v2 tag at the start of data, 0 when there is none."""
    if len(data) < 10 or data[:3] != b"ID3" or data[3] not in (2, 3, 4):
        return 0
    s = data[6:10]
    size = (s[0] << 21) | (s[1] << 14) | (s[2] << 7) | s[3]
    return size + 10 + (10 if data[3] == 4 and data[5] & 0x10 else 0)


def cli(*args):
    r = subprocess.run([CLI, *args], capture_output=True)
    check(r.returncode == 0, "klingmark-cli %s: status %d, %s" % (" ".join(args[:2]), r.returncode, r.stderr.decode()))
    return r


def load(path):
    try:
        # Only the ID3v2 tag: the ID3v1 trailer is carried over as audio.
        return id3.ID3(path, load_v1=False)
    except id3.ID3NoHeaderError:
        return None


# Field option, value, mutagen frame key (after mutagen's own update to ID3v2.4 names).
FIELDS = [
    ("title", "Título ünïcödé \u2713", "TIT2"),
    ("artist", "Künstler", "TPE1"),
    ("album", "Album \u00e6", "TALB"),
    ("genre", "Rock", "TCON"),
    ("track", "3/12", "TRCK"),
    ("year", "2024", "TDRC"),
    ("comment", "Ein Kommentar", "COMM::eng"),
    ("composer", "Komponist", "TCOM"),
    ("original-artist", "Original Artist", "TOPE"),
    ("copyright", "\u00a9 2024", "TCOP"),
    ("encoded-by", "klingmark", "TENC"),
    ("languages", "deu", "TLAN"),
    ("software-settings", "LAME 3.100", "TSSE"),
    ("media-type", "CD", "TMED"),
    ("publisher", "Verlag", "TPUB"),
    ("original-release-year", "1999", "TDOR"),
    ("original-album-title", "Erstes Album", "TOAL"),
    ("original-lyricist", "Texter \u4e2d", "TOLY"),
]
SET_KEYS = {key for _, _, key in FIELDS}


def text_of(frame):
    if isinstance(frame, id3.TCON):
        return frame.genres[0] if frame.genres else None
    if isinstance(frame, (id3.TDRC, id3.TDOR)):
        return str(frame.text[0])
    return frame.text[0]


def untouched(tags):
    """Frames the edit must not change, by mutagen's key."""
    if tags is None:
        return {}
    # The Comment field takes over the first comment without a description, in any language.
    return {k: repr(v) for k, v in tags.items()
            if k not in SET_KEYS and not k.startswith("APIC") and not (k.startswith("COMM:") and v.desc == "")}


def mutagen_v24_file(folder):
    """A version-2.4 tag written by mutagen itself, with a user text frame and a picture."""
    path = os.path.join(folder, "mutagen24.mp3")
    shutil.copy(os.path.join(CORPUS, "mutagen", "no-tags.mp3"), path)
    os.chmod(path, 0o644)
    tags = id3.ID3()
    tags.add(id3.TIT2(encoding=3, text="von mutagen"))
    tags.add(id3.TXXX(encoding=3, desc="Quelle", text="mutagen"))
    tags.add(id3.APIC(encoding=3, mime="image/jpeg", type=3, desc="alt", data=b"\xff\xd8old"))
    tags.save(path, v2_version=4)
    return path


def main():
    png = b"\x89PNG\r\n\x1a\n" + bytes((i * 37) % 256 for i in range(5000)) + b"\x00\x00\xff\x00"
    with tempfile.TemporaryDirectory() as folder:
        image = os.path.join(folder, "cover.png")
        with open(image, "wb") as f:
            f.write(png)
        files = []
        for sub, name in [("mutagen", "no-tags.mp3"), ("mutagen", "silence-44-s.mp3"),
                          ("mutagen", "silence-44-s-v1.mp3"), ("mutagen", "id3v1v2-combined.mp3"),
                          ("mutagen", "id3v22-test.mp3"), ("mutagen", "apev2-lyricsv2.mp3"),
                          ("taglib", "rare_frames.mp3")]:
            path = os.path.join(folder, name)
            shutil.copy(os.path.join(CORPUS, sub, name), path)
            os.chmod(path, 0o644)
            files.append(path)
        files.append(mutagen_v24_file(folder))

        for path in files:
            name = os.path.basename(path)
            with open(path, "rb") as f:
                original = f.read()
            audio = original[tag_size(original):]
            before = load(path)
            version = before.version if before is not None else (2, 3, 0)

            args = ["set"]
            for option, value, _ in FIELDS:
                args += ["--" + option, value]
            cli(*args, path)
            cli("picture", "add", path, image, "--type", "4", "--description", "Rückseite \u2713")

            with open(path, "rb") as f:
                written = f.read()
            check(written[tag_size(written):] == audio, "%s: the bytes after the tag changed" % name)
            if original[-128:-125] == b"TAG":
                check(written[-128:] == original[-128:], "%s: the ID3v1 trailer changed" % name)
            after = load(path)
            if after is None:
                check(False, "%s: mutagen finds no tag" % name)
                continue
            check(after.version[:2] == version[:2], "%s: version %s became %s" % (name, version, after.version))
            for option, value, key in FIELDS:
                got = text_of(after[key]) if key in after else None
                check(got == value, "%s: --%s: mutagen reads %r, not %r" % (name, option, got, value))
            pictures = [f for k, f in after.items() if k.startswith("APIC") and f.data == png]
            check(len(pictures) == 1, "%s: mutagen finds %d copies of the picture" % (name, len(pictures)))
            if pictures:
                pic = pictures[0]
                # mutagen names the format of an ID3v2.2 picture ("PNG") as a MIME type.
                mimes = ("PNG", "image/png") if version[1] == 2 else ("image/png",)
                check(pic.mime in mimes and pic.type == 4 and pic.desc == "Rückseite \u2713",
                      "%s: picture read as %r, %r, %r" % (name, pic.mime, pic.type, pic.desc))
            old_frames, new_frames = untouched(before), untouched(after)
            check(old_frames == new_frames, "%s: other frames changed: %s" % (
                name, sorted(set(old_frames.items()) ^ set(new_frames.items()))))

            # The picture comes out as mutagen sees it; removal leaves the bytes after the tag.
            index = None
            tag_frames = subprocess.run([CLI, "show", "--json", path], capture_output=True, text=True).stdout
            for i, frame in enumerate(json.loads(tag_frames)["tag"]["frames"]):
                if frame["id"] in ("APIC", "PIC"):
                    index = i
            out = os.path.join(folder, "extracted")
            cli("picture", "extract", path, str(index), out)
            with open(out, "rb") as f:
                check(f.read() == png, "%s: the extracted picture differs" % name)
            cli("remove", path)
            with open(path, "rb") as f:
                check(f.read() == audio, "%s: removal left other bytes than the audio" % name)
            check(load(path) is None, "%s: mutagen still finds a tag after removal" % name)

        print("%d files, %d passed, %d failed" % (len(files), 0 if failures else len(files), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
