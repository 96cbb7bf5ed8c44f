#!/bin/sh
# Installs into a DESTDIR and validates the desktop entry, the AppStream
# metainfo, the manual page and the Debian documentation files.
set -eu
BUILD=$1
ROOT=$(mktemp -d)
trap 'rm -rf "$ROOT"' EXIT
DESTDIR="$ROOT" cmake --install "$BUILD" --prefix /usr >/dev/null
for file in usr/bin/parlino usr/share/man/man1/parlino.1.gz usr/share/doc/parlino/copyright \
    usr/share/doc/parlino/changelog.gz usr/share/icons/hicolor/scalable/apps/parlino.svg \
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
# Compressed without a name or time stamp (gzip -n), as Debian wants them.
for file in usr/share/man/man1/parlino.1.gz usr/share/doc/parlino/changelog.gz; do
    gzip -t "$ROOT/$file"
    [ "$(od -An -tx1 -j3 -N5 "$ROOT/$file" | tr -d ' ')" = 0000000000 ] || { echo "FAIL: $file keeps a name or time stamp"; exit 1; }
done
# The manual page renders without a warning, in UTF-8 and in ASCII as under
# the C and POSIX locales, where its Cyrillic words are spelt in Latin
# letters instead of being dropped.
for device in utf8:Ляпнуть ascii:"Lyapnut'"; do
    WARNINGS=$(zcat "$ROOT/usr/share/man/man1/parlino.1.gz" | groff -k -man -T"${device%%:*}" -ww -z 2>&1)
    [ -z "$WARNINGS" ] || { echo "FAIL: the manual page does not render cleanly in ${device%%:*}: $WARNINGS"; exit 1; }
    zcat "$ROOT/usr/share/man/man1/parlino.1.gz" | groff -k -man -T"${device%%:*}" 2>/dev/null | sed 's/.\x08//g' \
        | grep -qF "${device#*:}" || { echo "FAIL: the ${device%%:*} manual page lacks '${device#*:}'"; exit 1; }
done
zcat "$ROOT/usr/share/doc/parlino/changelog.gz" | head -1 | grep -q '^parlino (1\.0\.0\.1) ' || { echo "FAIL: the changelog does not start at 1.0.0.1"; exit 1; }
head -1 "$ROOT/usr/share/doc/parlino/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    || { echo "FAIL: the copyright file is not machine-readable"; exit 1; }
echo "PASS: installation validates"
