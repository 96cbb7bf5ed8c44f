#!/bin/sh
# The window and the menu entry name each other, and the window carries the
# program's icon: a desktop groups the window with its launcher by WM_CLASS
# and StartupWMClass, and shows _NET_WM_ICON in its task bar and switcher.
# (On Wayland the app id does it: e2e_wayland reads it.)
. "$(dirname "$0")/lib.sh"
RESOURCES=$(cd "$(dirname "$0")/../../resources" && pwd)

start_xvfb 1024x768
start_parlino A
entry=$(sed -n 's/^StartupWMClass=//p' "$RESOURCES/org.example.Parlino.desktop")
[ -n "$entry" ] || fail "the menu entry names no StartupWMClass"
class=$(xprop -id "$WINDOW_A" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\([^"]*\)"$/\1/p')
[ "$class" = "$entry" ] || fail "WM_CLASS's class is '$class', the menu entry's StartupWMClass '$entry'"

# Every size the window offers is a picture of the icon's own files, pixel for pixel.
xprop -id "$WINDOW_A" -notype 32c _NET_WM_ICON >"$OUT/net_wm_icon.txt"
python3 - "$OUT/net_wm_icon.txt" "$RESOURCES/icons" <<'PY' || fail "the window's icon is not the program's"
import subprocess, sys
text = open(sys.argv[1]).read()
if "=" not in text:
    sys.exit("the window has no _NET_WM_ICON: " + text.strip())
values = [int(v) for v in text.split("=", 1)[1].replace(",", " ").split()]
sizes = []
while values:
    width, height = values[0], values[1]
    pixels, values = values[2:2 + width * height], values[2 + width * height:]
    rgba = subprocess.run(["convert", f"{sys.argv[2]}/parlino-{width}.png", "-depth", "8", "rgba:-"],
                          check=True, capture_output=True).stdout
    expected = [(rgba[i + 3] << 24) | (rgba[i] << 16) | (rgba[i + 1] << 8) | rgba[i + 2] for i in range(0, len(rgba), 4)]
    # Compared as drawn, with the colour weighted by its alpha: a faint
    # pixel's colour loses precision on its way through Qt's premultiplied images.
    def drawn(pixel):
        alpha = pixel >> 24
        return [alpha] + [((pixel >> shift) & 255) * alpha / 255 for shift in (16, 8, 0)]
    same = all(max(abs(a - b) for a, b in zip(drawn(x), drawn(y))) <= 1 for x, y in zip(pixels, expected))
    if width != height or len(pixels) != len(expected) or not same:
        sys.exit(f"the {width}x{height} icon differs from parlino-{width}.png")
    sizes.append(width)
if 32 not in sizes:
    sys.exit(f"no 32x32 icon among {sizes}")
print("icon sizes", *sizes)
PY
echo "PASS: WM_CLASS '$class' is the menu entry's StartupWMClass, and the window carries the icon"
