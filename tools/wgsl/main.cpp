// wgsl FILE.wgsl [--entry NAME] [-o OUT.spv] [--features LIST]
//
// Translates one WGSL module to SPIR-V 1.3 (Vulkan 1.1). Refusals print as
// "FILE:LINE:COL: error: MESSAGE [kind]" with the source line beneath, and
// the exit status is 1; bad arguments or unreadable files exit with 2.
// Findings a diagnostic filter lowered print as "FILE:LINE:COL: warning: ..."
// (or info) and do not change the status.
// --features names what the device offers, comma-separated (see
// kelvo/gpu_core/wgsl/translator.hpp: apply_feature); "all" turns on every
// feature. Without -o the module is checked and nothing is written.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "kelvo/gpu_core/wgsl/spirv.hpp"
#include "kelvo/gpu_core/wgsl/translator.hpp"

namespace {

using namespace kelvo::gpu_core::wgsl;

int usage(const char* why) {
  std::cerr << "wgsl: " << why << "\nusage: wgsl FILE.wgsl [--entry NAME] [-o OUT.spv] [--features LIST]\n";
  return 2;
}

void report(const std::string& file, const std::string& source, const Diagnostic& d) {
  std::cerr << file;
  if (d.has_span) std::cerr << ":" << d.line << ":" << d.column;
  std::cerr << ": error: " << d.message << " [" << diagnostic_kind_name(d.kind) << "]\n";
  if (!d.has_span || d.line == 0) return;
  // The line itself and a caret under the column.
  std::size_t start = 0;
  for (std::uint32_t l = 1; l < d.line && start != std::string::npos; ++l) {
    start = source.find('\n', start);
    if (start != std::string::npos) ++start;
  }
  if (start == std::string::npos || start > source.size()) return;
  const std::size_t end = source.find('\n', start);
  const std::string text = source.substr(start, end == std::string::npos ? std::string::npos : end - start);
  std::cerr << "  " << text << "\n  " << std::string(d.column > 0 ? d.column - 1 : 0, ' ') << "^\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string file, out, entry;
  DeviceCaps caps;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "-o" || a == "--entry" || a == "--features") {
      const char* v = value();
      if (!v) return usage((a + " needs a value").c_str());
      if (a == "-o") out = v;
      else if (a == "--entry") entry = v;
      else {
        std::stringstream list(v);
        for (std::string name; std::getline(list, name, ',');) {
          if (name.empty()) continue;
          if (auto problem = apply_feature(caps, name)) return usage(problem->c_str());
        }
      }
    } else if (a == "-h" || a == "--help") {
      usage("translates WGSL to SPIR-V");
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      return usage(("unknown option " + a).c_str());
    } else if (file.empty()) {
      file = a;
    } else {
      return usage("one input file only");
    }
  }
  if (file.empty()) return usage("no input file");
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::cerr << file << ": error: cannot read the file\n";
    return 2;
  }
  std::stringstream text;
  text << in.rdbuf();
  const std::string source = text.str();

  auto module = translate(source, caps);
  if (!module) {
    report(file, source, module.error());
    return 1;
  }
  for (const Warning& w : module->warnings) {
    std::cerr << file << ":" << w.line << ":" << w.column << ": " << (w.severity == Severity::Info ? "info" : "warning")
              << ": " << w.message << "\n";
  }
  SpirvOptions options;
  options.entry_point = entry;
  auto words = to_spirv(*module, options);
  if (!words) {
    report(file, source, words.error());
    return 1;
  }
  if (!out.empty()) {
    std::ofstream o(out, std::ios::binary);
    o.write(reinterpret_cast<const char*>(words->data()), static_cast<std::streamsize>(words->size() * 4));
    if (!o) {
      std::cerr << out << ": error: cannot write the file\n";
      return 2;
    }
  }
  return 0;
}
