#pragma once
// The Option key of the desktop: Alt, held now or at a drop.

#include <Qt>

// True when modifiers hold the Option (Alt) key.
bool isOptionKeyIn(Qt::KeyboardModifiers modifiers);
// True while the Option (Alt) key is held; false outside a GUI application.
bool isOptionKeyDown();
