#include "benchsupport.h"
#include "phases.h"

using namespace Bench;

namespace {

QList<QByteArray> proseLines(int count)
{
    QList<QByteArray> lines;
    for (int i = 0; i < count; ++i)
        lines.append(proseLine(1024 * 1024, i));
    return lines;
}

// What the transcript holds for the messages, in KiB, once they are in and shown.
qint64 parlinoHolds(const std::function<void()>& add)
{
    const qint64 before = settledRssKiB();
    add();
    waitUntil([] { return Form1->memRecv->Lines()->Queued() == 0; }, 300000);
    Form1->memRecv->viewport()->repaint();
    return settledRssKiB() - before;
}

qint64 plainHolds(const std::function<void(QPlainTextEdit*)>& add)
{
    const qint64 before = settledRssKiB();
    auto view = plainLikeTranscript();
    add(view.get());
    view->viewport()->repaint();
    const qint64 held = settledRssKiB() - before;
    view.reset();
    settledRssKiB();
    return held;
}

}

// RSS per MiB of 1 MiB lines of prose, each a message; against a plain text
// view that holds the same lines.
void Bench::textRss()
{
    const int count = 25;
    const QList<QByteArray> lines = proseLines(count);
    const qint64 plain = plainHolds([&](QPlainTextEdit* view) {
        for (const QByteArray& line : lines)
            view->appendPlainText(QString::fromLatin1(line));
    });
    const qint64 parlino = parlinoHolds([&] {
        for (const QByteArray& line : lines)
            Form1->memRecv->Lines()->Append({ "localhost: ", line }, {});
    });
    std::fprintf(stderr, "text: %lld MiB of prose held in %.1f MiB, a plain view %.1f MiB\n", (long long)count,
        parlino / 1024.0, plain / 1024.0);
    figure("text_rss_ratio", double(parlino) / double(std::max<qint64>(plain, 1)), "ratio");
}

// RSS per short message, against a plain text view with the same lines.
void Bench::shortRss()
{
    const int count = 100000;
    const qint64 plain = plainHolds([&](QPlainTextEdit* view) {
        for (int i = 0; i < count; ++i) {
            for (const QByteArray& line : FourLines)
                view->appendPlainText(QString::fromLatin1(line));
        }
    });
    const qint64 parlino = parlinoHolds([&] {
        for (int i = 0; i < count; ++i)
            Form1->memRecv->Lines()->Append(FourLines, {});
    });
    std::fprintf(
        stderr, "short: %.0f bytes per message, a plain view %.0f\n", parlino * 1024.0 / count, plain * 1024.0 / count);
    figure("short_rss_ratio", double(parlino) / double(std::max<qint64>(plain, 1)), "ratio");
}

// The share of what the transcript held that is back with the system 1 s
// after "Очистить Чат", for 25 MiB of prose and for 100,000 short messages.
void Bench::clearReturned()
{
    const auto returned = [](const std::function<void()>& add) {
        QCoreApplication::processEvents();
        malloc_trim(0);
        const qint64 before = rssKiB();
        add();
        waitUntil([] { return Form1->memRecv->Lines()->Queued() == 0; }, 300000);
        const qint64 full = rssKiB();
        Form1->Button4->click();
        spin(1000);
        return double(full - rssKiB()) / double(std::max<qint64>(full - before, 1));
    };
    const QList<QByteArray> lines = proseLines(25);
    const double prose = returned([&] {
        for (const QByteArray& line : lines)
            Form1->memRecv->Lines()->Append({ "localhost: ", line }, {});
    });
    const double short_ = returned([] {
        for (int i = 0; i < 100000; ++i)
            Form1->memRecv->Lines()->Append(FourLines, {});
    });
    std::fprintf(stderr, "clear: %.2f of 25 MiB of prose returned, %.2f of 100,000 short messages\n", prose, short_);
    figure("clear_returned_ratio", std::min(prose, short_), "ratio");
    clearRowsGap();
}

// The longest gap of the event loop while "Очистить Чат" empties a transcript
// of 1,000,000 rows of 20 characters, and how soon the view and the memory are
// back.
void Bench::clearRowsGap()
{
    TMemo* memo = Form1->memRecv;
    const qint64 before = settledRssKiB();
    for (int i = 0; i < 1000; ++i) {
        QList<QByteArray> message { "localhost: " };
        for (int row = 1; row < 1000; ++row)
            message.append("row " + QByteArray::number(i * 1000 + row).rightJustified(16, '0'));
        memo->Lines()->AddStrings(message);
    }
    memo->viewport()->repaint();
    QCoreApplication::processEvents();
    const qint64 full = rssKiB();
    const int blocks = memo->document()->blockCount();
    const auto share = [&] { return double(full - rssKiB()) / double(std::max<qint64>(full - before, 1)); };
    double atOne = 0;
    double atTwo = 0;
    double clickMs = 0;
    bool emptyAtOnce = false;
    {
        LoopGap gap;
        spin(100);
        const auto begin = Clock::now();
        Form1->Button4->click();
        clickMs = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        emptyAtOnce = memo->document()->isEmpty() && memo->Text().isEmpty();
        spin(1000);
        atOne = share();
        spin(1000);
        atTwo = share();
        figure("clear_rows_gap_ms", gap.longestMs(), "ms");
    }
    std::fprintf(stderr,
        "clear: %d blocks, %.0f MiB; the click %.1f ms, the view %s at once; %.2f returned after 1 s, %.2f after 2 s\n",
        blocks, (full - before) / 1024.0, clickMs, emptyAtOnce ? "empty" : "NOT empty", atOne, atTwo);
}

// What a copy of 10 MiB of the transcript leaves behind once another program
// has taken the clipboard and the chat is cleared, beside the same without
// the copy: memory still in use, or freed and not given back. Under X11 the
// primary selection keeps its own copy until another program selects
// something, which PARLINO_BENCH_SELECTION_TAKEN has happen too.
void Bench::copyLeft()
{
    TMemo* memo = Form1->memRecv;
    const QList<QByteArray> lines = proseLines(10);
    struct Left {
        double rssMiB;
        double inUseMiB;
        double freeMiB;
        double trimmedMiB;
    };
    const auto heap = [] {
        const struct mallinfo2 info = mallinfo2();
        return std::pair { double(info.uordblks + info.hblkhd) / 1048576.0, double(info.fordblks) / 1048576.0 };
    };
    const auto leftAfter = [&](bool copy) {
        const qint64 before = settledRssKiB();
        const auto [inUseBefore, freeBefore] = heap();
        for (const QByteArray& line : lines)
            memo->Lines()->Append({ "localhost: ", line }, {});
        waitUntil([&] { return memo->Lines()->Queued() == 0; }, 300000);
        if (copy) {
            memo->setFocus();
            QTest::keySequence(memo, QKeySequence::SelectAll);
            QTest::keySequence(memo, QKeySequence::Copy);
            // Another program reads it, then takes the clipboard.
            const qsizetype copied = QApplication::clipboard()->text().size();
            QApplication::clipboard()->setText(QStringLiteral("elsewhere"));
            // On X11 the selection made is the primary selection too, held
            // for a middle click until another program selects something.
            if (QApplication::clipboard()->supportsSelection()
                && qEnvironmentVariableIsSet("PARLINO_BENCH_SELECTION_TAKEN"))
                QApplication::clipboard()->setText(QStringLiteral("elsewhere"), QClipboard::Selection);
            QTextCursor cursor = memo->textCursor();
            cursor.clearSelection();
            memo->setTextCursor(cursor);
            std::fprintf(stderr, "copyleft: %lld characters copied\n", (long long)copied);
        }
        Form1->Button4->click();
        spin(1500);
        const auto [inUse, free] = heap();
        Left left { (rssKiB() - before) / 1024.0, inUse - inUseBefore, free - freeBefore, 0 };
        left.trimmedMiB = (settledRssKiB() - before) / 1024.0;
        std::fprintf(stderr,
            "copyleft: %s the copy, %.1f MiB of RSS stay (heap in use %+.1f, free in the heap %+.1f), %.1f after "
            "malloc_trim\n",
            copy ? "with" : "without", left.rssMiB, left.inUseMiB, left.freeMiB, left.trimmedMiB);
        return left;
    };
    // What an earlier phase copied goes first.
    QApplication::clipboard()->setText(QStringLiteral("elsewhere"));
    leftAfter(false);
    const Left without = leftAfter(false);
    const Left with = leftAfter(true);
    figure("copy_left_mib", with.rssMiB - without.rssMiB, "MiB");
}
