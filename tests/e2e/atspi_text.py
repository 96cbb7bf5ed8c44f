#!/usr/bin/python3
"""Reads a text control of a running program as a screen reader does, through
AT-SPI. argv: the process id, the control's accessible name, then a command:

  line OFFSET      prints the length of the line at OFFSET and the line
  count            prints the character count
  read INTERVAL    every INTERVAL seconds reads the whole text, the character
                   count, the caret and the line at it; prints one line per
                   round: "read COUNT SECONDS", until killed
  wait TEXT        waits until the control's text ends with TEXT
  caret            prints "listening", then for each move of the caret the
                   offset the event gives and the control's caret offset:
                   "caret DETAIL OFFSET", until killed
"""
import sys
import time

import pyatspi


def find(pid, name):
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        for application in pyatspi.Registry.getDesktop(0):
            if application is None or application.get_process_id() != pid:
                continue
            found = pyatspi.findDescendant(
                application, lambda a: a is not None and a.name == name and a.getRoleName() == "text")
            if found is not None:
                return found.queryText()
        time.sleep(0.2)
    sys.exit(f"no text control named {name!r} in process {pid} on the accessibility bus")


def main():
    pid, name, command = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    text = find(pid, name)
    if command == "count":
        print(text.characterCount)
    elif command == "line":
        line, start, end = text.getTextAtOffset(int(sys.argv[4]), pyatspi.TEXT_BOUNDARY_LINE_START)
        line = line.rstrip("\n")
        print(len(line))
        sys.stdout.write(line)
    elif command == "read":
        interval = float(sys.argv[4])
        while True:
            begin = time.monotonic()
            count = text.characterCount
            text.getText(0, -1)
            text.getTextAtOffset(text.caretOffset, pyatspi.TEXT_BOUNDARY_LINE_START)
            print(f"read {count} {time.monotonic() - begin:.3f}", flush=True)
            time.sleep(max(0.0, interval - (time.monotonic() - begin)))
    elif command == "caret":
        def moved(event):
            if event.source is not None and event.source.name == name:
                print(f"caret {event.detail1} {event.source.queryText().caretOffset}", flush=True)
        pyatspi.Registry.registerEventListener(moved, "object:text-caret-moved")
        print("listening", flush=True)
        pyatspi.Registry.start()
    elif command == "wait":
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if text.getText(0, -1).endswith(sys.argv[4]):
                return
            time.sleep(0.1)
        sys.exit(f"the text never ended with {sys.argv[4]!r}")


main()
