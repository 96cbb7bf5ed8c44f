#pragma once

#include <QByteArray>

#include <chrono>
#include <functional>

// A peer's name turned into an address within a deadline, whatever the name
// servers and search domains do: the system's lookup runs on a thread of its
// own, which is left to end by itself when the deadline passes. Literal
// addresses and the empty text never wait.
struct THostLookup {
    enum Outcome {
        Found,
        NotAnAddress, // empty, or a text starting with a digit that is no address
        NameNotFound,
        OutOfTime,
        TooManyUnderWay, // lookups abandoned earlier still wait for their servers
        NoThread, // the system gave no thread for the lookup
    };
    QByteArray address; // dotted; "0.0.0.0" for the empty text
    Outcome outcome = NotAnAddress;

    // Lookups left behind by their deadline that may still be running; past
    // it a new name is not looked up, so that a dead name server and a user
    // who keeps pressing cannot pile up threads.
    static constexpr int MostUnderWay = 8;
    // How often a wait for the name calls its tick.
    static constexpr int TickMs = 50;

    // The wait calls tick every TickMs; no deadline (zero) looks the name up
    // on the calling thread.
    static THostLookup of(
        const QByteArray& hostText, std::chrono::milliseconds deadline = {}, const std::function<void()>& tick = {});
};
