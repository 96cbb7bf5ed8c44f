#pragma once

#include <QByteArray>

#include <chrono>
#include <functional>
#include <memory>

// The names of peers' addresses, looked up on threads of their own so that a
// name server that does not answer holds no message for long. An answer is
// remembered for a while, the absence of a name for a shorter while. At most
// one lookup per address is under way, and at most a few in all; a lookup that
// answers after its deadline still fills the cache for the next message.
class THostNameCache {
public:
    using Lookup = std::function<QByteArray(const QByteArray& dottedAddress)>;
    struct Limits {
        // What a message waits for its name, counted from when it was asked for.
        std::chrono::milliseconds deadline { 1000 };
        std::chrono::milliseconds nameLifetime { std::chrono::minutes(10) };
        std::chrono::milliseconds noNameLifetime { std::chrono::minutes(1) };
        int lookupThreads = 4;
        // Addresses waiting for a lookup thread; past it a name is not looked for.
        int queuedAddresses = 256;
        int rememberedAddresses = 4096;
    };

    explicit THostNameCache(Lookup lookup);
    THostNameCache(Lookup lookup, Limits limits);
    // Lookups still under way end on their own threads and are forgotten.
    ~THostNameCache();
    THostNameCache(const THostNameCache&) = delete;
    THostNameCache& operator=(const THostNameCache&) = delete;

    // Starts a lookup unless the answer is known or one is already under way.
    void prefetch(const QByteArray& address);
    // The name, or empty text when the address has none or when the lookup
    // under way (asked for now, if none was) has not answered by its deadline.
    QByteArray nameOf(const QByteArray& address);

    // Replaces the lookup and forgets every answer; for tests.
    void setLookup(Lookup lookup);

    // The program's own, over the system's resolver; never destroyed, because
    // its lookup threads may outlive everything else.
    static THostNameCache& program();

private:
    struct State;
    std::shared_ptr<State> m_state;
};
