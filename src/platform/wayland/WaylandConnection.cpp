/*
 * Connects to the compositor and binds the two globals the caller needs, all within the
 * constructor. The registry listener receives each announced global, keeps the first seat and the
 * first match for the wanted interface, and ignores the rest. A failed connection leaves every
 * pointer null, which the destructor checks one by one.
 */
#include "platform/wayland/WaylandConnection.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstring>

namespace talvo {

struct WaylandConnection::Listener {
    static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version) {
        auto* self = static_cast<WaylandConnection*>(data);
        if (std::strcmp(interface, wl_seat_interface.name) == 0 && self->seat_ == nullptr) {
            self->seat_ =
                static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        } else if (std::strcmp(interface, self->wanted_.name) == 0 && self->global_ == nullptr) {
            // Binding above the announced version is a protocol error: announced 1 and wanted 2
            // gives 1.
            self->version_ = std::min(version, self->wantedVersion_);
            self->global_ = static_cast<wl_proxy*>(
                wl_registry_bind(registry, name, &self->wanted_, self->version_));
        }
    }
    static void globalRemove(void*, wl_registry*, std::uint32_t) {}
    static constexpr wl_registry_listener kRegistry{global, globalRemove};
};

WaylandConnection::WaylandConnection(const wl_interface& wanted, std::uint32_t version)
    : wanted_(wanted), wantedVersion_(version) {
    display_ = wl_display_connect(nullptr);
    if (display_ == nullptr) {
        return;
    }
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &Listener::kRegistry, this);
    // Waits until the announced globals have passed through the listener, so the members are
    // settled on return.
    wl_display_roundtrip(display_);
}

WaylandConnection::~WaylandConnection() {
    if (global_ != nullptr) {
        wl_proxy_destroy(global_);
    }
    if (seat_ != nullptr) {
        wl_seat_destroy(seat_);
    }
    // Proxies belong to the display, so they go before it disconnects.
    if (registry_ != nullptr) {
        wl_registry_destroy(registry_);
    }
    if (display_ != nullptr) {
        wl_display_disconnect(display_);
    }
}

}  // namespace talvo
