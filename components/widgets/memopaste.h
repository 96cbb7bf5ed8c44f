#pragma once

#include <QObject>
#include <QString>
#include <QTextCursor>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

class QEvent;
class TMemo;
class TSoftBreaks;

// A paste into a memo that is typed into goes in a slice of bounded time per
// turn of the event loop, so that the window answers while megabytes go in.
//
// Until it is whole the memo behaves as if it had gone in at once: keys,
// input-method text and further pastes are held and done in order after it;
// clicks, drags and the context menu do nothing to the text; whoever reads
// the rows (a send) has the rest go in at once first.
//
// A paste of more than UndoLimit characters cannot be undone: its history,
// and that of every edit while the memo holds so much text, would keep the
// text in the document for as long as the history lasts (tens of megabytes
// for a large paste, deleted or not), and undoing it would hold the window as
// long as the paste did. It clears the history; the memo records edits again
// once its text is back under UndoLimit.
class TMemoPaste : public QObject {
public:
    static constexpr qsizetype UndoLimit = 1024 * 1024;

    TMemoPaste(TMemo* memo, TSoftBreaks& breaks);
    ~TMemoPaste() override;

    bool active() const { return m_cursor.has_value(); }
    // Pastes at the memo's cursor, over its selection; held if one goes in.
    void paste(const QString& text);
    // The rest, and whatever was held, at once.
    void finish();
    // The document changed as a whole: what goes in and what is held go.
    void drop();
    // Whether this turned the memo's history off; drop() turns it back on.
    bool heldUndoOff() const { return m_undoOff; }
    // The text changed: once it is small again, the memo records edits again.
    void noteChange();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void begin(const QString& text);
    bool slice(qint64 budgetMs);
    void watch(bool on);
    void replayHeld();
    void checkLength();

    TMemo* m_memo;
    TSoftBreaks& m_breaks;
    std::optional<QTextCursor> m_cursor;
    QString m_text;
    qsizetype m_done = 0;
    bool m_recorded = true;
    QTimer m_slicer;
    QTimer m_lengthCheck;
    // Held keys and input-method events; a held paste is its text.
    struct Held {
        std::unique_ptr<QEvent> event;
        QString text;
    };
    std::vector<Held> m_held;
    bool m_undoOff = false;
};
