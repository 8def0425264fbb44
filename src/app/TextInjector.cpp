/*
 * Lends the clipboard to a dictated text and gives it back. A paste saves the user's items, places
 * the text, posts the keystroke and schedules restore; the clipboard's fetch handler then brings
 * that restore forward. A restore is scheduled only while saved_ holds a snapshot, and running it
 * empties both saved_ and pendingRestore_. Callers who want no delay in paste call expectPaste
 * first and wait for readyToPaste.
 */
#include "app/TextInjector.h"

#include <utility>

#include "input/HotkeyPorts.h"
#include "runtime/Log.h"
#include "runtime/Text.h"

namespace talvo {

namespace {

constexpr Logger kLog("Inject");

}  // namespace

// None means the clipboard could not be read, and paste then schedules no restore. An empty list
// is a valid snapshot: restoring it just clears the dictated text away. Formats without readable
// data are left out, and so is an item with no format left.
std::optional<std::vector<ClipboardItem>> TextInjector::snapshot() {
    const std::optional<std::size_t> count = clipboard_.itemCount();
    if (!count) {
        return std::nullopt;
    }
    std::vector<ClipboardItem> saved;
    for (std::size_t item = 0; item < *count; ++item) {
        ClipboardItem readable;
        for (const std::string& type : clipboard_.types(item)) {
            if (std::optional<std::string> bytes = clipboard_.data(item, type)) {
                readable.emplace_back(type, std::move(*bytes));
            }
        }
        if (!readable.empty()) {
            saved.push_back(std::move(readable));
        }
    }
    return saved;
}

bool TextInjector::postPasteKeystroke(PasteGesture gesture) {
    // These modifiers only, whatever the user still holds.
    switch (gesture) {
        case PasteGesture::commandV:
            return keystrokes_.postKeystroke(kKeyCodeV, kCommandFlag);
        case PasteGesture::commandShiftV:
            return keystrokes_.postKeystroke(kKeyCodeV, kCommandFlag | kModifierShift);
        case PasteGesture::shiftInsert:
            return keystrokes_.postKeystroke(kKeyCodeInsert, kModifierShift);
    }
    return false;
}

TextInjector::TextInjector(MainQueue& queue, Clipboard& clipboard, KeystrokePoster& keystrokes)
    : queue_(queue), clipboard_(clipboard), keystrokes_(keystrokes) {
    clipboard_.setFetchHandler([this] { fetched(); });
}

TextInjector::~TextInjector() {
    // The handler goes first, as it captures this and could otherwise schedule another restore
    // during the teardown.
    clipboard_.setFetchHandler(nullptr);
    readingAhead_.cancel();
    if (pendingRestore_) {
        pendingRestore_->cancel();
        restore();
    }
}

bool TextInjector::paste(const std::string& text) {
    if (text.empty()) {
        return true;
    }
    if (pendingRestore_) {
        // The clipboard holds the previous dictation's text: the user's items are still saved.
        pendingRestore_->cancel();
        pendingRestore_.reset();
    } else {
        saved_ = snapshot();
        if (!saved_) {
            kLog.notice("paste: the clipboard could not be read; it stays with the text");
        }
    }
    // Chosen before the text is placed, because Shift+Insert needs it in the PRIMARY selection
    // too.
    const PasteGesture gesture = gestures_.gestureFor(keystrokes_.focusedWindowClass());
    clipboard_.clear();
    clipboard_.setTransientString(text, gesture == PasteGesture::shiftInsert);
    // Reset before the keystroke, so that the target's first read counts as the first of this
    // paste.
    fetched_ = false;
    const bool posted = postPasteKeystroke(gesture);
    kLog.info("paste: posted=%{bool}d length=%ld", posted, graphemeCount(text));
    if (!posted) {
        // The user pastes it by hand: it must still be there when they do.
        saved_.reset();
        return false;
    }
    if (saved_) {
        // With no read, a paste at 0 s is undone at 2.5 s; a first read at 0.1 s moves that to
        // 0.35 s.
        pendingRestore_ = queue_.postAfter(kRestoreFallbackSeconds, [this] { restore(); });
    }
    return true;
}

void TextInjector::fetched() {
    // The first read moves the restore closer; later ones (other formats) change nothing.
    if (!pendingRestore_ || std::exchange(fetched_, true)) {
        return;
    }
    pendingRestore_->cancel();
    pendingRestore_ = queue_.postAfter(kRestoreAfterFetchSeconds, [this] { restore(); });
}

void TextInjector::expectPaste() {
    readingAhead_.cancel();
    // The pending restore is checked when the item runs, not when it is queued. Another call
    // before then replaces the item rather than adding a second.
    readingAhead_ = queue_.postAfter(0, [this] {
        // While a restore is pending the clipboard holds dictated text, which is never saved.
        if (!pendingRestore_) {
            clipboard_.readAhead();
        }
    });
}

ContinuationAwaiter<Done> TextInjector::whenReadyToPaste() {
    return suspendUntil<Done>([this](Continuation<Done> continuation) {
        // A cancelled wait resumes with the same Done as a finished one, so only readyToPaste
        // tells the caller whether a paste is ready.
        continuation.onCancel([](const Continuation<Done>& woken) { woken.resume(Done{}); });
        clipboard_.whenSnapshotReady([continuation] { continuation.resume(Done{}); });
    });
}

void TextInjector::restore() {
    // Scheduled only with a snapshot in hand.
    pendingRestore_.reset();
    // The exchange leaves saved_ empty, so the next paste takes a new snapshot. Calling this
    // without a snapshot would throw here.
    const std::vector<ClipboardItem> items = std::exchange(saved_, std::nullopt).value();
    if (!clipboard_.holdsTransient()) {
        kLog.info("paste: the clipboard was taken by another program meanwhile — not restored");
        return;
    }
    kLog.debug("paste: the user's clipboard is put back (%ld items)",
               static_cast<long>(items.size()));
    clipboard_.clear();
    for (const ClipboardItem& item : items) {
        clipboard_.writeItem(item);
    }
}

}  // namespace talvo
