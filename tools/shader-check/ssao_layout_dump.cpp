// Writes the ambient-occlusion programs' variants as their pipelines compile
// them (root module, definitions) with the host bind group layouts of each
// (binding, kind, texture sample type, uniform minimum size), as JSON for
// ssao_layout_check.mjs. `--broken` moves one binding of the occlusion
// layout, so the driver can require the check to fail.
//
//   ssao_layout_dump <out.json> [--broken]

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/lit_renderer/ssao/ssao.hpp"

namespace {

namespace ssao = kelvo::lit_renderer::ssao;
namespace render = kelvo::render;
using kelvo::gpu_core::BindingKind;

std::string kind_of(const render::BindGroupLayoutEntry& e) {
  switch (e.kind) {
    case BindingKind::UniformBuffer: return "uniform";
    case BindingKind::StorageBuffer: return "storage";
    case BindingKind::Sampler: return "sampler";
    case BindingKind::StorageTexture: return "storage_texture";
    case BindingKind::Texture: return "texture";
    default: return "other";
  }
}

// The value matters only for textures, and group_json calls this for no other kind. Types not
// listed fall back to "float".
std::string sample_of(const render::BindGroupLayoutEntry& e) {
  switch (e.sample_type) {
    case render::TextureSampleType::Depth: return "depth";
    case render::TextureSampleType::Uint: return "uint";
    case render::TextureSampleType::Sint: return "sint";
    default: return "float";
  }
}

std::string group_json(const render::BindGroupLayoutDescriptor& d) {
  std::string out = "[";
  for (const render::BindGroupLayoutEntry& e : d.entries) {
    // The opening bracket makes the length 1, so a longer string means an entry is already there
    // and needs a comma before the next.
    if (out.size() > 1) out += ",";
    out += "{\"binding\":" + std::to_string(e.binding) + ",\"kind\":\"" + kind_of(e) + "\"";
    if (e.kind == BindingKind::Texture) out += ",\"sample\":\"" + sample_of(e) + "\"";
    // The size is optional, and the key is left out when the layout sets none, which keeps "unset"
    // distinct from zero.
    if (e.min_binding_size) out += ",\"min_size\":" + std::to_string(*e.min_binding_size);
    out += "}";
  }
  return out + "]";
}

// Unlike a plain object writer, this returns two members without outer braces, for add to place
// inside a variant's object. Each definition lands in one map only: booleans under conditions,
// numbers under constants. Names are inserted unescaped, so they must hold no quotes or
// backslashes.
std::string defs_json(const render::ShaderDefs& defs) {
  std::string conditions = "{", constants = "{";
  for (const auto& d : defs) {
    using K = kelvo::gpu_core::shader::ShaderDefValue::Kind;
    if (d.value.kind == K::Bool) {
      if (conditions.size() > 1) conditions += ",";
      conditions += "\"" + d.name + "\":" + (d.value.b ? "true" : "false");
    } else {
      if (constants.size() > 1) constants += ",";
      // Both branches widen to long long so the conditional has one signed type. Mixing a signed
      // and an unsigned 32-bit value would turn -1 into 4294967295.
      constants += "\"" + d.name + "\":" + std::to_string(d.value.kind == K::Int ? static_cast<long long>(d.value.i)
                                                                                   : static_cast<long long>(d.value.u));
    }
  }
  return "\"conditions\":" + conditions + "},\"constants\":" + constants + "}";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || (argc == 3 && std::string_view(argv[2]) != "--broken")) {
    std::fprintf(stderr, "usage: ssao_layout_dump <out.json> [--broken]\n");
    return 2;
  }
  const bool broken = argc == 3;
  using Q = kelvo::lit_renderer::ScreenSpaceAmbientOcclusionQualityLevel;
  const ssao::SsaoStorage storages[] = {{kelvo::gpu_core::TextureFormat::R16Float, true},
                                        {kelvo::gpu_core::TextureFormat::R32Float, true},
                                        {kelvo::gpu_core::TextureFormat::R32Float, false}};
  std::vector<std::string> variants;
  // The groups array holds the program's own layout first and the common layout second, the same
  // order for every variant.
  auto add = [&](const char* root, const render::ShaderDefs& defs, const render::BindGroupLayoutDescriptor& own) {
    variants.push_back("{\"root\":\"" + std::string(root) + "\"," + defs_json(defs) + ",\"groups\":[" + group_json(own) +
                       "," + group_json(ssao::ssao_common_layout()) + "]}");
  };
  // Each storage gives 2 fixed programs plus 3 quality levels times 2 jitter settings, so 8
  // variants, and the three storages give 24.
  for (const ssao::SsaoStorage& s : storages) {
    add("ssao/preprocess_depth.wesl", ssao::ssao_storage_defs(s), ssao::ssao_preprocess_depth_layout());
    add("ssao/spatial_denoise.wesl", ssao::ssao_storage_defs(s), ssao::ssao_spatial_denoise_layout());
    for (const Q::Kind level : {Q::Kind::Low, Q::Kind::High, Q::Kind::Ultra}) {
      for (const bool jitter : {false, true}) {
        render::BindGroupLayoutDescriptor own = ssao::ssao_occlusion_layout(s);
        // The layout is built anew in each pass, so the shift doesn't add up across variants. It
        // touches only the last entry of the ssao.wesl variants, 18 of the 24; the others stay
        // correct even with --broken.
        if (broken) own.entries.back().binding += 1;
        Q quality;
        quality.kind = level;
        add("ssao/ssao.wesl", ssao::ssao_definitions({quality, jitter}, s), own);
      }
    }
  }
  std::string json = "{\"variants\":[";
  // The first variant gets only a newline and later ones a comma and newline, which puts one
  // variant on each line.
  for (std::size_t i = 0; i < variants.size(); ++i) json += (i ? ",\n" : "\n") + variants[i];
  json += "\n]}\n";
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  const bool ok = std::fwrite(json.data(), 1, json.size(), f) == json.size();
  // fclose flushes buffered data, so a full disk may show up only here. It stands first in the
  // condition so that the file is closed even after a short write.
  if (std::fclose(f) != 0 || !ok) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
