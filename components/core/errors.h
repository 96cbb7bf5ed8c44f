#pragma once

#include <QString>
#include <stdexcept>

// The error that travels from a handler to the application's error box.
class Exception : public std::runtime_error {
public:
    explicit Exception(const QString& message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    {
    }
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// A text that is no integer.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// The system refused to start a thread.
class EThread : public Exception {
public:
    explicit EThread(const QString& message, int error = 0)
        : Exception(message)
        , m_error(error)
    {
    }
    // The system's error number.
    int error() const { return m_error; }

private:
    int m_error;
};
