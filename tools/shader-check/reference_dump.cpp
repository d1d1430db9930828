// Writes reference cases (inputs and the C++ f32 expected outputs) as JSON
// for the shader check to run through the shaders: the render core's library,
// or with "core_pipeline" the core passes' shaders.
//
//   shader_reference_dump <out.json> [core_pipeline]

#include <cstdio>

#include <string_view>

#include "kelvo/render/shader_reference/cases.hpp"
#include "kelvo/render_passes/reference/cases.hpp"

int main(int argc, char** argv) {
  const bool core_pipeline = argc == 3 && std::string_view(argv[2]) == "core_pipeline";
  if (argc != 2 && !core_pipeline) {
    std::fprintf(stderr, "usage: shader_reference_dump <out.json> [core_pipeline]\n");
    return 2;
  }
  namespace sr = kelvo::render::shader_reference;
  const std::string json = sr::reference_cases_json(core_pipeline ? kelvo::render_passes::reference::core_pipeline_cases()
                                                                  : sr::reference_cases());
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
