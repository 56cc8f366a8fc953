/*
 * Maps class names to roles: the factory, installed at the first registration, gives a widget of a
 * registered class a QAccessibleWidget with that role, and returns null for anything else.
 */
#include "AccessibleRoles.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QWidget>

namespace quillmoor::AccessibleRoles {
namespace {

QHash<QString, QAccessible::Role> &roles()
{
    static QHash<QString, QAccessible::Role> registered;
    return registered;
}

// Asked with each class name of the object, the most derived first.
QAccessibleInterface *windowInterface(const QString &className, QObject *object)
{
    const auto role = roles().constFind(className);
    if (role == roles().constEnd() || !object || !object->isWidgetType())
        return nullptr;
    return new QAccessibleWidget(static_cast<QWidget *>(object), *role);
}

} // namespace

void registerWindow(const char *className, QAccessible::Role role)
{
    // Installed once: the table is empty only before the first insert.
    if (roles().isEmpty())
        QAccessible::installFactory(windowInterface);
    roles().insert(QString::fromLatin1(className), role);
}

} // namespace quillmoor::AccessibleRoles
