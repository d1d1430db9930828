#pragma once
// spirv-val and spirv-dis (spirv-tools) over a module in memory, for the
// tests. Both are found at configure time; an empty path means the tool
// is not installed and the callers skip.

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shader_sources.hpp"

namespace kelvo::gpu_core::wgsl::testing {

inline bool have_spirv_tools() { return !std::string(KELVO_SPIRV_VAL).empty() && !std::string(KELVO_SPIRV_DIS).empty(); }

// Runs `tool ARGS FILE` on the words; returns the tool's exit status and
// fills its output.
inline int run_spirv_tool(const std::string& tool, const std::string& args, const std::vector<std::uint32_t>& words,
                          std::string& output) {
  static int n = 0;
  const fs::path dir = fs::temp_directory_path() / ("kelvo_spirv_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / fmt::format("m{}.spv", n++);
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size() * 4));
  }
  const fs::path log = file.string() + ".log";
  const std::string cmd = tool + " " + args + " " + file.string() + " > " + log.string() + " 2>&1";
  const int rc = std::system(cmd.c_str());
  output = read_file(log);
  fs::remove(file);
  fs::remove(log);
  return rc;
}

// "" when valid, else spirv-val's complaint. Modules with entry points are
// checked for Vulkan 1.1; libraries (no entry point) in the universal
// SPIR-V 1.3 environment, where their exported functions link.
// `options` adds spirv-val switches (--uniform-buffer-standard-layout for
// a device with that feature).
inline std::string spirv_val(const std::vector<std::uint32_t>& words, bool has_entry_points, const std::string& options = "") {
  const std::string tool = KELVO_SPIRV_VAL;
  if (tool.empty()) return "";
  std::string text;
  const int rc = run_spirv_tool(tool, std::string("--target-env ") + (has_entry_points ? "vulkan1.1" : "spv1.3") + " " + options,
                                words, text);
  return rc == 0 ? "" : (text.empty() ? "spirv-val failed" : text);
}

// The module's disassembly (friendly names), or "" without the tool.
inline std::string spirv_dis(const std::vector<std::uint32_t>& words) {
  const std::string tool = KELVO_SPIRV_DIS;
  if (tool.empty()) return "";
  std::string text;
  run_spirv_tool(tool, "--no-color", words, text);
  return text;
}

}  // namespace kelvo::gpu_core::wgsl::testing
