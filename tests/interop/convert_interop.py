#!/usr/bin/python3
"""`klingmark-cli convert` checked with mutagen.

Usage: convert_interop.py KLINGMARK_CLI CORPUS_DIR

Files of version 2.2 (one from the corpus, one built here with a picture), 2.3 and 2.4 (both
written by mutagen, with text in every encoding, comments, lyrics, pictures, people lists,
user texts and binary frames) are converted: 2.2 -> 2.3, 2.3 -> 2.4, 2.4 -> 2.3 and
2.4 -> 2.3 -> 2.4. mutagen must read every text value, comment, picture and other frame of
the original in the converted file (the version-2.4 text frames that 2.3 lacks as TXXX
frames described by their identifier, the dates as the target version holds them), the
audio after the tag must be unchanged, and the round trip must give the original frames.
A tag whose TMOO would become a second TXXX:TMOO in 2.3 must fail unchanged, and with --drop
keep the user's TXXX:TMOO.
Exit status 77 (skipped) when mutagen is missing.
"""
import os
import shutil
import subprocess
import sys
import tempfile

try:
    from mutagen import id3
except ImportError:
    print("mutagen is not installed: skipped")
    sys.exit(77)

CLI, CORPUS = sys.argv[1], sys.argv[2]
failures = []
compared = []

ONLY_IN_24 = ["TDEN", "TDRL", "TDTG", "TMCL", "TMOO", "TPRO", "TSOA", "TSOP", "TSOT", "TSST"]


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def tag_size(data):
    if len(data) < 10 or data[:3] != b"ID3":
        return 0
    s = data[6:10]
    return ((s[0] << 21) | (s[1] << 14) | (s[2] << 7) | s[3]) + 10


def audio_of(path):
    with open(path, "rb") as f:
        data = f.read()
    return data[tag_size(data):]


def load(path):
    """The frames as stored: no translation to version-2.4 frames."""
    return id3.ID3(path, translate=False, load_v1=False)


def content(frame, sub_frames=None):
    """What a frame holds, without its text encoding; the frames inside a chapter as
    sub_frames gives them, or as they are."""
    values = {}
    for spec in frame._framespec + getattr(frame, "_optionalspec", []):
        if spec.name == "encoding":
            continue
        value = getattr(frame, spec.name, None)
        if spec.name == "sub_frames":
            value = sorted((sub_frames if sub_frames is not None else contents(value)).items())
        if spec.name == "mime" and isinstance(frame, id3.APIC):
            # A version-2.2 picture names an image format; its MIME type in 2.3/2.4.
            value = {"JPG": "image/jpeg", "PNG": "image/png"}.get(value, value)
        if isinstance(value, list):
            value = [str(v) if isinstance(v, id3.ID3TimeStamp) else v for v in value]
        values[spec.name] = value
    return repr(sorted(values.items()))


def contents(tags):
    return {key: content(frame) for key, frame in tags.items()}


def texts(frame):
    if hasattr(frame, "people"):
        return [part for pair in frame.people for part in pair]
    return [str(t) for t in frame.text]


def convert(path, version, *extra):
    r = subprocess.run([CLI, "convert", "--to", version, *extra, path], capture_output=True, text=True)
    check(r.returncode == 0, "convert --to %s %s: status %d, %s" % (version, os.path.basename(path), r.returncode, r.stderr))
    return r.stdout


def only_old_encodings(path):
    bad = [k for k, f in load(path).items() if getattr(f, "encoding", 0) not in (0, 1)]
    check(not bad, "%s: frames in an encoding version 2.3 lacks: %s" % (os.path.basename(path), bad))


def compare(name, want, got):
    compared.append(len(want))
    for key in sorted(set(want) | set(got)):
        check(want.get(key) == got.get(key), "%s: %s: expected %s, mutagen reads %s" % (name, key, want.get(key), got.get(key)))


def v24_file(folder):
    path = os.path.join(folder, "v24.mp3")
    shutil.copy(os.path.join(CORPUS, "mutagen", "silence-44-s.mp3"), path)
    os.chmod(path, 0o644)
    id3.ID3(path).delete()
    t = id3.ID3()
    t.add(id3.TIT2(encoding=3, text=["Titel \u2713", "zweiter Wert"]))
    t.add(id3.TPE1(encoding=2, text="K\u00fcnstlerin"))
    t.add(id3.TALB(encoding=1, text="Album \u00e6"))
    t.add(id3.TCON(encoding=0, text="(17)Rock"))
    t.add(id3.TRCK(encoding=0, text="3/12"))
    t.add(id3.TDRC(encoding=0, text="2024-05-01T12:30"))
    t.add(id3.TDOR(encoding=0, text="1999"))
    for frame_id in ONLY_IN_24:
        if frame_id == "TMCL":
            t.add(id3.TMCL(encoding=3, people=[["Klavier", "B\u00f6"], ["Bass", "Cy"]]))
        elif frame_id in ("TDEN", "TDRL", "TDTG"):
            t.add(getattr(id3, frame_id)(encoding=0, text="2023-11-0%d" % (1 + ONLY_IN_24.index(frame_id))))
        else:
            t.add(getattr(id3, frame_id)(encoding=3, text="%s \u00fc" % frame_id.lower()))
    t.add(id3.TIPL(encoding=3, people=[["mix", "Anna \u4e2d"], ["master", "Bo"]]))
    t.add(id3.COMM(encoding=3, lang="deu", desc="", text="Ein Kommentar \u2713"))
    t.add(id3.COMM(encoding=2, lang="eng", desc="n\u00f6tig", text="more"))
    t.add(id3.USLT(encoding=3, lang="deu", desc="Lied", text="Zeile 1\nZeile \u00fc"))
    t.add(id3.TXXX(encoding=3, desc="Quelle \u00e4", text=["CD", "Vinyl"]))
    t.add(id3.WXXX(encoding=3, desc="Seite \u00fc", url="http://example.org/a"))
    t.add(id3.APIC(encoding=3, mime="image/png", type=3, desc="Vorne \u2713", data=b"\x89PNG\x00\x00\xff\x00" * 50))
    t.add(id3.APIC(encoding=0, mime="image/jpeg", type=4, desc="back", data=b"\xff\xd8\xff\xe0" * 40))
    t.add(id3.GEOB(encoding=3, mime="text/plain", filename="n\u00f6te.txt", desc="Notiz", data=b"abc\x00def"))
    t.add(id3.PRIV(owner="klingmark", data=b"\x00\x01\x02\xff"))
    t.add(id3.GRP1(encoding=3, text="Gruppe \u00fc"))  # text frames of iTunes
    t.add(id3.MVNM(encoding=3, text="Satz \u2713"))
    t.add(id3.UFID(owner="http://musicbrainz.org", data=b"1234-5678"))
    t.add(id3.POPM(email="a@b.c", rating=196, count=7))
    t.add(id3.CHAP(element_id="ch1", start_time=0, end_time=1000, start_offset=0xFFFFFFFF, end_offset=0xFFFFFFFF,
                   sub_frames=[id3.TIT2(encoding=3, text="Kapitel \u00fc " * 30), id3.TMOO(encoding=3, text="froh")]))
    t.add(id3.CTOC(element_id="toc", flags=3, child_element_ids=["ch1"],
                   sub_frames=[id3.TIT2(encoding=0, text="Inhalt")]))
    t.add(id3.SYLT(encoding=3, lang="deu", format=2, type=1, desc="s\u00fc", text=[("eins \u00e4", 1000), ("zwei", 2000)]))
    t.save(path, v2_version=4)
    return path


def v23_file(folder):
    path = os.path.join(folder, "v23.mp3")
    shutil.copy(os.path.join(CORPUS, "mutagen", "silence-44-s.mp3"), path)
    os.chmod(path, 0o644)
    id3.ID3(path).delete()
    t = id3.ID3()
    t.add(id3.TIT2(encoding=1, text="Titel \u2713"))
    t.add(id3.TPE1(encoding=0, text="Anna"))
    t.add(id3.TDRC(encoding=0, text="2020-02-03T04:05"))  # mutagen writes TYER, TDAT and TIME
    t.add(id3.TDOR(encoding=0, text="1970"))              # TORY
    t.add(id3.TIPL(encoding=1, people=[["mix", "Anna"]]))  # IPLS
    t.add(id3.TXXX(encoding=1, desc="TMOO", text="ruhig \u00fc"))
    t.add(id3.TXXX(encoding=0, desc="Quelle", text="CD"))
    t.add(id3.COMM(encoding=1, lang="deu", desc="", text="Kommentar \u2713"))
    t.add(id3.APIC(encoding=1, mime="image/jpeg", type=3, desc="Vorne \u2713", data=b"\xff\xd8\xff\xe0" * 40))
    t.add(id3.PRIV(owner="klingmark", data=b"\x00\x01\x02\xff"))
    t.update_to_v23()
    t.save(path, v2_version=3)
    return path


def v22_file(folder):
    def frame(frame_id, data):
        return frame_id + len(data).to_bytes(3, "big") + data
    body = (frame(b"TT2", b"\x01\xff\xfeT\x00i\x00\x13\x27") + frame(b"TP1", b"\x00Anna") +
            frame(b"PIC", b"\x00JPG\x03desc\x00" + b"\xff\xd8\xff\x00\x01" * 30) +
            frame(b"PIC", b"\x00PNG\x04\x00" + b"\x89PNG\x00" * 20) +
            frame(b"TYE", b"\x001988") + frame(b"TDA", b"\x002412") + frame(b"TOR", b"\x001970") +
            frame(b"IPL", b"\x00mix\x00Anna\x00") + frame(b"COM", b"\x00eng\x00Kommentar") +
            frame(b"TXX", b"\x00Quelle\x00CD") + frame(b"UFI", b"owner\x00id"))
    n = len(body)
    size = bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])
    path = os.path.join(folder, "v22.mp3")
    with open(path, "wb") as f, open(os.path.join(CORPUS, "mutagen", "no-tags.mp3"), "rb") as audio:
        f.write(b"ID3\x02\x00\x00" + size + body + audio.read())
    return path


def clashing_file(folder):
    """A version-2.4 tag whose TMOO would become a second TXXX:TMOO in version 2.3."""
    path = os.path.join(folder, "clash.mp3")
    shutil.copy(os.path.join(CORPUS, "mutagen", "silence-44-s.mp3"), path)
    os.chmod(path, 0o644)
    id3.ID3(path).delete()
    t = id3.ID3()
    t.add(id3.TIT2(encoding=3, text="Titel"))
    t.add(id3.TMOO(encoding=3, text="froh"))
    t.add(id3.TXXX(encoding=3, desc="TMOO", text="meins"))
    t.save(path, v2_version=4)
    return path


def expected_as_23(before):
    """The frames of a version-2.4 tag as version 2.3 must hold them."""
    want = {}
    for key, frame in before.items():
        fid = frame.FrameID
        if fid in ONLY_IN_24:
            want["TXXX:" + fid] = content(id3.TXXX(desc=fid, text=texts(frame)))
        elif fid == "TDRC":
            stamp = str(frame.text[0])  # yyyy-MM-ddTHH:mm
            want["TYER"] = content(id3.TYER(text=stamp[:4]))
            want["TDAT"] = content(id3.TDAT(text=stamp[8:10] + stamp[5:7]))
            want["TIME"] = content(id3.TIME(text=stamp[11:13] + stamp[14:16]))
        elif fid == "TDOR":
            want["TORY"] = content(id3.TORY(text=str(frame.text[0])))
        elif fid == "TIPL":
            want["IPLS"] = content(id3.IPLS(people=frame.people))
        elif fid in ("CHAP", "CTOC"):
            want[key] = content(frame, expected_as_23(frame.sub_frames))
        else:
            want[key] = content(frame)
    return want


def expected_as_24(before):
    """The frames of a version-2.2 or 2.3 tag as version 2.4 must hold them."""
    want = {}
    year, date, hour = (str(before[k].text[0]) if k in before else None for k in ("TYER", "TDAT", "TIME"))
    for key, frame in before.items():
        fid = frame.FrameID
        if fid == "TYER":
            stamp = year + ("-%s-%s" % (date[2:], date[:2]) if date else "") + ("T%s:%s" % (hour[:2], hour[2:]) if hour else "")
            want["TDRC"] = content(id3.TDRC(text=stamp))
        elif fid in ("TDAT", "TIME"):
            pass
        elif fid == "TORY":
            want["TDOR"] = content(id3.TDOR(text=str(frame.text[0])))
        elif fid == "IPLS":
            want["TIPL"] = content(id3.TIPL(people=frame.people))
        elif fid == "TXXX" and frame.desc in ONLY_IN_24:
            want[frame.desc] = content(getattr(id3, frame.desc)(text=frame.text))
        else:
            want[key] = content(frame)
    return want


def main():
    with tempfile.TemporaryDirectory() as folder:
        # 2.4 -> 2.3, and back.
        path = v24_file(folder)
        original, audio = load(path), audio_of(path)
        check(original.version[:2] == (2, 4), "mutagen did not write version 2.4")
        out = convert(path, "2.3")
        check("TMOO → TXXX:TMOO" in out, "convert names the TXXX frames it made: %r" % out)
        as23 = load(path)
        check(as23.version[:2] == (2, 3), "2.4 -> 2.3: version %s" % (as23.version,))
        compare("2.4 -> 2.3", expected_as_23(original), contents(as23))
        only_old_encodings(path)
        check(audio_of(path) == audio, "2.4 -> 2.3: the audio changed")
        convert(path, "2.4")
        again = load(path)
        check(again.version[:2] == (2, 4), "2.4 -> 2.3 -> 2.4: version %s" % (again.version,))
        compare("2.4 -> 2.3 -> 2.4", contents(original), contents(again))
        check(audio_of(path) == audio, "2.4 -> 2.3 -> 2.4: the audio changed")

        # 2.3 (as mutagen writes it) -> 2.4.
        path = v23_file(folder)
        before, audio = load(path), audio_of(path)
        check(before.version[:2] == (2, 3) and "TDAT" in before and "TIME" in before, "mutagen's 2.3 file: %s" % list(before))
        convert(path, "2.4")
        after = load(path)
        check(after.version[:2] == (2, 4), "2.3 -> 2.4: version %s" % (after.version,))
        compare("2.3 -> 2.4", expected_as_24(before), contents(after))
        check(audio_of(path) == audio, "2.3 -> 2.4: the audio changed")

        # 2.2 -> 2.3: the corpus file and one with pictures.
        copy = os.path.join(folder, "id3v22-test.mp3")
        shutil.copy(os.path.join(CORPUS, "mutagen", "id3v22-test.mp3"), copy)
        os.chmod(copy, 0o644)
        for path in (copy, v22_file(folder)):
            name = os.path.basename(path)
            before, audio = load(path), audio_of(path)
            check(before.version[:2] == (2, 2), "%s: not version 2.2" % name)
            convert(path, "2.3")
            after = load(path)
            check(after.version[:2] == (2, 3), "%s 2.2 -> 2.3: version %s" % (name, after.version))
            compare("%s 2.2 -> 2.3" % name, contents(before), contents(after))
            pictures = [f for f in after.values() if isinstance(f, id3.APIC)]
            check(all(p.mime in ("image/jpeg", "image/png") for p in pictures), "%s: picture MIME types %s" % (name, [p.mime for p in pictures]))
            check(audio_of(path) == audio, "%s 2.2 -> 2.3: the audio changed" % name)
        # 2.2 -> 2.4 straight.
        path = v22_file(folder)
        before = load(path)
        convert(path, "2.4")
        compare("2.2 -> 2.4", expected_as_24(before), contents(load(path)))

        # Two frames in one place of version 2.3: refused, unless --drop leaves the TMOO out.
        path = clashing_file(folder)
        with open(path, "rb") as f:
            data = f.read()
        r = subprocess.run([CLI, "convert", "--to", "2.3", path], capture_output=True, text=True)
        check(r.returncode == 1 and "TMOO (as TXXX:TMOO" in r.stderr, "clash: status %d, %r" % (r.returncode, r.stderr))
        with open(path, "rb") as f:
            check(f.read() == data, "clash: the refused file changed")
        out = convert(path, "2.3", "--drop")
        check("left out: TMOO" in out, "clash --drop: %r" % out)
        after = load(path)
        compare("clash --drop", {"TIT2": content(id3.TIT2(text="Titel")), "TXXX:TMOO": content(id3.TXXX(desc="TMOO", text="meins"))},
                contents(after))

    print("%d conversions, %d frames checked, %d failures" % (len(compared), sum(compared), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
