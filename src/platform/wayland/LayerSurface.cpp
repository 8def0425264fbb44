/*
 * Shows a drawn picture in an overlay above other windows, on a Wayland connection of its own.
 * Showing creates a surface without content; the compositor's first configure then lets the frame
 * handler supply pixels through present. Each frame is copied into one of two shared buffers, and
 * the next waits until the compositor has both asked for a frame and left a buffer free. The owner
 * has to watch the descriptor and call dispatch, since the listeners that drive all this run from
 * there. After a connection error nothing more is shown.
 */
#include "platform/wayland/LayerSurface.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "runtime/Log.h"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"

namespace talvo {

namespace {

constexpr Logger kLog("LayerSurface");

}  // namespace

// Kept on the heap and not moved, because its address is the data pointer of the output's
// listener. The scale is 1 until the compositor tells another.
struct LayerSurface::Output {
    LayerSurface* owner = nullptr;
    wl_output* output = nullptr;
    std::uint32_t version = 0;
    std::string name;
    int scale = 1;
};

// One shared-memory buffer of a frame's size, busy while the compositor reads it.
struct LayerSurface::Buffer {
    LayerSurface* owner = nullptr;
    wl_buffer* buffer = nullptr;
    int width = 0;
    int height = 0;
    // mmap reports failure with MAP_FAILED rather than null, so this start value lets the
    // destructor tell that nothing was mapped.
    void* pixels = MAP_FAILED;
    std::size_t size = 0;
    bool busy = false;

    // Copes with a half-made buffer too: when mapping fails there is no wl_buffer yet, and neither
    // step runs.
    ~Buffer() {
        if (buffer != nullptr) {
            wl_buffer_destroy(buffer);
        }
        if (pixels != MAP_FAILED) {
            ::munmap(pixels, size);
        }
    }
};

// The C callbacks for Wayland's listeners. Each gets back the pointer given when its listener was
// added: the LayerSurface for most, an Output or a Buffer for their own events. The listener
// tables are static because libwayland keeps their address instead of a copy.
struct LayerSurface::Listeners {
    static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version) {
        auto* self = static_cast<LayerSurface*>(data);
        if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
            // 4: damage in buffer coordinates.
            self->compositor_ = static_cast<wl_compositor*>(
                wl_registry_bind(registry, name, &wl_compositor_interface, std::min(version, 4U)));
        } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
            self->shm_ =
                static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
        } else if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0) {
            // A client may not bind a higher version than the one advertised, nor one its own code
            // does not know, hence the smaller of the two.
            self->layerShellVersion_ = std::min(version, 4U);
            self->layerShell_ = static_cast<zwlr_layer_shell_v1*>(wl_registry_bind(
                registry, name, &zwlr_layer_shell_v1_interface, self->layerShellVersion_));
        } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
            auto output = std::make_unique<Output>();
            output->owner = self;
            // 4: the output's name, as the compositor's IPC knows it.
            output->version = std::min(version, 4U);
            output->output = static_cast<wl_output*>(
                wl_registry_bind(registry, name, &wl_output_interface, output->version));
            wl_output_add_listener(output->output, &kOutput, output.get());
            // Moving the unique_ptr leaves the Output where it is, so the pointer given to the
            // listener above stays good.
            self->outputs_.push_back(std::move(output));
        }
    }
    static void globalRemove(void*, wl_registry*, std::uint32_t) {}
    static constexpr wl_registry_listener kRegistry{global, globalRemove};

    static void geometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                         std::int32_t, const char*, const char*, std::int32_t) {}
    static void mode(void*, wl_output*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {}
    static void done(void*, wl_output*) {}
    static void scale(void* data, wl_output*, std::int32_t factor) {
        // present multiplies the surface's size by the scale, so it must not fall below 1.
        static_cast<Output*>(data)->scale = std::max(1, factor);
    }
    static void name(void* data, wl_output*, const char* name) {
        static_cast<Output*>(data)->name = name;
    }
    static void description(void*, wl_output*, const char*) {}
    static constexpr wl_output_listener kOutput{geometry, mode, done, scale, name, description};

    // Tells where the surface really appeared, which matters when show left the choice to the
    // compositor. The output is found by its pointer, and its name is passed to the handler.
    static void enter(void* data, wl_surface*, wl_output* output) {
        auto* self = static_cast<LayerSurface*>(data);
        for (const auto& each : self->outputs_) {
            if (each->output == output) {
                self->shownOn_ = each->name;
                // Compared before scale_ is overwritten. Going from 1 to 2, a 300 by 80 surface
                // needs 600 by 160 pixels, so the old buffers are dropped and a new picture is
                // asked for.
                const bool rescaled = each->scale != self->scale_;
                self->scale_ = each->scale;
                if (self->shownOnHandler_) {
                    self->shownOnHandler_(self->shownOn_);
                }
                if (rescaled) {
                    self->releaseBuffers();
                    self->frameReady();
                }
            }
        }
    }
    static void leave(void*, wl_surface*, wl_output*) {}
    static constexpr wl_surface_listener kSurface{enter, leave};

    static void configure(void* data, zwlr_layer_surface_v1* layer, std::uint32_t serial,
                          std::uint32_t, std::uint32_t) {
        auto* self = static_cast<LayerSurface*>(data);
        // The protocol wants a configure acknowledged before the commit that answers it, so this
        // comes before frameReady, which may lead straight to present.
        zwlr_layer_surface_v1_ack_configure(layer, serial);
        // Only the first configure asks for a picture. Later ones are acknowledged and change
        // nothing else, as the size is the one show asked for.
        if (!std::exchange(self->configured_, true)) {
            self->frameReady();
        }
    }
    static void closed(void* data, zwlr_layer_surface_v1*) {
        // The output went away: the next show makes it anew.
        static_cast<LayerSurface*>(data)->destroySurface();
    }
    static constexpr zwlr_layer_surface_v1_listener kLayer{configure, closed};

    static void released(void* data, wl_buffer*) {
        auto* buffer = static_cast<Buffer*>(data);
        buffer->busy = false;
        // A compositor may release the buffer after the frame's callback: a frame waits on it.
        buffer->owner->frameReady();
    }
    static constexpr wl_buffer_listener kBuffer{released};

    static void frameDone(void* data, wl_callback* callback, std::uint32_t) {
        auto* self = static_cast<LayerSurface*>(data);
        // A frame callback fires once and is then spent. frame_ has to be null before frameReady,
        // or readyForFrame would still refuse the next picture.
        wl_callback_destroy(callback);
        self->frame_ = nullptr;
        self->frameReady();
    }
    static constexpr wl_callback_listener kFrame{frameDone};
};

LayerSurface::LayerSurface() {
    display_ = wl_display_connect(nullptr);
    if (display_ == nullptr) {
        return;
    }
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &Listeners::kRegistry, this);
    // Two round trips are needed: the outputs are bound while the first is being handled, so their
    // names and scales are sure to have arrived only after the second.
    wl_display_roundtrip(display_);  // the globals
    wl_display_roundtrip(display_);  // the outputs' names and scales
    if (!available()) {
        kLog.info("the compositor offers no layer shell");
    }
}

LayerSurface::~LayerSurface() {
    destroySurface();
    for (const auto& output : outputs_) {
        // Release is a request that tells the compositor the output is no longer used. Outputs
        // bound at an older version lack it, and only the client's side is destroyed.
        if (output->version >= WL_OUTPUT_RELEASE_SINCE_VERSION) {
            wl_output_release(output->output);
        } else {
            wl_output_destroy(output->output);
        }
    }
    if (layerShell_ != nullptr) {
        zwlr_layer_shell_v1_destroy(layerShell_);
    }
    if (shm_ != nullptr) {
        wl_shm_destroy(shm_);
    }
    if (compositor_ != nullptr) {
        wl_compositor_destroy(compositor_);
    }
    if (registry_ != nullptr) {
        wl_registry_destroy(registry_);
    }
    if (display_ != nullptr) {
        // Sends the destroy requests still queued before the connection goes.
        wl_display_flush(display_);
        wl_display_disconnect(display_);
    }
}

// For the owner's event loop to watch; -1 when there is no connection.
int LayerSurface::fd() const {
    return display_ != nullptr ? wl_display_get_fd(display_) : -1;
}

void LayerSurface::dispatch() {
    if (broken()) {
        return;
    }
    // Fails when events are already queued. They are then dispatched by flush first, and the
    // unread bytes keep the descriptor readable for the next call.
    if (wl_display_prepare_read(display_) == 0) {
        wl_display_read_events(display_);
    }
    flush();
}

// Runs the listeners for queued events as well as sending requests, so handlers may be called from
// within show, hide and present.
void LayerSurface::flush() {
    if (broken()) {
        return;
    }
    if (wl_display_dispatch_pending(display_) < 0 || wl_display_get_error(display_) != 0) {
        // A connection the compositor closed stays readable: it is read no more.
        kLog.error("the compositor closed the HUD's connection: the HUD is not shown again");
        // Stays set, and show, dispatch and flush return early because of it. Otherwise the
        // readable descriptor would wake the event loop again and again.
        broken_ = true;
        return;
    }
    wl_display_flush(display_);
}

// Each show makes a new surface, since a layer surface is given its output when it is created. The
// size is in the compositor's logical units; pictures must be larger by the scale.
void LayerSurface::show(const std::string& output, int width, int height, int bottomMargin) {
    if (!available() || broken()) {
        return;
    }
    destroySurface();
    // Null lets the compositor choose the output. A name that matches none has the same result,
    // with scale 1 until enter reports the real one.
    wl_output* on = nullptr;
    scale_ = 1;
    for (const auto& each : outputs_) {
        if (!output.empty() && each->name == output) {
            on = each->output;
            scale_ = each->scale;
        }
    }
    width_ = width;
    height_ = height;
    surface_ = wl_compositor_create_surface(compositor_);
    wl_surface_add_listener(surface_, &Listeners::kSurface, this);
    // No input region: the pointer and touch reach whatever is below.
    wl_region* nothing = wl_compositor_create_region(compositor_);
    wl_surface_set_input_region(surface_, nothing);
    wl_region_destroy(nothing);
    layer_ = zwlr_layer_shell_v1_get_layer_surface(layerShell_, surface_, on,
                                                   ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "talvo-hud");
    zwlr_layer_surface_v1_add_listener(layer_, &Listeners::kLayer, this);
    zwlr_layer_surface_v1_set_size(layer_, static_cast<std::uint32_t>(width),
                                   static_cast<std::uint32_t>(height));
    // Anchored to one edge only, the surface is centred along it; the margin then lifts it from
    // the bottom.
    zwlr_layer_surface_v1_set_anchor(layer_, ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM);
    zwlr_layer_surface_v1_set_margin(layer_, 0, 0, bottomMargin, 0);
    zwlr_layer_surface_v1_set_keyboard_interactivity(
        layer_, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
    // No buffer yet: asks for the first configure.
    wl_surface_commit(surface_);
    flush();
}

void LayerSurface::hide() {
    destroySurface();
    flush();
}

// The layer role goes before its wl_surface, as the protocol asks. Each pointer is tested, so
// calling this with nothing shown does no harm, and show and closed rely on that.
void LayerSurface::destroySurface() {
    if (frame_ != nullptr) {
        wl_callback_destroy(frame_);
        frame_ = nullptr;
    }
    if (layer_ != nullptr) {
        zwlr_layer_surface_v1_destroy(layer_);
        layer_ = nullptr;
    }
    if (surface_ != nullptr) {
        wl_surface_destroy(surface_);
        surface_ = nullptr;
    }
    // A new surface has to wait for its own first configure before it may carry a buffer.
    configured_ = false;
    shownOn_.clear();
}

// Makes two buffers, so that one can be filled while the compositor still reads the other. For 600
// by 160 pixels a row takes 600 * 4 = 2400 bytes and each buffer 2400 * 160 = 384000.
bool LayerSurface::makeBuffers(int width, int height) {
    releaseBuffers();
    const int stride = width * 4;
    const std::size_t size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
    for (int i = 0; i < 2; ++i) {
        const int fd = ::memfd_create("talvo-hud", MFD_CLOEXEC);
        // A new memory file is empty; it must be grown to the full size before it is mapped and
        // shared.
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
            kLog.error("no shared memory for the HUD: %{public}s", std::strerror(errno));
            if (fd >= 0) {
                ::close(fd);
            }
            return false;
        }
        auto buffer = std::make_unique<Buffer>();
        buffer->owner = this;
        buffer->width = width;
        buffer->height = height;
        buffer->size = size;
        buffer->pixels = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (buffer->pixels == MAP_FAILED) {
            ::close(fd);
            return false;
        }
        wl_shm_pool* pool = wl_shm_create_pool(shm_, fd, static_cast<std::int32_t>(size));
        // Premultiplied ARGB in native byte order is the shared-memory format ARGB8888.
        buffer->buffer =
            wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_ARGB8888);
        // The wl_buffer keeps the pool's memory alive and the mapping outlives its descriptor, so
        // both can go now.
        wl_shm_pool_destroy(pool);
        ::close(fd);
        wl_buffer_add_listener(buffer->buffer, &Listeners::kBuffer, buffer.get());
        buffers_.push_back(std::move(buffer));
    }
    return true;
}

void LayerSurface::releaseBuffers() {
    buffers_.clear();
}

// Three things must hold: the surface is configured, no frame callback is outstanding, and a
// buffer is free. Having no buffers counts as free, because present makes them.
bool LayerSurface::readyForFrame() const {
    return configured_ && frame_ == nullptr &&
           (buffers_.empty() || std::any_of(buffers_.begin(), buffers_.end(),
                                            [](const auto& buffer) { return !buffer->busy; }));
}

void LayerSurface::present(const std::uint8_t* pixels, int width, int height, int stride) {
    // A picture drawn for another scale is dropped. At scale 2, a surface of 300 by 80 accepts
    // only 600 by 160.
    if (!readyForFrame() || width != width_ * scale_ || height != height_ * scale_) {
        return;
    }
    // Buffers of another size (another output's scale) are made anew.
    if ((buffers_.empty() || buffers_.front()->width != width ||
         buffers_.front()->height != height) &&
        !makeBuffers(width, height)) {
        return;
    }
    // Finds one without a check for the end: readyForFrame has seen a free buffer, or both have
    // just been made.
    const auto free = std::find_if(buffers_.begin(), buffers_.end(),
                                   [](const auto& buffer) { return !buffer->busy; });
    auto* target = static_cast<std::uint8_t*>((*free)->pixels);
    // Copied row by row because the caller's rows may be padded: with a width of 600 and a stride
    // of 2432, 2400 bytes are copied and 32 skipped.
    for (int row = 0; row < height; ++row) {
        std::memcpy(target + static_cast<std::size_t>(row) * static_cast<std::size_t>(width) * 4,
                    pixels + static_cast<std::size_t>(row) * static_cast<std::size_t>(stride),
                    static_cast<std::size_t>(width) * 4);
    }
    wl_surface_set_buffer_scale(surface_, scale_);
    wl_surface_attach(surface_, (*free)->buffer, 0, 0);
    wl_surface_damage_buffer(surface_, 0, 0, width, height);
    // Asked for before the commit, since the callback belongs to the commit that follows it. Until
    // it fires, frame_ holds back further pictures.
    frame_ = wl_surface_frame(surface_);
    wl_callback_add_listener(frame_, &Listeners::kFrame, this);
    wl_surface_commit(surface_);
    (*free)->busy = true;
    flush();
}

// Only says that a picture may be possible now. A configure, a change of scale, a released buffer
// and a finished frame all lead here, sometimes while another condition is still unmet, so present
// checks again.
void LayerSurface::frameReady() {
    if (frameHandler_) {
        frameHandler_();
    }
}

}  // namespace talvo
