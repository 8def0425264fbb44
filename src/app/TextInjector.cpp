#include "app/TextInjector.h"

#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("Inject");

// Whether a code point continues the character before it rather than starting one.
bool extends(char32_t c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
           (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
           (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F) || c == 0x200D ||
           (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F) ||
           (c >= 0xE0100 && c <= 0xE01EF);
}

}  // namespace

long graphemeCount(const std::string& text) {
    long count = 0;
    bool joined = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? lead : lead & (0xFF >> (length + 1));
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
            c = c << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        i += length;
        // "\r\n" is one character; so is a base with its marks, or a zero-width-joined sequence.
        const bool crlf = c == '\n' && i >= 2 && text[i - 2] == '\r';
        if (!(extends(c) || joined || crlf) || count == 0) {
            ++count;
        }
        joined = c == 0x200D;
    }
    return count;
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
    std::optional<std::vector<ClipboardItem>> saved = snapshot();
    clipboard_.clear();
    clipboard_.setString(text);
    const bool posted = postPasteKeystroke();
    kLog.info("paste: posted=%{bool}d length=%ld", posted, graphemeCount(text));
    if (saved) {
        queue_.postAfter(kRestoreDelaySeconds,
                         [&clipboard = clipboard_, items = std::move(*saved)] {
                             clipboard.clear();
                             for (const ClipboardItem& item : items) {
                                 clipboard.writeItem(item);
                             }
                         });
    }
}

}  // namespace talvo
