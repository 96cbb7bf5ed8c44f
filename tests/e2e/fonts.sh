#!/bin/sh
# The window's fonts are pixel sizes: at a font DPI of 144, with scaling off,
# every caption is drawn exactly as at 96, while the memos' size stays 8 points.
. "$(dirname "$0")/lib.sh"

start_xvfb 1024x768
export QT_ENABLE_HIGHDPI_SCALING=0
for dpi in 96 144; do
    export QT_FONT_DPI=$dpi
    start_parlino A
    click "$WINDOW_A" $Form1_memSend
    xdotool type --delay 5 "Size 8 points"
    # The carets blink: park the focus in a field outside the compared areas.
    click "$WINDOW_A" $Form1_edtRemoteHost
    xdotool key Home
    sleep 0.3
    import -window "$WINDOW_A" "$OUT/fonts-$dpi.png"
    kill "$PID_A"
    wait "$PID_A" || true
done

# The top strip and the two buttons beside the input field, but not the
# spin edit's arrows, which the style sizes by the DPI, nor the host field with its caret.
masked() { # in out
    convert "$1" -fill black -draw "rectangle 360,31 385,52" -draw "rectangle 71,3 201,24" -draw "rectangle 0,57 648,439" \
        -draw "rectangle 0,440 519,504" "$2"
}
masked "$OUT/fonts-96.png" "$OUT/fonts-96-masked.png"
masked "$OUT/fonts-144.png" "$OUT/fonts-144-masked.png"
changed=$(differing_pixels "$OUT/fonts-96-masked.png" "$OUT/fonts-144-masked.png")
[ "$changed" -eq 0 ] || fail "$changed pixels of the captions differ between 96 and 144 dpi"
# The input field's text is in points, so it grows: proof that 144 dpi took effect.
crop "$OUT/fonts-96.png" $Form1_memSend_box "$OUT/fonts-memo-96.png"
crop "$OUT/fonts-144.png" $Form1_memSend_box "$OUT/fonts-memo-144.png"
ink() { convert "$1" -threshold 50% -negate -format '%[fx:int(mean*w*h)]' info:; }
[ "$(ink "$OUT/fonts-memo-144.png")" -gt "$(ink "$OUT/fonts-memo-96.png")" ] ||
    fail "the input field's 8 points did not grow at 144 dpi"

# With only the fonts that every Debian has (fonts-dejavu-core, which the
# package's libraries depend on), and with the font the package recommends
# beside them, each label's colon stands before the control it names: the
# column of the caption's last ink is a colon's two dots, and the column
# just before the control is bare.
unset QT_FONT_DPI
for set in fonts-dejavu-core "fonts-dejavu-core fonts-liberation2"; do
    name=$(echo "$set" | tr ' ' '+')
    FONTCONFIG_FILE=$(sh "$(dirname "$0")/../support/fontset.sh" "$set" --in "$OUT/fonts-$name") ||
        fail "no font configuration for $set"
    export FONTCONFIG_FILE
    start_parlino A
    click "$WINDOW_A" $Form1_memRecv
    import -window "$WINDOW_A" "$OUT/fonts-$name.png"
    kill "$PID_A"
    wait "$PID_A" || true
    unset FONTCONFIG_FILE
    for pair in Label1:edtRemoteHost Label2:edtRemotePort Label3:edtLocalPort Label6:SpinEdit1; do
        label=${pair%%:*} control=${pair#*:}
        set -- $(at Form1 "${label}_box") $(at Form1 "${control}_box")
        # The caption's rows, from the label's left to the control's.
        crop "$OUT/fonts-$name.png" "$1" "$2" $(($5 - $1)) "$4" "$OUT/fonts-$name-$label.png"
        convert "$OUT/fonts-$name-$label.png" -colorspace gray -threshold 60% -negate txt:- |
            python3 -c '
import re, sys
ink = {}
for line in sys.stdin:
    m = re.match(r"(\d+),(\d+):.*gray\((\d+)", line)
    if m and int(m.group(3)) > 0:
        ink.setdefault(int(m.group(1)), []).append(int(m.group(2)))
width = int(sys.argv[1])
last = max(ink) if ink else -1
rows = sorted(ink.get(last, []))
runs = 1 + sum(1 for a, b in zip(rows, rows[1:]) if b > a + 1) if rows else 0
if last >= width - 1:
    sys.exit(f"the caption runs on to the control (ink in its last column {last} of {width})")
if runs != 2:
    sys.exit(f"the caption ends in column {last} with {runs} ink runs, not a colon")
' $(($5 - $1)) || fail "$label is cut by $control with $set"
    done
done
echo "PASS: captions unchanged at 144 dpi, memos in points; no label cut with fonts-dejavu-core alone nor beside fonts-liberation2"
