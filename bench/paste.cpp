#include "benchsupport.h"
#include "phases.h"

using namespace Bench;

namespace {

// From the paste key to the end of the first repaint: the time the window
// does not answer.
double pasteMs(const QString& text)
{
    TMemo* memo = Form1->memSend;
    memo->Lines()->Clear();
    QCoreApplication::processEvents();
    QApplication::clipboard()->setText(text);
    const auto begin = Clock::now();
    QTest::keySequence(memo, QKeySequence::Paste);
    memo->viewport()->repaint();
    QCoreApplication::processEvents();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    memo->Lines()->Clear();
    QCoreApplication::processEvents();
    return ms;
}

double medianPasteMs(const QString& text, int rounds)
{
    std::vector<double> samples;
    for (int i = 0; i < rounds; ++i)
        samples.push_back(pasteMs(text));
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// The time of one key typed at the end of a long word, its block laid out.
double typeAtEndMs(const QString& word, int keys)
{
    TMemo* memo = Form1->memSend;
    memo->Lines()->Clear();
    paste(memo, word);
    QCoreApplication::processEvents();
    std::vector<double> samples;
    for (int i = 0; i < keys; ++i) {
        const auto begin = Clock::now();
        QTest::keyClick(memo, Qt::Key_X);
        memo->viewport()->repaint();
        QCoreApplication::processEvents();
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    }
    memo->Lines()->Clear();
    QCoreApplication::processEvents();
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

}

// 20 MiB of prose pasted into the input field: the longest gap of the event
// loop until it is wholly in, then while it is all selected and deleted, and
// what stays of the memory once it has gone.
void Bench::pasteLargeGap()
{
    TMemo* memo = Form1->memSend;
    memo->setFocus();
    const QString text = prose(20 * 1024 * 1024);
    QApplication::clipboard()->setText(text);
    spin(500);
    const qint64 beforeKiB = settledRssKiB();
    double inMs = 0;
    {
        LoopGap gap;
        spin(100);
        const auto begin = Clock::now();
        QTest::keySequence(memo, QKeySequence::Paste);
        waitUntil([&] { return !memo->pasting(); }, 600000);
        inMs = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        spin(200);
        figure("paste_20mib_gap_ms", gap.longestMs(), "ms");
    }
    const qint64 heldKiB = settledRssKiB();
    const bool whole = memo->Text() == text;
    double deleteGapMs = 0;
    {
        LoopGap gap;
        spin(100);
        QTest::keySequence(memo, QKeySequence::SelectAll);
        QTest::keyClick(memo, Qt::Key_Delete);
        spin(2000);
        deleteGapMs = gap.longestMs();
    }
    const qint64 afterKiB = settledRssKiB();
    std::fprintf(stderr,
        "paste: 20 MiB of prose in %.1f s, %s; deleting it, a gap of %.0f ms; RSS %lld MiB before, %lld MiB "
        "held, %lld MiB once deleted; undo %s\n",
        inMs / 1000, whole ? "whole" : "NOT THE TEXT", deleteGapMs, (long long)beforeKiB / 1024,
        (long long)heldKiB / 1024, (long long)afterKiB / 1024,
        memo->document()->isUndoRedoEnabled() ? "back on" : "still off");
    figure("paste_20mib_kept_mib", double(afterKiB - beforeKiB) / 1024, "MiB");
}

void Bench::pasteFigures()
{
    const int size = 1024 * 1024;
    for (int length : { 100000, 200000, 400000 })
        std::fprintf(stderr, "paste: a word of %d characters, %.1f ms\n", length, medianPasteMs(longWord(length), 3));
    const double word = medianPasteMs(longWord(size), 5);
    const double text = medianPasteMs(prose(size), 5);
    std::fprintf(stderr, "paste 1 MiB: without a space %.1f ms, prose %.1f ms; a key at the end of the word %.2f ms\n",
        word, text, typeAtEndMs(longWord(size), 21));
    figure("paste_word_ratio", word / text, "ratio");
    figure("paste_prose_1mb_ms", text, "ms");
    pasteLargeGap();
}
