#!/usr/bin/python3
"""Prints the accessible tree of the application named in argv[1] as a screen
reader reads it through AT-SPI: one line per object, role TAB name."""
import sys
import time

import pyatspi


def walk(accessible, depth=0):
    print(f"{'  ' * depth}{accessible.getRoleName()}\t{accessible.name}")
    for index in range(accessible.childCount):
        child = accessible.getChildAtIndex(index)
        if child is not None:
            walk(child, depth + 1)


deadline = time.monotonic() + 20
while time.monotonic() < deadline:
    for application in pyatspi.Registry.getDesktop(0):
        if application is not None and application.name == sys.argv[1]:
            walk(application)
            sys.exit(0)
    time.sleep(0.2)
sys.exit("no application " + sys.argv[1] + " on the accessibility bus")
