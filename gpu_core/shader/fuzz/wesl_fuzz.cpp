// libFuzzer over the WESL/WGSL preprocessor. One input is a set of modules:
//   //! NAME=true OPACITY=1i MAX_LIGHTS=4u     optional first line: definitions
//                                             (without it, a fixed everyday set)
//   //@ lighting/shadows.wesl                 starts the module at that path
// Text before the first "//@" line is the module "main.wesl", which is the
// root that gets linked. Linking must end in a text or an error, never in a
// crash or a hang; linking twice must give the same result.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kelvo/gpu_core/shader/module_set.hpp"

namespace {

using namespace kelvo::gpu_core::shader;

std::string_view take_line(std::string_view& rest) {
  const std::size_t nl = rest.find('\n');
  std::string_view line = rest.substr(0, nl);
  rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
  return line;
}

ShaderDefs read_defs(std::string_view line) {
  ShaderDefs defs;
  while (!line.empty()) {
    const std::size_t sp = line.find(' ');
    std::string_view word = line.substr(0, sp);
    line.remove_prefix(sp == std::string_view::npos ? line.size() : sp + 1);
    const std::size_t eq = word.find('=');
    if (eq == std::string_view::npos || eq == 0 || eq + 1 >= word.size()) continue;
    const std::string name(word.substr(0, eq));
    const std::string_view value = word.substr(eq + 1);
    if (value == "true" || value == "false") {
      defs.push_back({name, ShaderDefValue::boolean(value == "true")});
      continue;
    }
    const char suffix = value.back();
    const std::string digits(value.substr(0, value.size() - 1));
    if (digits.empty() || digits.size() > 9) continue;
    char* end = nullptr;
    const long n = std::strtol(digits.c_str(), &end, 10);
    if (*end != '\0') continue;
    if (suffix == 'i') defs.push_back({name, ShaderDefValue::int32(static_cast<std::int32_t>(n))});
    if (suffix == 'u' && n >= 0) defs.push_back({name, ShaderDefValue::uint32(static_cast<std::uint32_t>(n))});
  }
  return defs;
}

// Module paths come from the program, not from shader text: only plain
// relative paths are taken, so findings stay about the sources.
bool plain_path(std::string_view p) {
  if (!(p.ends_with(".wesl") || p.ends_with(".wgsl")) || p.size() <= 5) return false;
  if (p.front() == '/' || p.find("//") != std::string_view::npos) return false;
  for (const char c : p.substr(0, p.size() - 5)) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '/')) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const ShaderDefs defs = rest.starts_with("//! ") ? read_defs(take_line(rest).substr(4))
                                                  : read_defs("MAX_LIGHTS=8u OPACITY=1i SHADOWS=true SKINNED=true");
  ModuleSet set;
  std::string path = "main.wesl";
  std::string source;
  auto flush = [&] {
    set.add(path, std::move(source));
    source.clear();
  };
  while (!rest.empty()) {
    const std::string_view line = take_line(rest);
    if (line.starts_with("//@ ")) {
      flush();
      path = plain_path(line.substr(4)) ? std::string(line.substr(4)) : "unnamed.wesl";
      continue;
    }
    source.append(line);
    source.push_back('\n');
  }
  flush();
  if (!set.contains("main.wesl")) return 0;
  auto first = set.link("main.wesl", defs);
  auto second = set.link("main.wesl", defs);
  if (first.has_value() != second.has_value() || (first.has_value() && *first != *second)) {
    std::fprintf(stderr, "linking the same modules twice gave different results\n");
    std::abort();
  }
  return 0;
}
