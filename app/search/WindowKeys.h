#pragma once
// The keys with which the user closes one of our windows: Ctrl+W (and the platform's other
// close keys) close it; Escape too, after `escape` had its say: when it did something (for
// instance emptied the field being typed in) the window stays.

#include <functional>

class QWidget;

namespace quillmoor::WindowKeys {

void install(QWidget *window, std::function<bool()> escape = {});

} // namespace quillmoor::WindowKeys
