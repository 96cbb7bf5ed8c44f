#pragma once

#include "memo.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <chrono>

// The palette roles that a form description names for a background. They
// follow the desktop's colour scheme rather than fixing an RGB value.
namespace Graphics {
Q_NAMESPACE
enum TColor { clBackground, clButton };
Q_ENUM_NS(TColor)
// Gives the widget that background as a colour of its own.
void setBackground(QWidget* widget, TColor color);

// The text colour of the scheme that the forms were drawn on.
inline const QColor FormText = QColor(Qt::black);
// The least contrast at which a text reads (WCAG AA for body text).
constexpr double MinimumContrast = 4.5;
// WCAG's contrast ratio of two colours: 1 for equal ones, 21 for black on white.
double contrastRatio(const QColor& a, const QColor& b);
// The colour in which a text that the form gives as `designed` is shown on
// `background`, where the scheme's own text colour there is `schemeText`.
// Where black reads at least as well as the scheme's text, the background is
// light as the form's were and the text stays as designed; on a dark one
// black becomes the scheme's text, and another colour keeps its hue and grows
// lighter until it reads.
QColor readableOn(const QColor& designed, const QColor& background, const QColor& schemeText);
// Shows the widget's text of that role (Text, WindowText or ButtonText) in
// the colour readableOn() gives for the background it stands on.
void showReadable(QWidget* widget, QPalette::ColorRole role, const QColor& designed);
}

class TEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TEdit(QWidget* parent = nullptr);
};

// Click carries its sender to the handler; an error that leaves the handler
// goes to the error box. A focused button takes Return and Enter itself, as
// Space: they never reach the form's default button.
// One press, one click: a press of the button that the window system made
// while the button's own click held the window is dropped.
class TButton : public QPushButton {
    Q_OBJECT
public:
    explicit TButton(QWidget* parent = nullptr);
    // Whether the event was made while this button's last click ran.
    bool madeWhileClicked(const QEvent* event) const;
signals:
    void Click(QObject* Sender);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr int FocusFrameInset = 3;
    std::chrono::steady_clock::time_point m_clickStarted;
    std::chrono::steady_clock::time_point m_clickEnded;
};

// Changed is raised with the new value on every change, from the arrows, the
// keys, typing or the program; typed values are brought within the bounds.
class TSpinEdit : public QSpinBox {
    Q_OBJECT
public:
    explicit TSpinEdit(QWidget* parent = nullptr);
    int Value() const { return value(); }
    void SetValue(int value) { setValue(value); }
    // The form's construction is complete: the stored value is taken, once.
    void Loaded();

signals:
    void Changed(QObject* Sender, int NewValue);

protected:
    QValidator::State validate(QString& input, int& position) const override;
    void fixup(QString& input) const override;
};

// A caption: shown as plain text, never read as markup.
class TLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLabel(QWidget* parent = nullptr);
    // The form's construction is complete: the label takes its caption's
    // width, and narrows its font where that would reach its buddy.
    void Loaded();

private:
    static constexpr int GapBeforeBuddy = 2;
    static constexpr int MinimumStretch = 80;
};

// A panel has the window background of its own, unless ParentColor makes it
// take its parent's.
class TPanel : public QFrame {
    Q_OBJECT
    Q_PROPERTY(Graphics::TColor Color READ color WRITE setColor)
    Q_PROPERTY(bool ParentColor READ parentColor WRITE setParentColor)
public:
    explicit TPanel(QWidget* parent = nullptr);

    Graphics::TColor color() const { return m_color; }
    void setColor(Graphics::TColor color);
    bool parentColor() const { return m_parentColor; }
    void setParentColor(bool on);

private:
    Graphics::TColor m_color = Graphics::clBackground;
    bool m_parentColor = false;
};

// A horizontal line along the bottom edge of its box.
class TBevel : public QWidget {
    Q_OBJECT
public:
    explicit TBevel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
