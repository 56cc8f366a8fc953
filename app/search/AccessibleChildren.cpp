#include "AccessibleChildren.h"

#include <QAccessible>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QWidget>

namespace {

// An object on the accessibility bus: the bus name of its program and its path ("(so)").
struct AccessibleReference
{
    QString service;
    QDBusObjectPath path;
};

} // namespace

Q_DECLARE_METATYPE(AccessibleReference)

namespace {

QDBusArgument &operator<<(QDBusArgument &argument, const AccessibleReference &reference)
{
    argument.beginStructure();
    argument << reference.service << reference.path;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, AccessibleReference &reference)
{
    argument.beginStructure();
    argument >> reference.service >> reference.path;
    argument.endStructure();
    return argument;
}

// The name under which Qt's AT-SPI bridge keeps its connection to the accessibility bus, and the
// paths under which it shows the program's objects there.
const char *const kBridgeConnection = "a11y";
const char *const kObjectPathPrefix = "/org/a11y/atspi/accessible/";
const char *const kRootPath = "/org/a11y/atspi/accessible/root";

QString pathOf(QAccessibleInterface *object)
{
    return QLatin1String(kObjectPathPrefix) + QString::number(QAccessible::uniqueId(object));
}

void announce(QWidget *parent, int index, const QString &change)
{
    if (!QAccessible::isActive())
        return;
    const QDBusConnection bus{QLatin1String(kBridgeConnection)};
    if (!bus.isConnected())
        return;
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(parent);
    QAccessibleInterface *child = list ? list->child(index) : nullptr;
    if (!child)
        return;
    static const QMetaType registered = qDBusRegisterMetaType<AccessibleReference>();
    Q_UNUSED(registered);
    // "siiv(so)": the change, the child's index, 0, the child, and the program's root object.
    QDBusMessage event = QDBusMessage::createSignal(pathOf(list), QStringLiteral("org.a11y.atspi.Event.Object"),
                                                    QStringLiteral("ChildrenChanged"));
    const AccessibleReference childReference{bus.baseService(), QDBusObjectPath(pathOf(child))};
    event << change << index << 0 << QVariant::fromValue(QDBusVariant(QVariant::fromValue(childReference)))
          << QVariant::fromValue(AccessibleReference{bus.baseService(), QDBusObjectPath(QLatin1String(kRootPath))});
    bus.send(event);
}

} // namespace

namespace quillmoor::AccessibleChildren {

void added(QWidget *parent, int index)
{
    announce(parent, index, QStringLiteral("add"));
}

void removing(QWidget *parent, int index)
{
    announce(parent, index, QStringLiteral("remove"));
}

} // namespace quillmoor::AccessibleChildren
