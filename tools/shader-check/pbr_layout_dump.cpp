// Writes the host tables of the lit renderer's shader library `volmar_pbr`
// (records from the layout engine, material bindings from the layout
// entries), every variant the host can ask for with our preprocessor's link
// of it, the check root, and the mesh pipeline's layouts for random keys with
// the definitions each links with, as JSON for pbr_layout_check.mjs.
//
//   pbr_layout_dump <out.json> [--broken]
//
// --broken moves one member of the host tables and flips the mesh view
// layouts' visibility-range form, so the check can be seen to fail.

#include <cstdio>
#include <cstring>
#include <string>

#include "kelvo/gpu_core/layout/layout_set.hpp"
#include "kelvo/lit_renderer/shaders/mesh_layout_check.hpp"
#include "kelvo/lit_renderer/shaders/pbr_layout_check.hpp"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "--broken") != 0)) {
    std::fprintf(stderr, "usage: pbr_layout_dump <out.json> [--broken]\n");
    return 2;
  }
  std::string json = "{\"root\":";
  kelvo::gpu_core::layout::append_json_string(json, kelvo::lit_renderer::pbr_check_root());
  json += ",\"tables\":" + kelvo::lit_renderer::pbr_layout_tables_json(argc == 3);
  // Seeded random mesh pipeline keys at storage limits 0, 3, 4, 5 and 6.
  json += ",\"mesh\":" + kelvo::lit_renderer::mesh_layout_cases_json(20261227u, 4, argc == 3) + "}";
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  const bool ok = std::fwrite(json.data(), 1, json.size(), f) == json.size();
  if (std::fclose(f) != 0 || !ok) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
