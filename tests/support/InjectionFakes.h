#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/TextInjector.h"
#include "shell/AlertPresenter.h"

namespace talvo::testing {

// A clipboard of items whose unreadable types answer no data.
class FakeClipboard final : public Clipboard {
  public:
    struct Entry {
        std::string type;
        std::optional<std::string> bytes;
    };
    std::optional<std::vector<std::vector<Entry>>> items = std::vector<std::vector<Entry>>{};
    // When set, the item list cannot be read, though writing still works.
    bool unreadable = false;
    // Every text written, in order.
    std::vector<std::string> strings;
    int readAheads = 0;

    std::optional<std::size_t> itemCount() override {
        return items && !unreadable ? std::optional(items->size()) : std::nullopt;
    }
    std::vector<std::string> types(std::size_t item) override {
        std::vector<std::string> names;
        for (const Entry& entry : items->at(item)) {
            names.push_back(entry.type);
        }
        return names;
    }
    std::optional<std::string> data(std::size_t item, const std::string& type) override {
        for (const Entry& entry : items->at(item)) {
            if (entry.type == type) {
                return entry.bytes;
            }
        }
        return std::nullopt;
    }
    void clear() override { items = std::vector<std::vector<Entry>>{}; }
    void setString(const std::string& text) override {
        strings.push_back(text);
        items->push_back({{"public.utf8-plain-text", text}});
    }
    void readAhead() override { ++readAheads; }
    // Reads still under way on another thread before a snapshot is ready; each ends when
    // `finishReading` is called.
    int readsUnderWay = 0;
    std::vector<std::function<void()>> readWaiters;
    bool snapshotReady() override { return readsUnderWay == 0; }
    void whenSnapshotReady(std::function<void()> then) override {
        if (readsUnderWay == 0) {
            then();
        } else {
            readWaiters.push_back(std::move(then));
        }
    }
    void finishReading() {
        --readsUnderWay;
        for (auto& then : std::exchange(readWaiters, {})) {
            then();
        }
    }
    // When set, the clipboard refuses what is written for a paste.
    bool refusesTransient = false;
    void setTransientString(const std::string& text, bool alsoSelection) override {
        if (refusesTransient) {
            takenByAnother = true;
            return;
        }
        setString(text);
        selection = alsoSelection ? std::optional(text) : std::nullopt;
        takenByAnother = false;
    }
    void setFetchHandler(std::function<void()> handler) override {
        fetchHandler = std::move(handler);
    }
    bool holdsTransient() override { return !takenByAnother; }
    // Another application reading the transient text.
    void fetch() {
        if (fetchHandler) {
            fetchHandler();
        }
    }
    // Another program taking the clipboard.
    void takeOver(std::vector<std::vector<Entry>> theirs) {
        items = std::move(theirs);
        takenByAnother = true;
    }
    std::function<void()> fetchHandler;
    bool takenByAnother = false;
    // What the last transient text left in the PRIMARY selection.
    std::optional<std::string> selection;
    void writeItem(const ClipboardItem& item) override {
        std::vector<Entry> entries;
        for (const auto& [type, bytes] : item) {
            entries.push_back({type, bytes});
        }
        items->push_back(std::move(entries));
    }
    // Every item as (type, bytes) pairs.
    std::vector<ClipboardItem> contents() const {
        std::vector<ClipboardItem> out;
        for (const auto& item : *items) {
            ClipboardItem pairs;
            for (const Entry& entry : item) {
                pairs.emplace_back(entry.type, entry.bytes.value_or("<unreadable>"));
            }
            out.push_back(std::move(pairs));
        }
        return out;
    }
};

class FakeKeystrokes final : public KeystrokePoster {
  public:
    // When set, what the clipboard held as each keystroke was posted is kept in `pastedFrom`.
    explicit FakeKeystrokes(const FakeClipboard* clipboard = nullptr) : clipboard_(clipboard) {}

    bool works = true;
    std::optional<WindowClass> focused;
    std::optional<WindowClass> focusedWindowClass() override { return focused; }
    std::vector<std::pair<KeyCode, std::uint64_t>> posted;
    std::vector<std::vector<ClipboardItem>> pastedFrom;
    bool postKeystroke(KeyCode keyCode, std::uint64_t flags) override {
        if (works) {
            posted.emplace_back(keyCode, flags);
            if (clipboard_ != nullptr) {
                pastedFrom.push_back(clipboard_->contents());
            }
        }
        return works;
    }

  private:
    const FakeClipboard* clipboard_;
};

// Records the alerts. Each is dismissed at once, or, with `heldOpen`, stays up until `dismiss`.
class FakeAlerts final : public AlertPresenter {
  public:
    std::vector<Alert> shown;
    bool heldOpen = false;

    Task<> runModal(Alert alert) override {
        shown.push_back(std::move(alert));
        if (heldOpen) {
            co_await suspendUntil<bool>(
                [this](Continuation<bool> closing) { open_.push_back(std::move(closing)); });
        }
    }
    std::size_t openCount() const { return open_.size(); }
    void dismiss() {
        for (const Continuation<bool>& closing : std::exchange(open_, {})) {
            closing.resume(true);
        }
    }

  private:
    std::vector<Continuation<bool>> open_;
};

}  // namespace talvo::testing
