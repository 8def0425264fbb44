#include "app/TextInjector.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <utility>

#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("Inject");

}  // namespace

long graphemeCount(const std::string& text) {
    if (text.empty()) {
        return 0;
    }
    UErrorCode status = U_ZERO_ERROR;
    UText* utf8 =
        utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
    UBreakIterator* characters = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    if (U_SUCCESS(status)) {
        ubrk_setUText(characters, utf8, &status);
    }
    long count = 0;
    while (U_SUCCESS(status) && ubrk_next(characters) != UBRK_DONE) {
        ++count;
    }
    ubrk_close(characters);
    utext_close(utf8);
    // ICU fails only without memory or data; bytes are then the closest honest count.
    return U_SUCCESS(status) ? count : static_cast<long>(text.size());
}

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

bool TextInjector::postPasteKeystroke() {
    // Command only, whatever the user still holds.
    return keystrokes_.postKeystroke(kKeyCodeV, kCommandFlag);
}

void TextInjector::paste(const std::string& text) {
    if (text.empty()) {
        return;
    }
    if (pendingRestore_) {
        // The clipboard holds the previous dictation's text: the user's items are still saved.
        pendingRestore_->cancel();
        pendingRestore_.reset();
    } else {
        saved_ = snapshot();
    }
    clipboard_.clear();
    clipboard_.setString(text);
    const bool posted = postPasteKeystroke();
    kLog.info("paste: posted=%{bool}d length=%ld", posted, graphemeCount(text));
    if (saved_) {
        pendingRestore_ = queue_.postAfter(kRestoreDelaySeconds, [this] { restore(); });
    }
}

void TextInjector::expectPaste() {
    readingAhead_.cancel();
    readingAhead_ = queue_.postAfter(0, [this] {
        // While a restore is pending the clipboard holds dictated text, which is never saved.
        if (!pendingRestore_) {
            clipboard_.readAhead();
        }
    });
}

void TextInjector::restore() {
    // Scheduled only with a snapshot in hand.
    pendingRestore_.reset();
    const std::vector<ClipboardItem> items = std::exchange(saved_, std::nullopt).value();
    clipboard_.clear();
    for (const ClipboardItem& item : items) {
        clipboard_.writeItem(item);
    }
}

}  // namespace talvo
