/*
 * Adapts Qt's line edit, button, spin box, label, frame and plain widget to the behaviour the
 * forms expect, and fits designed colours to the desktop's palette. Handlers are reached through
 * the Click and Changed signals, emitted inside TApplication::Guard so that an exception ends in
 * the error box and not in Qt's event loop. The colour helpers work on a widget's palette:
 * showReadable measures against the background found there, so setBackground has to come first
 * where both are used.
 */
#include "controls.h"

#include "application.h"
#include "held.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Undoes the sRGB gamma of each channel, then weighs the channels by how bright the eye sees them.
// The weights add up to 1, so black gives 0 and white 1.
double relativeLuminance(const QColor& colour)
{
    const auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

QPalette::ColorRole backgroundOf(QPalette::ColorRole textRole)
{
    switch (textRole) {
    case QPalette::Text:
        return QPalette::Base;
    case QPalette::ButtonText:
        return QPalette::Button;
    default:
        return QPalette::Window;
    }
}

}

// Any colour but clButton ends as the desktop's window colour. It is read from the application's
// palette, not the widget's, so an earlier call leaves no trace in the result.
void Graphics::setBackground(QWidget* widget, TColor color)
{
    const QPalette desktop = QApplication::palette();
    QPalette colours = widget->palette();
    colours.setColor(QPalette::Window, desktop.color(color == clButton ? QPalette::Button : QPalette::Window));
    widget->setPalette(colours);
}

// The order of the arguments does not matter. Equal colours give 1, black on white 1.05 / 0.05 =
// 21.
double Graphics::contrastRatio(const QColor& a, const QColor& b)
{
    const double first = relativeLuminance(a);
    const double second = relativeLuminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QColor Graphics::readableOn(const QColor& designed, const QColor& background, const QColor& schemeText)
{
    // Where FormText reads at least as well as the scheme's own text, the background suits the
    // design and the colour stays as it is.
    if (contrastRatio(FormText, background) >= contrastRatio(schemeText, background))
        return designed;
    if (designed.rgb() == FormText.rgb())
        return schemeText;
    float hue = 0, saturation = 0, lightness = 0;
    designed.getHslF(&hue, &saturation, &lightness);
    QColor lighter = designed;
    // Hue and saturation stay while lightness climbs by 0.01. It ends at 1, which is white, so the
    // loop stops even if the contrast is never reached.
    while (contrastRatio(lighter, background) < MinimumContrast && lightness < 1) {
        lightness = std::min(1.0f, lightness + 0.01f);
        lighter = QColor::fromHslF(hue, saturation, lightness);
    }
    return lighter.toRgb();
}

void Graphics::showReadable(QWidget* widget, QPalette::ColorRole role, const QColor& designed)
{
    // The scheme's text comes from the application, not from the widget, whose own text colour may
    // be the result of an earlier call.
    const QPalette scheme = QApplication::palette(widget);
    QPalette colours = widget->palette();
    for (const QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
        const QColor background = colours.color(group, backgroundOf(role));
        colours.setColor(group, role, readableOn(designed, background, scheme.color(group, role)));
    }
    widget->setPalette(colours);
}

// --- TEdit ---

TEdit::TEdit(QWidget* parent)
    : QLineEdit(parent)
{
    setMaxLength(32767);
}

// --- TButton ---

TButton::TButton(QWidget* parent)
    : QPushButton(parent)
{
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, [this] {
        // The two times enclose the handler, with any nested event loop it runs. Guard lets no
        // exception through, so the end is recorded even when the handler fails.
        m_clickStarted = std::chrono::steady_clock::now();
        TApplication::Guard([this] { emit Click(this); });
        m_clickEnded = std::chrono::steady_clock::now();
    });
}

bool TButton::madeWhileClicked(const QEvent* event) const
{
    return Held::madeBetween(event, m_clickStarted, m_clickEnded);
}

bool TButton::event(QEvent* event)
{
    bool press = false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        press = true;
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        press = key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Select;
        break;
    }
    default:
        break;
    }
    // Input made while the handler ran arrives after it and would click again. It is accepted as
    // well as dropped, or a key would travel on to the parent.
    if (press && madeWhileClicked(event)) {
        event->accept();
        return true;
    }
    return QPushButton::event(event);
}

// The styles draw a focused button as a default one, and the default look
// follows the focus: without a frame of its own, the focus on "Ляпнуть" would
// not show. A dotted frame inside the face, as the system's buttons have.
void TButton::paintEvent(QPaintEvent* event)
{
    QPushButton::paintEvent(event);
    if (!hasFocus())
        return;
    QPainter painter(this);
    QPen pen(palette().color(QPalette::ButtonText));
    pen.setCosmetic(true);
    pen.setDashPattern({ 1, 1 });
    painter.setPen(pen);
    // An outline drawn by drawRect reaches one pixel past the rectangle's width and height, hence
    // the extra -1: an inset of 3 in a width of 75 draws columns 3 to 71, leaving 3 free on both
    // sides.
    painter.drawRect(rect().adjusted(FocusFrameInset, FocusFrameInset, -FocusFrameInset - 1, -FocusFrameInset - 1));
}

void TButton::keyPressEvent(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        QPushButton::keyPressEvent(event);
        return;
    }
    event->accept();
    click();
}

// --- TSpinEdit ---

TSpinEdit::TSpinEdit(QWidget* parent)
    : QSpinBox(parent)
{
    connect(this, &QSpinBox::valueChanged, this,
        [this](int value) { TApplication::Guard([this, value] { emit Changed(this, value); }); });
}

// valueChanged fires only on a difference, so the value present at the start is reported here.
void TSpinEdit::Loaded()
{
    const int value = Value();
    TApplication::Guard([this, value] { emit Changed(this, value); });
}

QValidator::State TSpinEdit::validate(QString& input, int& position) const
{
    bool isNumber = false;
    // Parsed in 64 bits, so that a number too large for int still compares as above the range.
    const qlonglong number = input.trimmed().toLongLong(&isNumber);
    if (!isNumber)
        return QSpinBox::validate(input, position);
    // A number above the range shows as the upper bound at once; one below it
    // may still grow into the range, and is raised to the bound when left.
    if (number > maximum()) {
        input = QString::number(maximum());
        position = int(input.size());
        return QValidator::Acceptable;
    }
    return number < minimum() ? QValidator::Intermediate : QValidator::Acceptable;
}

// Completes what validate left as Intermediate: with a minimum of 5, a 3 becomes 5.
void TSpinEdit::fixup(QString& input) const
{
    bool isNumber = false;
    const qlonglong number = input.trimmed().toLongLong(&isNumber);
    if (isNumber)
        input = QString::number(std::clamp<qlonglong>(number, minimum(), maximum()));
    else
        QSpinBox::fixup(input);
}

// --- TLabel, TPanel, TBevel ---

TLabel::TLabel(QWidget* parent)
    : QLabel(parent)
{
    setFocusPolicy(Qt::NoFocus);
    // A caption is its text, never markup.
    setTextFormat(Qt::PlainText);
}

// Where the forms' fonts are missing and the fallback is wider (DejaVu Sans,
// the one font every Debian has), a caption would run under the control it
// names: it is narrowed instead, just enough to end before it.
void TLabel::Loaded()
{
    resize(sizeHint().width(), height());
    const QWidget* named = buddy();
    if (!named || named->x() <= x())
        return;
    QFont narrowed = font();
    // Each step measures the text again in the narrower font. At MinimumStretch it stops, even if
    // the caption still overlaps.
    for (int stretch = 99; stretch >= MinimumStretch && x() + width() + GapBeforeBuddy > named->x(); --stretch) {
        narrowed.setStretch(stretch);
        setFont(narrowed);
        resize(sizeHint().width(), height());
    }
}

TPanel::TPanel(QWidget* parent)
    : QFrame(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(true);
    setColor(m_color);
}

void TPanel::setColor(Graphics::TColor color)
{
    // Kept while the parent's colour is in use, so that setParentColor(false) can bring it back.
    m_color = color;
    m_parentColor = false;
    Graphics::setBackground(this, color);
}

void TPanel::setParentColor(bool on)
{
    m_parentColor = on;
    if (on)
        setPalette(QPalette()); // inherit every role again
    else
        setColor(m_color);
}

TBevel::TBevel(QWidget* parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
}

void TBevel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The lowest two rows, dark above light, look like an engraved line: at height 10, rows 8 and
    // 9.
    const int bottom = height() - 1;
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(0, bottom - 1, width() - 1, bottom - 1);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(0, bottom, width() - 1, bottom);
}
