#include "io/secret_text.hpp"

#include <string.h>  // explicit_bzero

namespace torva {

void wipe_string(std::string& text) {
    // capacity() covers both the inline buffer of a short string and a heap buffer.
    ::explicit_bzero(text.data(), text.capacity());
    text.clear();
}

SecretText SecretText::adopt(std::string& text) {
    SecretText secret;
    secret.value_.swap(text);
    // A short text lives inside the string object itself, and swapping copies it: wipe that too.
    wipe_string(text);
    return secret;
}

void SecretText::wipe() {
    wipe_string(value_);
}

}  // namespace torva
