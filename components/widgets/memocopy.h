#pragma once

#include <QHash>
#include <QMimeData>
#include <QPointer>
#include <QTextBlock>
#include <QTimer>

class QTextDocument;

// A large copy of a read-only memo as plain text, gathered a slice of bounded
// time per turn of the event loop, so that Ctrl+C on a full transcript does
// not hold the window. It offers its text from the start; a program that asks
// for it before it is whole gets the rest gathered at once. The document must
// not change until the copy is whole: the memo holds its edits back meanwhile.
class TMemoCopy : public QMimeData {
    Q_OBJECT
public:
    TMemoCopy(const QTextDocument* document, int from, int to);

    bool whole() const { return m_whole; }
    // Gathers the rest at once.
    void finish();

    QStringList formats() const override;
    bool hasFormat(const QString& format) const override;

protected:
    QVariant retrieveData(const QString& format, QMetaType type) const override;

private:
    void gather(qint64 budgetMs);

    QPointer<const QTextDocument> m_document;
    const int m_from;
    const int m_to;
    QTextBlock m_block;
    int m_position = 0;
    QString m_text;
    QHash<int, QChar> m_breaks;
    bool m_whole = false;
    QTimer m_slicer;
};
