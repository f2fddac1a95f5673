#include <gtest/gtest.h>

#include <string>

#include "core/settings.hpp"

namespace torva {
namespace {

// The window and WebDriver's application info show the version the build was configured with,
// as text and as the three numbers.
TEST(Settings, carry_the_project_version) {
    const Settings settings = Settings::from_build();
    EXPECT_EQ(settings.version, TORVA_PROJECT_VERSION);
    EXPECT_EQ(std::to_string(settings.version_major) + "." +
                  std::to_string(settings.version_minor) + "." +
                  std::to_string(settings.version_micro),
              TORVA_PROJECT_VERSION);
}

}  // namespace
}  // namespace torva
