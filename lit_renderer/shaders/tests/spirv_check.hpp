#pragma once
// spirv-val over a translated module in memory, for the variant checks.
// The tool is found at configure time (spirv-tools); an empty path means it
// is not installed and the check passes without running.

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kelvo::lit_renderer::testing {

inline bool have_spirv_val() { return !std::string(KELVO_SPIRV_VAL).empty(); }

// "" when the module (with entry points, for Vulkan 1.1) is valid, else
// spirv-val's complaint.
inline std::string spirv_val(const std::vector<std::uint32_t>& words) {
  const std::string tool = KELVO_SPIRV_VAL;
  if (tool.empty()) return "";
  namespace fs = std::filesystem;
  static std::atomic<int> n{0};
  const fs::path dir = fs::temp_directory_path() / ("kelvo_lit_spirv_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / fmt::format("m{}.spv", n++), log = file.string() + ".log";
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size() * 4));
  }
  const std::string cmd = tool + " --target-env vulkan1.1 " + file.string() + " > " + log.string() + " 2>&1";
  const int rc = std::system(cmd.c_str());
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(file);
  fs::remove(log);
  return rc == 0 ? "" : (text.empty() ? "spirv-val failed" : text);
}

}  // namespace kelvo::lit_renderer::testing
