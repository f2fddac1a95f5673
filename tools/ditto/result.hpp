#pragma once

#include <string>

#include "core/result.hpp"

// The tool links nothing of the launcher but shares its value-or-failure template: failures
// travel up to main as values and become one line on standard error.
namespace torva::ditto {

struct Failure {
    std::string message;
};

template <class T>
using Result = torva::Result<T, Failure>;

using Status = Result<Unit>;

inline Status ok_status() {
    return Unit{};
}

}  // namespace torva::ditto
