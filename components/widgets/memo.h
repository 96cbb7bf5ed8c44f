#pragma once

#include "memobuffer.h"
#include "memocopy.h"
#include "memolines.h"
#include "memopaste.h"
#include "memotext.h"
#include "retired.h"
#include "softbreaks.h"

#include <QPlainTextEdit>
#include <QTextBlock>

#include <vector>

class TMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TMemo(QWidget* parent = nullptr);
    ~TMemo() override;

    // The rows are of the whole text: a paste still going in goes in first.
    TMemoLines* Lines()
    {
        m_paste.finish();
        return &m_lines;
    }
    // Whether a paste is still going in (TMemoPaste).
    bool pasting() const { return m_paste.active(); }
    // Where a message not yet wholly in begins; -1 when none is.
    int hiddenFrom() const { return m_lines.HiddenFrom(); }
    TMemoText& accessibleText() { return m_accessibleText; }
    TMemoBuffer& buffer() { return m_buffer; }

    QColor Color() const;
    void SetColor(const QColor& color);
    QColor FontColor() const;
    void SetFontColor(const QColor& color);
    // The text colour that the form gives: shown readable on the memo's
    // background, whatever the scheme, until SetFontColor sets one.
    void SetFormFontColor(const QColor& color);
    // Shows it anew, as the scheme or the background changed.
    void ShowFormFontColor();
    int FontSize() const { return font().pointSize(); }
    void SetFontSize(int points);

    static constexpr int LongWordChunk = TSoftBreaks::LongWordChunk;

    // A memo that is typed or pasted into holds an unbroken run longer than
    // LongWordChunk as several blocks (TSoftBreaks), so that the view lays
    // out only the blocks it shows and a key press only its own; a memo that
    // is appended to holds every line so, in blocks of at most that length.
    static bool ContinuesLine(const QTextBlock& block) { return TSoftBreaks::ContinuesLine(block); }

    // The text as typed or received, without what the memo adds for its
    // layout, and without a message that is not yet wholly in.
    QString Text() const;
    QString TextBetween(int from, int to) const;

    // Empties the memo at once: a fresh document with the same settings takes
    // the old one's place, and the old one is freed a slice at a time.
    void takeFreshDocument();
    // Whether a copy of the memo is still being gathered: until it is whole
    // the document must not change.
    bool copying();
    // Gathers every copy still being gathered at once.
    void finishCopies();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;
    void insertFromMimeData(const QMimeData* source) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void watchDocument();
    void keepScrollBar(int blocks);
    void setPaletteColor(QPalette::ColorRole role, const QColor& color);
    void stepOverSoftBreak(const QKeyEvent* event);
    void noteChange(int position, int removed, int added);
    void keepRunsShort();
    bool lengthensLongRun(const QKeyEvent* event) const;

    TSoftBreaks m_softBreaks;
    TMemoBuffer m_buffer;
    TMemoLines m_lines;
    TMemoPaste m_paste;
    TMemoText m_accessibleText { this };
    TRetiredDocuments m_retired;
    mutable std::vector<QPointer<TMemoCopy>> m_copies;
    int m_changedFrom = -1;
    int m_changedTo = -1;
    bool m_scrollBarKept = false;
    QColor m_formFontColor;
    bool m_fontColorSet = false;
};
