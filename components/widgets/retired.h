#pragma once

#include <QObject>
#include <QTimer>

#include <deque>
#include <memory>

class QTextDocument;

// Documents that a memo no longer shows, freed a slice at a time on the
// main thread's loop: deleting a million rows at once holds the window for a
// quarter of a second. What is left when the owner goes is freed at once.
class TRetiredDocuments : public QObject {
public:
    TRetiredDocuments();
    ~TRetiredDocuments() override;

    // Takes the document, which nothing else may refer to any more.
    void retire(QTextDocument* document);
    bool empty() const { return m_documents.empty(); }

private:
    void freeSlice();
    void removeRows(QTextDocument* document);
    void returnMemory();

    std::deque<std::unique_ptr<QTextDocument>> m_documents;
    QTimer m_slicer;
    int m_rowsSinceReturn = 0;
    int m_returnAfterRows = 65536;
    bool m_returnDue = false;
};
