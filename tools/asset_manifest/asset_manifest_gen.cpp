// kelvo_asset_manifest_gen --catalogs DIR [--json FILE] [--cpp FILE] [--assets DIR] [--scan-assets DIR]
//                          [--shader-assets DIR] [--asset-file NAME=FILE ...]
//
// The manifest lists every downloadable asset name of a release with the
// SHA-256 of its stored bytes. The city's meshes and overview are the
// generated city assets: their names come from the generated catalogs in
// DIR (world_catalog.json, district_catalog.json), as the game reads them,
// and their digests are those of the real generated files. Each vehicle
// part also has a mobile variant. The release's other families (weapon
// models, scanned characters, textures, shaders, the travel table, one
// district detail and a river ground mesh that no catalog names) are not
// held by this repository: each is a stand-in asset made from its name.
// Everything is deterministic: the same build gives the same bytes. Some
// assets are shared on purpose (mobile variants of vehicle parts that reuse
// the plain part), as in a release.
//
// --json  the manifest text: a JSON object, one "name": "digest" pair per
//         line, names in byte order, CRLF line ends and a CRLF after "}".
// --cpp   a C++ source defining builtin_manifest_text() with that text.
// --assets the stand-in assets as files DIR/{name} (stored form).
// --scan-assets DIR: the "scan-game/" names and the weapon models take the
//         digests of the files generated there (scan_asset_gen,
//         weapon_asset_gen) instead of stand-ins.
// --shader-assets DIR: "rain.wesl", "clouds.wesl" and "rivers.wesl" take the
//         digests of the game's shader sources there.
// --asset-file NAME=FILE: NAME takes the digest of FILE (repeatable), for
//         an asset whose source lives beside its module.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "city_assets.hpp"
#include "kelvo/platform/sha256.hpp"
#include "kelvo/tools/weapon_assets/weapon_assets.hpp"

namespace {

std::uint64_t fnv1a(const std::string& s) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

std::uint64_t splitmix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// The stand-in bytes of an asset: a short text naming it and a
// pseudo-random tail of 64 to 4159 bytes.
std::string stand_in(const std::string& content_key) {
  std::string out = "kelvo stand-in asset\n" + content_key + "\n";
  std::uint64_t state = fnv1a(content_key);
  const std::size_t tail = 64 + static_cast<std::size_t>(splitmix(state) % 4096);
  for (std::size_t i = 0; i < tail; ++i) out.push_back(static_cast<char>(splitmix(state) & 0xff));
  return out;
}

// The generated overview of the catalogs read (set once by `entries`).
std::string overview_bytes;

// The stored bytes of an asset: the generated city file for meshes and the
// overview, a stand-in for everything else.
std::string content(const std::string& key) {
  if (key == "city-overview.kom") return overview_bytes;
  if (key.ends_with(".ksp")) {
    if (const auto b = kelvo::tools::city_assets::mesh_file(key)) return std::string(b->begin(), b->end());
  }
  return stand_in(key);
}

struct Entry {
  std::string name;
  std::string content_key;  // the name whose stand-in it shares, usually itself
};

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "kelvo_asset_manifest_gen: cannot read %s\n", p.c_str());
    std::exit(1);
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool is_vehicle_part(const std::string& name) {
  static const char* tiles[] = {"district-", "cell-v11-", "detail-v11-", "ground-"};
  for (const char* t : tiles)
    if (name.starts_with(t)) return false;
  return true;
}

std::vector<Entry> entries(const std::filesystem::path& catalogs) {
  std::vector<Entry> out;
  const auto add = [&](std::string name) { out.push_back({name, name}); };
  const std::string world = read_text(catalogs / "world_catalog.json");
  const std::string districts = read_text(catalogs / "district_catalog.json");
  const std::set<std::string> names = kelvo::tools::city_assets::catalog_mesh_names(world, districts);
  const std::vector<std::uint8_t> overview = kelvo::tools::city_assets::overview_file(world, districts);
  overview_bytes.assign(overview.begin(), overview.end());
  for (const std::string& name : names) {
    add(name);
    if (!is_vehicle_part(name)) continue;
    // Mobile variants reuse the plain tire and wheels, and for the first
    // three models (in name order) the uprights as well.
    std::set<std::string> models;
    for (const std::string& n : names)
      if (is_vehicle_part(n)) models.insert(n.substr(0, n.find('-')));
    const auto rank = static_cast<std::size_t>(std::distance(models.begin(), models.find(name.substr(0, name.find('-')))));
    const bool shared = name.ends_with("-tire.ksp") || name.ends_with("-wheel.ksp") ||
                        (name.ends_with("-upright.ksp") && rank < 3);
    out.push_back({"mobile-" + name, shared ? name : "mobile-" + name});
  }
  // A district detail mesh of the release that no catalog entry names:
  // the first district (in name order) without one.
  for (const std::string& name : names) {
    if (!name.starts_with("district-v22-")) continue;
    const std::string detail = "district-detail-v17-" + name.substr(13);
    if (!names.contains(detail)) {
      add(detail);
      break;
    }
  }
  add("ground-rivers.ksp");
  // The weapon models, as weapon_asset_gen names them.
  for (const std::string_view id : kelvo::tools::weapon_assets::PROP_IDS)
    add(kelvo::tools::weapon_assets::weapon_file_name(id, false));
  for (const std::string_view id : kelvo::tools::weapon_assets::ROSTER_IDS)
    add(kelvo::tools::weapon_assets::weapon_file_name(id, true));
  for (const char* sex : {"female", "male"}) {
    for (const char* tier : {"eco", "balanced", "power", "ultra", "eyes"})
      add(std::string("scan-game/") + sex + "-" + tier + ".drscan");
    for (const char* size : {"512", "1024", "2048"}) add(std::string("scan-game/") + sex + "-skin-" + size + ".jpg");
  }
  add("scan-game/eye.jpg");
  add("textures/hair/short01-diffuse.png");
  for (const char* s : {"clouds.wesl", "rain.wesl", "rivers.wesl", "windows.wesl", "shaders/eye_optics.wesl",
                        "shaders/hair_cards.wesl", "shaders/portrait_skin.wesl", "shaders/hair_physics.wgsl"})
    add(s);
  add("city-overview.kom");
  add("city-travel.json");
  return out;
}

// The generated scanned-character files (scan_asset_gen's output folder),
// which replace the stand-ins of the "scan-game/" names when given.
std::filesystem::path scan_assets_dir;

// The weapon models (weapon_asset_gen's output, written to the same folder)
// count as generated files too.
bool is_scan_asset(const std::string& name) {
  return name.rfind("scan-game/", 0) == 0 || (name.rfind("weapon-", 0) == 0 && name.ends_with(".glb"));
}

// The game's own asset shaders, read from their sources when given.
std::filesystem::path shader_assets_dir;

// Single assets whose source lives beside its module (--asset-file
// NAME=FILE, repeatable): NAME takes the digest of FILE's bytes instead of
// a stand-in's.
std::map<std::string, std::filesystem::path> asset_files;

bool is_shader_asset(const std::string& name) {
  return name == "rain.wesl" || name == "clouds.wesl" || name == "rivers.wesl";
}

// The bytes the manifest describes for an entry: the generated file for a
// scan asset (empty when it is missing: the run then fails), else the
// generated city file or the stand-in.
std::optional<std::string> content_of(const Entry& e) {
  const bool scan = !scan_assets_dir.empty() && is_scan_asset(e.name);
  const bool shader = !shader_assets_dir.empty() && is_shader_asset(e.name);
  const auto file = asset_files.find(e.name);
  if (!scan && !shader && file == asset_files.end()) return content(e.content_key);
  std::ifstream in(file != asset_files.end() ? file->second : (scan ? scan_assets_dir : shader_assets_dir) / e.name,
                   std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string manifest_text(const std::vector<Entry>& list, bool& ok) {
  std::map<std::string, std::string> sorted;
  for (const Entry& e : list) {
    const std::optional<std::string> bytes = content_of(e);
    if (!bytes) {
      std::fprintf(stderr, "kelvo_asset_manifest_gen: missing %s\n", e.name.c_str());
      ok = false;
      continue;
    }
    sorted[e.name] = kelvo::platform::sha256_hex(*bytes);
  }
  std::string out = "{\r\n";
  bool first = true;
  for (const auto& [name, digest] : sorted) {
    if (!first) out += ",\r\n";
    first = false;
    out += "  \"" + name + "\": \"" + digest + "\"";
  }
  out += "\r\n}\r\n";
  return out;
}

std::string cpp_source(const std::string& text) {
  std::string out =
      "// Generated by kelvo_asset_manifest_gen; do not edit.\n"
      "#include \"kelvo/game/asset_cache/manifest.hpp\"\n\n"
      "namespace kelvo::game::asset_cache {\n\nnamespace {\nconstexpr char MANIFEST_TEXT[] =\n";
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    out += "    \"";
    for (std::size_t i = at; i < end; ++i) {
      const char c = text[i];
      if (c == '\r') out += "\\r";
      else if (c == '\n') out += "\\n";
      else if (c == '"') out += "\\\"";
      else if (c == '\\') out += "\\\\";
      else out.push_back(c);
    }
    out += "\"\n";
    at = end;
  }
  out +=
      "    ;\n}  // namespace\n\n"
      "std::string_view builtin_manifest_text() { return std::string_view(MANIFEST_TEXT, sizeof MANIFEST_TEXT - 1); }\n\n"
      "}  // namespace kelvo::game::asset_cache\n";
  return out;
}

bool write_if_changed(const std::filesystem::path& path, const std::string& bytes) {
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (old == bytes) return true;
    }
  }
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  std::string json_path, cpp_path, assets_dir, catalogs_dir;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--json") json_path = argv[i + 1];
    else if (flag == "--cpp") cpp_path = argv[i + 1];
    else if (flag == "--assets") assets_dir = argv[i + 1];
    else if (flag == "--catalogs") catalogs_dir = argv[i + 1];
    else if (flag == "--scan-assets") scan_assets_dir = argv[i + 1];
    else if (flag == "--shader-assets") shader_assets_dir = argv[i + 1];
    else if (flag == "--asset-file") {
      const std::string value = argv[i + 1];
      const std::size_t eq = value.find('=');
      if (eq == std::string::npos || eq == 0 || eq + 1 == value.size()) {
        std::fprintf(stderr, "kelvo_asset_manifest_gen: --asset-file needs NAME=FILE, got %s\n", value.c_str());
        return 2;
      }
      asset_files[value.substr(0, eq)] = value.substr(eq + 1);
    }
    else {
      std::fprintf(stderr, "unknown option %s\n", flag.c_str());
      return 2;
    }
  }
  if (argc % 2 == 0 || argc == 1 || catalogs_dir.empty()) {
    std::fprintf(stderr,
                 "usage: kelvo_asset_manifest_gen --catalogs DIR [--json FILE] [--cpp FILE] [--assets DIR] "
                 "[--scan-assets DIR] [--shader-assets DIR] [--asset-file NAME=FILE ...]\n");
    return 2;
  }
  const std::vector<Entry> list = entries(catalogs_dir);
  bool ok = true;
  const std::string text = manifest_text(list, ok);
  if (!json_path.empty()) ok = ok && write_if_changed(json_path, text);
  if (!cpp_path.empty()) ok = ok && write_if_changed(cpp_path, cpp_source(text));
  if (!assets_dir.empty()) {
    for (const Entry& e : list) {
      const std::optional<std::string> bytes = content_of(e);
      ok = ok && bytes && write_if_changed(std::filesystem::path(assets_dir) / e.name, *bytes);
    }
  }
  if (!ok) {
    std::fprintf(stderr, "kelvo_asset_manifest_gen: write failed\n");
    return 1;
  }
  return 0;
}
