#include "accessibility.h"

#include "memotext.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QLatin1String>
#include <QWidget>

namespace {

// A plain QWidget is spoken as a filler even where it is a top-level window;
// the role follows the window type, which the form's frame sets after the
// interface may have been made.
class FormAccessible : public QAccessibleWidget {
public:
    explicit FormAccessible(QWidget* form)
        : QAccessibleWidget(form, QAccessible::Window)
    {
    }

    QAccessible::Role role() const override
    {
        if (!widget()->isWindow())
            return QAccessible::Client;
        return widget()->windowType() == Qt::Dialog ? QAccessible::Dialog : QAccessible::Window;
    }
};

QAccessibleInterface* parlinoAccessible(const QString& className, QObject* object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    // A QFrame's own role is the one of a top-level frame.
    if (className == QLatin1String("TPanel"))
        return new QAccessibleWidget(widget, QAccessible::Pane);
    if (className == QLatin1String("TBevel"))
        return new QAccessibleWidget(widget, QAccessible::Separator);
    if (className == QLatin1String("TMemo"))
        return memoAccessible(widget);
    if (className == QLatin1String("TForm"))
        return new FormAccessible(widget);
    return nullptr;
}

// Its parent is the window, which does not count it among its children, so
// that walking the window's controls never meets it. Never on screen.
class AnnouncementAccessible : public QAccessibleObject {
public:
    explicit AnnouncementAccessible(TAnnouncer* announcer)
        : QAccessibleObject(announcer)
    {
    }

    QAccessibleInterface* parent() const override
    {
        return object()->parent() ? QAccessible::queryAccessibleInterface(object()->parent()) : nullptr;
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text kind) const override
    {
        return kind == QAccessible::Name ? static_cast<TAnnouncer*>(object())->text() : QString();
    }
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.invisible = true;
        return state;
    }
};

// At most MaxCharacters, on one line: breaks and other control characters
// as spaces.
QString spokenForm(const QString& text)
{
    QString spoken = text.left(TAnnouncer::MaxCharacters);
    for (QChar& character : spoken) {
        const QChar::Category category = character.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph)
            character = QLatin1Char(' ');
    }
    return spoken.simplified();
}

} // namespace

void installAccessibleRoles() { QAccessible::installFactory(parlinoAccessible); }

TAnnouncer::TAnnouncer(QWidget* window, std::function<QString(int)> more)
    : QObject(window)
    , m_more(std::move(more))
{
    m_interval.setSingleShot(true);
    m_interval.setInterval(IntervalMs);
    connect(&m_interval, &QTimer::timeout, this, [this] { endInterval(); });
}

void TAnnouncer::announce(const QString& text)
{
    if (!m_interval.isActive()) {
        speak(spokenForm(text));
        m_interval.start();
    } else if (m_waitingCount++ == 0) {
        m_waiting = spokenForm(text);
    }
}

void TAnnouncer::endInterval()
{
    if (m_waitingCount == 0)
        return;
    QString text = m_waiting;
    if (m_waitingCount > 1 && m_more)
        text += QLatin1String(", ") + m_more(m_waitingCount - 1);
    m_waiting.clear();
    m_waitingCount = 0;
    speak(text);
    m_interval.start();
}

void TAnnouncer::speak(const QString& text)
{
    m_text = text;
    if (!m_registered) {
        // Kept by Qt's registry until this object goes.
        QAccessible::registerAccessibleInterface(new AnnouncementAccessible(this));
        m_registered = true;
    }
    // A new name first, so that a reader that keeps names reads this one.
    QAccessibleEvent renamed(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&renamed);
    QAccessibleEvent shown(this, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
    emit spoken(m_text);
}
