// Writes the lit shader library's reference cases (inputs and the C++ f32
// ports' outputs) as JSON for pbr_exec_check.mjs to run through the shaders.
//
//   pbr_reference_dump <out.json>

#include <cstdio>

#include "kelvo/lit_renderer/reference/pbr_cases.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pbr_reference_dump <out.json>\n");
    return 2;
  }
  const std::string json = kelvo::render::shader_reference::reference_cases_json(
      kelvo::lit_renderer::reference::pbr_reference_cases());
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
