#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct wl_buffer;
struct wl_callback;
struct wl_compositor;
struct wl_display;
struct wl_output;
struct wl_registry;
struct wl_shm;
struct wl_surface;
struct zwlr_layer_shell_v1;
struct zwlr_layer_surface_v1;

namespace talvo {

// An overlay of the compositor's layer shell (wlr-layer-shell): drawn above every window,
// full-screen ones too, never given the keyboard, with no input region, so the pointer reaches
// what is below, and never tiled or moved by the window manager. It shows frames it is handed
// as pixels, from shared-memory buffers, paced by the compositor's frame callbacks. A connection
// of its own, which its owner reads when `fd` is readable (`dispatch`) and flushes before it
// waits (`flush`). Main thread only.
class LayerSurface {
  public:
    LayerSurface();
    ~LayerSurface();
    LayerSurface(const LayerSurface&) = delete;
    LayerSurface& operator=(const LayerSurface&) = delete;

    // Whether the compositor offers the layer shell and shared memory.
    bool available() const { return layerShell_ != nullptr && shm_ != nullptr; }
    int fd() const;
    void dispatch();
    void flush();
    // Whether the compositor closed the connection: nothing is read or shown any more.
    bool broken() const { return display_ == nullptr || broken_; }

    // Shows a surface of `width` by `height` logical pixels centred at the bottom of the output
    // named `output` (the compositor's choice, its focused one, when empty or unknown),
    // `bottomMargin` above the edge of its usable area. A shown surface is shown anew.
    void show(const std::string& output, int width, int height, int bottomMargin);
    void hide();
    bool shown() const { return layer_ != nullptr; }
    // The scale frames are drawn at: the output's, once the surface is on it.
    int scale() const { return scale_; }
    // Whether a frame may be presented now: configured, the last frame shown, a buffer free.
    bool readyForFrame() const;
    // Copies a frame of `width` × `height` device pixels, premultiplied ARGB in native byte order
    // with `stride` bytes a row, and shows it. The size must be the logical size times `scale`.
    void present(const std::uint8_t* pixels, int width, int height, int stride);

    // Run when a frame may be presented again, or the scale changed (redraw everything).
    void setFrameHandler(std::function<void()> handler) { frameHandler_ = std::move(handler); }
    // The name of the output the surface is on, as the compositor tells it; empty before.
    const std::string& outputShownOn() const { return shownOn_; }
    void setShownOnHandler(std::function<void(const std::string&)> handler) {
        shownOnHandler_ = std::move(handler);
    }

  private:
    struct Output;
    struct Buffer;
    struct Listeners;

    void destroySurface();
    bool makeBuffers(int width, int height);
    void releaseBuffers();
    void frameReady();

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_compositor* compositor_ = nullptr;
    wl_shm* shm_ = nullptr;
    zwlr_layer_shell_v1* layerShell_ = nullptr;
    std::uint32_t layerShellVersion_ = 0;
    std::vector<std::unique_ptr<Output>> outputs_;

    wl_surface* surface_ = nullptr;
    zwlr_layer_surface_v1* layer_ = nullptr;
    wl_callback* frame_ = nullptr;
    bool configured_ = false;
    bool broken_ = false;
    int width_ = 0;
    int height_ = 0;
    int scale_ = 1;
    std::string shownOn_;
    std::vector<std::unique_ptr<Buffer>> buffers_;
    std::function<void()> frameHandler_;
    std::function<void(const std::string&)> shownOnHandler_;
};

}  // namespace talvo
