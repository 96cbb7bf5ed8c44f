#pragma once

#include <QByteArray>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>

// The palette roles that a form description names for a background. They
// follow the desktop's colour scheme rather than fixing an RGB value.
namespace Graphics {
Q_NAMESPACE
enum TColor { clBackground, clButton };
Q_ENUM_NS(TColor)
// Gives the widget that background as a colour of its own.
void setBackground(QWidget* widget, TColor color);
}

// A list of 8-bit lines.
class TStrings {
public:
    virtual ~TStrings() = default;
    virtual int Count() const = 0;
    virtual QByteArray Get(int index) const = 0;
    virtual void Add(const QByteArray& line) { AddStrings({ line }); }
    virtual void AddStrings(const QList<QByteArray>& lines) = 0;
    virtual void Clear() = 0;
};

class TStringList : public TStrings {
public:
    int Count() const override { return int(m_lines.size()); }
    QByteArray Get(int index) const override { return m_lines.at(index); }
    void AddStrings(const QList<QByteArray>& lines) override { m_lines.append(lines); }
    void Add(const QByteArray& line) override { m_lines.append(line); }
    void Clear() override { m_lines.clear(); }
    const QList<QByteArray>& list() const { return m_lines; }

private:
    QList<QByteArray> m_lines;
};

class TMemo;

// A memo's displayed rows: a typed line wider than the memo is one row per
// wrapped line, read from the memo's own layout; a last empty row does not count.
class TMemoLines : public TStrings {
public:
    explicit TMemoLines(TMemo* memo)
        : m_memo(memo)
    {
    }
    int Count() const override { return int(rows().size()); }
    QByteArray Get(int index) const override;
    QString row(int index) const { return rows().at(index); }
    // Appends in one edit, leaves the cursor at the start of the last line
    // appended and keeps the view on it.
    void AddStrings(const QList<QByteArray>& lines) override;
    void Clear() override;

private:
    const QStringList& rows() const;

    TMemo* m_memo;
    mutable QStringList m_rows;
    mutable int m_revision = -1;
    mutable int m_width = -1;
    mutable QString m_fontKey;
};

class TMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TMemo(QWidget* parent = nullptr);

    TMemoLines* Lines() { return &m_lines; }

    QColor Color() const;
    void SetColor(const QColor& color);
    QColor FontColor() const;
    void SetFontColor(const QColor& color);
    int FontSize() const { return font().pointSize(); }
    void SetFontSize(int points);

    // Qt lays out a very long word in time quadratic in its length (a minute
    // for 1 MiB). A memo that shows text from outside puts a zero-width break
    // opportunity into such words as it appends them, and takes it out again
    // when its text is copied. Appended text comes from an 8-bit code page,
    // none of which holds U+200B, so nothing else is ever taken out.
    void SetBreakLongWords(bool on) { m_breakLongWords = on; }
    bool BreakLongWords() const { return m_breakLongWords; }
    static constexpr int LongWordChunk = 512;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;

private:
    void setPaletteColor(QPalette::ColorRole role, const QColor& color);

    TMemoLines m_lines;
    bool m_breakLongWords = false;
};

class TEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TEdit(QWidget* parent = nullptr);
};

// Click carries its sender to the handler; an error that leaves the handler
// goes to the error box. A focused button takes Return and Enter itself, as
// Space: they never reach the form's default button.
class TButton : public QPushButton {
    Q_OBJECT
public:
    explicit TButton(QWidget* parent = nullptr);
signals:
    void Click(QObject* Sender);

protected:
    void keyPressEvent(QKeyEvent* event) override;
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
