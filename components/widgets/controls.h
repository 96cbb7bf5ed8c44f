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

private:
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
    // The form's construction is complete: the label takes its caption's width.
    void Loaded();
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
