#pragma once

#include <QColor>
#include <QObject>

#include <array>

// A colour dialog with a colour and 16 custom colours of its own. It opens on
// its last confirmed colour (black at first) and takes the chosen colour and
// the custom colours over only when OK confirms.
class TColorDialog : public QObject {
    Q_OBJECT
public:
    static constexpr int CustomColorCount = 16;

    explicit TColorDialog(QObject* parent = nullptr);

    // Modal, owned by the active window, which is active again afterwards.
    bool Execute();

    // Before any dialog: Qt's own settings (its dialogs' custom colours) stay
    // in memory, so that a run writes no file.
    static void keepToolkitSettingsInMemory();

    QColor Color = Qt::black;
    // An invalid colour is an empty slot.
    std::array<QColor, CustomColorCount> CustomColors;

signals:
    // The dialog is up; tests and tools reach it here (the toolkit's dialog;
    // the system's own on Windows is no widget and says nothing).
    void Shown(QWidget* dialog);
};
