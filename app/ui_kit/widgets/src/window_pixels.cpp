#include "pollwick/ui_kit/window_pixels.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include <QBackingStore>
#include <QImage>
#include <QPaintDevice>
#include <QWidget>

namespace pollwick::ui {

std::jthread prepareWindowPixels(QWidget& window) {
#ifdef MADV_POPULATE_WRITE
  if (!window.isWindow()) return {};
  window.winId();
  QBackingStore* store = window.backingStore();
  if (store == nullptr) return {};
  store->resize(window.size());
  QPaintDevice* device = store->paintDevice();
  if (device == nullptr || device->devType() != QInternal::Image) return {};
  const auto* image = static_cast<const QImage*>(device);
  if (image->isNull()) return {};
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(image->constBits());
  const std::uintptr_t first = begin & ~(page - 1);
  const std::uintptr_t length = begin + static_cast<std::uintptr_t>(image->sizeInBytes()) - first;
  // Faults the pages in as a write would, without writing: the painting that
  // follows finds them mapped. A failure (an old kernel, a store gone) only
  // leaves them to fault as before.
  return std::jthread([first, length] { madvise(reinterpret_cast<void*>(first), length, MADV_POPULATE_WRITE); });
#else
  static_cast<void>(window);
  return {};
#endif
}

}  // namespace pollwick::ui
