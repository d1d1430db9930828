// Writes the city's asset root: a ".ksp" file for every mesh name in the
// generated catalogs (the ground, cells, details, districts, district
// details and vehicle parts) and "city-overview.kom".
//
// Usage: kelvo_city_asset_gen <catalog folder> <asset root>
//   The catalog folder holds world_catalog.json and district_catalog.json.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "city_assets.hpp"

namespace {

namespace fs = std::filesystem;

bool write(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  // Unchanged files keep their time stamps, so nothing downstream rebuilds.
  if (fs::exists(path) && fs::file_size(path) == bytes.size()) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> old(bytes.size());
    in.read(reinterpret_cast<char*>(old.data()), static_cast<std::streamsize>(old.size()));
    if (in && old == bytes) return true;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kelvo_city_asset_gen <catalog folder> <asset root>\n");
    return 2;
  }
  const fs::path catalogs = argv[1], root = argv[2];
  std::string texts[2];
  const char* files[2] = {"world_catalog.json", "district_catalog.json"};
  for (int i = 0; i < 2; ++i) {
    std::ifstream in(catalogs / files[i]);
    if (!in) {
      std::fprintf(stderr, "kelvo_city_asset_gen: cannot read %s\n", (catalogs / files[i]).c_str());
      return 1;
    }
    texts[i].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::set<std::string> names = kelvo::tools::city_assets::catalog_mesh_names(texts[0], texts[1]);
  fs::create_directories(root);
  std::uint64_t total = 0;
  for (const std::string& name : names) {
    const auto file = kelvo::tools::city_assets::mesh_file(name);
    if (!file || name.find('/') != std::string::npos) {
      std::fprintf(stderr, "kelvo_city_asset_gen: no rule for %s\n", name.c_str());
      return 1;
    }
    if (!write(root / name, *file)) return 1;
    total += file->size();
  }
  const auto overview = kelvo::tools::city_assets::overview_file(texts[0], texts[1]);
  if (!write(root / "city-overview.kom", overview)) return 1;
  std::printf("kelvo_city_asset_gen: %zu meshes, %llu bytes, overview %zu bytes\n", names.size(),
              static_cast<unsigned long long>(total), overview.size());
  return 0;
}
