#include "dialogs.h"

#include <QSettings>

TColorDialog::TColorDialog(QObject* parent)
    : QObject(parent)
{
}

void TColorDialog::keepToolkitSettingsInMemory()
{
    // QColorDialog keeps its custom colours through QSettings under
    // "QtProject", which writes ~/.config/QtProject.conf once they were set,
    // even by a cancelled dialog (Execute lends them ours). Where no folder
    // can be made, QSettings holds them in memory and neither reads nor
    // writes a file; each dialog keeps its own colours for the run anyway.
    for (QSettings::Format format : { QSettings::NativeFormat, QSettings::IniFormat }) {
        for (QSettings::Scope scope : { QSettings::UserScope, QSettings::SystemScope })
            QSettings::setPath(format, scope, QStringLiteral("/dev/null"));
    }
}
