#pragma once
// The project's shader sources for tests: every .wesl/.wgsl file below the
// source tree, grouped by the nearest folder holding a variants.txt (one
// line per variant: root module, then NAME=true, N=3i or M=4u definitions;
// "!error" lines are variants the preprocessor refuses on purpose). A file
// with no such folder above it is its own variant without definitions.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kelvo/gpu_core/shader/module_set.hpp"
#include "kelvo/gpu_core/wgsl/translator.hpp"

namespace kelvo::gpu_core::wgsl::testing {

namespace fs = std::filesystem;

struct Variant {
  std::string label;  // "gpu_core/shader/corpus: main.wesl MAX_LIGHTS=4u"
  std::string wgsl;
};

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline shader::ShaderDefs parse_defs(std::istringstream& words) {
  shader::ShaderDefs defs;
  std::string w;
  while (words >> w) {
    const auto eq = w.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = w.substr(0, eq), v = w.substr(eq + 1);
    if (v == "true" || v == "false") defs.push_back({name, shader::ShaderDefValue::boolean(v == "true")});
    else if (v.back() == 'u') defs.push_back({name, shader::ShaderDefValue::uint32(static_cast<std::uint32_t>(std::stoul(v)))});
    else if (v.back() == 'i') defs.push_back({name, shader::ShaderDefValue::int32(std::stoi(v))});
  }
  return defs;
}

inline bool skipped_dir(const fs::path& p) {
  const std::string n = p.filename().string();
  // The translator's conformance files hold refused programs on purpose;
  // their own test checks each one's expectation.
  return n == "build" || n == "node_modules" || n == ".git" || n.rfind("build", 0) == 0 || n == "conformance";
}

inline void find_sources(const fs::path& dir, std::vector<fs::path>& out) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.is_directory()) {
      if (!skipped_dir(e.path())) find_sources(e.path(), out);
    } else if (e.path().extension() == ".wesl" || e.path().extension() == ".wgsl") {
      out.push_back(e.path());
    }
  }
}

// Every variant of every shader source; a link failure becomes a variant
// whose text is empty and whose label says why (the test then fails on it).
inline std::vector<Variant> all_variants() {
  const fs::path root = KELVO_SOURCE_DIR;
  std::vector<fs::path> files;
  find_sources(root, files);
  std::sort(files.begin(), files.end());
  std::map<fs::path, std::vector<fs::path>> groups;  // variants folder (or the file itself) -> files
  for (const fs::path& f : files) {
    fs::path g;
    for (fs::path d = f.parent_path(); d != root && d.has_relative_path(); d = d.parent_path()) {
      if (fs::exists(d / "variants.txt")) {
        g = d;
        break;
      }
    }
    groups[g.empty() ? f : g].push_back(f);
  }
  // A variants folder named after a shader library ("volmar_pbr") holds that
  // library. A library may be spread over several folders of that name (the
  // render core's modules live beside the code that owns them), so every
  // file below any folder named after a library is registered under the
  // library's name in every set, and other groups may import it.
  auto library_of = [](const fs::path& group) {
    const std::string name = group.filename().string();
    return fs::is_directory(group) && name.rfind("volmar_", 0) == 0 ? name : std::string();
  };
  auto library_folder_of = [&](const fs::path& f) {
    for (fs::path d = f.parent_path(); d != root && d.has_relative_path(); d = d.parent_path())
      if (d.filename().string().rfind("volmar_", 0) == 0) return d;
    return fs::path();
  };
  std::vector<Variant> out;
  for (const auto& [group, members] : groups) {
    const bool single = fs::is_regular_file(group);
    const fs::path base = single ? group.parent_path() : group;
    const std::string library = library_of(group);
    shader::ModuleSet set;
    for (const fs::path& f : files) {
      const fs::path folder = library_folder_of(f);
      if (folder.empty() || std::find(members.begin(), members.end(), f) != members.end()) continue;
      set.add(folder.filename().string(), fs::relative(f, folder).generic_string(), read_file(f));
    }
    for (const fs::path& f : members) {
      if (library.empty()) set.add(fs::relative(f, base).generic_string(), read_file(f));
      else set.add(library, fs::relative(f, base).generic_string(), read_file(f));
    }
    std::vector<std::string> lines;
    if (single) {
      lines.push_back(group.filename().string());
    } else {
      std::istringstream in(read_file(group / "variants.txt"));
      for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#' || line[0] == '!') continue;
        lines.push_back(line);
      }
    }
    for (const std::string& line : lines) {
      std::istringstream words(line);
      std::string module;
      words >> module;
      const shader::ShaderDefs defs = parse_defs(words);
      Variant v;
      v.label = fs::relative(base, root).generic_string() + ": " + line;
      auto linked = library.empty() ? set.link(module, defs) : set.link(library, module, defs);
      if (linked) v.wgsl = *linked;
      else v.label += " (link failed: " + linked.error().text() + ")";
      out.push_back(std::move(v));
    }
  }
  return out;
}

// A device with everything the sources may ask for.
inline DeviceCaps full_caps() {
  DeviceCaps c;
  c.shader_f16 = true;
  c.subgroups = true;
  c.primitive_index = true;
  c.binding_arrays = true;
  c.dual_source_blending = true;
  c.storage_image_read_without_format = true;
  c.texture_formats_tier1 = true;
  c.max_bind_groups = 8;
  c.max_compute_workgroup_storage_size = 32768;
  c.max_storage_textures_per_shader_stage = 12;
  c.max_storage_buffers_per_shader_stage = 10;  // GPU culling binds ten
  c.max_compute_invocations_per_workgroup = 1024;
  c.max_compute_workgroup_size_x = 1024;
  c.max_compute_workgroup_size_y = 1024;
  return c;
}

}  // namespace kelvo::gpu_core::wgsl::testing
