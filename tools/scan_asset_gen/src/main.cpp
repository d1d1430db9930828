// scan_asset_gen DIR [--tiny]: writes the scanned-character assets under
// DIR/scan-game.
#include <cstdio>
#include <string>

#include "kelvo/tools/scan_asset_writer.hpp"

// Hands the folder and the optional tiny switch to write_scan_assets and returns 0 on success, 1
// when writing fails and 2 when the folder argument is missing.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: scan_asset_gen DIR [--tiny]\n");
    return 2;
  }
  kelvo::tools::ScanAssetOptions options;
  options.tiny = argc > 2 && std::string(argv[2]) == "--tiny";
  std::string error;
  if (!kelvo::tools::write_scan_assets(argv[1], options, error)) {
    std::fprintf(stderr, "scan_asset_gen: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
