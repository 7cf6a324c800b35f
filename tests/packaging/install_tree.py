#!/usr/bin/env python3
"""`cmake --install` into a scratch prefix, and what a desktop and a shell find there.

The desktop entry starts the installed program with the files it is given and names an
icon the hicolor theme has in every size it claims; the AppStream file points at that
entry and carries the project's version; the man page renders without warnings. The
validators of freedesktop.org and AppStream run when they are installed.

usage: install_tree.py BUILD_DIR WITH_APP(ON|OFF) PROJECT_VERSION
"""
import configparser
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

build, with_app, version = sys.argv[1], sys.argv[2].upper() in ("ON", "1", "TRUE", "YES"), sys.argv[3]
failures = []

# A build folder where only some targets were built has nothing to install yet.
programs = [os.path.join(build, "cli", "klingmark-cli")] + ([os.path.join(build, "app", "klingmark")] if with_app else [])
missing = [p for p in programs if not os.path.isfile(p)]
if missing:
    print(f"not built: {' '.join(missing)}")
    sys.exit(77)


def fail(message):
    failures.append(message)


def validator(tool, *args):
    """Runs a validator when it is installed; its complaints become failures."""
    if not shutil.which(tool):
        print(f"{tool} is not installed; not run")
        return
    r = subprocess.run([tool, *args], capture_output=True, text=True)
    if r.returncode != 0:
        fail(f"{tool} {' '.join(args)}:\n{r.stdout}{r.stderr}")


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


with tempfile.TemporaryDirectory() as prefix:
    r = subprocess.run(["cmake", "--install", build, "--prefix", prefix], capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"cmake --install failed:\n{r.stdout}{r.stderr}")
    share = os.path.join(prefix, "share")

    # The command line from the installed place.
    cli = os.path.join(prefix, "bin", "klingmark-cli")
    out = subprocess.run([cli, "--version"], capture_output=True, text=True).stdout.strip()
    if out != f"klingmark-cli {version}":
        fail(f"installed klingmark-cli --version prints {out!r}")

    man = os.path.join(share, "man", "man1", "klingmark-cli.1")
    if not os.path.isfile(man):
        fail("no share/man/man1/klingmark-cli.1")
    elif shutil.which("groff"):
        r = subprocess.run(["groff", "-man", "-ww", "-z", man], capture_output=True, text=True)
        if r.returncode != 0 or r.stderr:
            fail(f"the man page renders with warnings:\n{r.stderr}")

    if with_app:
        if not os.access(os.path.join(prefix, "bin", "klingmark"), os.X_OK):
            fail("no bin/klingmark")
        desktop = os.path.join(share, "applications", "klingmark.desktop")
        entry = configparser.ConfigParser(interpolation=None, strict=True)
        entry.optionxform = str
        entry.read(desktop, encoding="utf-8")
        e = entry["Desktop Entry"] if entry.has_section("Desktop Entry") else {}
        exec_line = e.get("Exec", "").split()
        if not exec_line or not os.access(os.path.join(prefix, "bin", exec_line[0]), os.X_OK):
            fail(f"Exec= {exec_line} does not start an installed program")
        if "%F" not in exec_line[1:]:
            fail("Exec= does not pass the files (%F)")
        if "audio/mpeg" not in e.get("MimeType", "").split(";"):
            fail("MimeType= lacks audio/mpeg")
        if set(e.get("Categories", "").split(";")) - {""} != {"AudioVideo", "Audio"}:
            fail(f"Categories= is {e.get('Categories')!r}")
        for key in ("Name", "Name[de]", "Comment", "Comment[de]"):
            if not e.get(key):
                fail(f"the desktop entry has no {key}")
        icon = e.get("Icon", "")
        hicolor = os.path.join(share, "icons", "hicolor")
        if not os.path.isfile(os.path.join(hicolor, "scalable", "apps", icon + ".svg")):
            fail(f"no scalable icon {icon}.svg")
        sizes = []
        for folder in sorted(os.listdir(hicolor)):
            m = re.fullmatch(r"(\d+)x(\d+)", folder)
            if not m:
                continue
            png = os.path.join(hicolor, folder, "apps", icon + ".png")
            size = png_size(png) if os.path.isfile(png) else None
            if size != (int(m.group(1)), int(m.group(2))):
                fail(f"{folder}/apps/{icon}.png is {size}, not {folder}")
            sizes.append(int(m.group(1)))
        if not sizes or min(sizes) > 16 or max(sizes) < 256:
            fail(f"icon sizes {sizes} do not cover 16 to 256")
        validator("desktop-file-validate", desktop)

        metainfo = os.path.join(share, "metainfo", "de.klingmark.Klingmark.metainfo.xml")
        root = ET.parse(metainfo).getroot()
        launchable = root.findtext("launchable[@type='desktop-id']")
        if launchable != os.path.basename(desktop):
            fail(f"the metainfo launches {launchable!r}")
        releases = [r.get("version") for r in root.iter("release")]
        if version not in releases:
            fail(f"the metainfo releases {releases} lack {version}")
        if root.findtext("icon") != icon:
            fail(f"the metainfo names the icon {root.findtext('icon')!r}, the desktop entry {icon!r}")
        validator("appstreamcli", "validate", "--no-net", metainfo)

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
