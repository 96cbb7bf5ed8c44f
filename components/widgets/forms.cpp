#include "forms.h"

#include "application.h"
#include "controls.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QScreen>
#include <QWindow>

TForm::TForm(QWidget* parent)
    : QWidget(parent)
{
    // Focus frames show from the start, not only after the first Tab: a user
    // always sees where Return and Space go.
    setAttribute(Qt::WA_KeyboardFocusChange);
    qApp->installEventFilter(this);
}

void TForm::setBorderStyle(TFormBorderStyle style)
{
    m_borderStyle = style;
    updateWindowFlags();
}

void TForm::setBorderIcons(TBorderIcons icons)
{
    m_borderIcons = icons;
    updateWindowFlags();
}

void TForm::updateWindowFlags()
{
    Qt::WindowFlags flags
        = (m_borderStyle == fbsDialog ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (m_borderIcons & biSystemMenu)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (m_borderIcons & biMinimize)
        flags |= Qt::WindowMinimizeButtonHint;
    if (m_borderIcons & biMaximize)
        flags |= Qt::WindowMaximizeButtonHint;
    setWindowFlags(flags);
}

void TForm::setColor(Graphics::TColor color)
{
    m_color = color;
    m_colorGiven = true;
    Graphics::setBackground(this, color);
    setAutoFillBackground(true);
}

void TForm::Loaded()
{
    keepClientSize();
    sizeFontsInPixels();
    takeFormTexts();
    for (TLabel* label : findChildren<TLabel*>())
        label->Loaded();
    findActiveControl();
    trackDefaultButton();
    for (TSpinEdit* spinEdit : findChildren<TSpinEdit*>())
        spinEdit->Loaded();
}

void TForm::keepClientSize()
{
    if (m_borderStyle != fbsSizeable)
        setFixedSize(size());
}

// The layout is in pixels, so the fonts must be too: a point size grows with
// the font DPI and would no longer fit its control. The description's sizes
// are points at its own density, which the pixel heights are taken from.
void TForm::sizeFontsInPixels()
{
    QList<QWidget*> widgets = findChildren<QWidget*>();
    widgets.prepend(this);
    for (QWidget* widget : widgets) {
        QFont font = widget->font();
        if (!widget->testAttribute(Qt::WA_SetFont) || font.pointSizeF() <= 0)
            continue;
        font.setPixelSize(qRound(font.pointSizeF() * m_pixelsPerInch / 72.0));
        widget->setFont(font);
    }
}

// The description fixes its texts' colours, while their backgrounds follow
// the desktop's scheme: each text is shown in a colour that reads on its
// background (Graphics::readableOn), and again when the scheme changes.
void TForm::takeFormTexts()
{
    QList<QWidget*> widgets = findChildren<QWidget*>();
    widgets.prepend(this);
    for (QWidget* widget : widgets) {
        if (!widget->testAttribute(Qt::WA_SetPalette))
            continue;
        const QPalette palette = widget->palette();
        for (const QPalette::ColorRole role : { QPalette::WindowText, QPalette::ButtonText, QPalette::Text }) {
            if (!palette.isBrushSet(QPalette::Active, role))
                continue;
            auto* memo = qobject_cast<TMemo*>(widget);
            if (memo && role == QPalette::Text)
                memo->SetFormFontColor(palette.color(QPalette::Active, role));
            else
                m_formTexts.push_back({ widget, role, palette.color(QPalette::Active, role) });
        }
    }
    showFormTexts();
}

void TForm::showFormTexts()
{
    for (const FormText& text : m_formTexts) {
        if (text.widget)
            Graphics::showReadable(text.widget, text.role, text.colour);
    }
}

// The backgrounds were copied from the desktop's palette: a new scheme brings
// its own, and the texts follow them.
void TForm::showScheme()
{
    m_schemePending = false;
    // The roles that the form does not set are taken from the new palette
    // now, whether or not Qt has passed it on yet.
    setPalette(palette());
    if (m_colorGiven)
        setColor(m_color);
    for (TPanel* panel : findChildren<TPanel*>()) {
        if (!panel->parentColor())
            panel->setColor(panel->color());
    }
    for (TMemo* memo : findChildren<TMemo*>())
        memo->ShowFormFontColor();
    showFormTexts();
}

bool TForm::eventFilter(QObject* watched, QEvent* event)
{
    // Once every control has taken the new palette.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange && !m_schemePending) {
        m_schemePending = true;
        QMetaObject::invokeMethod(this, &TForm::showScheme, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void TForm::findActiveControl()
{
    if (m_activeControlName.isEmpty())
        return;
    m_activeControl = findChild<QWidget*>(m_activeControlName);
    // A name that matches no control would leave the first focus to chance.
    Q_ASSERT_X(m_activeControl, "TForm::Loaded",
        qPrintable(QStringLiteral("ActiveControl names no control: ") + m_activeControlName));
}

// The default button's frame goes to whichever button has the focus, since
// that is the one Return presses, and comes back when the focus leaves the
// buttons.
void TForm::trackDefaultButton()
{
    for (TButton* button : findChildren<TButton*>()) {
        if (button->isDefault()) {
            m_defaultButton = button;
            break;
        }
    }
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { focusChanged(now); });
}

void TForm::focusChanged(QWidget* now)
{
    if (!now || now->window() != this)
        return;
    auto* focused = qobject_cast<TButton*>(now);
    for (TButton* button : findChildren<TButton*>())
        button->setDefault(focused ? button == focused : button == m_defaultButton);
}

void TForm::showEvent(QShowEvent* event)
{
    if (!m_shownBefore) {
        m_shownBefore = true;
        if (m_position == poScreenCenter) {
            const QRect screen = (this->screen() ? this->screen() : QGuiApplication::primaryScreen())->geometry();
            setGeometry(screen.x() + screen.width() / 2 - width() / 2, screen.y() + screen.height() / 2 - height() / 2,
                width(), height());
        }
        if (m_activeControl)
            m_activeControl->setFocus(Qt::OtherFocusReason);
    }
    QWidget::showEvent(event);
}

int TForm::ShowModal()
{
    QPointer<QWidget> previouslyActive = TApplication::ModalOwner();
    if (previouslyActive && previouslyActive != this) {
        // Without a transient parent X window managers tie a dialog to Qt's
        // hidden leader window, and minimising it leaves its owner blocked.
        winId();
        windowHandle()->setTransientParent(previouslyActive->windowHandle());
    }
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
    // Windows that are not dialogs have no default button in Qt. The keys
    // come here from the edits and the spin edit; buttons and memos keep them.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_defaultButton
        && m_defaultButton->isVisible() && m_defaultButton->isEnabled()) {
        // A Return typed while the button's click held the window is not a new press.
        if (!m_defaultButton->madeWhileClicked(event))
            m_defaultButton->click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}
