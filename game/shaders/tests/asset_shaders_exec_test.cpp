// The asset shaders' pure functions run on the CPU by the shader checks'
// interpreter (tools/shader-check, node with its pinned packages) against
// the game's C++ code: a table of rows and seeded random ones. Skipped when
// node or the packages are not installed.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "kelvo/game/clouds/clouds.hpp"

namespace kelvo::game::shaders {
namespace {

namespace fs = std::filesystem;

std::string row(const std::array<float, 4>& v) {
  std::ostringstream s;
  s.precision(9);
  s << "[" << v[0] << "," << v[1] << "," << v[2] << "," << v[3] << "]";
  return s.str();
}

TEST(AssetShaderFunctions, cloud_density_matches_the_shadow_march) {
  const fs::path tools = fs::path(KELVO_SOURCE_DIR) / "tools/shader-check";
  if (!fs::exists(tools / "node_modules/wgsl_reflect/package.json") || std::system("node --version > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "node and the shader checks' packages are not installed";
  std::vector<std::array<float, 4>> inputs = {{0.5f, 0.5f, 0.3f, 0.578f}, {0.0f, 0.0f, 0.5f, 0.36f},
                                              {1.0f, 1.0f, 0.2f, 0.36f},  {0.7f, 0.2f, 0.95f, 0.46f},
                                              {0.6f, 0.8f, -0.1f, 0.5f},  {0.45f, 0.55f, 0.6f, 0.61f}};
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f), height(-0.2f, 1.2f), cover(0.3f, 0.65f);
  for (int i = 0; i < 400; ++i) inputs.push_back({unit(rng), unit(rng), height(rng), cover(rng)});
  std::string in, out;
  for (const auto& v : inputs) {
    in += (in.empty() ? "" : ",") + row(v);
    out += (out.empty() ? "" : ",") + row({clouds::cloud_layer_density(v[0], v[1], v[2], v[3]), 0.0f, 0.0f, 0.0f});
  }
  const fs::path json = fs::temp_directory_path() / "kelvo_asset_shader_reference.json";
  {
    std::ofstream f(json);
    f << R"({"cases":[{"name":"cloud_density","tolerance":2e-6,"inputs":[)" << in << R"(],"expected":[)" << out << "]}]}";
  }
  const std::string cmd = "cd " + tools.string() + " && node game_assets_exec_check.mjs " + KELVO_SOURCE_DIR + " " +
                          json.string() + " > " + json.string() + ".log 2>&1";
  const int rc = std::system(cmd.c_str());
  std::ifstream log(json.string() + ".log");
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_EQ(rc, 0) << text.str();
  EXPECT_NE(text.str().find("cloud_density: 406 rows"), std::string::npos) << text.str();
}

}  // namespace
}  // namespace kelvo::game::shaders
