// The start-up benchmark's outside observer: a client of the same X server
// that notes each top-level window the moment the server maps it, so the
// time to the first mapped window is taken where it happens, not from the
// program's own account.
//
// Prints "ready" once it is watching, then one line per map of a top-level
// window (a child of the root that is not override-redirect):
//   mapped <CLOCK_MONOTONIC ns> <window> <_NET_WM_PID or 0>
// The clock is read when the event arrives, before anything else is asked
// of the server. Exits 1 when it cannot watch, 0 when the server goes away.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace {

struct FreeWithC {
  void operator()(void* pointer) const noexcept { std::free(pointer); }
};
template <class T>
using CReply = std::unique_ptr<T, FreeWithC>;

std::int64_t monotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The process the window says it belongs to (Qt sets _NET_WM_PID before it
// maps a window); 0 when the window does not say.
std::uint32_t windowProcess(xcb_connection_t* connection, xcb_atom_t pidAtom, xcb_window_t window) {
  if (pidAtom == XCB_ATOM_NONE) return 0;
  const CReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr));
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return 0;
  return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
}

}  // namespace

int main() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection) != 0) {
    std::fprintf(stderr, "map_watch: cannot connect to the X server named by DISPLAY\n");
    return 1;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  const CReply<xcb_generic_error_t> refused(
      xcb_request_check(connection, xcb_change_window_attributes_checked(connection, root, XCB_CW_EVENT_MASK, &mask)));
  if (refused) {
    std::fprintf(stderr, "map_watch: the X server refused to report the root window's children (error %u)\n",
                 refused->error_code);
    return 1;
  }
  static constexpr char pidName[] = "_NET_WM_PID";
  const CReply<xcb_intern_atom_reply_t> pidAtom(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, sizeof pidName - 1, pidName), nullptr));
  std::printf("ready\n");
  std::fflush(stdout);
  while (const CReply<xcb_generic_event_t> event{xcb_wait_for_event(connection)}) {
    if ((event->response_type & 0x7f) != XCB_MAP_NOTIFY) continue;
    const std::int64_t at = monotonicNanoseconds();
    const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event.get());
    if (map->event != root || map->override_redirect != 0) continue;
    const std::uint32_t process = windowProcess(connection, pidAtom ? pidAtom->atom : xcb_atom_t{XCB_ATOM_NONE}, map->window);
    std::printf("mapped %lld %u %u\n", static_cast<long long>(at), map->window, process);
    std::fflush(stdout);
  }
  return 0;
}
