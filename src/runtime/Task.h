#pragma once

#include <atomic>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "runtime/MainQueue.h"

namespace talvo {

// Coroutine tasks bound to the main queue.
//
// A `Task<T>` is a lazily started coroutine: it runs when it is awaited by another task or when it
// is handed to `spawn`, which starts it on the main queue and returns a `TaskHandle`. Every
// suspension resumes on the main queue, so task code may touch main-thread state between awaits.
// All the frames of one spawned task share its cancellation flag: `TaskHandle::cancel` sets it,
// wakes the operations that are waiting (see `Continuation::onCancel`), and the task reads it with
// `co_await currentTaskCancelled()`.
//
// A suspended task is owned by whatever will resume it. When that is dropped without resuming (a
// queue torn down with work pending, say), the task's frames are destroyed and nothing leaks.

namespace detail {

struct TaskState {
    MainQueue* queue = nullptr;
    bool cancelled = false;
    bool done = false;
    std::uint64_t nextRegistration = 0;
    std::map<std::uint64_t, std::function<void()>> cancelHandlers;

    void cancel() {
        if (cancelled || done) {
            return;
        }
        cancelled = true;
        auto handlers = std::exchange(cancelHandlers, {});
        for (auto& [id, handler] : handlers) {
            handler();
        }
    }
};

struct TaskContext {
    std::shared_ptr<TaskState> state;
    std::coroutine_handle<> root;

    TaskContext(std::shared_ptr<TaskState> s, std::coroutine_handle<> r)
        : state(std::move(s)), root(r) {}
    TaskContext(const TaskContext&) = delete;
    TaskContext& operator=(const TaskContext&) = delete;
    ~TaskContext() {
        if (root) {
            root.destroy();
        }
    }
};

struct PromiseBase {
    std::weak_ptr<TaskContext> context;
    std::coroutine_handle<> continuation;

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> self) noexcept {
            PromiseBase& promise = self.promise();
            if (promise.continuation) {
                return promise.continuation;
            }
            if (auto context = promise.context.lock()) {
                context->state->done = true;
                context->state->cancelHandlers.clear();
            }
            return std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };

    std::suspend_always initial_suspend() noexcept { return {}; }
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { std::terminate(); }
};

template <class T>
struct Promise : PromiseBase {
    std::optional<T> result;
    void return_value(T value) { result.emplace(std::move(value)); }
    T take() { return std::move(*result); }
};

template <>
struct Promise<void> : PromiseBase {
    void return_void() noexcept {}
    void take() {}
};

}  // namespace detail

template <class T = void>
class [[nodiscard]] Task {
  public:
    struct promise_type : detail::Promise<T> {
        Task get_return_object() {
            return Task(std::coroutine_handle<promise_type>::from_promise(*this));
        }
    };

    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { reset(); }

    bool await_ready() const noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> awaiting) noexcept {
        handle_.promise().continuation = awaiting;
        handle_.promise().context = awaiting.promise().context;
        return handle_;
    }
    T await_resume() { return handle_.promise().take(); }

    // Hands the coroutine over to a spawner.
    std::coroutine_handle<promise_type> release() { return std::exchange(handle_, {}); }

  private:
    explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
    void reset() {
        if (handle_) {
            handle_.destroy();
            handle_ = {};
        }
    }

    std::coroutine_handle<promise_type> handle_;
};

// The handle of a spawned task: it can be cancelled and asked whether it has finished. It does
// not keep the task alive.
class TaskHandle {
  public:
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}

    // Main thread. Marks the task cancelled and wakes the operations it is waiting for.
    void cancel() const {
        if (state_) {
            state_->cancel();
        }
    }
    bool isCancelled() const { return state_ && state_->cancelled; }
    bool isDone() const { return state_ && state_->done; }
    bool operator==(const TaskHandle& other) const { return state_ == other.state_; }

  private:
    std::shared_ptr<detail::TaskState> state_;
};

// Starts `task` on the next turn of `queue`.
inline TaskHandle spawn(MainQueue& queue, Task<> task) {
    auto state = std::make_shared<detail::TaskState>();
    state->queue = &queue;
    auto handle = task.release();
    auto context = std::make_shared<detail::TaskContext>(state, handle);
    handle.promise().context = context;
    queue.post([context] { context->root.resume(); });
    return TaskHandle(state);
}

// The way back into a suspended task for an operation that completes later, possibly on another
// thread. The first `resume` wins; the task continues on the main queue with its value.
template <class T>
class Continuation {
  public:
    struct Core {
        // Owns the suspended task until the resumption is posted; see `resume`.
        std::shared_ptr<detail::TaskContext> context;
        std::shared_ptr<detail::TaskState> state;
        MainQueue* queue = nullptr;
        std::coroutine_handle<> waiting;
        std::shared_ptr<std::optional<T>> slot;
        std::atomic<bool> fired = false;
        std::optional<std::uint64_t> cancelRegistration;

        Core() = default;
        Core(const Core&) = delete;
        Core& operator=(const Core&) = delete;
        // Dropped without resuming (possibly on another thread): the task can never continue,
        // so it is destroyed, on the main queue like everything else about it.
        ~Core() {
            if (context) {
                queue->post([doomed = std::move(context)] {});
            }
        }
    };

    explicit Continuation(std::shared_ptr<Core> core) : core_(std::move(core)) {}

    // Any thread. The task's ownership moves into the posted resumption, so that the task is
    // finished and destroyed on the main queue whatever other copies of this continuation do.
    void resume(T value) const {
        if (core_->fired.exchange(true)) {
            return;
        }
        *core_->slot = std::move(value);
        queue().post([core = core_, context = std::move(core_->context)] {
            if (core->cancelRegistration) {
                core->state->cancelHandlers.erase(*core->cancelRegistration);
            }
            core->waiting.resume();
        });
    }

    MainQueue& queue() const { return *core_->queue; }

    // Main thread. Whether the waiting task has been cancelled.
    bool isCancelled() const { return core_->state->cancelled; }

    // Main thread. Runs `handler` when the waiting task is cancelled before this continuation
    // resumes it; at once if it already is. The handler gets the continuation as an argument so
    // that it need not hold it (and with it the task) itself.
    void onCancel(std::function<void(const Continuation&)> handler) const {
        detail::TaskState& state = *core_->state;
        if (state.cancelled) {
            handler(*this);
            return;
        }
        const std::uint64_t id = state.nextRegistration++;
        core_->cancelRegistration = id;
        std::weak_ptr<Core> weakCore = core_;
        state.cancelHandlers[id] = [weakCore, handler = std::move(handler)] {
            if (auto core = weakCore.lock(); core && !core->fired.load()) {
                handler(Continuation(core));
            }
        };
    }

  private:
    std::shared_ptr<Core> core_;
};

template <class T>
class ContinuationAwaiter {
  public:
    explicit ContinuationAwaiter(std::function<void(Continuation<T>)> start)
        : start_(std::move(start)) {}

    bool await_ready() const noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> waiting) {
        auto core = std::make_shared<typename Continuation<T>::Core>();
        core->context = waiting.promise().context.lock();
        core->state = core->context->state;
        core->queue = core->state->queue;
        core->waiting = waiting;
        core->slot = slot_;
        start_(Continuation<T>(std::move(core)));
    }
    T await_resume() { return std::move(**slot_); }

  private:
    std::function<void(Continuation<T>)> start_;
    // Only the result lives in the frame; the continuation owns the way back.
    std::shared_ptr<std::optional<T>> slot_ = std::make_shared<std::optional<T>>();
};

// Suspends the calling task until `start`'s continuation is resumed.
template <class T>
ContinuationAwaiter<T> suspendUntil(std::function<void(Continuation<T>)> start) {
    return ContinuationAwaiter<T>(std::move(start));
}

// Sleeps on the main queue's monotonic time. Returns true when the full time passed, false when
// the task was cancelled first (the sleep ends at once then).
inline ContinuationAwaiter<bool> sleepFor(double seconds) {
    return suspendUntil<bool>([seconds](Continuation<bool> continuation) {
        WorkItem timer =
            continuation.queue().postAfter(seconds, [continuation] { continuation.resume(true); });
        continuation.onCancel([timer](const Continuation<bool>& woken) {
            timer.cancel();
            woken.resume(false);
        });
    });
}

// `co_await currentTaskCancelled()` reads the calling task's cancellation flag without suspending.
struct CurrentTaskCancelled {
    bool cancelled = false;
    bool await_ready() const noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> waiting) noexcept {
        auto context = waiting.promise().context.lock();
        cancelled = context && context->state->cancelled;
        return false;
    }
    bool await_resume() const noexcept { return cancelled; }
};

inline CurrentTaskCancelled currentTaskCancelled() {
    return {};
}

}  // namespace talvo
