#include "errorbox.h"

#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <windows.h>

void showErrorBox(QWidget* owner, const QString& text)
{
    const HWND window = owner ? reinterpret_cast<HWND>(owner->winId()) : nullptr;
    // The system's box runs a loop of its own, in which Qt still delivers
    // its posted events: inside a nested loop of Qt's, received messages wait.
    QEventLoop nested;
    QTimer::singleShot(0, &nested, [&] {
        ::MessageBoxW(window, reinterpret_cast<const wchar_t*>(text.utf16()), L"",
            MB_OK | MB_ICONERROR | MB_DEFBUTTON1 | (window ? MB_APPLMODAL : MB_TASKMODAL));
        nested.quit();
    });
    nested.exec();
}
