#!/bin/sh
# Compiles the Windows resource script with MinGW's windres and reads it back.
set -eu
RESOURCES=$1
WINDRES=x86_64-w64-mingw32-windres
command -v "$WINDRES" >/dev/null || { echo "SKIP: $WINDRES is not installed"; exit 77; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
"$WINDRES" --preprocessor=cpp --preprocessor-arg=-P -I"$RESOURCES" -i "$RESOURCES/parlino.rc" -O res -o "$WORK/parlino.res"
"$WINDRES" -i "$WORK/parlino.res" -O rc -o "$WORK/back.rc"
python3 - "$WORK/back.rc" "$RESOURCES/icons/parlino.ico" <<'PY'
import re, struct, sys
text = open(sys.argv[1], encoding="latin-1").read()
def fail(why):
    print("FAIL:", why); sys.exit(1)
def value(name):
    m = re.search(r'VALUE "%s", (L?)"((?:[^"\\]|\\.)*)"' % name, text)
    if not m: fail("no " + name)
    raw = m.group(2)
    return re.sub(r"\\x([0-9a-fA-F]{4})|\\([0-7]{3})", lambda g: chr(int(g.group(1), 16)) if g.group(1) else chr(int(g.group(2), 8)), raw)
comment = "Чат для владельцев локальной сети. Возможно соединение по Интернет (Необходимо знать IP адрес собеседника)"
if value("Comments") != comment: fail("comment is %r" % value("Comments"))
for name in ("ProductName", "InternalName", "OriginalFilename"):
    if value(name) != "Parlino": fail(name)
for name in ("FileVersion", "ProductVersion"):
    if value(name) != "1.0.0.1": fail(name)
if not re.search(r"FILEVERSION 1, 0, 0, 1", text) or not re.search(r"PRODUCTVERSION 1, 0, 0, 1", text): fail("binary version")
if not re.search(r'VALUE "Translation", 0x419, 1251', text): fail("translation 1049/1251")
if not re.search(r"LANGUAGE 25, 1\s*\n\s*1 VERSIONINFO", text): fail("version resource is not in Russian")
if '"MAINICON" 14' not in text: fail("no MAINICON")
ico = open(sys.argv[2], "rb").read()
count, = struct.unpack("<H", ico[4:6])
width, height, _, _, planes, bits = struct.unpack("<BBBBHH", ico[6:14])
if count != 1 or (width, height, bits) != (32, 32, 32): fail("icon is %dx%d at %d bits" % (width, height, bits))
if "RT_MANIFEST" not in text: fail("no manifest")
print("PASS: Windows resources")
PY
grep -q 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' "$RESOURCES/parlino.manifest"
