#!/bin/sh
# The layers include only downward: core sees no window toolkit, the
# components see nothing of the program.
root=$1
status=0
if grep -rnE '#include *<(Qt(Gui|Widgets)/|Q(Widget|Application|GuiApplication|Window|Painter|Font|Color|Palette)\b)' "$root/components/core"; then
    echo "components/core includes a window toolkit header"; status=1
fi
if grep -rnE '#include *"(Chatmain|Unit2|ui_Form[12])\.h"' "$root/components"; then
    echo "components/ includes the program"; status=1
fi
if grep -rnE '#include *"\.\./' "$root/app" "$root/chat" "$root/help" "$root/components"; then
    echo "a source reaches into another folder by path"; status=1
fi
exit $status
