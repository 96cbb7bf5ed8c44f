#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class QWidget;

// Gives the forms and the controls whose toolkit classes would be spoken as
// something else the roles that a screen reader expects: a form is a window
// (a dialog when its frame is a dialog's), a panel a panel, a bevel a
// separator. To be called once the application object exists.
void installAccessibleRoles();

// Has a screen reader speak what happened away from the focus, wherever the
// focus is, without moving it and without showing anything: a notification of
// the window (no control of it, and no part of its tree) that shows itself to
// the accessibility bus with the text as its name. Orca speaks a notification
// when it shows; it speaks text appended to a memo only when a key typed it.
//
// At most one text is spoken per interval, so that a flood costs a screen
// reader little and does not cut each text off with the next: the first text
// of a burst is spoken at once, and once the interval is over the first of
// those that came meanwhile, with what `more` says of how many came after it.
class TAnnouncer : public QObject {
    Q_OBJECT
public:
    static constexpr int IntervalMs = 1500;
    // A text is cut here: a screen reader speaks a line or so.
    static constexpr int MaxCharacters = 200;

    TAnnouncer(QWidget* window, std::function<QString(int count)> more);

    // Plain text, cut at MaxCharacters; control characters are spoken as spaces.
    void announce(const QString& text);
    // What was spoken last, as its name.
    QString text() const { return m_text; }

signals:
    // A text was given to the screen reader, or would have been: nothing
    // tells whether one listens.
    void spoken(const QString& text);

private:
    void speak(const QString& text);
    void endInterval();

    std::function<QString(int)> m_more;
    QTimer m_interval;
    QString m_text;
    QString m_waiting;
    int m_waitingCount = 0;
    bool m_registered = false;
};
