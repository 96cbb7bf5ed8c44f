#pragma once

// A crowd of loopback connections held open until it is ended, outside the
// descriptors of the process under test where the system counts them: on
// Linux in a child process, on Windows, which counts none, in this one.

#include <QByteArray>
#include <QList>

#include <memory>

namespace TestSupport {

class HeldCrowd {
public:
    // size connections, each from the next of the sources in turn, each
    // sending what it is given, then nothing more.
    HeldCrowd(quint16 port, const QList<QByteArray>& sources, const QByteArray& sent, int size);
    ~HeldCrowd();
    HeldCrowd(const HeldCrowd&) = delete;
    HeldCrowd& operator=(const HeldCrowd&) = delete;
    // Whether every connection is open; false if that was not said in time.
    bool opened();

private:
    struct Held;
    std::unique_ptr<Held> m_held;
};

}
