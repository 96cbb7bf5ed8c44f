#pragma once

#include <memory>

// What the listener's reader waits on: the descriptors it watches for bytes
// (or a connection to accept), and a wake that any other thread may give.
// The reader alone watches, unwatches and waits.
class TReadiness {
public:
    TReadiness();
    ~TReadiness();
    TReadiness(const TReadiness&) = delete;
    TReadiness& operator=(const TReadiness&) = delete;

    // 0, or the system's error number.
    int open();
    // False if the system refuses to watch it.
    bool watch(int descriptor);
    void unwatch(int descriptor);
    // Any thread: the wait under way, or the next, ends at once.
    void wake();
    // Up to most ready descriptors into ready, their count; none after a wake
    // or once timeoutMs (negative: no limit) has passed.
    int wait(int* ready, int most, int timeoutMs);

private:
    struct Handle;
    std::unique_ptr<Handle> m_handle;
};
