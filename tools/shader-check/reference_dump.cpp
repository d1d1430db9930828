// Writes the shader library's reference cases (inputs and the C++ f32
// expected outputs) as JSON for the shader check to run through the shaders.
//
//   shader_reference_dump <out.json>

#include <cstdio>

#include "kelvo/render/shader_reference/cases.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: shader_reference_dump <out.json>\n");
    return 2;
  }
  const std::string json =
      kelvo::render::shader_reference::reference_cases_json(kelvo::render::shader_reference::reference_cases());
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
