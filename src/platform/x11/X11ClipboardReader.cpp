#include "platform/x11/X11ClipboardReader.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string_view>

#include "platform/x11/X11Support.h"
#include "runtime/Log.h"

// Xlib after the project's headers: its macros (None, Status, Bool) would rewrite them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace talvo {

namespace {

constexpr Logger kLog("Clipboard");

// Targets of the selection protocol itself (some of which change the selection when asked
// for), and handles to server resources: none is content.
constexpr std::array<std::string_view, 9> kNotContent = {
    "TARGETS",          "MULTIPLE",        "TIMESTAMP", "SAVE_TARGETS", "DELETE",
    "INSERT_SELECTION", "INSERT_PROPERTY", "PIXMAP",    "BITMAP"};
// The targets Qt reads as plain text, in the order of preference for its bytes.
constexpr std::array<std::string_view, 4> kPlainText = {"UTF8_STRING", "text/plain", "STRING",
                                                        "TEXT"};

bool isOneOf(std::string_view name, const auto& names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string latin1ToUtf8(const std::string& latin1) {
    std::string utf8;
    utf8.reserve(latin1.size());
    for (const char c : latin1) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            utf8 += c;
        } else {
            utf8 += static_cast<char>(0xC0 | (byte >> 6));
            utf8 += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return utf8;
}

}  // namespace

struct X11ClipboardReader::Session {
    enum class Outcome { read, refused, late, overBudget };

    Display* display;
    Window window;
    std::chrono::steady_clock::time_point deadline;
    // The server time of this read, which owners echo: a late answer to an earlier read is not
    // taken for one to this.
    Time time = CurrentTime;
    Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    Atom incr = XInternAtom(display, "INCR", False);

    // Waits until an event `match`es or the deadline passes.
    bool waitFor(XEvent& event, const std::function<bool(const XEvent&)>& match) const {
        for (;;) {
            while (XPending(display) > 0) {
                XNextEvent(display, &event);
                if (match(event)) {
                    return true;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd ready{ConnectionNumber(display), POLLIN, 0};
            poll(&ready, 1, static_cast<int>(left.count()));
        }
    }

    // Takes the property's value off the window, appending it to `bytes`; false when that would
    // make `bytes` longer than `budget`. Items of 32 bits are packed as the wire carries them.
    bool take(Atom property, std::size_t budget, std::string& bytes, Atom& type) const {
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        const std::size_t room = budget - std::min(budget, bytes.size());
        const long units = static_cast<long>(std::min<std::size_t>(room / 4 + 1, 0x7FFFFFFF));
        if (XGetWindowProperty(display, window, property, 0, units, True, AnyPropertyType, &type,
                               &format, &items, &after, &data) != Success) {
            return false;
        }
        const bool whole = after == 0;
        if (format == 32) {
            const auto* values = reinterpret_cast<const long*>(data);
            for (unsigned long i = 0; i < items; ++i) {
                const auto value = static_cast<std::uint32_t>(values[i]);
                bytes.append(reinterpret_cast<const char*>(&value), 4);
            }
        } else if (data != nullptr) {
            bytes.append(reinterpret_cast<const char*>(data), items * (format / 8));
        }
        if (data != nullptr) {
            XFree(data);
        }
        return whole && bytes.size() <= budget;
    }

    // Asks the owner for `target`, into a property of the same name on the window; `type` is
    // what the owner says the bytes are. A property given up on is not left on the window.
    Outcome convert(Atom target, std::size_t budget, std::string& bytes, Atom& type) const {
        XDeleteProperty(display, window, target);
        XConvertSelection(display, clipboard, target, target, window, time);
        XEvent event;
        if (!waitFor(event, [&](const XEvent& e) {
                return e.type == SelectionNotify && e.xselection.selection == clipboard &&
                       e.xselection.target == target && e.xselection.time == time;
            })) {
            return Outcome::late;
        }
        if (event.xselection.property == 0) {
            return Outcome::refused;
        }
        if (!take(target, budget, bytes, type)) {
            XDeleteProperty(display, window, target);
            return Outcome::overBudget;
        }
        if (type != incr) {
            return Outcome::read;
        }
        // Handed over in pieces: each is taken once it is there, until an empty one.
        bytes.clear();
        for (;;) {
            if (!waitFor(event, [&](const XEvent& e) {
                    return e.type == PropertyNotify && e.xproperty.atom == target &&
                           e.xproperty.state == PropertyNewValue;
                })) {
                XDeleteProperty(display, window, target);
                return Outcome::late;
            }
            const std::size_t before = bytes.size();
            if (!take(target, budget, bytes, type)) {
                XDeleteProperty(display, window, target);
                return Outcome::overBudget;
            }
            if (bytes.size() == before) {
                return Outcome::read;
            }
        }
    }
};

X11ClipboardReader::X11ClipboardReader(std::chrono::milliseconds timeLimit, std::size_t byteBudget)
    : timeLimit_(timeLimit),
      byteBudget_(byteBudget),
      // Opened here, on the constructing thread: opening sets the process's X error handlers.
      connection_(X11Connection::open("clipboard reader")) {
    if (connection_) {
        Display* display = connection_->display();
        window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(display, window_, PropertyChangeMask);
    }
}

X11ClipboardReader::~X11ClipboardReader() {
    if (connection_ && !connection_->lost() && window_ != 0) {
        XDestroyWindow(connection_->display(), window_);
    }
}

std::optional<X11ClipboardReader::Formats> X11ClipboardReader::read() {
    if (!connection_ || connection_->lost()) {
        return std::nullopt;
    }
    Display* display = connection_->display();
    Session session{display, window_, std::chrono::steady_clock::now() + timeLimit_};
    if (XGetSelectionOwner(display, session.clipboard) == 0) {
        return Formats{};
    }
    // An empty append to a property of the window's own brings back the server's time.
    const Atom stamp = XInternAtom(display, "TALVO_READ_TIME", False);
    XChangeProperty(display, window_, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent stamped;
    if (!session.waitFor(stamped, [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.atom == stamp;
        })) {
        return std::nullopt;
    }
    session.time = stamped.xproperty.time;

    std::string list;
    Atom listType = 0;
    const Atom targetsAtom = XInternAtom(display, "TARGETS", False);
    switch (session.convert(targetsAtom, byteBudget_, list, listType)) {
        case Session::Outcome::late:
            kLog.notice("the clipboard's owner did not say what it holds within %ld ms",
                        static_cast<long>(timeLimit_.count()));
            return std::nullopt;
        case Session::Outcome::refused:
        case Session::Outcome::overBudget:
            return Formats{};
        case Session::Outcome::read:
            break;
    }
    std::vector<Atom> targets(list.size() / 4);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        std::uint32_t value = 0;
        std::copy_n(list.data() + 4 * i, 4, reinterpret_cast<char*>(&value));
        targets[i] = value;
    }
    std::vector<char*> names(targets.size(), nullptr);
    if (!targets.empty() && XGetAtomNames(display, targets.data(), static_cast<int>(targets.size()),
                                          names.data()) == 0) {
        return Formats{};
    }
    std::vector<std::pair<std::string, Atom>> named;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        named.emplace_back(names[i] != nullptr ? names[i] : "", targets[i]);
        if (names[i] != nullptr) {
            XFree(names[i]);
        }
    }

    Formats formats;
    std::size_t used = 0;
    std::vector<std::string> skipped;
    const auto known = [&](const std::string& format) {
        return std::any_of(formats.begin(), formats.end(),
                           [&](const auto& entry) { return entry.first == format; });
    };
    const Atom compoundText = XInternAtom(display, "COMPOUND_TEXT", False);
    // Reads one target, as plain text (decoded by the type it comes back as) when `plainText`;
    // false when the time is up.
    const auto readTarget = [&](const std::string& name, Atom target, bool plainText,
                                std::optional<std::string>& into) {
        std::string bytes;
        Atom type = 0;
        switch (session.convert(target, byteBudget_ - used, bytes, type)) {
            case Session::Outcome::read:
                used += bytes.size();
                if (!plainText) {
                    into = std::move(bytes);
                } else if (type == XA_STRING) {
                    into = latin1ToUtf8(bytes);
                } else if (type != compoundText) {
                    into = std::move(bytes);
                }  // compound text is no plain text: the next target offered is asked
                return true;
            case Session::Outcome::refused:
                return true;
            case Session::Outcome::overBudget:
                skipped.push_back(name + " (over " + std::to_string(byteBudget_ >> 20) + " MB)");
                return true;
            case Session::Outcome::late:
                skipped.push_back(name + " (not handed over in time)");
                return false;
        }
        return false;
    };
    bool inTime = true;
    for (const auto& [name, target] : named) {
        if (name.empty() || isOneOf(name, kNotContent)) {
            continue;
        }
        const bool plain = isOneOf(name, kPlainText);
        const std::string format = plain ? "text/plain" : name;
        if (known(format)) {
            continue;
        }
        std::optional<std::string> bytes;
        if (!inTime) {
            skipped.push_back(name + " (not handed over in time)");
        } else if (!plain) {
            inTime = readTarget(name, target, false, bytes);
        } else {
            // The first of the plain text targets offered that gives its bytes.
            for (const std::string_view preferred : kPlainText) {
                const auto offered = std::find_if(named.begin(), named.end(), [&](const auto& n) {
                    return n.first == preferred;
                });
                if (offered == named.end()) {
                    continue;
                }
                inTime = readTarget(offered->first, offered->second, true, bytes);
                if (bytes || !inTime) {
                    break;
                }
            }
        }
        formats.emplace_back(format, std::move(bytes));
    }
    for (const std::string& name : skipped) {
        kLog.notice("clipboard format not kept: %{public}s", name);
    }
    return formats;
}

}  // namespace talvo
