#include "dialogs.h"

#include "application.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <windows.h>

#include <commdlg.h>

// The system's own colour dialog, ChooseColorA of comdlg32.dll.
bool TColorDialog::Execute()
{
    QPointer<QWidget> owner = TApplication::ModalOwner();
    // An empty slot is passed as -1, as it was kept.
    COLORREF custom[CustomColorCount];
    for (int i = 0; i < CustomColorCount; ++i) {
        const QColor& c = CustomColors[i];
        custom[i] = c.isValid() ? RGB(c.red(), c.green(), c.blue()) : COLORREF(-1);
    }
    CHOOSECOLORA choice {};
    choice.lStructSize = sizeof choice;
    choice.hwndOwner = owner ? reinterpret_cast<HWND>(owner->winId()) : nullptr;
    choice.hInstance = reinterpret_cast<HWND>(::GetModuleHandleA(nullptr));
    choice.rgbResult = RGB(Color.red(), Color.green(), Color.blue());
    choice.lpCustColors = custom;
    // Start on the given colour, with the custom colours open, any colour.
    choice.Flags = CC_RGBINIT | CC_FULLOPEN | CC_ANYCOLOR;
    // The system's dialog runs a loop of its own, in which Qt still delivers
    // its posted events; inside a nested loop of Qt's, as the toolkit's own
    // dialogs run, messages that arrive meanwhile wait until it has closed.
    bool confirmed = false;
    QEventLoop nested;
    QTimer::singleShot(0, &nested, [&] {
        confirmed = ::ChooseColorA(&choice) != 0;
        nested.quit();
    });
    nested.exec();
    if (confirmed) {
        Color = QColor(GetRValue(choice.rgbResult), GetGValue(choice.rgbResult), GetBValue(choice.rgbResult));
        for (int i = 0; i < CustomColorCount; ++i) {
            CustomColors[i] = custom[i] == COLORREF(-1)
                ? QColor()
                : QColor(GetRValue(custom[i]), GetGValue(custom[i]), GetBValue(custom[i]));
        }
    }
    if (owner)
        owner->activateWindow();
    return confirmed;
}
