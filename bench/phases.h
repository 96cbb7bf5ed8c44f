/*
 * Declares the phases, most of which main() picks by name from its table and calls between
 * creating and destroying the windows.
 */
#pragma once

// The benchmark's phases; each runs on windows of its own.
namespace Bench {
void receiveRatio();
void profileReceive();
void burstReceiveRatio();
void latency();
void appendRatio();
void appendBatch();
void transcriptBytes();
void sendRatio();
void sendAckWait(const QString& text);
void pasteFigures();
void pasteLargeGap();
void atspiTokenGap();
void queuedPerMessage();
void flood();
void burst();
void tokensGap();
void proseGap();
void typingGap();
void fillGap();
void copyGap();
void copyFullGap();
void textRss();
void shortRss();
void rowsRss();
void soak();
void clearReturned();
void copyLeft();
// Has no entry in main's table; clearReturned calls it last, on the same windows.
void clearRowsGap();
void boundsKept();
void boundGap();
void helpCloseGap();
void hostilePeers();
void spreadFlood();
void massIdle();
void lookup();
}
