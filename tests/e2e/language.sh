#!/bin/sh
# The toolkit's own dialogs speak the desktop's language: under a Russian
# locale the colour dialog is Russian, under C it is English. No glibc locale
# needs to be generated for this.
. "$(dirname "$0")/lib.sh"

# Only the program runs in the locale under test; the X tools keep C.UTF-8.
cat >"$OUT/parlino-in-locale" <<WRAPPER
#!/bin/sh
exec env -u LC_ALL -u LC_MESSAGES -u LANGUAGE LANG="\$PARLINO_LANG" "$PARLINO"
WRAPPER
chmod +x "$OUT/parlino-in-locale"
PARLINO="$OUT/parlino-in-locale"
export LC_ALL=C.UTF-8

start_xvfb 1024x768
title() { xprop -id "$1" -notype _NET_WM_NAME | sed -n 's/^_NET_WM_NAME = "\(.*\)"$/\1/p'; }
for case in "ru_RU.UTF-8:Выбор цвета" "C.UTF-8:Select Color"; do
    export PARLINO_LANG=${case%%:*}
    start_parlino A
    click "$WINDOW_A" $Form1_Button2 # "Цвет Фона"
    wait_other_window "$PID_A" "$WINDOW_A"
    sleep 0.3
    import -window "$OTHER" "$OUT/colour-dialog-${case%%.*}.png"
    [ "$(title "$OTHER")" = "${case#*:}" ] || fail "under LANG=$PARLINO_LANG the colour dialog is called '$(title "$OTHER")'"
    xdotool mousemove --window "$OTHER" 10 10
    xdotool key Escape
    sleep 0.3
    kill "$PID_A"
    wait "$PID_A" || true
done
echo "PASS: the colour dialog follows the locale"
