#pragma once
// Keeps a top-level window on its screen: when it is shown, and whenever it resizes itself (a
// layout asking for more room, a large scale factor), a window larger than the screen's
// available area is shrunk to it (never below the window's minimum size) and moved onto it.

class QWidget;

namespace quillmoor::ScreenFit {

void keepOnScreen(QWidget *window);

} // namespace quillmoor::ScreenFit
