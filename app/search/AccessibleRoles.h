#pragma once
// The role our top-level windows report to assistive technology. A window built on a plain
// widget reports "filler" (a part of a window); a search window or a preview panel is a frame, the
// preferences a dialog. Each window class registers its role once, by its class name.

#include <QAccessible>

namespace quillmoor::AccessibleRoles {

// From now on every widget of the class `className` (its meta-object name, namespace included)
// reports `role`.
void registerWindow(const char *className, QAccessible::Role role);

} // namespace quillmoor::AccessibleRoles
