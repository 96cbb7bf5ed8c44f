/*
 * Turns host text into an address, answering empty text, text with a zero byte and text that
 * starts with a digit at once. Any other name goes to the resolver, on the calling thread without
 * a deadline, otherwise on a new thread that shares a Pending with the caller. The caller waits in
 * slices of TickMs until the answer is in or the deadline has passed; an abandoned lookup stays
 * counted in underWay until it ends.
 */
#include "hostlookup.h"

#include "resolver.h"
#include "systemthread.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// The resolver's own calls need more than a small thread's stack.
constexpr size_t LookupStackBytes = 256 * 1024;
using Clock = std::chrono::steady_clock;

std::atomic<int> underWay { 0 };

THostLookup lookUpNow(const QByteArray& name)
{
    QByteArray address = Resolver::addressOf(name);
    if (address.isEmpty())
        return { {}, THostLookup::NameNotFound };
    return { std::move(address), THostLookup::Found };
}

// Shared by the waiting caller and the lookup's thread, whichever ends last.
struct Pending {
    explicit Pending(const QByteArray& text)
        : name(text.constData(), text.size())
    {
    }
    const QByteArray name;
    std::mutex mutex;
    std::condition_variable done;
    bool answered = false;
    THostLookup result;
};

void* lookUpOnThread(void* argument)
{
    // The thread owns this heap copy of the shared pointer, so Pending lives on when the caller
    // has given up.
    std::unique_ptr<std::shared_ptr<Pending>> pending(static_cast<std::shared_ptr<Pending>*>(argument));
    THostLookup result = lookUpNow((*pending)->name);
    {
        std::lock_guard lock((*pending)->mutex);
        (*pending)->result = std::move(result);
        (*pending)->answered = true;
    }
    (*pending)->done.notify_all();
    --underWay;
    return nullptr;
}

}

THostLookup THostLookup::of(
    const QByteArray& hostText, std::chrono::milliseconds deadline, const std::function<void()>& tick)
{
    if (hostText.isEmpty())
        return { "0.0.0.0", NotAnAddress };
    if (hostText.contains('\0'))
        return { {}, NotAnAddress };
    if (hostText.at(0) >= '0' && hostText.at(0) <= '9') {
        if (!Resolver::isAddress(hostText))
            return { {}, NotAnAddress };
        return { hostText, Found };
    }
    if (deadline.count() <= 0)
        return lookUpNow(hostText);

    // Counted before the test, so that callers on several threads cannot all slip past the limit:
    // with eight under way the next counts 9 and steps back.
    if (++underWay > MostUnderWay) {
        --underWay;
        return { {}, TooManyUnderWay };
    }
    auto pending = std::make_shared<Pending>(hostText);
    auto* handed = new std::shared_ptr<Pending>(pending);
    if (startSystemThread(nullptr, LookupStackBytes, true, &lookUpOnThread, handed) != 0) {
        // Without a thread the lookup has no deadline it can keep.
        delete handed;
        --underWay;
        return { {}, NoThread };
    }
    const auto end = Clock::now() + deadline;
    std::unique_lock lock(pending->mutex);
    while (!pending->answered) {
        const auto now = Clock::now();
        if (now >= end)
            return { {}, OutOfTime };
        pending->done.wait_until(lock, std::min(end, now + std::chrono::milliseconds(TickMs)));
        if (!pending->answered && tick) {
            // Unlocked, so that the lookup can store its answer during the tick; the loop then
            // tests answered before it waits again.
            lock.unlock();
            tick();
            lock.lock();
        }
    }
    return pending->result;
}
