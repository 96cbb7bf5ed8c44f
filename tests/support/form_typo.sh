#!/bin/sh
# A misspelt value in a form description does not compile, and the compiler
# names it: the values reach the forms through the setters that uic writes.
# Arguments: uic, the C++ compiler, a scratch folder, the form, and the
# include folders as one ;-separated list.
set -eu
uic=$1 compiler=$2 out=$3 form=$4
mkdir -p "$out"
flags=""
old_ifs=$IFS
IFS=';'
for folder in $5; do flags="$flags -I$folder"; done
IFS=$old_ifs

compiles() { # sed-expression
    sed "$1" "$form" >"$out/form.ui"
    "$uic" -c string -a "$out/form.ui" -o "$out/ui_form.h"
    printf '#include "ui_form.h"\n' >"$out/check.cpp"
    # shellcheck disable=SC2086
    "$compiler" -std=c++17 -fPIC -fsyntax-only $flags "$out/check.cpp" >"$out/errors.txt" 2>&1
}

compiles 's/^$//' || { cat "$out/errors.txt"; echo "FAIL: the form as it is does not compile"; exit 1; }
status=0
for typo in TForm::fbsSingle=TForm::fbsSingel TForm::biMinimize=TForm::biMinimise \
    TForm::poScreenCenter=TForm::poScreenCentre Graphics::clButton=Graphics::clButon; do
    good=${typo%%=*} bad=${typo#*=}
    grep -q "$good" "$form" || { echo "FAIL: the form has no $good"; status=1; continue; }
    if compiles "s/$good/$bad/"; then
        echo "FAIL: $bad compiled"; status=1
    elif ! grep -q "$bad" "$out/ui_form.h" || ! grep -qw "${bad#*::}" "$out/errors.txt"; then
        echo "FAIL: the error for $bad does not name it:"; cat "$out/errors.txt"; status=1
    fi
done
[ $status -eq 0 ] && echo "PASS: every misspelt value fails to compile, by name"
exit $status
