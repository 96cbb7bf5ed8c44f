#include "controls.h"

#include "application.h"
#include "codepage.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

namespace {

constexpr QChar ZeroWidthSpace(0x200B);

void appendBreakingLongWords(QString& out, const QString& line)
{
    int run = 0;
    for (QChar c : line) {
        run = c.isSpace() ? 0 : run + 1;
        if (run > TMemo::LongWordChunk) {
            out += ZeroWidthSpace;
            run = 1;
        }
        out += c;
    }
}

}

void Graphics::setBackground(QWidget* widget, TColor color)
{
    const QPalette desktop = QApplication::palette();
    QPalette colours = widget->palette();
    colours.setColor(QPalette::Window, desktop.color(color == clButton ? QPalette::Button : QPalette::Window));
    widget->setPalette(colours);
}

// --- TMemoLines ---

const QStringList& TMemoLines::rows() const
{
    QTextDocument* document = m_memo->document();
    const int width = m_memo->viewport()->width();
    const QString fontKey = m_memo->font().key();
    if (document->revision() == m_revision && width == m_width && fontKey == m_fontKey)
        return m_rows;
    m_rows.clear();
    QAbstractTextDocumentLayout* layout = document->documentLayout();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        // Asking for the block's rectangle lays it out if the view has not yet.
        layout->blockBoundingRect(block);
        const QString text = block.text();
        const QTextLayout* lines = block.layout();
        if (!lines || lines->lineCount() == 0) {
            m_rows.append(text);
            continue;
        }
        for (int i = 0; i < lines->lineCount(); ++i) {
            const QTextLine line = lines->lineAt(i);
            m_rows.append(text.mid(line.textStart(), line.textLength()));
        }
    }
    if (!m_rows.isEmpty() && m_rows.last().isEmpty())
        m_rows.removeLast();
    m_revision = document->revision();
    m_width = width;
    m_fontKey = fontKey;
    return m_rows;
}

QByteArray TMemoLines::Get(int index) const { return CodePage::toAnsi(rows().at(index)); }

void TMemoLines::AddStrings(const QList<QByteArray>& lines)
{
    if (lines.isEmpty())
        return;
    QTextDocument* document = m_memo->document();
    QString text;
    if (!document->isEmpty())
        text += QLatin1Char('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            text += QLatin1Char('\n');
        if (m_memo->BreakLongWords())
            appendBreakingLongWords(text, CodePage::fromAnsi(lines.at(i)));
        else
            text += CodePage::fromAnsi(lines.at(i));
    }
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    cursor.movePosition(QTextCursor::StartOfBlock);
    m_memo->setTextCursor(cursor);
    // A chat's view stays at the end, where the new text is.
    m_memo->verticalScrollBar()->setValue(m_memo->verticalScrollBar()->maximum());
    m_memo->ensureCursorVisible();
}

void TMemoLines::Clear() { m_memo->clear(); }

// --- TMemo ---

TMemo::TMemo(QWidget* parent)
    : QPlainTextEdit(parent)
    , m_lines(this)
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Break at white space; a word wider than the memo breaks where it must,
    // so the memo never scrolls sideways.
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
}

QColor TMemo::Color() const { return palette().color(QPalette::Base); }

void TMemo::SetColor(const QColor& color) { setPaletteColor(QPalette::Base, color); }

QColor TMemo::FontColor() const { return palette().color(QPalette::Text); }

void TMemo::SetFontColor(const QColor& color) { setPaletteColor(QPalette::Text, color); }

void TMemo::setPaletteColor(QPalette::ColorRole role, const QColor& color)
{
    if (color == palette().color(role))
        return;
    QPalette colours = palette();
    colours.setColor(role, color);
    setPalette(colours);
}

void TMemo::SetFontSize(int points)
{
    if (points == FontSize())
        return;
    QFont changed = font();
    changed.setPointSize(points);
    setFont(changed);
}

QMimeData* TMemo::createMimeDataFromSelection() const
{
    QMimeData* data = QPlainTextEdit::createMimeDataFromSelection();
    if (m_breakLongWords && data) {
        QString text = data->text();
        text.remove(ZeroWidthSpace);
        data->setText(text);
    }
    return data;
}

void TMemo::keyPressEvent(QKeyEvent* event)
{
    // Return and Enter belong to the memo, even a read-only one: they never
    // reach the form's default button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (!isReadOnly())
            QPlainTextEdit::keyPressEvent(event);
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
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
    connect(this, &QPushButton::clicked, this, [this] { TApplication::Guard([this] { emit Click(this); }); });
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
