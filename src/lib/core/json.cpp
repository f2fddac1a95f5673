#include "core/json.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace torva {

std::string dump_json(const Json& value) {
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

LauncherError json_error(const nlohmann::json::exception& error) {
    return LauncherError::json(error.what());
}

namespace {

// Builds the value as the reader reports it, within the rules. The reader keeps its own stack, so
// depth costs it nothing; what must never happen is building (and later copying or destroying,
// both recursive) a value deeper than the limit. The library's callback parser is not used: after
// every object it closes it walks the whole enclosing array for a value it discarded, so reading
// an array of records costs the square of its length (300k of them took 24 s).
class RuledBuilder {
  public:
    using number_integer_t = JsonValue::number_integer_t;
    using number_unsigned_t = JsonValue::number_unsigned_t;
    using number_float_t = JsonValue::number_float_t;
    using string_t = JsonValue::string_t;
    using binary_t = JsonValue::binary_t;

    explicit RuledBuilder(const JsonRules& rules) : rules_(rules) {}

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(number_integer_t value) { return add(value); }
    bool number_unsigned(number_unsigned_t value) { return add(value); }
    bool number_float(number_float_t value, const string_t& /*text*/) { return add(value); }
    bool string(string_t& value) { return add(value); }
    bool binary(binary_t& value) { return add(JsonValue(std::move(value))); }

    bool start_object(std::size_t /*size*/) { return open(JsonValue::value_t::object); }
    bool start_array(std::size_t /*size*/) { return open(JsonValue::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(string_t& key);

    bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                     const nlohmann::json::exception& error) {
        syntax_error_ = JsonFailure{error.what(), {}};
        return false;
    }

    // The reader's own failure wins over a rule's: the rules judge a document, and this was none.
    // A stop comes before both: what was not read was judged by neither.
    Result<JsonValue, JsonFailure> finish() && {
        if (failure_ && failure_->stopped) return std::move(*failure_);
        if (syntax_error_) return std::move(*syntax_error_);
        if (failure_) return std::move(*failure_);
        return std::move(root_);
    }

  private:
    bool building() const { return !failure_; }
    JsonValue* place(JsonValue value);
    bool add(JsonValue value) {
        if (building()) place(std::move(value));
        return go_on();
    }
    bool open(JsonValue::value_t type);
    // False, which ends the reading, once the stop signal is seen; it is looked at only every
    // few thousand values, as taking its lock costs more than building one.
    bool go_on() {
        if (rules_.stop == nullptr || ++values_ % kValuesBetweenLooks != 0) return true;
        if (!rules_.stop->raised()) return true;
        failure_ = JsonFailure{"stopped", {}, true};
        return false;
    }
    bool close() {
        --depth_;
        if (building()) open_.pop_back();
        return true;
    }
    void refuse_too_deep();

    const JsonRules& rules_;
    JsonValue root_;
    std::vector<JsonValue*> open_;   // the containers being built, outermost first
    JsonValue* member_ = nullptr;    // where the value after the last key goes
    std::vector<std::string> keys_;  // the member key at each object level above the current
    std::size_t depth_ = 0;          // containers open, also once nothing more is built
    std::optional<JsonFailure> failure_;
    std::optional<JsonFailure> syntax_error_;
    static constexpr std::size_t kValuesBetweenLooks = 4096;
    std::size_t values_ = 0;
};

JsonValue* RuledBuilder::place(JsonValue value) {
    if (open_.empty()) {
        root_ = std::move(value);
        return &root_;
    }
    if (open_.back()->is_array()) {
        auto& items = open_.back()->get_ref<JsonValue::array_t&>();
        items.push_back(std::move(value));
        return &items.back();
    }
    *member_ = std::move(value);
    return member_;
}

bool RuledBuilder::open(JsonValue::value_t type) {
    const std::size_t level = depth_++;
    if (!building()) return true;
    if (level >= rules_.max_depth) {
        refuse_too_deep();
        return true;  // read on: a document that is no JSON at all is reported as such
    }
    open_.push_back(place(JsonValue(type)));
    return go_on();
}

void RuledBuilder::refuse_too_deep() {
    const auto under = static_cast<std::ptrdiff_t>(std::min(depth_ - 1, keys_.size()));
    failure_ = JsonFailure{"nesting deeper than " + std::to_string(rules_.max_depth) + " levels",
                           std::vector<std::string>(keys_.begin(), keys_.begin() + under)};
}

bool RuledBuilder::key(string_t& key) {
    if (!building()) return true;
    keys_.resize(depth_ - 1);  // arrays on the way hold their level with ""
    keys_.push_back(key);
    auto& members = open_.back()->get_ref<JsonValue::object_t&>();
    auto [found, added] = members.try_emplace(key);
    if (!added && rules_.duplicates == DuplicateKeys::refused) {
        failure_ = JsonFailure{"duplicate field `" + found->first + "`", {}};
        return true;
    }
    member_ = &found->second;
    *member_ = nullptr;  // a repeated key, where allowed, takes its last value
    return true;
}

}  // namespace

Result<JsonValue, JsonFailure> parse_json(std::string_view text, const JsonRules& rules) {
    RuledBuilder builder(rules);
    try {
        JsonValue::sax_parse(text, &builder);
    } catch (const nlohmann::json::exception& e) {
        return JsonFailure{e.what(), {}};
    }
    return std::move(builder).finish();
}

}  // namespace torva
