#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace talvo {

// Desktop geometry in logical pixels, origin at the top left of the virtual desktop, y growing
// downwards.
struct Point {
    double x = 0;
    double y = 0;

    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0;
    double height = 0;

    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double right() const { return x + width; }
    double bottom() const { return y + height; }
    double centerX() const { return x + width * 0.5; }
    // Half-open, so that a point on the edge two screens share belongs to exactly one of them.
    bool contains(Point p) const { return p.x >= x && p.x < right() && p.y >= y && p.y < bottom(); }

    friend bool operator==(const Rect&, const Rect&) = default;
};

struct ScreenInfo {
    Rect frame;
    // The frame without panels and docks.
    Rect available;
    // Device pixels per logical pixel.
    double scale = 1;
};

// The desktop's screens and pointer, as the windowing system reports them.
class Screens {
  public:
    virtual ~Screens() = default;

    virtual std::vector<ScreenInfo> screens() const = 0;
    // Where the pointer is, when the windowing system tells.
    virtual std::optional<Point> pointer() const = 0;
    // An index into `screens()`.
    virtual std::optional<std::size_t> primary() const = 0;
    // The frame of the output that holds the keyboard focus, where the desktop tells it (a
    // compositor's IPC, where no pointer position is told); none elsewhere.
    virtual std::optional<Rect> focusedOutput() const { return std::nullopt; }
};

}  // namespace talvo
