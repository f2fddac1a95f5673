/*
 * Checks that a SecretText adopted from a string views that string's own buffer, and that the
 * string is left empty once the secret is gone.
 */
#include "io/secret_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace torva {
namespace {

TEST(SecretText, wipes_the_buffer_it_took_over) {
    std::string password = "correct horse battery staple";
    const char* buffer = password.data();
    {
        SecretText secret = SecretText::adopt(password);
        EXPECT_EQ(secret.view(), "correct horse battery staple");
        EXPECT_EQ(secret.view().data(), buffer);  // taken over, not copied
    }
    EXPECT_TRUE(password.empty());
}

}  // namespace
}  // namespace torva
