/*
 * Finds out which input, paste and clipboard adapters this session offers and routes the core's
 * requests to the chosen ones. The constructor makes the candidates, where a null pointer means
 * "not offered", and passes what it found to chooseDesktopReach. The result, `reach_`, stays fixed
 * afterwards: the accessors switch on it and fall back to the X11 adapters, which exist on every
 * desktop. Permission questions go to the portals, whose answers come back through the handler
 * given to setAnswerHandler.
 */
#include "composition/DesktopDevices.h"

#include "platform/qt/LayerShellHUD.h"
#include "platform/qt/QtClipboard.h"
#include "platform/wayland/GnomeRemoteDesktop.h"
#include "platform/wayland/LayerSurface.h"
#include "platform/wayland/PortalRemoteDesktop.h"
#include "platform/wayland/PortalShortcuts.h"
#include "platform/wayland/SwayInput.h"
#include "platform/wayland/WaylandClipboard.h"
#include "platform/wayland/WaylandKeystrokePoster.h"
#include "platform/x11/X11ClipboardReader.h"
#include "platform/x11/X11KeyTap.h"
#include "platform/x11/X11KeystrokePoster.h"
#include "platform/x11/X11ModifierMonitor.h"
#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("App");

// An adapter of a Wayland desktop that offers what it needs; none elsewhere.
template <typename Adapter, typename... Arguments>
std::unique_ptr<Adapter> offeredOn(DesktopKind desktop, Arguments&&... arguments) {
    if (!isWayland(desktop)) {
        return nullptr;
    }
    // An adapter has to exist before it can say whether the compositor offers what it needs; one
    // that is not available is destroyed on return, so holding a pointer later means it was
    // available here.
    auto adapter = std::make_unique<Adapter>(std::forward<Arguments>(arguments)...);
    return adapter->available() ? std::move(adapter) : nullptr;
}

}  // namespace

std::unique_ptr<LayerSurface> DesktopDevices::prepareHUD(DesktopKind desktop) {
    std::unique_ptr<LayerSurface> surface = offeredOn<LayerSurface>(desktop);
    // Without a layer shell the HUD is an ordinary Qt window, and Qt's choice of renderer is left
    // alone.
    if (surface) {
        LayerShellHUD::useSoftwareRenderer();
    }
    return surface;
}

DesktopDevices::DesktopDevices(DesktopKind desktop,
                               const std::map<std::string, std::string>& environment,
                               MainQueue& queue)
    : x11Modifiers_(std::make_unique<X11ModifierMonitor>()),
      x11KeyTaps_(std::make_unique<X11KeyTapFactory>()),
      x11Keystrokes_(std::make_unique<X11KeystrokePoster>()),
      // Another application's clipboard is read on a thread of its own, so that an owner that
      // never answers holds up neither the HUD nor the clipboard this process serves.
      x11ClipboardReader_(std::make_shared<X11ClipboardReader>()),
      x11Clipboard_(std::make_unique<QtClipboard>(
          [reader = x11ClipboardReader_] { return reader->read(); })) {
    // Both are required: the desktop must be sway and the environment must name its socket. A sway
    // that does not answer is dropped again, and the session then goes on to the portals like any
    // other Wayland desktop.
    if (const auto socket = environment.find("SWAYSOCK");
        desktop == DesktopKind::sway && socket != environment.end()) {
        sway_ = std::make_unique<SwayInput>(socket->second);
        if (!sway_->listening()) {
            kLog.error("sway's IPC does not answer: its bindings cannot reach Talvo");
            sway_.reset();
        }
    }
    // Made after `sway_` is settled, because the lambda keeps the raw pointer: null means the
    // focused window is unknown. `sway_` is declared before this adapter, so it is destroyed after
    // it.
    waylandKeystrokes_ = offeredOn<WaylandKeystrokePoster>(
        desktop, [sway = sway_.get()]() -> std::optional<FocusedWindow> {
            return sway != nullptr ? sway->focusedWindow() : std::nullopt;
        });
    waylandClipboard_ = offeredOn<WaylandClipboard>(desktop, queue);
    // The portals and GNOME's own service only where no compositor's IPC serves.
    if (!sway_) {
        portalShortcuts_ = offeredOn<PortalShortcuts>(desktop);
        gnome_ = desktop == DesktopKind::gnome ? offeredOn<GnomeRemoteDesktop>(desktop) : nullptr;
        // Only where no virtual keyboard can serve: one needs data control beside it.
        if (!gnome_ && !(waylandKeystrokes_ && waylandClipboard_)) {
            // For example, a compositor with a virtual keyboard but no data control has
            // `waylandKeystrokes_` set and `waylandClipboard_` null, so the portal is still tried;
            // with both set it is not.
            portalRemoteDesktop_ = offeredOn<PortalRemoteDesktop>(desktop);
        }
    }
    // The accessors below dereference the chosen adapter without a check, so a route may be chosen
    // only when the fact for its adapter is true here.
    reach_ = chooseDesktopReach(desktop, {.x11KeyEvents = x11Modifiers_->rawEventsAvailable(),
                                          .x11Keystrokes = x11Keystrokes_->hasXTest(),
                                          .compositorBindings = sway_ != nullptr,
                                          .shortcutsPortal = portalShortcuts_ != nullptr,
                                          .virtualKeyboard = waylandKeystrokes_ != nullptr,
                                          .dataControl = waylandClipboard_ != nullptr,
                                          .gnomeRemoteDesktop = gnome_ != nullptr,
                                          .remoteDesktopPortal = portalRemoteDesktop_ != nullptr});
    kLog.notice(
        "on %{public}s: the chord through %{public}s, the paste through %{public}s, the "
        "clipboard %{public}s",
        desktopName(desktop), chordSourceName(reach_.chord), pasteRouteName(reach_.paste),
        clipboardRouteName(reach_.clipboard));
    if (reach_.paste == PasteRoute::remoteDesktopPortal) {
        // Asked at start-up, while no dictation waits: the desktop's question takes the focus.
        portalRemoteDesktop_->start();
    }
}

// Defined here, where the adapters are complete types; the header only declares them, and
// unique_ptr cannot delete an incomplete type.
DesktopDevices::~DesktopDevices() = default;

// Null when the chord comes from the keyboard itself or from hold commands; chordKeys() and
// letterKeys() then use X11's adapters.
BoundKeys* DesktopDevices::boundKeys() {
    switch (reach_.chord) {
        case ChordSource::compositorBindings:
            return sway_.get();
        case ChordSource::shortcutsPortal:
            return portalShortcuts_.get();
        case ChordSource::keyboard:
        case ChordSource::holdCommands:
            break;
    }
    return nullptr;
}

ModifierMonitor& DesktopDevices::chordKeys() {
    BoundKeys* bound = boundKeys();
    // The cast gives the conditional a common type, as BoundKeys and X11ModifierMonitor share only
    // the base.
    return bound != nullptr ? static_cast<ModifierMonitor&>(*bound) : *x11Modifiers_;
}

// With bound keys this is the same object chordKeys() returns, seen through its other interface.
KeyEventTapFactory& DesktopDevices::letterKeys() {
    BoundKeys* bound = boundKeys();
    return bound != nullptr ? static_cast<KeyEventTapFactory&>(*bound) : *x11KeyTaps_;
}

// Returns a poster even when there is no paste route, so getting one does not mean a paste will
// arrive; pasteAvailable() tells that.
KeystrokePoster& DesktopDevices::keystrokes() {
    switch (reach_.paste) {
        case PasteRoute::virtualKeyboard:
            return *waylandKeystrokes_;
        case PasteRoute::gnomeRemoteDesktop:
            return *gnome_;
        case PasteRoute::remoteDesktopPortal:
            return *portalRemoteDesktop_;
        case PasteRoute::x11Keystrokes:
        case PasteRoute::x11ApplicationsOnly:
        case PasteRoute::none:
            break;
    }
    return *x11Keystrokes_;
}

Clipboard& DesktopDevices::clipboard() {
    switch (reach_.clipboard) {
        case ClipboardRoute::dataControl:
            return *waylandClipboard_;
        // The same object that posts the keystrokes when GNOME's service is also the paste route.
        case ClipboardRoute::gnomeRemoteDesktop:
            return *gnome_;
        case ClipboardRoute::x11:
        case ClipboardRoute::x11ApplicationsOnly:
            break;
    }
    return *x11Clipboard_;
}

// Asks the adapter anew at each call, since the answer can change while Talvo runs: the portal's
// turns true only once the paste is allowed.
bool DesktopDevices::pasteAvailable() {
    switch (reach_.paste) {
        case PasteRoute::virtualKeyboard:
            return waylandKeystrokes_->available();
        case PasteRoute::gnomeRemoteDesktop:
            return gnome_->available();
        case PasteRoute::remoteDesktopPortal:
            return portalRemoteDesktop_->allowed();
        case PasteRoute::x11Keystrokes:
        case PasteRoute::x11ApplicationsOnly:
            return x11Keystrokes_->hasXTest();
        case PasteRoute::none:
            break;
    }
    return false;
}

bool DesktopDevices::keysDelivered() {
    switch (reach_.chord) {
        case ChordSource::keyboard:
            return x11Modifiers_->rawEventsAvailable();
        case ChordSource::shortcutsPortal:
            return portalShortcuts_->bound();
        // Nothing here can tell whether the user has set these keys up, so the answer stays false;
        // runDesktop combines it with what ChordSetup remembers.
        case ChordSource::compositorBindings:
        case ChordSource::holdCommands:
            break;
    }
    return false;
}

bool DesktopDevices::askToPaste() {
    if (reach_.paste != PasteRoute::remoteDesktopPortal) {
        return false;
    }
    // True means the question was put, not that it was granted: the answer arrives later, through
    // the handler, and pasteAvailable() then reflects it.
    portalRemoteDesktop_->start();
    return true;
}

bool DesktopDevices::askForKeys(const std::set<KeyCode>& letters) {
    if (reach_.chord != ChordSource::shortcutsPortal) {
        return false;
    }
    // Takes the whole set of letters, not just the added ones; runDesktop calls again with the
    // full set whenever it changes.
    portalShortcuts_->bind(letters);
    return true;
}

void DesktopDevices::setAnswerHandler(std::function<void()> handler) {
    // Tests the adapters, not `reach_`: either portal, both or neither may exist, and each gets
    // its own copy of the handler.
    if (portalShortcuts_) {
        portalShortcuts_->setBoundHandler(handler);
    }
    if (portalRemoteDesktop_) {
        portalRemoteDesktop_->setAllowedHandler(handler);
    }
}

std::function<std::optional<Rect>()> DesktopDevices::focusedOutputFrame() {
    if (!sway_) {
        // An empty function, so the receiver can tell "no compositor to ask" from a call that
        // finds no focused output. The function returned otherwise holds a raw pointer to `sway_`
        // and must not be called after this object is gone.
        return nullptr;
    }
    return [sway = sway_.get()]() -> std::optional<Rect> {
        const std::optional<SwayInput::Output> output = sway->focusedOutput();
        return output ? std::optional(output->frame) : std::nullopt;
    };
}

std::function<std::string()> DesktopDevices::focusedOutputName() {
    if (!sway_) {
        return nullptr;
    }
    return [sway = sway_.get()] {
        const std::optional<SwayInput::Output> output = sway->focusedOutput();
        // An empty name stands for no focused output; the same lifetime rule holds as for
        // focusedOutputFrame().
        return output ? output->name : std::string();
    };
}

}  // namespace talvo
