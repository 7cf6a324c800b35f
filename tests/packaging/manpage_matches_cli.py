#!/usr/bin/env python3
"""The man page of klingmark-cli against the program itself.

Every command, option and positional argument that a `--help` of klingmark-cli lists, and
every JSON key that `show --json` prints for a file with text, comment and picture frames,
must be named in data/klingmark-cli.1. `--version` must print the project's version.

usage: manpage_matches_cli.py KLINGMARK_CLI MANPAGE PICTURE_PNG PROJECT_VERSION
"""
import json
import re
import subprocess
import sys
import tempfile

cli, manpage, picture, version = sys.argv[1:5]
failures = []


def run(*args, ok=(0,)):
    r = subprocess.run([cli, *args], capture_output=True, text=True)
    if r.returncode not in ok:
        sys.exit(f"klingmark-cli {' '.join(args)} exited with {r.returncode}: {r.stderr}")
    return r.stdout


def man_words(path):
    """The page's text with roff escapes for hyphens and fonts undone."""
    text = open(path, encoding="utf-8").read()
    text = re.sub(r"\\f[BIRP]", "", text).replace("\\-", "-").replace("\\e", "\\")
    return text


man = man_words(manpage)


def named_in_man(word):
    # A whole word: "--force" must not be found inside "--forced".
    return re.search(r"(?<![\w-])" + re.escape(word) + r"(?![\w-])", man) is not None


def help_items(command):
    """Options, positionals and subcommands that `command --help` lists."""
    text = run(*command, "--help")
    items, section = [], None
    for line in text.splitlines():
        if re.match(r"^(Options|Positionals|Subcommands):$", line):
            section = line[:-1]
            continue
        m = re.match(r"^  (\S+)", line)
        if not m or section is None:
            continue
        first = m.group(1)
        if section == "Options":
            items += first.split(",")
        else:
            items.append(first)
    if not items:
        failures.append(f"{' '.join(command)} --help lists nothing")
    return text, items


# Walk the command tree from the top through every "Subcommands:" list.
pending, seen = [[]], 0
while pending:
    command = pending.pop()
    text, items = help_items(command)
    seen += 1
    subs = re.search(r"^Subcommands:\n((?:  .*\n?)*)", text, re.M)
    names = re.findall(r"^  (\S+)", subs.group(1), re.M) if subs else []
    pending += [command + [n] for n in names]
    for item in items:
        if not named_in_man(item):
            failures.append(f"'{' '.join(['klingmark-cli'] + command)} --help' lists {item}, the man page does not name it")
    if command and command != ["picture"] and not re.search(
            r"^\.SS " + re.escape(" ".join(command)) + r"(?![\w-])", man, re.M):
        failures.append(f"the man page has no section for '{' '.join(command)}'")
if seen < 8:
    failures.append(f"only {seen} help texts found (expected the top level, show, set, remove, picture and its three commands)")

# --version: the project's version, as the window's caption shows it.
shown = run("--version").strip()
if shown != f"klingmark-cli {version}":
    failures.append(f"--version prints {shown!r}, expected 'klingmark-cli {version}'")

# The JSON keys of a file with a text, a comment and a picture frame.
with tempfile.TemporaryDirectory() as tmp:
    # Every key of "mpeg" is printed whether or not audio is found, so no audio is needed.
    mp3 = f"{tmp}/sample.mp3"
    with open(mp3, "wb") as f:
        f.write(bytes(4096))
    run("set", "--title", "T", "--comment", "C", mp3)
    run("picture", "add", mp3, picture, "--description", "D")
    record = json.loads(run("show", "--json", mp3))

keys = set()


def collect(value):
    if isinstance(value, dict):
        for k, v in value.items():
            keys.add(k)
            collect(v)
    elif isinstance(value, list):
        for v in value:
            collect(v)


collect(record)
kinds = {tuple(sorted(f)) for f in record["tag"]["frames"]}
for needed in ("mime", "language", "text"):
    if not any(needed in k for k in kinds):
        failures.append(f"the sample's frames carry no '{needed}' key; the check would miss it")
for key in sorted(keys):
    if not named_in_man(key):
        failures.append(f"show --json prints the key {key}, the man page does not name it")

for f in failures:
    print(f)
print(f"{seen} help texts and {len(keys)} JSON keys checked")
sys.exit(1 if failures else 0)
