#include "core/json.hpp"

namespace torva {

std::string dump_json(const Json& value) {
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace torva
