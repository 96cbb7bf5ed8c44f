/*
 * Times select all and copy, sent to the transcript as key events, in two phases. The first fills
 * it with 100,000 messages and takes the median of five rounds. It then calls the second, which
 * clears the transcript, fills it to its bound and watches the event loop while the copy
 * completes. That phase ends by comparing the clipboard with the text the transcript held before
 * the keys.
 */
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
        // Drop the selection, so that the next round's select all has the whole text to select
        // again.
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
    // Of five sorted samples, index 5 / 2 = 2 is the median, so one slow round does not move the
    // figure.
    figure("copy_gap_100k_ms", samples[samples.size() / 2], "ms");
    copyFullGap();
}

// Ctrl+A, Ctrl+C in a transcript at its bound of 32 Mi characters of prose:
// the longest gap of the event loop from the keys until the copy is whole.
void Bench::copyFullGap()
{
    TMemo* memo = Form1->memRecv;
    memo->Lines()->Clear();
    QCoreApplication::processEvents();
    const QStringList paragraphs = prose(1024 * 1024).split(QLatin1Char('\n'));
    // 33 messages of about 1 Mi characters each come to more than the 32 Mi bound.
    for (int i = 0; i < 33; ++i) {
        QList<QByteArray> message { "localhost: " };
        for (const QString& paragraph : paragraphs)
            message.append(paragraph.toLatin1());
        memo->Lines()->AddStrings(message);
    }
    memo->setFocus();
    memo->viewport()->repaint();
    // What the clear before freed goes back first.
    spin(3000);
    // Taken before the gap is watched, so that building this string is not measured.
    const QString expected = memo->Text();
    double keysMs = 0;
    {
        LoopGap gap;
        spin(100);
        const auto begin = Clock::now();
        QTest::keySequence(memo, QKeySequence::SelectAll);
        QTest::keySequence(memo, QKeySequence::Copy);
        keysMs = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        // The keys may return before the copy is whole: the loop runs on, so that work left to it
        // still counts in the gap.
        spin(1500);
        figure("copy_full_gap_ms", gap.longestMs(), "ms");
    }
    const auto begin = Clock::now();
    const QString copied = QApplication::clipboard()->text();
    std::fprintf(stderr, "copy: %lld characters in %d blocks; the keys %.1f ms, read 1.5 s later in %.1f ms, %s\n",
        (long long)expected.size(), memo->document()->blockCount(), keysMs,
        std::chrono::duration<double, std::milli>(Clock::now() - begin).count(),
        copied == expected ? "exact" : "NOT THE TEXT");
}
