#pragma once

#include <string>
#include <string_view>

namespace torva {

// A text whose buffer is overwritten before it is freed, for passwords and request bodies that
// carry them. It never copies itself.
class SecretText {
  public:
    SecretText() = default;
    // Takes the buffer of `text` without copying it; `text` is left empty.
    static SecretText adopt(std::string& text);
    ~SecretText() { wipe(); }
    SecretText(SecretText&& other) noexcept { value_.swap(other.value_); }
    SecretText& operator=(SecretText&&) = delete;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;

    [[nodiscard]] std::string_view view() const { return value_; }
    // Reserves room up front so appending never reallocates and leaves a stale copy behind.
    void reserve(std::size_t size) { value_.reserve(size); }
    void append(std::string_view text) { value_.append(text); }
    void push_back(char c) { value_.push_back(c); }

  private:
    void wipe();
    std::string value_;
};

// Wipes a string's whole buffer in place, then empties it.
void wipe_string(std::string& text);

}  // namespace torva
