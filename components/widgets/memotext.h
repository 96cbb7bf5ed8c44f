#pragma once

#include <QPointer>
#include <QString>
#include <QTextBlock>

class QAccessibleInterface;
class QTextDocument;
class QWidget;
class TMemo;

// The memo's text as a screen reader reads it: the text as typed or received,
// without the soft breaks of the layout and without a message not yet wholly
// in, addressed by offsets into that text. Every answer costs what it gives,
// not the size of the memo: each block keeps in its user state how many soft
// breaks stand before it, kept up to date edit by edit while a reader listens.
//
// The memo's own text control would tell a reader of every edit in the
// document's positions, with the soft breaks and the hidden message; this
// tells it instead, in offsets of this text, of what it can read.
class TMemoText {
public:
    explicit TMemoText(TMemo* memo);

    int length();
    int offsetOf(int position);
    int positionOf(int offset);
    // The text between two offsets.
    QString text(int from, int to);
    // The line (ended by a line break, not a soft break) around an offset,
    // with its line break; the offsets of its ends.
    QString lineAt(int offset, int* start, int* end);

    void noteChange(int position, int removed, int added);
    // How much a reader was told of, before the memo takes a fresh document.
    int toldLength();
    // The memo took a fresh document.
    void documentReplaced();

private:
    int visibleEnd() const;
    int softBefore(const QTextBlock& block);
    void ready();
    void recount(QTextBlock from, const QTextBlock& last);
    void tell(int position, int removed, int added);

    TMemo* m_memo;
    QPointer<QTextDocument> m_counted;
    int m_told = 0;
};

// The accessible interface of a memo: an editable text, or a read-only one.
QAccessibleInterface* memoAccessible(QWidget* memo);
