#pragma once

#include <cstdint>
#include <memory>

struct wl_display;
struct wl_interface;
struct wl_proxy;
struct wl_registry;
struct wl_seat;

namespace talvo {

// A connection of its own to the compositor of $WAYLAND_DISPLAY, with its first seat and one
// global of the interface asked for, bound at most at the version asked for. Either may be
// missing: check `ready`. Everything is released with the connection.
class WaylandConnection {
  public:
    WaylandConnection(const wl_interface& wanted, std::uint32_t version);
    ~WaylandConnection();
    WaylandConnection(const WaylandConnection&) = delete;
    WaylandConnection& operator=(const WaylandConnection&) = delete;

    // Connected, with a seat and the global.
    bool ready() const { return seat_ != nullptr && global_ != nullptr; }
    // Whether a compositor answered at all.
    bool connected() const { return display_ != nullptr; }
    wl_display* display() const { return display_; }
    wl_seat* seat() const { return seat_; }
    // The global, as its protocol's type.
    template <typename Global>
    Global* global() const {
        return reinterpret_cast<Global*>(global_);
    }
    std::uint32_t version() const { return version_; }

  private:
    struct Listener;

    const wl_interface& wanted_;
    std::uint32_t wantedVersion_;
    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    wl_proxy* global_ = nullptr;
    std::uint32_t version_ = 0;
};

}  // namespace talvo
