#!/bin/sh
# What a machine with only the fonts of the given Debian packages shows: a
# fontconfig configuration that knows just their files.
#     fontset.sh PACKAGES command [argument...]   runs the command with it
#     fontset.sh PACKAGES --in FOLDER             writes it there, prints its path
# Exits 77 (skipped) where a package is not installed.
set -eu
packages=$1
shift

write_config() { # folder
    for package in $packages; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            { echo "SKIP: $package is not installed" >&2; exit 77; }
        dpkg -L "$package" | grep -E '\.(ttf|otf|pfb)$' | while read -r file; do ln -sf "$file" "$1/"; done
    done
    cat >"$1/fonts.conf" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>$1</dir>
  <cachedir>$1/cache</cachedir>
  <include ignore_missing="yes">/etc/fonts/conf.d</include>
</fontconfig>
CONF
}

if [ "${1:-}" = "--in" ]; then
    mkdir -p "$2"
    write_config "$2"
    echo "$2/fonts.conf"
    exit 0
fi
FONTS=$(mktemp -d)
trap 'rm -rf "$FONTS"' EXIT
write_config "$FONTS"
export FONTCONFIG_FILE="$FONTS/fonts.conf"
status=0
"$@" || status=$?
exit $status
