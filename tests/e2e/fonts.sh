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
echo "PASS: captions unchanged at 144 dpi, memos in points"
