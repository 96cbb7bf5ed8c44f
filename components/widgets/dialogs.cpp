#include "dialogs.h"

#include "application.h"

#include <QApplication>
#include <QColorDialog>
#include <QPointer>
#include <QSettings>
#include <QTimer>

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

bool TColorDialog::Execute()
{
    QPointer<QWidget> owner = TApplication::ModalOwner();
    // Qt keeps one set of custom colours for all its dialogs: lend it ours.
    std::array<QColor, CustomColorCount> shared;
    for (int i = 0; i < CustomColorCount; ++i) {
        shared[i] = QColorDialog::customColor(i);
        QColorDialog::setCustomColor(i, CustomColors[i].isValid() ? CustomColors[i] : QColor(Qt::white));
    }
    QColorDialog dialog(Color, owner);
    dialog.setOption(QColorDialog::DontUseNativeDialog);
    QTimer::singleShot(0, &dialog, [this, &dialog] { emit Shown(&dialog); });
    const bool confirmed = dialog.exec() == QDialog::Accepted;
    if (confirmed) {
        Color = QColor::fromRgb(dialog.selectedColor().rgb());
        for (int i = 0; i < CustomColorCount; ++i)
            CustomColors[i] = QColorDialog::customColor(i);
    }
    for (int i = 0; i < CustomColorCount; ++i)
        QColorDialog::setCustomColor(i, shared[i]);
    if (owner)
        owner->activateWindow();
    return confirmed;
}
