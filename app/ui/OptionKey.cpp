/*
 * Maps the desktop's Option key to Qt's Alt modifier, read from given modifiers or from the live
 * keyboard.
 */
#include "OptionKey.h"

#include <QCoreApplication>
#include <QGuiApplication>

bool isOptionKeyIn(Qt::KeyboardModifiers modifiers)
{
    return modifiers.testFlag(Qt::AltModifier);
}

bool isOptionKeyDown()
{
    // Only a GUI application knows the keyboard.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    return isOptionKeyIn(QGuiApplication::queryKeyboardModifiers());
}
