#pragma once
// Tells assistive technology that a child of a widget was added or is about to go, at its own
// index: the "children-changed" events of AT-SPI on the accessibility bus. Qt's bridge to that
// bus gives every child it reports added the parent's count of children as its index, and has no
// child to name for one that goes; so these events are sent here, on the bridge's own connection
// to the bus, naming the objects as the bridge names them. Nothing is sent while no assistive
// technology listens (the bridge is off).

class QWidget;

namespace quillmoor::AccessibleChildren {

// The child at `index` of `parent` has been added: it is there now.
void added(QWidget *parent, int index);
// The child at `index` of `parent` is about to be removed: it is still there.
void removing(QWidget *parent, int index);

} // namespace quillmoor::AccessibleChildren
