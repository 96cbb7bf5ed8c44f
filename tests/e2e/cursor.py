#!/usr/bin/env python3
"""Prints a digest of the pointer's image as the X server shows it now
(XFixes), so that a test can tell the busy pointer from the arrow."""
import ctypes
import hashlib
import sys


class CursorImage(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short),
                ("width", ctypes.c_ushort), ("height", ctypes.c_ushort),
                ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("cursor_serial", ctypes.c_ulong),
                ("pixels", ctypes.POINTER(ctypes.c_ulong)),
                ("atom", ctypes.c_ulong), ("name", ctypes.c_char_p)]


x11 = ctypes.CDLL("libX11.so.6")
xfixes = ctypes.CDLL("libXfixes.so.3")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
x11.XFree.argtypes = [ctypes.c_void_p]
xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(CursorImage)
xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("no display")
image = xfixes.XFixesGetCursorImage(display)
if not image:
    sys.exit("no cursor image")
c = image.contents
pixels = bytes(memoryview((ctypes.c_uint32 * (c.width * c.height))(*c.pixels[:c.width * c.height])))
print(f"{c.width}x{c.height}+{c.xhot}+{c.yhot}:{hashlib.sha1(pixels).hexdigest()[:12]}")
x11.XFree(image)
x11.XCloseDisplay(display)
