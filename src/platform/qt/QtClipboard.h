#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/TextInjector.h"

namespace talvo {

// The desktop's clipboard through Qt. An X11 clipboard holds one item in many formats: it is
// item 0 here, and items written after a clear are merged into it, the first writer of a format
// keeping it. The protocol's own targets (TARGETS, MULTIPLE, ...) are not formats and are left
// out, so that a snapshot restores only data. Whatever this process writes it offers until
// another client takes the clipboard: nothing is lost while Talvo runs. Main thread only.
class QtClipboard final : public Clipboard {
  public:
    std::optional<std::size_t> itemCount() override;
    std::vector<std::string> types(std::size_t item) override;
    std::optional<std::string> data(std::size_t item, const std::string& type) override;
    void clear() override;
    void setString(const std::string& text) override;
    void writeItem(const ClipboardItem& item) override;

  private:
    void publish();

    // What this process has written since the last clear, in order.
    ClipboardItem written_;
};

}  // namespace talvo
