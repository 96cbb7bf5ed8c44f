#!/usr/bin/env python3
"""Reads back every target that the clipboard and the primary selection offer
and compares each with the UTF-8 text of the file given: UTF-8 targets byte
for byte, STRING and TEXT as Latin-1 with "?" for what it lacks."""
import subprocess
import sys

with open(sys.argv[1], encoding="utf-8") as file:
    expected = file.read()
ignored = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS"}
encodings = {"UTF8_STRING": "utf-8", "text/plain;charset=utf-8": "utf-8", "text/plain": "utf-8",
             "STRING": "latin-1", "TEXT": "latin-1"}


def read(selection, target):
    return subprocess.run(["xclip", "-o", "-selection", selection, "-t", target], capture_output=True,
                          timeout=10).stdout


failed = False
for selection in ("clipboard", "primary"):
    targets = [t for t in read(selection, "TARGETS").decode().split() if t not in ignored]
    if not targets:
        print(f"{selection}: offers nothing", file=sys.stderr)
        failed = True
    for target in targets:
        data = read(selection, target)
        if target not in encodings:
            print(f"{selection} {target}: a target this does not read back", file=sys.stderr)
            failed = True
            continue
        want = expected.encode(encodings[target], "replace")
        if data != want:
            print(f"{selection} {target}: {len(data)} bytes, {len(want)} expected", file=sys.stderr)
            failed = True
        else:
            print(f"{selection} {target}: {len(data)} bytes, as received")
sys.exit(1 if failed else 0)
