#!/usr/bin/python3
"""mutagen doing what `klingmark-cli set --title TITLE FILE...` does: read the tag, set the
title, save in the same version (ID3v2.3 here) and leave the ID3v1 trailer alone."""
import sys

from mutagen import id3

title = sys.argv[1]
for path in sys.argv[2:]:
    tags = id3.ID3(path, translate=False)
    tags.setall("TIT2", [id3.TIT2(encoding=1, text=title)])
    tags.save(path, v2_version=3, v1=id3.ID3v1SaveOptions.UPDATE)
