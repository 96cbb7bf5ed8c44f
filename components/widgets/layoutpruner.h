#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <vector>

class QPlainTextEdit;
class QTextBlock;

// A plain text view lays out every block it shows, and the fit of its scroll
// bar lays out the last screenful at each change; Qt keeps each block's
// layout (some 400 bytes with its engine) for as long as the block lives. A
// chat at its end thus keeps one for every row it ever showed, and a new
// width gives one to every row. This lets the layouts of blocks away from the
// view go, a slice at a time, a while after the view changed; a block that
// comes into view again is laid out again. For a read-only view: an input
// method's text lives in a layout.
class TLayoutPruner : public QObject {
public:
    explicit TLayoutPruner(QPlainTextEdit* view);
    // Whether the block holds a layout, and letting it go: the next that asks
    // for the block's layout gets a new one, not yet laid out.
    static bool hasLayout(const QTextBlock& block);
    static void dropLayout(const QTextBlock& block);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Range {
        int from;
        int to;
    };
    void noteBlockCount(int blocks);
    void noteView();
    void add(Range range);
    void wake();
    void sweepSlice();

    QPlainTextEdit* m_view;
    QTimer m_wait;
    QTimer m_slicer;
    // Blocks that may hold layouts the view no longer needs, by number.
    std::vector<Range> m_ranges;
    Range m_kept { 0, -1 };
    int m_blocks = 1;
    QElapsedTimer m_sinceAll;
};
