#include "controls.h"

#include "application.h"
#include "held.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>

#include <algorithm>

void Graphics::setBackground(QWidget* widget, TColor color)
{
    const QPalette desktop = QApplication::palette();
    QPalette colours = widget->palette();
    colours.setColor(QPalette::Window, desktop.color(color == clButton ? QPalette::Button : QPalette::Window));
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
    if (press && madeWhileClicked(event)) {
        event->accept();
        return true;
    }
    return QPushButton::event(event);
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

void TSpinEdit::Loaded()
{
    const int value = Value();
    TApplication::Guard([this, value] { emit Changed(this, value); });
}

QValidator::State TSpinEdit::validate(QString& input, int& position) const
{
    bool isNumber = false;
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

void TLabel::Loaded() { resize(sizeHint().width(), height()); }

TPanel::TPanel(QWidget* parent)
    : QFrame(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(true);
    setColor(m_color);
}

void TPanel::setColor(Graphics::TColor color)
{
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
    const int bottom = height() - 1;
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(0, bottom - 1, width() - 1, bottom - 1);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(0, bottom, width() - 1, bottom);
}
