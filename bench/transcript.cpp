/*
 * Appends one message 100,000 times to an emptied transcript and divides the growth in RSS by the
 * count.
 */
#include "benchsupport.h"
#include "phases.h"

using namespace Bench;

// What the transcript holds per 4-line message, over 100,000 of them.
void Bench::transcriptBytes()
{
    const int count = 100000;
    Form1->memRecv->Lines()->Clear();
    QCoreApplication::processEvents();
    const qint64 before = rssKiB();
    for (int i = 0; i < count; ++i)
        Form1->memRecv->Lines()->AddStrings(FourLines);
    QCoreApplication::processEvents();
    // Growth of 50,000 KiB would give 512 bytes.
    figure("transcript_bytes_per_msg", double(rssKiB() - before) * 1024 / count, "bytes");
    Form1->memRecv->Lines()->Clear();
}
