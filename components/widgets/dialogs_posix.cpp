#include "dialogs.h"

#include "application.h"

#include <QColorDialog>
#include <QPointer>
#include <QTimer>

// Where the system has no colour dialog of its own, the toolkit's, which
// keeps to the same rules.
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
