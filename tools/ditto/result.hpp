#pragma once

#include <string>
#include <utility>
#include <variant>

// The tool stands alone, so it carries its own small value-or-failure type rather than the
// launcher's; failures travel up to main as values and become one line on standard error.
namespace torva::ditto {

struct Failure {
    std::string message;
};

template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
    Result(Failure failure)                                                // NOLINT
        : state_(std::in_place_index<1>, std::move(failure)) {}

    [[nodiscard]] bool ok() const { return state_.index() == 0; }
    T& value() & { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    [[nodiscard]] const Failure& failure() const { return std::get<1>(state_); }

  private:
    std::variant<T, Failure> state_;
};

using Status = Result<std::monostate>;

inline Status ok_status() {
    return std::monostate{};
}

}  // namespace torva::ditto
