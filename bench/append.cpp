/*
 * Prints what appending one four-line message costs with 1,000 lines in the transcript and with
 * 100,000, each the mean of 200 timed appends, and their quotient as the figure: near 1 means the
 * length does not matter.
 */
#include "benchsupport.h"
#include "phases.h"

using namespace Bench;

namespace {

double appendCost(int rounds)
{
    double total = 0;
    for (int i = 0; i < rounds; ++i) {
        // Pending events run before the clock starts, so they are not charged to this append.
        QCoreApplication::processEvents();
        const auto begin = Clock::now();
        Form1->memRecv->Lines()->AddStrings(FourLines);
        total += std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
    }
    return total / rounds;
}

}

// Both transcripts fill the view and follow their end: what differs is the length.
void Bench::appendRatio()
{
    fillTranscript(1000);
    const double short_ = appendCost(200);
    fillTranscript(100000);
    const double full = appendCost(200);
    std::fprintf(stderr, "append: %.1f us to 1,000 lines, %.1f us to 100,000 lines\n", short_, full);
    figure("append_ratio_100k", full / short_, "ratio");
    Form1->memRecv->Lines()->Clear();
}
