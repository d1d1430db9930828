// Links every variant of a shader corpus with the engine's preprocessor and
// writes the outputs plus a manifest for the cross-check tool.
//
//   shader_link_dump <corpus dir> <variants file> <output dir>
//
// Variants file: one variant per line, "root.wesl NAME=true N=3i M=4u";
// a line starting with "!error " expects the link to fail (the rest of the
// line is the variant); '#' starts a comment line.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "kelvo/gpu_core/shader/module_set.hpp"
#include "kelvo/gpu_core/wgsl/translator.hpp"

namespace fs = std::filesystem;
using kelvo::gpu_core::shader::ModuleSet;
using kelvo::gpu_core::shader::ShaderDef;
using kelvo::gpu_core::shader::ShaderDefs;
using kelvo::gpu_core::shader::ShaderDefValue;

namespace {

// Returns the text with its surrounding quotes, so callers append the result as a complete JSON
// value. An empty string gives a pair of quotes, which the manifest uses for a variant without
// output.
std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

// The translator's reflection of one linked variant, for the comparison
// with wgsl_reflect: entry points with stage and workgroup size, bindings.
std::string reflection_json(const std::string& wgsl) {
  // Translation runs against this fixed set of capabilities, not those of a real device, so the
  // result doesn't depend on the machine.
  kelvo::gpu_core::wgsl::DeviceCaps caps;
  caps.shader_f16 = true;
  caps.subgroups = true;
  caps.binding_arrays = true;
  caps.max_bind_groups = 8;
  auto m = kelvo::gpu_core::wgsl::translate(wgsl, caps);
  // A translation error becomes the content of the reflection file. It isn't added to main's
  // failure count, so the reader of the file has to look for the "error" key.
  if (!m) return "{\"error\": " + json_string(m.error().message) + "}";
  const auto r = kelvo::gpu_core::wgsl::reflect(*m);
  std::ostringstream out;
  out << "{\"entries\": [";
  for (std::size_t i = 0; i < r.entry_points.size(); ++i) {
    const auto& e = r.entry_points[i];
    // Any stage other than vertex or fragment is reported as compute.
    const char* stage = e.stage == kelvo::gpu_core::wgsl::Stage::Vertex     ? "vertex"
                        : e.stage == kelvo::gpu_core::wgsl::Stage::Fragment ? "fragment"
                                                                            : "compute";
    out << (i ? ", " : "") << "{\"name\": " << json_string(e.name) << ", \"stage\": \"" << stage
        << "\", \"workgroup_size\": [" << e.workgroup_size[0] << ", " << e.workgroup_size[1] << ", "
        << e.workgroup_size[2] << "]}";
  }
  out << "], \"bindings\": [";
  for (std::size_t i = 0; i < r.bindings.size(); ++i) {
    const auto& b = r.bindings[i];
    out << (i ? ", " : "") << "{\"group\": " << b.group << ", \"binding\": " << b.binding
        << ", \"name\": " << json_string(b.name) << "}";
  }
  out << "]}";
  return out.str();
}

// Splits at the first '=' and picks the type from the value's ending: "N=3i" gives name N and
// int32 3, "M=4u" gives uint32 4. A number without a suffix, such as "N=3", is refused. The name
// may already be set when the result is false, so use def only after true.
bool parse_def(const std::string& token, ShaderDef& def) {
  const auto eq = token.find('=');
  if (eq == std::string::npos) return false;
  def.name = token.substr(0, eq);
  const std::string v = token.substr(eq + 1);
  if (v == "true" || v == "false") {
    def.value = ShaderDefValue::boolean(v == "true");
  } else if (!v.empty() && v.back() == 'u') {
    def.value = ShaderDefValue::uint32(static_cast<std::uint32_t>(std::stoul(v.substr(0, v.size() - 1))));
  } else if (!v.empty() && v.back() == 'i') {
    def.value = ShaderDefValue::int32(std::stoi(v.substr(0, v.size() - 1)));
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: shader_link_dump <corpus dir> <variants file> <output dir>\n";
    return 2;
  }
  const fs::path corpus = argv[1];
  const fs::path out_dir = argv[3];
  fs::create_directories(out_dir);

  ModuleSet set;
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(corpus)) {
    if (!e.is_regular_file()) continue;
    const auto ext = e.path().extension();
    if (ext != ".wesl" && ext != ".wgsl") continue;
    // Modules are registered by their path relative to the corpus, with forward slashes on every
    // platform and the extension kept. The root named in a variant line is passed to link in that
    // same form.
    const std::string rel = fs::relative(e.path(), corpus).generic_string();
    std::ifstream in(e.path());
    std::stringstream ss;
    ss << in.rdbuf();
    set.add(rel, ss.str());
    files.push_back(rel);
  }

  std::ifstream variants(argv[2]);
  std::string line;
  std::ostringstream manifest;
  manifest << "{\"corpus\": " << json_string(fs::absolute(corpus).string()) << ", \"variants\": [";
  int index = 0;
  int failures = 0;
  while (std::getline(variants, line)) {
    // Skipped lines don't advance the index, so adding a comment to the variants file leaves the
    // output numbering alone.
    if (line.empty() || line[0] == '#') continue;
    bool expect_error = false;
    if (line.rfind("!error ", 0) == 0) {
      expect_error = true;
      // 7 is the length of "!error " with its trailing space. What remains parses like an ordinary
      // variant.
      line = line.substr(7);
    }
    std::istringstream words(line);
    std::string root;
    words >> root;
    ShaderDefs defs;
    std::string token;
    std::ostringstream conditions, constants;
    bool first_def = true;
    while (words >> token) {
      ShaderDef d;
      // One malformed definition ends the whole run with code 2 before the manifest is written,
      // though files of earlier variants stay in the output directory.
      if (!parse_def(token, d)) {
        std::cerr << "bad definition '" << token << "' in: " << line << "\n";
        return 2;
      }
      defs.push_back(d);
      // Each definition goes into both maps, whatever its type: as a truth value under conditions
      // and as a WGSL literal under constants. The shared first_def flag works because both lists
      // grow together.
      conditions << (first_def ? "" : ", ") << json_string(d.name) << ": " << (d.value.truthy() ? "true" : "false");
      constants << (first_def ? "" : ", ") << json_string(d.name) << ": " << json_string(d.value.wgsl_literal());
      first_def = false;
    }
    auto linked = set.link(root, defs);
    const std::string out_file = std::to_string(index) + ".wgsl";
    std::string error;
    if (linked) {
      std::ofstream(out_dir / out_file) << *linked;
      std::ofstream(out_dir / (std::to_string(index) + ".reflect.json")) << reflection_json(*linked);
    } else {
      error = linked.error().text();
    }
    // Equality means the outcome was the wrong one: linked (true) with an error expected (true),
    // or failed (false) with success expected (false). An expected failure passes silently here,
    // but its error text still reaches the manifest.
    if (linked.has_value() == expect_error) {
      std::cerr << "variant '" << line << "': " << (expect_error ? "linked, but an error was expected" : error) << "\n";
      ++failures;
    }
    // Every parsed variant gets a manifest entry, including failed ones, whose output and
    // reflection names are empty strings.
    manifest << (index ? ", " : "") << "{\"root\": " << json_string(root) << ", \"conditions\": {" << conditions.str()
             << "}, \"constants\": {" << constants.str() << "}, \"output\": " << json_string(linked ? out_file : "")
             << ", \"reflection\": " << json_string(linked ? std::to_string(index) + ".reflect.json" : "")
             << ", \"error\": " << json_string(error) << "}";
    // Failed variants use up a number too. If the second of three fails, the directory holds
    // 0.wgsl and 2.wgsl, and manifest position still matches file number.
    ++index;
  }
  manifest << "]}\n";
  std::ofstream(out_dir / "manifest.json") << manifest.str();
  std::cout << "linked " << index << " variants of " << files.size() << " modules\n";
  // Exit code 1 means at least one variant had an unexpected outcome, while 2 is kept for bad
  // usage or a bad definition.
  return failures == 0 ? 0 : 1;
}
