#!/bin/sh
# Installs into a DESTDIR and validates the desktop entry and the AppStream metainfo.
set -eu
BUILD=$1
ROOT=$(mktemp -d)
trap 'rm -rf "$ROOT"' EXIT
DESTDIR="$ROOT" cmake --install "$BUILD" --prefix /usr >/dev/null
for file in usr/bin/parlino usr/share/man/man1/parlino.1 usr/share/icons/hicolor/scalable/apps/parlino.svg \
    usr/share/icons/hicolor/32x32/apps/parlino.png usr/share/icons/hicolor/256x256/apps/parlino.png; do
    [ -f "$ROOT/$file" ] || { echo "FAIL: $file is not installed"; exit 1; }
done
desktop-file-validate "$ROOT/usr/share/applications/org.example.Parlino.desktop"
grep -qx 'Name=Parlino' "$ROOT/usr/share/applications/org.example.Parlino.desktop"
grep -qx 'Categories=Network;Chat;InstantMessaging;' "$ROOT/usr/share/applications/org.example.Parlino.desktop"
grep -qx 'Comment=Чат для владельцев локальной сети. Возможно соединение по Интернет (Необходимо знать IP адрес собеседника)' \
    "$ROOT/usr/share/applications/org.example.Parlino.desktop"
appstreamcli validate --no-net "$ROOT/usr/share/metainfo/org.example.Parlino.metainfo.xml"
grep -q '<release version="1.0.0.1"' "$ROOT/usr/share/metainfo/org.example.Parlino.metainfo.xml"
man -l "$ROOT/usr/share/man/man1/parlino.1" >/dev/null 2>&1 || groff -man -Tutf8 "$ROOT/usr/share/man/man1/parlino.1" >/dev/null
echo "PASS: installation validates"
