#pragma once

// The window's thread runs the loop that every key and paint waits for; the
// components' threads (reading, delivering, looking up, sending) give way to
// it when the machine is busy. Ten senders and ten workers at its own
// priority kept the window from a core for up to 100 ms at a time.
//
// The priority for a new thread, read on the thread that starts it.
int backgroundPriority();
// Taken by the new thread itself, first thing.
void takeBackgroundPriority(int priority);
