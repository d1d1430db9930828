// kelvo_asset_manifest_gen [--json FILE] [--cpp FILE] [--assets DIR] [--scan-assets DIR]
//
// The manifest lists every downloadable asset name of a release with the
// SHA-256 of its stored bytes. A release's real rows are data that this
// repository does not hold, so the names are generated in the release's
// families (district, detail, cell and ground meshes on their grids, vehicle
// parts, weapon models, scanned characters, textures, shaders, the overview
// and the travel table) and each digest is that of a stand-in asset made
// from the name. Everything is deterministic: the same build gives the same
// bytes. Some stand-ins are shared on purpose (mobile variants of vehicle
// parts that reuse the plain part), as in a release.
//
// --json  the manifest text: a JSON object, one "name": "digest" pair per
//         line, names in byte order, CRLF line ends and a CRLF after "}".
// --cpp   a C++ source defining builtin_manifest_text() with that text.
// --assets the stand-in assets as files DIR/{name} (stored form).
// --scan-assets DIR: the "scan-game/" names take the digests of the files
//         generated there (scan_asset_gen) instead of stand-ins.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "kelvo/platform/sha256.hpp"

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

struct Entry {
  std::string name;
  std::string content_key;  // the name whose stand-in it shares, usually itself
};

// `count` grid pairs of the range, chosen as a city-shaped blob: the pairs
// nearest the range's centre with a deterministic jitter, so the edges are
// ragged and not every pair occurs.
std::vector<std::pair<int, int>> grid_pairs(const std::string& family, int x0, int x1, int y0, int y1, std::size_t count) {
  std::vector<std::tuple<double, int, int>> scored;
  const double cx = (x0 + x1) / 2.0, cy = (y0 + y1) / 2.0;
  const double rx = (x1 - x0) / 2.0 + 0.5, ry = (y1 - y0) / 2.0 + 0.5;
  for (int x = x0; x <= x1; ++x) {
    for (int y = y0; y <= y1; ++y) {
      std::uint64_t state = fnv1a(family + std::to_string(x) + "," + std::to_string(y));
      const double jitter = static_cast<double>(splitmix(state) % 1000) / 1000.0 * 0.35;
      const double dx = (x - cx) / rx, dy = (y - cy) / ry;
      scored.emplace_back(dx * dx + dy * dy + jitter, x, y);
    }
  }
  std::sort(scored.begin(), scored.end());
  std::vector<std::pair<int, int>> out;
  for (std::size_t i = 0; i < count && i < scored.size(); ++i) out.emplace_back(std::get<1>(scored[i]), std::get<2>(scored[i]));
  return out;
}

std::vector<Entry> entries() {
  std::vector<Entry> out;
  const auto add = [&](std::string name) { out.push_back({name, name}); };
  const auto grid = [&](const std::string& prefix, int x0, int x1, int y0, int y1, std::size_t count) {
    for (const auto& [x, y] : grid_pairs(prefix, x0, x1, y0, y1, count))
      add(prefix + std::to_string(x) + "-" + std::to_string(y) + ".ksp");
  };
  grid("district-v22-", -37, 37, -51, 64, 3301);
  grid("district-detail-v17-", -23, 27, -21, 46, 1082);
  grid("cell-v11-", -8, 3, -5, 4, 118);
  grid("detail-v11-", -8, 3, -5, 4, 117);
  add("ground-v11.ksp");
  add("ground-rivers.ksp");

  const char* models[] = {"arrow", "badger", "comet", "dune",  "ember",  "falcon", "glider",
                          "harbor", "ion",   "jackal", "kite", "lumen", "meteor", "nomad"};
  const char* corners[] = {"front-left", "front-right", "rear-left", "rear-right"};
  for (std::size_t m = 0; m < std::size(models); ++m) {
    std::vector<std::string> parts = {"body", "tire"};
    for (const char* c : corners) {
      parts.push_back(std::string(c) + "-wheel");
      parts.push_back(std::string(c) + "-upright");
    }
    for (const std::string& part : parts) {
      const std::string plain = std::string(models[m]) + "-v10-" + part + ".ksp";
      add(plain);
      // Mobile variants reuse the plain tire and wheels, and for the first
      // three models the uprights as well.
      const bool shared = part == "tire" || part.ends_with("-wheel") || (part.ends_with("-upright") && m < 3);
      out.push_back({"mobile-" + plain, shared ? plain : "mobile-" + plain});
    }
  }

  for (const char* id : {"willow", "cedar", "lantern", "spark", "reed", "rain", "ripple", "caspian", "watchtower"}) {
    add(std::string("weapon-") + id + ".glb");
    add(std::string("weapon-") + id + "-detail.glb");
  }
  for (const char* id : {"alder", "birch", "cobalt", "dover", "elm", "fjord", "granite", "heron", "iris", "juniper",
                         "kestrel", "linden", "maple", "nettle", "osprey", "pine"}) {
    add(std::string("weapon-") + id + ".glb");
  }
  for (const char* sex : {"female", "male"}) {
    for (const char* tier : {"eco", "balanced", "power", "ultra", "eyes"})
      add(std::string("scan-game/") + sex + "-" + tier + ".drscan");
    for (const char* size : {"512", "1024", "2048"}) add(std::string("scan-game/") + sex + "-skin-" + size + ".jpg");
  }
  add("scan-game/eye.jpg");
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

bool is_scan_asset(const std::string& name) { return name.rfind("scan-game/", 0) == 0; }

// The bytes the manifest describes for an entry: the generated file for a
// scan asset (empty when it is missing: the run then fails), else the
// stand-in.
std::optional<std::string> content_of(const Entry& e) {
  if (scan_assets_dir.empty() || !is_scan_asset(e.name)) return stand_in(e.content_key);
  std::ifstream in(scan_assets_dir / e.name, std::ios::binary);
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
  std::string json_path, cpp_path, assets_dir;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--json") json_path = argv[i + 1];
    else if (flag == "--cpp") cpp_path = argv[i + 1];
    else if (flag == "--assets") assets_dir = argv[i + 1];
    else if (flag == "--scan-assets") scan_assets_dir = argv[i + 1];
    else {
      std::fprintf(stderr, "unknown option %s\n", flag.c_str());
      return 2;
    }
  }
  if (argc % 2 == 0 || argc == 1) {
    std::fprintf(stderr, "usage: kelvo_asset_manifest_gen [--json FILE] [--cpp FILE] [--assets DIR] [--scan-assets DIR]\n");
    return 2;
  }
  const std::vector<Entry> list = entries();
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
