#pragma once

#include <type_traits>
#include <utility>
#include <variant>

namespace torva {

struct Unit {};

// Marks a failure explicitly, for results whose value and error have the same type.
template <class E>
struct Err {
    E error;
};

template <class E>
Err<std::decay_t<E>> err(E&& error) {
    return {std::forward<E>(error)};
}

// A value or the reason it could not be had. Failures are values all the way up to the page,
// so nothing in the command layer throws. This is the one result template; which error it
// carries depends on the layer:
//   - LauncherError (`Outcome<T>`, `Status`, core/error.hpp): every command handler and all it
//     calls in install/ and account/. Its display text is what the page is shown.
//   - std::error_code: the io/ primitives that wrap one family of system calls (spawning,
//     descriptors, the atomic swap); their callers turn it into an io or launch LauncherError.
//   - std::string, a reason in words that the caller puts into its own message: decoding a JSON
//     field (`Decoded<T>`, core/json_fields.hpp) and the link opener (core/link_opener.hpp).
//   - `Rejection` (commands/dispatcher.hpp): what goes back to the page for one call, the display
//     text of a handler's error or the dispatcher's or bridge's own refusal.
//   - The `ditto` stand-in's `Failure` (tools/ditto/result.hpp), one line for standard error.
template <class T, class E>
class [[nodiscard]] Result {
  public:
    Result(T value)
        : state_(std::in_place_index<0>, std::move(value)) {
    }                // NOLINT(google-explicit-constructor)
    Result(E error)  // NOLINT(google-explicit-constructor)
        requires(!std::is_same_v<T, E>)
        : state_(std::in_place_index<1>, std::move(error)) {}
    Result(Err<E> failure)  // NOLINT(google-explicit-constructor)
        : state_(std::in_place_index<1>, std::move(failure.error)) {}

    [[nodiscard]] bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    E& error() & { return std::get<1>(state_); }
    const E& error() const& { return std::get<1>(state_); }
    E&& error() && { return std::get<1>(std::move(state_)); }

  private:
    std::variant<T, E> state_;
};

}  // namespace torva

// Propagates the error of a Result-returning expression; on success binds nothing.
#define TORVA_TRY(expr)                                                \
    do {                                                               \
        auto torva_try_result_ = (expr);                               \
        if (!torva_try_result_.ok()) {                                 \
            return ::torva::err(std::move(torva_try_result_).error()); \
        }                                                              \
    } while (false)

// Propagates the error of a Result-returning expression; on success moves its value into `var`.
#define TORVA_TRY_ASSIGN(var, expr)                            \
    auto var##_result_ = (expr);                               \
    if (!var##_result_.ok()) {                                 \
        return ::torva::err(std::move(var##_result_).error()); \
    }                                                          \
    auto var = std::move(var##_result_).value()  // NOLINT(bugprone-macro-parentheses)
