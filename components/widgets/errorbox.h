#pragma once

#include <QString>

class QWidget;

// The error box, modal and owned by owner when there is one: the critical
// icon, the text as plain text, an empty caption and a single OK button,
// which is also its default. The toolkit's box on Linux, the system's own
// (MessageBoxW) on Windows, which speaks the system's language. Messages
// received meanwhile wait until it has closed.
void showErrorBox(QWidget* owner, const QString& text);
