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
}
