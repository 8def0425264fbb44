// The key tap on X11: passive grabs for the chord's bound letters and Escape, raw XInput2 events
// on a thread of its own, and the grabs taken again when the keyboard mapping or the chosen key
// changes. One file on purpose: the grab bookkeeping and the event thread share one display
// connection and its locking rules.
#include "platform/x11/X11KeyTap.h"

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "input/KeyCodes.h"
#include "runtime/Log.h"

// Xlib after the project's headers: its macros (None, Status, Bool) would rewrite them.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace talvo {

namespace {

constexpr Logger kLog("X11Keyboard");
// The tap's thread holds the whole keyboard frozen while it decides: its lines never wait.
constexpr Logger kTapLog("X11Keyboard", LogDelivery::handOff);

constexpr auto kCommandWait = std::chrono::seconds(2);

// How settings and the log name a combination: "Ctrl+Alt+Shift+K".
std::string combinationName(unsigned modifiers, std::string_view key) {
    static constexpr std::pair<unsigned, std::string_view> kNames[] = {
        {ControlMask, "Ctrl"}, {Mod1Mask, "Alt"},  {Mod5Mask, "AltGr"},  {Mod4Mask, "Super"},
        {Mod3Mask, "Mod3"},    {Mod2Mask, "Mod2"}, {ShiftMask, "Shift"},
    };
    std::string name;
    for (const auto& [mask, label] : kNames) {
        if ((modifiers & mask) != 0) {
            name += label;
            name += '+';
        }
    }
    name += key;
    return name;
}

std::vector<unsigned> singleBits(unsigned mask) {
    std::vector<unsigned> bits;
    for (unsigned bit = 1; bit != 0 && bit <= mask; bit <<= 1) {
        if ((mask & bit) != 0) {
            bits.push_back(bit);
        }
    }
    return bits;
}

// Selects raw key releases on the root window; the XInput opcode, none without XInput 2.
std::optional<int> selectRawKeyReleases(Display* display) {
    int opcode = 0;
    int firstEvent = 0;
    int firstError = 0;
    int major = 2;
    int minor = 1;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &firstEvent, &firstError) ||
        XIQueryVersion(display, &major, &minor) != Success || major < 2) {
        return std::nullopt;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    return opcode;
}

}  // namespace

X11KeyTap::X11KeyTap(KeyEventTapFactory::Handler handler, std::unique_ptr<X11Connection> connection,
                     std::shared_ptr<X11KeyTapRegistry> registry)
    : handler_(std::move(handler)),
      registry_(std::move(registry)),
      connection_(std::move(connection)) {
    {
        std::lock_guard lock(registry_->mutex);
        substitute_ = registry_->substitute;
        registry_->taps.push_back(this);
    }
    thread_ = std::thread([this] { run(); });
}

X11KeyTap::~X11KeyTap() {
    remove();
}

void X11KeyTap::enable() {
    send({CommandKind::enable}, true);
}

void X11KeyTap::disable() {
    send({CommandKind::disable}, true);
}

void X11KeyTap::setDictationActive(bool active) {
    send({CommandKind::dictationActive, active}, true);
}

void X11KeyTap::setClaimedKeys(const std::set<KeyCode>& keyCodes) {
    send({CommandKind::claimedKeys, false, FnSubstitute::none, keyCodes}, true);
}

void X11KeyTap::setFnHeld(bool held) {
    send({CommandKind::fnHeld, held}, true);
}

void X11KeyTap::setFnSubstitute(FnSubstitute substitute) {
    send({CommandKind::fnSubstitute, false, substitute}, false);
}

void X11KeyTap::remove() {
    removed_ = true;
    if (onTapThread()) {
        // From the handler: the thread cannot wait for itself, and ends after this event.
        apply({CommandKind::stop});
        return;
    }
    std::lock_guard lock(removeMutex_);
    if (thread_.joinable()) {
        send({CommandKind::stop}, false);
        thread_.join();
    }
    unregister();
}

std::vector<std::string> X11KeyTap::refusedGrabs() const {
    std::lock_guard lock(refusedMutex_);
    return refused_;
}

void X11KeyTap::send(const Command& command, bool wait) {
    if (onTapThread()) {
        apply(command);
        return;
    }
    std::unique_lock lock(commandsMutex_);
    if (!alive_) {
        return;
    }
    commands_.push_back(command);
    const std::uint64_t ticket = ++submitted_;
    wake_.signal();
    if (wait && !commandsApplied_.wait_for(lock, kCommandWait,
                                           [&] { return applied_ >= ticket || !alive_; })) {
        kLog.error("the key tap's thread did not answer within 2 s");
    }
}

void X11KeyTap::unregister() {
    std::lock_guard lock(registry_->mutex);
    std::erase(registry_->taps, this);
}

void X11KeyTap::run() {
    threadId_ = std::this_thread::get_id();
    nameThisThread("talvo-x11-keys");
    Display* display = connection_->display();
    xkbEventBase_ = selectKeyboardGroupChanges(display);
    rawOpcode_ = selectRawKeyReleases(display);
    group_ = activeKeyboardGroup(display);
    const int xFd = ConnectionNumber(display);
    for (;;) {
        applyCommands();
        // Grabbing syncs, which may have queued events: drain before waiting on the socket.
        while (!quit_ && !connection_->lost() && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            handleEvent(event);
        }
        for (const X11Error& error : connection_->takeErrors()) {
            kTapLog.error("X error %ld on request %ld of the key tap", error.errorCode,
                          error.requestCode);
        }
        if (connection_->lost()) {
            kTapLog.error("command keys are no longer held back");
            break;
        }
        if (quit_) {
            break;
        }
        pollfd fds[2] = {{xFd, POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            kTapLog.error("poll failed (%{public}s): command keys are no longer held back",
                          std::strerror(errno));
            break;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            wake_.drain();
        }
    }
    // Closing releases every grab, and a keyboard frozen by one.
    connection_.reset();
    threadId_ = std::thread::id();
    {
        std::lock_guard lock(commandsMutex_);
        alive_ = false;
        commands_.clear();
    }
    commandsApplied_.notify_all();
}

void X11KeyTap::applyCommands() {
    std::deque<Command> batch;
    {
        std::lock_guard lock(commandsMutex_);
        batch.swap(commands_);
    }
    if (batch.empty()) {
        return;
    }
    for (const Command& command : batch) {
        apply(command);
    }
    {
        std::lock_guard lock(commandsMutex_);
        applied_ += batch.size();
    }
    commandsApplied_.notify_all();
}

void X11KeyTap::apply(const Command& command) {
    if (quit_ || connection_->lost()) {
        return;
    }
    switch (command.kind) {
        case CommandKind::enable:
            enabled_ = true;
            regrab();
            break;
        case CommandKind::disable:
            enabled_ = false;
            ungrabAll();
            break;
        case CommandKind::dictationActive:
            dictationActive_ = command.active;
            if (enabled_ && dictationActive_ && !escapeGrabbed_) {
                grabEscape();
            } else if (escapeGrabbed_ && !dictationActive_) {
                ungrabEscape();
            }
            if (dictationActive_) {
                maskSuperTap();
            }
            break;
        case CommandKind::fnSubstitute:
            if (substitute_ != command.substitute) {
                substitute_ = command.substitute;
                if (enabled_) {
                    regrab();
                }
            }
            break;
        case CommandKind::fnHeld:
            if (fnHeld_ != command.active) {
                fnHeld_ = command.active;
                if (enabled_ && masks_.sharedFn != 0) {
                    regrab();
                }
            }
            break;
        case CommandKind::claimedKeys:
            if (claimed_ != command.keys) {
                claimed_ = command.keys;
                if (enabled_) {
                    regrab();
                }
            }
            break;
        case CommandKind::stop:
            ungrabAll();
            quit_ = true;
            break;
    }
    // The caller is told the command is done once the server has it.
    XSync(connection_->display(), False);
}

void X11KeyTap::handleEvent(XEvent& event) {
    Display* display = connection_->display();
    if (xkbEventBase_) {
        if (const std::optional<unsigned> group = keyboardGroupChange(&event, *xkbEventBase_)) {
            if (*group != group_) {
                group_ = *group;
                if (enabled_) {
                    regrab();
                }
            }
            return;
        }
    }
    if (event.type == MappingNotify) {
        if (event.xmapping.request != MappingPointer) {
            XRefreshKeyboardMapping(&event.xmapping);
            if (enabled_) {
                regrab();
            }
        }
        return;
    }
    if (rawOpcode_ && event.xcookie.type == GenericEvent &&
        event.xcookie.extension == *rawOpcode_) {
        if (XGetEventData(display, &event.xcookie)) {
            if (event.xcookie.evtype == XI_RawKeyRelease) {
                const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
                released(static_cast<unsigned>(raw->detail));
            }
            XFreeEventData(display, &event.xcookie);
        }
        return;
    }
    if (event.type != KeyPress && event.type != KeyRelease) {
        return;
    }
    const XKeyEvent& key = event.xkey;
    const bool down = key.type == KeyPress;
    if (!down) {
        released(key.keycode);
        return;
    }
    TapVerdict verdict = TapVerdict::letThrough;
    const auto found = keys_.find(key.keycode);
    const std::uint64_t flags = flagsForState(key.state);
    if (found != keys_.end() && !removed_) {
        verdict = handler_(KeyEventType::keyDown, flags, found->second);
    }
    // The press froze the keyboard. One let through goes to the focused window as though never
    // grabbed (and ends the grab, so its release goes there too). A swallowed key is dropped and
    // the grab ends at once, so keys typed while it is held reach the focused window; its
    // release is then seen as a raw event. A press that came during a grab froze nothing, and
    // this does nothing to it.
    if (verdict == TapVerdict::swallow && found != keys_.end()) {
        swallowed_[key.keycode] = flags;
    }
    if (verdict == TapVerdict::swallow && rawOpcode_) {
        // Ending the grab thaws the keyboard too. Before any other request: keys queued behind
        // this one are then processed without it, and a later key's own grab (same timestamp,
        // as events injected together have) is never ended by mistake.
        XUngrabKeyboard(display, key.time);
    } else {
        XAllowEvents(display, verdict == TapVerdict::swallow ? AsyncKeyboard : ReplayKeyboard,
                     key.time);
    }
    XFlush(display);
}

void X11KeyTap::released(unsigned xKeyCode) {
    const auto down = swallowed_.find(xKeyCode);
    const auto key = keys_.find(xKeyCode);
    if (down == swallowed_.end()) {
        return;
    }
    // With the flags it went down with: the chord may be let go of first.
    const std::uint64_t flags = down->second;
    swallowed_.erase(down);
    if (key != keys_.end() && !removed_) {
        handler_(KeyEventType::keyUp, flags, key->second);
    }
}

// Desktops open their overview when Super goes up with nothing pressed since it went down. A
// dictation held on Super is no such tap: a key that types nothing, pressed and let go under it,
// tells the desktop so.
void X11KeyTap::maskSuperTap() {
    if (substitute_ != FnSubstitute::leftSuper && substitute_ != FnSubstitute::rightSuper) {
        return;
    }
    Display* display = connection_->display();
    if (!keysymIsDown(display, fnSubstituteKeysym(substitute_))) {
        return;
    }
    const unsigned mask = unusedKeycode(display);
    if (mask == 0) {
        kLog.notice("no unused key to tell the desktop that Super was held for a dictation");
        return;
    }
    SyntheticKeys& synthetic = SyntheticKeys::shared();
    for (const bool down : {true, false}) {
        synthetic.expect(mask, down);
        XTestFakeKeyEvent(display, mask, down ? True : False, CurrentTime);
    }
    // Before Super can go up.
    XSync(display, False);
}

void X11KeyTap::regrab() {
    ungrabAll();
    grabLetters();
    if (dictationActive_) {
        grabEscape();
    }
}

void X11KeyTap::grabLetters() {
    Display* display = connection_->display();
    const unsigned fixed = ShiftMask | LockMask | ControlMask;
    masks_.numLock = modifierMaskForKeysyms(display, {XK_Num_Lock}) & ~fixed;
    masks_.option = modifierMaskForKeysyms(
                        display, {XK_Alt_L, XK_Alt_R, XK_Meta_L, XK_Meta_R, XK_ISO_Level3_Shift}) &
                    ~(fixed | masks_.numLock);
    if (masks_.option == 0) {
        masks_.option = Mod1Mask;
    }
    // A substitute sharing its bit with Control or Alt (Right Ctrl) cannot be told apart in a key
    // event's state: its letters are claimed under that bit, and only while it is down.
    const unsigned substituteMask =
        substitute_ == FnSubstitute::none
            ? 0
            : modifierMaskForKeysyms(display, {fnSubstituteKeysym(substitute_)});
    masks_.fn = substituteMask & ~(fixed | masks_.numLock | masks_.option);
    masks_.sharedFn = masks_.fn == 0 ? substituteMask & (ControlMask | masks_.option) : 0;

    keys_.clear();
    refusedLetters_.clear();
    const std::vector<unsigned> combinations = chordCombinations();
    const std::vector<unsigned> locks = lockStates();
    // The keys of the layout in use: with two layouts, a letter's key depends on which is active.
    std::map<KeyCode, unsigned> xKeys;
    for (const auto& [xKeyCode, key] : tableKeys(display, group_)) {
        xKeys.emplace(key, xKeyCode);
    }
    for (KeyCode bound : claimed_) {
        const std::optional<char32_t> character = characterForKeyCode(bound);
        if (!character && bound != kKeyCodeSpace) {
            continue;
        }
        const std::string label =
            character
                ? std::string(1, static_cast<char>(std::toupper(static_cast<int>(*character))))
                : std::string("Space");
        const auto found = xKeys.find(bound);
        if (found == xKeys.end()) {
            kTapLog.notice("the keyboard has no key for '%{public}s': it is not claimed", label);
            continue;
        }
        keys_[found->second] = bound;
        for (unsigned refused : grab(found->second, combinations, locks)) {
            refusedLetters_.push_back(combinationName(refused, label));
            kTapLog.notice("key grab refused (another application holds it): %{public}s",
                           refusedLetters_.back());
        }
    }
    escapeKeyCode_ = XKeysymToKeycode(display, XK_Escape);
    if (escapeKeyCode_ != 0) {
        keys_[escapeKeyCode_] = kKeyCodeEscape;
    }
    publishRefused();
}

void X11KeyTap::grabEscape() {
    if (escapeKeyCode_ == 0) {
        return;
    }
    refusedEscape_.clear();
    escapeGrabbed_ = true;
    if (grab(escapeKeyCode_, {AnyModifier}, {0}).empty()) {
        publishRefused();
        return;
    }
    // Another client holds some Escape combination (window managers bind Alt+Escape), which
    // fails the whole request: claim the combinations a cancel is typed with one by one.
    kTapLog.info(
        "Escape is partly held by another application; claiming it combination by "
        "combination");
    std::vector<unsigned> combinations = {0, ShiftMask};
    for (unsigned combination : chordCombinations()) {
        combinations.push_back(combination);
    }
    for (unsigned refused : grab(escapeKeyCode_, combinations, lockStates())) {
        refusedEscape_.push_back(combinationName(refused, "Escape"));
        kTapLog.notice("key grab refused (another application holds it): %{public}s",
                       refusedEscape_.back());
    }
    publishRefused();
}

void X11KeyTap::ungrabEscape() {
    Display* display = connection_->display();
    XUngrabKey(display, static_cast<int>(escapeKeyCode_), AnyModifier, DefaultRootWindow(display));
    escapeGrabbed_ = false;
}

void X11KeyTap::ungrabAll() {
    // Only this connection's grabs go: it holds no others.
    Display* display = connection_->display();
    XUngrabKey(display, AnyKey, AnyModifier, DefaultRootWindow(display));
    escapeGrabbed_ = false;
}

std::vector<unsigned> X11KeyTap::grab(unsigned xKeyCode, const std::vector<unsigned>& combinations,
                                      const std::vector<unsigned>& lockStates) {
    Display* display = connection_->display();
    const Window root = DefaultRootWindow(display);
    // Refusals are only seen through our error handler, which another component may have
    // replaced since the connection opened.
    installX11ErrorHandlers();
    // Errors name the request by serial, which tells which combination was refused.
    std::vector<std::pair<unsigned long, unsigned>> requests;
    connection_->takeErrors();
    for (unsigned combination : combinations) {
        for (unsigned lockState : lockStates) {
            requests.emplace_back(NextRequest(display), combination);
            // Keyboard synchronous: the press freezes the keyboard until XAllowEvents.
            XGrabKey(display, static_cast<int>(xKeyCode), combination | lockState, root, False,
                     GrabModeAsync, GrabModeSync);
        }
    }
    XSync(display, False);
    std::vector<unsigned> refused;
    for (const X11Error& error : connection_->takeErrors()) {
        const auto request = std::find_if(requests.begin(), requests.end(),
                                          [&](const auto& r) { return r.first == error.serial; });
        if (error.errorCode == BadAccess && request != requests.end()) {
            if (std::find(refused.begin(), refused.end(), request->second) == refused.end()) {
                refused.push_back(request->second);
            }
        } else {
            kTapLog.error("X error %ld on request %ld of the key tap", error.errorCode,
                          error.requestCode);
        }
    }
    return refused;
}

std::vector<unsigned> X11KeyTap::chordCombinations() const {
    std::vector<unsigned> combinations;
    // Control with any of the keys the monitor takes for Option (Alt, AltGr).
    for (unsigned option : singleBits(masks_.option)) {
        combinations.push_back(ControlMask | option);
        combinations.push_back(ControlMask | option | ShiftMask);
    }
    if (masks_.fn != 0) {
        combinations.push_back(masks_.fn);
        combinations.push_back(masks_.fn | ShiftMask);
    }
    if (masks_.sharedFn != 0 && fnHeld_) {
        combinations.push_back(masks_.sharedFn);
        combinations.push_back(masks_.sharedFn | ShiftMask);
    }
    return combinations;
}

std::vector<unsigned> X11KeyTap::lockStates() const {
    // A passive grab matches exact modifiers: Caps Lock or Num Lock on would escape it.
    if (masks_.numLock == 0) {
        return {0, LockMask};
    }
    return {0, LockMask, masks_.numLock, masks_.numLock | LockMask};
}

std::uint64_t X11KeyTap::flagsForState(unsigned state) const {
    std::uint64_t flags = 0;
    if ((state & ShiftMask) != 0) {
        flags |= kModifierShift;
    }
    if ((state & ControlMask) != 0) {
        flags |= kModifierControl;
    }
    if ((state & masks_.option) != 0) {
        flags |= kModifierOption;
    }
    if (masks_.fn != 0 && (state & masks_.fn) != 0) {
        flags |= kModifierFn;
    }
    // The substitute is known to be down, and its bit is set: it is Fn here, not Control.
    if (masks_.sharedFn != 0 && fnHeld_ && (state & masks_.sharedFn) != 0) {
        flags |= kModifierFn;
    }
    return flags;
}

void X11KeyTap::publishRefused() {
    std::vector<std::string> all = refusedLetters_;
    all.insert(all.end(), refusedEscape_.begin(), refusedEscape_.end());
    std::lock_guard lock(refusedMutex_);
    refused_ = std::move(all);
}

X11KeyTapFactory::X11KeyTapFactory(FnSubstitute substitute)
    : registry_(std::make_shared<X11KeyTapRegistry>()) {
    registry_->substitute = substitute;
}

std::unique_ptr<KeyEventTap> X11KeyTapFactory::create(Handler handler) {
    std::unique_ptr<X11Connection> connection = X11Connection::open("key tap");
    if (!connection) {
        kLog.error("no X display to connect to: command keys cannot be held back");
        return nullptr;
    }
    return std::make_unique<X11KeyTap>(std::move(handler), std::move(connection), registry_);
}

void X11KeyTapFactory::setFnSubstitute(FnSubstitute substitute) {
    std::lock_guard lock(registry_->mutex);
    registry_->substitute = substitute;
    for (X11KeyTap* tap : registry_->taps) {
        tap->setFnSubstitute(substitute);
    }
}

std::vector<std::string> X11KeyTapFactory::refusedGrabs() const {
    std::lock_guard lock(registry_->mutex);
    std::vector<std::string> all;
    for (const X11KeyTap* tap : registry_->taps) {
        std::vector<std::string> refused = tap->refusedGrabs();
        all.insert(all.end(), refused.begin(), refused.end());
    }
    return all;
}

}  // namespace talvo
