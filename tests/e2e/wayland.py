#!/usr/bin/python3
"""Drives and reads the windows of the running Parlino through AT-SPI, where
no X server is there to send keys or clicks to: a Wayland session.

    wayland.py set NAME TEXT   replaces the text of the field NAME
    wayland.py press NAME      presses the button NAME through its action
    wayland.py text NAME       prints the text of the field NAME
    wayland.py windows         prints each shown window: title TAB states
    wayland.py wait-gone       waits until the program leaves the bus
    wayland.py toplevel LOG TITLE
                               what the program asked of the compositor for
                               its window TITLE, read from its protocol log

A control is named as a screen reader speaks it. Each command waits up to
20 s for the program and its control, and exits non-zero with the reason."""
import re
import sys
import time

import pyatspi

APPLICATION = "Parlino"
DEADLINE = time.monotonic() + 20


def application():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == APPLICATION:
            return app
    return None


def showing(accessible):
    return accessible.getState().contains(pyatspi.STATE_SHOWING)


def find(node, name, roles):
    """The first shown object named name with one of the roles, depth first."""
    if node.name == name and node.getRoleName() in roles and showing(node):
        return node
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        if child is not None:
            found = find(child, name, roles)
            if found is not None:
                return found
    return None


def wait_for(name, roles):
    while True:
        app = application()
        found = find(app, name, roles) if app is not None else None
        if found is not None:
            return found
        if time.monotonic() > DEADLINE:
            sys.exit(f"no shown {' or '.join(roles)} named {name!r}" + ("" if app else f"; no {APPLICATION} on the bus"))
        time.sleep(0.2)


FIELDS = ("text", "spin button")


def press(name):
    button = wait_for(name, ("push button",))
    action = button.queryAction()
    for index in range(action.nActions):
        if action.getName(index) == "Press":
            action.doAction(index)
            return
    sys.exit(f"the button {name!r} has no Press action")


def set_text(name, text):
    field = wait_for(name, FIELDS)
    if not field.queryEditableText().setTextContents(text):
        sys.exit(f"the field {name!r} refused its text")


def get_text(name):
    text = wait_for(name, FIELDS).queryText()
    print(text.getText(0, -1))


def windows():
    app = application()
    if app is None:
        sys.exit(f"no {APPLICATION} on the bus")
    for index in range(app.childCount):
        window = app.getChildAtIndex(index)
        if window is None or not showing(window):
            continue
        states = sorted(pyatspi.stateToString(state) for state in window.getState().getStates())
        print(f"{window.name}\t{' '.join(states)}")


REQUEST = re.compile(r"^\[ *[0-9.]+\] +-> (\w+)@(\d+)\.(\w+)\((.*)\)$")


def toplevel(log_path, title):
    """What the client asked of the compositor for its last window with the
    title, read from its WAYLAND_DEBUG log: one line of key=value."""
    titles, surfaces, parents, sizes, geometries = {}, {}, {}, {}, {}
    maximized = 0
    with open(log_path, encoding="utf-8", errors="replace") as log:
        for line in log:
            match = REQUEST.match(line.rstrip("\n"))
            if not match:
                continue
            interface, number, request, arguments = match.groups()
            if interface == "xdg_surface" and request == "get_toplevel":
                surfaces[re.search(r"xdg_toplevel@(\d+)", arguments).group(1)] = number
            elif interface == "xdg_surface" and request == "set_window_geometry":
                geometries.setdefault(number, set()).add("x".join(arguments.split(", ")[2:]))
            elif interface != "xdg_toplevel":
                continue
            elif request == "set_title":
                titles[number] = arguments.strip('"')
            elif request == "set_parent":
                parent = re.search(r"xdg_toplevel@(\d+)", arguments)
                parents[number] = parent.group(1) if parent else None
            elif request in ("set_min_size", "set_max_size"):
                sizes.setdefault(number, {}).setdefault(request[4:7], set()).add("x".join(arguments.split(", ")))
            elif request == "set_maximized":
                maximized += 1
    matching = [number for number, name in titles.items() if name == title]
    if not matching:
        sys.exit(f"no window titled {title!r} in {log_path}")
    number = max(matching, key=int)
    parent = parents.get(number)
    print(" ".join([
        f"parent={titles.get(parent, 'none') if parent else 'none'}",
        f"min={','.join(sorted(sizes.get(number, {}).get('min', {'none'})))}",
        f"max={','.join(sorted(sizes.get(number, {}).get('max', {'none'})))}",
        f"geometry={','.join(sorted(geometries.get(surfaces.get(number), {'none'})))}",
        f"maximized={maximized}",
    ]))


def wait_gone():
    while application() is not None:
        if time.monotonic() > DEADLINE:
            sys.exit(f"{APPLICATION} is still on the bus")
        time.sleep(0.2)


command, arguments = sys.argv[1], sys.argv[2:]
if command == "set":
    set_text(*arguments)
elif command == "press":
    press(*arguments)
elif command == "text":
    get_text(*arguments)
elif command == "windows":
    windows()
elif command == "toplevel":
    toplevel(*arguments)
elif command == "wait-gone":
    wait_gone()
else:
    sys.exit("unknown command " + command)
