// weapon_asset_gen DIR: writes every weapon model into DIR (only files
// whose bytes changed are rewritten, so a rebuild keeps their times).

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "kelvo/tools/weapon_assets/weapon_assets.hpp"

namespace {

// Returns true both when the file already holds these bytes and when it was replaced. New bytes go
// to a ".part" file beside the target and are renamed over it, so a failed write leaves the old
// model in place.
bool write_if_changed(const std::filesystem::path& path, const std::string& bytes) {
  {
    std::ifstream in(path, std::ios::binary);
    if (in && std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()) == bytes) return true;
  }
  const std::filesystem::path part = path.string() + ".part";
  {
    // The inner block closes the stream, and so flushes it, before the rename.
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return false;
  }
  std::error_code ec;
  std::filesystem::rename(part, path, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kelvo::tools::weapon_assets;
  if (argc != 2) {
    std::fprintf(stderr, "usage: weapon_asset_gen DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code ec;
  // The error is not tested here: without the directory the first write fails and is reported
  // below.
  std::filesystem::create_directories(dir, ec);
  bool ok = true;
  for (const std::string_view id : PROP_IDS) {
    const std::string bytes = weapon_glb(id, false);
    // Empty bytes mean the glTF writer failed. After the first failure, ok short-circuits and no
    // further file is written.
    ok = ok && !bytes.empty() && write_if_changed(dir / weapon_file_name(id, false), bytes);
  }
  for (const std::string_view id : ROSTER_IDS) {
    const std::string bytes = weapon_glb(id, true);
    ok = ok && !bytes.empty() && write_if_changed(dir / weapon_file_name(id, true), bytes);
  }
  if (!ok) {
    std::fprintf(stderr, "weapon_asset_gen: writing the weapon models into %s failed\n", argv[1]);
    return 1;
  }
  return 0;
}
