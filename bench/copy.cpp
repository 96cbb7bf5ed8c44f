#include "benchsupport.h"
#include "phases.h"

using namespace Bench;

// Ctrl+A, Ctrl+C in a transcript of 100,000 messages: the time both keys
// hold the window, to the end of the repaint.
void Bench::copyGap()
{
    TMemo* memo = Form1->memRecv;
    for (int i = 0; i < 100000; ++i)
        memo->Lines()->AddStrings(FourLines);
    memo->setFocus();
    QCoreApplication::processEvents();
    std::vector<double> samples;
    for (int round = 0; round < 5; ++round) {
        const auto begin = Clock::now();
        QTest::keySequence(memo, QKeySequence::SelectAll);
        const auto selected = Clock::now();
        QTest::keySequence(memo, QKeySequence::Copy);
        const auto copied = Clock::now();
        memo->viewport()->repaint();
        QCoreApplication::processEvents();
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
        std::fprintf(stderr, "copy: select %.1f ms, copy %.1f ms, repaint %.1f ms\n",
            std::chrono::duration<double, std::milli>(selected - begin).count(),
            std::chrono::duration<double, std::milli>(copied - selected).count(),
            std::chrono::duration<double, std::milli>(Clock::now() - copied).count());
        QTextCursor cursor = memo->textCursor();
        cursor.clearSelection();
        memo->setTextCursor(cursor);
        QCoreApplication::processEvents();
    }
    const auto begin = Clock::now();
    const qsizetype length = memo->Text().size();
    std::fprintf(stderr, "copy: the text alone, %lld characters, %.1f ms\n", (long long)length,
        std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    std::sort(samples.begin(), samples.end());
    std::fprintf(stderr, "copy: %lld characters\n", (long long)QApplication::clipboard()->text().size());
    figure("copy_gap_100k_ms", samples[samples.size() / 2], "ms");
}
