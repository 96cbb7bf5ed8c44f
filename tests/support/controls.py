#!/usr/bin/env python3
"""Where the controls of the two windows are, read from their descriptions in
resources/ (Form1.ui, Form2.ui), for the tests that click on the real binary.

As a module: box("Form1", "btnSend") is (x, y, width, height) in the window's
client area, centre(...) the point a click aims at, size("Form1") the client
area. Run with "shell" it prints the same as shell assignments for
tests/e2e/lib.sh: Form1_btnSend="580 453", Form1_btnSend_box="520 441 121 24",
Form1_size="649 505".
"""
import functools
import os
import sys
import xml.etree.ElementTree as ElementTree

RESOURCES = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "resources")
FORMS = ("Form1", "Form2")


def _geometry(widget):
    rect = widget.find("./property[@name='geometry']/rect")
    if rect is None:
        return None
    return tuple(int(rect.find(field).text) for field in ("x", "y", "width", "height"))


@functools.lru_cache(maxsize=None)
def layout(form):
    """{name: (x, y, width, height)} of every control of the form, in its
    client area: a control's position is relative to its parent's."""
    root = ElementTree.parse(os.path.join(RESOURCES, form + ".ui")).getroot()
    window = root.find("widget")
    boxes = {}

    def walk(parent, left, top):
        for child in parent.findall("widget"):
            geometry = _geometry(child)
            if geometry is None:
                continue
            x, y, width, height = geometry
            boxes[child.get("name")] = (left + x, top + y, width, height)
            walk(child, left + x, top + y)

    walk(window, 0, 0)
    boxes[window.get("name")] = (0, 0) + _geometry(window)[2:]
    return boxes


def box(form, name):
    return layout(form)[name]


def centre(form, name):
    x, y, width, height = box(form, name)
    return x + width // 2, y + height // 2


def size(form):
    return box(form, form)[2:]


def shell():
    for form in FORMS:
        for name in layout(form):
            if name == form:
                print(f'{form}_size="{" ".join(map(str, size(form)))}"')
                continue
            print(f'{form}_{name}="{" ".join(map(str, centre(form, name)))}"')
            print(f'{form}_{name}_box="{" ".join(map(str, box(form, name)))}"')


if __name__ == "__main__":
    if sys.argv[1:] != ["shell"]:
        sys.exit(__doc__)
    shell()
