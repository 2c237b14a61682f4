#pragma once

// A top-level window's first frame writes every pixel of its backing store,
// and each page of that store, new from the display server, costs a fault on
// first touch: about a thousand for a window that fills a laptop screen.

#include <thread>

class QWidget;

namespace pollwick::ui {

// Creates `window`'s native window and its backing store at the window's
// present size, and maps the store's pages on the returned thread, while the
// caller goes on showing and laying the window out. The pixels are not
// changed. The thread is empty where the store is not an image in memory or
// the system cannot map ahead (Linux before 5.14). A window later resized
// gets a new store, as before; the thread then only mapped one in vain.
[[nodiscard]] std::jthread prepareWindowPixels(QWidget& window);

}  // namespace pollwick::ui
