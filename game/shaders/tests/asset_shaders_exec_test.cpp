// The asset shaders' and the kelvo_game material modules' pure functions
// run on the CPU by the shader checks' interpreter (tools/shader-check, node
// with its pinned packages) against the game's C++ code and the modules' C++
// model: a table of rows and seeded random ones. Skipped when node or the
// packages are not installed.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "kelvo/game/clouds/clouds.hpp"
#include "material_shader_model.hpp"

namespace kelvo::game::shaders {
namespace {

namespace fs = std::filesystem;

std::string row(const std::array<float, 4>& v) {
  std::ostringstream s;
  s.precision(9);
  s << "[" << v[0] << "," << v[1] << "," << v[2] << "," << v[3] << "]";
  return s.str();
}

bool exec_check_installed() {
  const fs::path tools = fs::path(KELVO_SOURCE_DIR) / "tools/shader-check";
  return fs::exists(tools / "node_modules/wgsl_reflect/package.json") && std::system("node --version > /dev/null 2>&1") == 0;
}

// Runs the interpreter check over `cases` (a JSON list) and gives its exit
// status and what it printed.
std::pair<int, std::string> exec_check(const std::string& cases, const std::string& file) {
  const fs::path tools = fs::path(KELVO_SOURCE_DIR) / "tools/shader-check";
  const fs::path json = fs::temp_directory_path() / file;
  {
    std::ofstream f(json);
    f << R"({"cases":[)" << cases << "]}";
  }
  const std::string cmd = "cd " + tools.string() + " && node game_assets_exec_check.mjs " + KELVO_SOURCE_DIR + " " +
                          json.string() + " > " + json.string() + ".log 2>&1";
  const int rc = std::system(cmd.c_str());
  std::ifstream log(json.string() + ".log");
  std::stringstream text;
  text << log.rdbuf();
  return {rc, text.str()};
}

TEST(AssetShaderFunctions, cloud_density_matches_the_shadow_march) {
  if (!exec_check_installed()) GTEST_SKIP() << "node and the shader checks' packages are not installed";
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
  const auto [rc, text] = exec_check(R"({"name":"cloud_density","tolerance":2e-6,"inputs":[)" + in +
                                         R"(],"expected":[)" + out + "]}",
                                     "kelvo_asset_shader_reference.json");
  EXPECT_EQ(rc, 0) << text;
  EXPECT_NE(text.find("cloud_density: 406 rows"), std::string::npos) << text;
}

// The same kernels the GPU suite runs on the Vulkan device, each module's
// text with its kernel, against the C++ model (relative 1e-5).
TEST(MaterialShaderFunctions, the_kelvo_game_modules_match_their_model_under_the_interpreter) {
  if (!exec_check_installed()) GTEST_SKIP() << "node and the shader checks' packages are not installed";
  std::string cases;
  for (const model::KernelCase& c : model::kernel_cases()) {
    std::string in, out;
    for (const model::Row& v : c.inputs) {
      in += (in.empty() ? "" : ",") + row(v);
      out += (out.empty() ? "" : ",") + row(c.model(v));
    }
    std::string body;
    for (const char ch : std::string_view(c.body)) body += ch == '"' ? std::string("\\\"") : std::string(1, ch);
    cases += (cases.empty() ? "" : ",") + std::string(R"({"name":")") + c.name + R"(","module":")" + c.module +
             R"(","body":")" + body + R"(","tolerance":1e-5,"relative":true,"inputs":[)" + in + R"(],"expected":[)" +
             out + "]}";
  }
  const auto [rc, text] = exec_check(cases, "kelvo_material_shader_reference.json");
  EXPECT_EQ(rc, 0) << text;
  for (const model::KernelCase& c : model::kernel_cases())
    EXPECT_NE(text.find(std::string(c.name) + ": " + std::to_string(c.inputs.size()) + " rows"), std::string::npos)
        << text;
}

}  // namespace
}  // namespace kelvo::game::shaders
