#include "forms.h"

#include "application.h"
#include "controls.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QScreen>

TForm::TForm(QWidget* parent)
    : QWidget(parent)
{
}

void TForm::Loaded()
{
    const QString borderStyle = property("BorderStyle").toString();
    const QStringList icons = property("BorderIcons").toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
    Qt::WindowFlags flags = (borderStyle == QLatin1String("fbsDialog") ? Qt::Dialog : Qt::Window)
        | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    for (const QString& icon : icons) {
        const QString name = icon.trimmed();
        if (name == QLatin1String("biSystemMenu"))
            flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        else if (name == QLatin1String("biMinimize"))
            flags |= Qt::WindowMinimizeButtonHint;
        else if (name == QLatin1String("biMaximize"))
            flags |= Qt::WindowMaximizeButtonHint;
    }
    setWindowFlags(flags);
    if (!borderStyle.isEmpty())
        setFixedSize(size());
    if (property("Color").toString() == QLatin1String("clButton")) {
        // The panels keep the window background; only the form takes the button face.
        const QColor background = palette().color(QPalette::Window);
        QPalette colours = palette();
        colours.setColor(QPalette::Window, colours.color(QPalette::Button));
        setPalette(colours);
        setAutoFillBackground(true);
        for (TPanel* panel : findChildren<TPanel*>()) {
            if (panel->property("ParentColor").toBool())
                continue;
            QPalette panelColours = panel->palette();
            panelColours.setColor(QPalette::Window, background);
            panel->setPalette(panelColours);
        }
    }
    // Labels size themselves to their captions.
    for (TLabel* label : findChildren<TLabel*>())
        label->resize(label->sizeHint().width(), label->height());
    for (TSpinEdit* spinEdit : findChildren<TSpinEdit*>())
        spinEdit->Loaded();
}

void TForm::showEvent(QShowEvent* event)
{
    if (!m_shownBefore) {
        m_shownBefore = true;
        if (property("Position").toString() == QLatin1String("poScreenCenter")) {
            const QRect screen = (this->screen() ? this->screen() : QGuiApplication::primaryScreen())->geometry();
            setGeometry(screen.x() + screen.width() / 2 - width() / 2, screen.y() + screen.height() / 2 - height() / 2,
                width(), height());
        }
        const QString activeControl = property("ActiveControl").toString();
        if (QWidget* control = activeControl.isEmpty() ? nullptr : findChild<QWidget*>(activeControl))
            control->setFocus(Qt::OtherFocusReason);
    }
    QWidget::showEvent(event);
}

int TForm::ShowModal()
{
    QPointer<QWidget> previouslyActive = QApplication::activeWindow();
    m_modalResult = mrNone;
    setWindowModality(Qt::ApplicationModal);
    show();
    raise();
    activateWindow();
    QEventLoop loop;
    m_modalLoop = &loop;
    while (m_modalResult == mrNone)
        loop.exec(QEventLoop::DialogExec);
    m_modalLoop = nullptr;
    hide();
    setWindowModality(Qt::NonModal);
    if (previouslyActive)
        previouslyActive->activateWindow();
    return m_modalResult;
}

void TForm::SetModalResult(int result)
{
    m_modalResult = result;
    if (m_modalLoop && result != mrNone)
        m_modalLoop->exit();
}

void TForm::Close() { close(); }

void TForm::closeEvent(QCloseEvent* event)
{
    if (m_modalLoop) {
        // Closing a modal form only ends its showing; the form stays.
        event->ignore();
        SetModalResult(mrCancel);
        return;
    }
    if (Application && Application->MainForm() == this)
        Application->Terminate();
    event->accept();
}

void TForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Windows that are not dialogs have no default button in Qt.
        for (TButton* button : findChildren<TButton*>()) {
            if (button->isDefault() && button->isVisible() && button->isEnabled()) {
                button->click();
                event->accept();
                return;
            }
        }
    }
    QWidget::keyPressEvent(event);
}
