#pragma once

#include <QByteArray>
#include <QList>

#include <functional>

// A list of 8-bit lines.
class TStrings {
public:
    virtual ~TStrings() = default;
    virtual int Count() const = 0;
    virtual QByteArray Get(int index) const = 0;
    virtual void Add(const QByteArray& line) { AddStrings({ line }); }
    virtual void AddStrings(const QList<QByteArray>& lines) = 0;
    // Adds one message; done runs once it is in. A list that shows its lines
    // may take them in over several turns of the event loop, and the messages
    // of different sources (senders) in turns.
    virtual void Append(const QList<QByteArray>& lines, std::function<void()> done, const QByteArray& source = {})
    {
        Q_UNUSED(source)
        AddStrings(lines);
        if (done)
            done();
    }
    virtual void Clear() = 0;
};

class TStringList : public TStrings {
public:
    int Count() const override { return int(m_lines.size()); }
    QByteArray Get(int index) const override { return m_lines.at(index); }
    void AddStrings(const QList<QByteArray>& lines) override { m_lines.append(lines); }
    void Add(const QByteArray& line) override { m_lines.append(line); }
    void Clear() override { m_lines.clear(); }
    const QList<QByteArray>& list() const { return m_lines; }

private:
    QList<QByteArray> m_lines;
};
