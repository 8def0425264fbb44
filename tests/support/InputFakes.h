#pragma once

// Fakes of the keyboard and trust ports: tests deliver modifier changes and key events through
// them as the platform would.

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "input/HotkeyPorts.h"

namespace talvo::testing {

class FakeModifierMonitor final : public ModifierMonitor {
  public:
    bool refuse = false;

    std::optional<Token> add(Handler handler) override {
        if (refuse) {
            return std::nullopt;
        }
        handlers_[next_] = std::move(handler);
        return next_++;
    }
    void remove(Token token) override { handlers_.erase(token); }

    std::size_t activeCount() const { return handlers_.size(); }
    // The platform reporting one flags change to every monitor, or with `kind`, another key or a
    // pointer button going down.
    void send(KeyCode keyCode, std::uint64_t flags, InputKind kind = InputKind::modifier) {
        auto handlers = handlers_;
        for (auto& [token, handler] : handlers) {
            handler(ModifierEvent{keyCode, flags, kind});
        }
    }

  private:
    std::map<Token, Handler> handlers_;
    Token next_ = 1;
};

class FakeKeyTap;

class FakeKeyTapFactory final : public KeyEventTapFactory {
  public:
    bool fail = false;
    int created = 0;
    int live = 0;
    FakeKeyTap* current = nullptr;

    std::unique_ptr<KeyEventTap> create(Handler handler) override;
    // The system delivering a key event to the live tap; none when there is no enabled tap.
    std::optional<TapVerdict> deliver(KeyEventType type, std::uint64_t flags, KeyCode keyCode);
};

class FakeKeyTap final : public KeyEventTap {
  public:
    FakeKeyTap(FakeKeyTapFactory& factory, KeyEventTapFactory::Handler handler)
        : factory_(factory), handler_(std::move(handler)) {
        ++factory_.live;
        factory_.current = this;
    }
    ~FakeKeyTap() override { remove(); }

    void enable() override { enabled = true; }
    void disable() override { enabled = false; }
    void setDictationActive(bool active) override { dictationActive = active; }
    void setClaimedKeys(const std::set<KeyCode>& keyCodes) override { claimed = keyCodes; }
    void setFnHeld(bool held) override { fnHeld.push_back(held); }
    void remove() override {
        if (removed_) {
            return;
        }
        removed_ = true;
        --factory_.live;
        if (factory_.current == this) {
            factory_.current = nullptr;
        }
    }

    bool enabled = false;
    bool dictationActive = false;
    std::set<KeyCode> claimed;
    // Every change of Fn it was told, in order.
    std::vector<bool> fnHeld;
    KeyEventTapFactory::Handler& handler() { return handler_; }

  private:
    FakeKeyTapFactory& factory_;
    KeyEventTapFactory::Handler handler_;
    bool removed_ = false;
};

inline std::unique_ptr<KeyEventTap> FakeKeyTapFactory::create(Handler handler) {
    if (fail) {
        return nullptr;
    }
    ++created;
    return std::make_unique<FakeKeyTap>(*this, std::move(handler));
}

inline std::optional<TapVerdict> FakeKeyTapFactory::deliver(KeyEventType type, std::uint64_t flags,
                                                            KeyCode keyCode) {
    if (current == nullptr || !current->enabled) {
        return std::nullopt;
    }
    return current->handler()(type, flags, keyCode);
}

class FakeTrust final : public AccessibilityTrust {
  public:
    bool trusted = true;
    bool isProcessTrusted() override { return trusted; }
};

}  // namespace talvo::testing
