#pragma once

#include <memory>
#include <utility>

namespace talvo {

// Hands out closures that do nothing once their owner is gone, for owners that are not held by a
// shared pointer. The closures must run on the thread that destroys the owner (the main thread).
class WeakOwner {
  public:
    WeakOwner() = default;
    WeakOwner(const WeakOwner&) = delete;
    WeakOwner& operator=(const WeakOwner&) = delete;

    template <class F>
    auto bind(F action) const {
        return [alive = std::weak_ptr<const int>(token_),
                action = std::move(action)](auto&&... args) mutable {
            if (!alive.expired()) {
                action(std::forward<decltype(args)>(args)...);
            }
        };
    }

    // For coroutines: a task checks `expired()` after each wait before touching its owner.
    std::weak_ptr<const int> token() const { return token_; }

  private:
    std::shared_ptr<const int> token_ = std::make_shared<const int>(0);
};

}  // namespace talvo
