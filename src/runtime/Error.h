#pragma once

#include <string>
#include <utility>
#include <variant>

namespace talvo {

// A failure as a value: the domain names where it came from (a platform error domain, a
// component), the code is what callers branch on (an HTTP status, a transport error number).
struct Error {
    std::string domain;
    long code = 0;
    std::string description;

    friend bool operator==(const Error&, const Error&) = default;
};

template <class E>
struct Unexpected {
    E error;
};

template <class E>
Unexpected(E) -> Unexpected<E>;

inline Unexpected<Error> fail(std::string domain, long code, std::string description) {
    return Unexpected<Error>{Error{std::move(domain), code, std::move(description)}};
}

// Either a value or an error; never throws. `T` may be void-like via `Done`.
template <class T, class E = Error>
class Expected {
  public:
    Expected(T value) : storage_(std::in_place_index<0>, std::move(value)) {}
    template <class F>
    Expected(Unexpected<F> failure)
        : storage_(std::in_place_index<1>, E(std::move(failure.error))) {}

    bool ok() const { return storage_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(storage_); }
    const T& value() const& { return std::get<0>(storage_); }
    T&& value() && { return std::get<0>(std::move(storage_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    E& error() & { return std::get<1>(storage_); }
    const E& error() const& { return std::get<1>(storage_); }
    E&& error() && { return std::get<1>(std::move(storage_)); }

  private:
    std::variant<T, E> storage_;
};

// The value of an operation that succeeds with nothing to return.
struct Done {
    friend bool operator==(Done, Done) = default;
};

}  // namespace talvo
