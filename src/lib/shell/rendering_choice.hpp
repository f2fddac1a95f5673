#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace torva {

// How the web view draws its page. WebKit composites through OpenGL by default; on a machine
// without a GPU that GL is Mesa's software rasteriser, and compositing the looping background
// video there costs well over a core whatever the video's frame rate or size, while painting the
// page without compositing costs a fraction of that per frame. With a GPU, compositing is the
// cheap path and stays.
enum class Compositing { webkit_default, off };

struct RenderingFacts {
    // A DRM render node (/dev/dri/renderD*): what Mesa and WebKit render on with a GPU.
    bool gpu_render_node = false;
    // WEBKIT_FORCE_COMPOSITING_MODE set to anything but "0": whoever set it asked for
    // compositing, and WebKit's own variable wins over our choice.
    bool compositing_forced = false;
};

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The facts of this machine: the render nodes under `dri` and the variables `env` answers.
[[nodiscard]] RenderingFacts rendering_facts(const std::filesystem::path& dri,
                                             const EnvLookup& env);

[[nodiscard]] Compositing choose_compositing(const RenderingFacts& facts);

}  // namespace torva
