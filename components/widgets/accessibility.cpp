#include "accessibility.h"

#include <QAccessible>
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
    if (className == QLatin1String("TForm"))
        return new FormAccessible(widget);
    return nullptr;
}

} // namespace

void installAccessibleRoles() { QAccessible::installFactory(parlinoAccessible); }
