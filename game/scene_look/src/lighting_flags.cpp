/*
 * Turns command-line switches into a lighting choice and, when DLSS is wanted, puts a project id
 * resource into the app; the overload without parameters feeds the process arguments to the one
 * that parses.
 */
#include "kelvo/game/scene_look/lighting_flags.hpp"

#include <string_view>
#include <vector>

#include "fw/core/env.hpp"

namespace kelvo::game {

LightingFlags parse_lighting_flags(std::span<const std::string> args) {
  bool restir = false;
  bool raylit = false;
  LightingFlags flags;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--dlss") {
      flags.dlss = 1;
    } else if (arg == "--restir") {
      restir = true;
    } else if (arg == "--raylit") {
      raylit = true;
    } else if (arg == "--ray-reconstruction") {
      flags.ray_reconstruction = 1;
    }
  }
  // Ray lighting switches outrank plain DLSS: --restir gives mode 1 even beside --raylit, --raylit
  // or --ray-reconstruction without it gives 0, --dlss alone gives 0, and no switch gives 2.
  if (restir || raylit || flags.ray_reconstruction != 0) {
    flags.mode = restir ? 1 : 0;
  } else {
    flags.mode = flags.dlss != 0 ? 0 : 2;
  }
  return flags;
}

LightingFlags parse_lighting_flags() {
  const std::vector<std::string> args = fw::args_os();
  return parse_lighting_flags(args);
}

namespace native_raylit {

void insert_dlss_resource(LightingFlags flags, fw::App& app) {
  if (flags.dlss_wanted()) app.insert_resource(render::dlss::DlssProjectId{DLSS_PROJECT_ID});
}

}  // namespace native_raylit
}  // namespace kelvo::game
