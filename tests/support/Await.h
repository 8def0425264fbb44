#pragma once

#include <optional>
#include <type_traits>

#include "runtime/ManualMainQueue.h"
#include "runtime/Task.h"

namespace talvo::testing {

// Awaits `awaitable` (a task or any other awaitable) in a task on `queue`, running the queue
// until it finishes (real I/O may be involved), and returns its result.
template <class Awaitable>
auto await(ManualMainQueue& queue, Awaitable awaitable, double realSeconds = 10) {
    using T = std::decay_t<decltype(awaitable.await_resume())>;
    std::optional<T> result;
    auto wrapper = [](Awaitable inner, std::optional<T>& out) -> Task<> {
        out.emplace(co_await std::move(inner));
    };
    spawn(queue, wrapper(std::move(awaitable), result));
    queue.runUntil([&] { return result.has_value(); }, realSeconds);
    return result;
}

}  // namespace talvo::testing
