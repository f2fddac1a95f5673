/*
 * Checks when compositing is turned off, judged from the entries of a device folder and from
 * environment variables. Each case builds its own folder, passes it with a map-backed lookup to
 * rendering_facts, and gives the facts to choose_compositing. A case thus describes a machine
 * without changing the real environment.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "shell/rendering_choice.hpp"
#include "support/temp_dir.hpp"

namespace torva {
namespace {

// The lookup owns its map, and it tells an unset name (nullopt) from one set to an empty text,
// which one case below relies on.
EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
        const auto it = vars.find(name);
        return it != vars.end() ? std::optional<std::string>(it->second) : std::nullopt;
    };
}

TEST(RenderingChoice, compositing_is_turned_off_only_without_a_gpu_and_unforced) {
    struct Case {
        std::vector<std::string> dri_entries;  // empty: the folder does not exist
        std::map<std::string, std::string> env;
        Compositing expected;
    };
    // Only a renderD entry counts as a GPU; "card0" alone does not. Forcing works with "1" or
    // "yes", but not with "0" or an empty value.
    const Case cases[] = {
        {{}, {}, Compositing::off},
        {{"card0"}, {}, Compositing::off},
        {{"by-path"}, {}, Compositing::off},
        {{"card0", "renderD128"}, {}, Compositing::webkit_default},
        {{"renderD129"}, {}, Compositing::webkit_default},
        {{}, {{"WEBKIT_FORCE_COMPOSITING_MODE", "1"}}, Compositing::webkit_default},
        {{"card0"}, {{"WEBKIT_FORCE_COMPOSITING_MODE", "yes"}}, Compositing::webkit_default},
        {{}, {{"WEBKIT_FORCE_COMPOSITING_MODE", "0"}}, Compositing::off},
        {{}, {{"WEBKIT_FORCE_COMPOSITING_MODE", ""}}, Compositing::off},
        {{}, {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}}, Compositing::off},
    };
    for (const auto& c : cases) {
        test::TempDir root;
        const auto dri = root.path() / "dri";
        // With no entries the folder is left out, so that case tests a missing path rather than an
        // empty folder.
        if (!c.dri_entries.empty()) std::filesystem::create_directory(dri);
        for (const auto& name : c.dri_entries) test::write_file(dri / name, "");
        const auto facts = rendering_facts(dri, env_of(c.env));
        EXPECT_EQ(choose_compositing(facts), c.expected)
            << "entries " << c.dri_entries.size() << " first "
            << (c.dri_entries.empty() ? "-" : c.dri_entries.front()) << ", env "
            << (c.env.empty() ? "-" : c.env.begin()->first + "=" + c.env.begin()->second);
    }
}

}  // namespace
}  // namespace torva
