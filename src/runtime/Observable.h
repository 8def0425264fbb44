#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "runtime/MainQueue.h"

namespace talvo {

// Ends an observation when destroyed (or when `cancel` is called).
class Subscription {
  public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            cancel();
            cancel_ = std::exchange(other.cancel_, {});
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { cancel(); }

    void cancel() {
        if (auto cancel = std::exchange(cancel_, {})) {
            cancel();
        }
    }

  private:
    std::function<void()> cancel_;
};

using SubscriptionSet = std::vector<Subscription>;

struct ObserveOptions {
    // Skip values equal to the one delivered last (the value at registration counts).
    bool changesOnly = false;
    // Deliver each value later through this queue instead of in place.
    MainQueue* queue = nullptr;
};

// A value that tells its observers about every assignment. An observer receives the current value
// when it subscribes. Main thread only.
template <class T>
class Observable {
  public:
    using Observer = std::function<void(const T&)>;

    explicit Observable(T initial = T{}) : value_(std::move(initial)) {}
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    const T& get() const { return value_; }
    const T& operator()() const { return value_; }

    void set(T value) {
        value_ = std::move(value);
        // Observers get this assignment's value even if one of them assigns again, and the
        // copies stay valid if one of them destroys the owner.
        const T assigned = value_;
        const std::shared_ptr<Registry> registry = registry_;
        const std::vector<std::shared_ptr<Slot>> slots = registry->slots;
        for (const auto& slot : slots) {
            if (slot->active) {
                deliver(slot, assigned);
            }
        }
    }
    Observable& operator=(T value) {
        set(std::move(value));
        return *this;
    }

    [[nodiscard]] Subscription observe(Observer observer, ObserveOptions options = {}) const {
        auto slot = std::make_shared<Slot>();
        slot->observer = std::move(observer);
        slot->options = options;
        registry_->slots.push_back(slot);
        std::weak_ptr<Registry> weakRegistry = registry_;
        Subscription subscription([weakRegistry, slot] {
            slot->active = false;
            if (auto registry = weakRegistry.lock()) {
                std::erase(registry->slots, slot);
            }
        });
        deliver(slot, value_);
        return subscription;
    }

  private:
    struct Slot {
        Observer observer;
        ObserveOptions options;
        std::optional<T> lastDelivered;
        bool active = true;
    };
    struct Registry {
        std::vector<std::shared_ptr<Slot>> slots;
    };

    static void deliver(const std::shared_ptr<Slot>& slot, const T& value) {
        if (slot->options.changesOnly) {
            if (slot->lastDelivered && *slot->lastDelivered == value) {
                return;
            }
            slot->lastDelivered = value;
        }
        if (slot->options.queue == nullptr) {
            slot->observer(value);
            return;
        }
        slot->options.queue->post([slot, value] {
            if (slot->active) {
                slot->observer(value);
            }
        });
    }

    T value_;
    // Observing does not change the value, so it is allowed through a const reference.
    mutable std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();
};

// A stream of notifications without a current value (a platform notification, an "object
// changed" signal).
template <class... Args>
class Signal {
  public:
    using Handler = std::function<void(const Args&...)>;

    Signal() = default;
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    void emit(const Args&... args) {
        std::vector<std::shared_ptr<Slot>> slots = registry_->slots;
        for (const auto& slot : slots) {
            if (slot->active) {
                slot->handler(args...);
            }
        }
    }

    [[nodiscard]] Subscription connect(Handler handler) const {
        auto slot = std::make_shared<Slot>(Slot{std::move(handler), true});
        registry_->slots.push_back(slot);
        std::weak_ptr<Registry> weakRegistry = registry_;
        return Subscription([weakRegistry, slot] {
            slot->active = false;
            if (auto registry = weakRegistry.lock()) {
                std::erase(registry->slots, slot);
            }
        });
    }

  private:
    struct Slot {
        Handler handler;
        bool active;
    };
    struct Registry {
        std::vector<std::shared_ptr<Slot>> slots;
    };
    mutable std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();
};

}  // namespace talvo
