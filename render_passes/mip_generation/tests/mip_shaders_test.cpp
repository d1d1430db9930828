// Every pipeline the mip generation and the depth pyramid can ask for, as
// its descriptor says: the 21 formats, combined or split, first or second
// pass, 2D or array, with and without subgroups, and the four depth keys.
// Each links, translates, has its entry point, and declares exactly its
// layout's bindings with the layout's kinds, dimensions and sample types, so
// a layout or shader change on one side alone fails here, not as a refused
// pipeline on a device.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kelvo/gpu_core/shader/module_set.hpp"
#include "kelvo/gpu_core/wgsl/reflection.hpp"
#include "kelvo/gpu_core/wgsl/translator.hpp"
#include "kelvo/render_passes/mip_generation/experimental/depth.hpp"
#include "kelvo/render_passes/mip_generation/mip_generation.hpp"
#include "kelvo/render/shader/library_modules.hpp"

namespace kelvo::render_passes {
namespace {

namespace wgsl = gpu_core::wgsl;
using Kind = gpu_core::BindingKind;

constexpr std::string_view LIBRARY = "volmar_core_pipeline";

struct Variant {
  std::string root;  // below volmar_core_pipeline/
  render::ComputePipelineDescriptor descriptor;
};

std::vector<Variant> variants() {
  std::vector<Variant> out;
  const std::string downsample(DOWNSAMPLE_SHADER_PATH.substr(LIBRARY.size() + 1));
  for (const bool subgroups : {false, true}) {
    const MipGenerationPipeline pipeline{{}, subgroups};
    for (const gpu_core::TextureFormat format : mip_generation_formats()) {
      for (const bool array : {false, true}) {
        for (const bool combined : {true, false}) {
          for (const bool second : {false, true})
            out.push_back({downsample, pipeline.specialize(MipGenerationPipelineKey{format, array, combined, second})});
        }
      }
    }
  }
  const std::string depth(DOWNSAMPLE_DEPTH_SHADER_PATH.substr(LIBRARY.size() + 1));
  using K = DownsampleDepthPipelineKey;
  for (const std::uint8_t bits : {std::uint8_t{0}, K::SECOND_PHASE, K::MULTISAMPLE, std::uint8_t(K::MULTISAMPLE | K::SECOND_PHASE)}) {
    const DownsampleDepthPipeline pipeline{std::nullopt, create_downsample_depth_bind_group_layout((bits & K::MULTISAMPLE) != 0), {}};
    out.push_back({depth, pipeline.specialize(K{bits})});
  }
  return out;
}

// What the shader must declare for a layout entry: its kind, and the
// pieces its type spelling must (or must not) hold.
void expect_declares(const render::BindGroupLayoutEntry& e, const wgsl::BindingInfo& b) {
  const bool array = e.view_dimension == gpu_core::TextureViewDimension::D2Array;
  switch (e.kind) {
    case Kind::UniformBuffer:
      EXPECT_EQ(b.kind, wgsl::BindingKind::UniformBuffer);
      if (e.min_binding_size) {
        EXPECT_LE(b.min_binding_size, *e.min_binding_size);
      }
      break;
    case Kind::Sampler:
      EXPECT_EQ(b.kind, e.sampler_type == render::SamplerBindingType::Comparison ? wgsl::BindingKind::ComparisonSampler
                                                                                  : wgsl::BindingKind::Sampler);
      break;
    case Kind::Texture:
      if (e.sample_type == render::TextureSampleType::Depth) {
        EXPECT_NE(b.type.find("texture_depth"), std::string::npos) << b.type;
      } else {
        EXPECT_EQ(b.kind, wgsl::BindingKind::SampledTexture) << b.type;
        EXPECT_NE(b.type.find("f32"), std::string::npos) << b.type;
      }
      EXPECT_EQ(b.type.find("multisampled") != std::string::npos, e.multisampled) << b.type;
      EXPECT_EQ(b.type.find("2d_array") != std::string::npos, array) << b.type;
      break;
    case Kind::StorageTexture:
      EXPECT_EQ(b.kind, wgsl::BindingKind::StorageTexture);
      EXPECT_EQ(b.type.find("2d_array") != std::string::npos, array) << b.type;
      break;
    default: ADD_FAILURE() << "a layout kind neither pipeline uses";
  }
}

TEST(MipGenerationShaders, every_variant_translates_and_declares_exactly_its_layout) {
  gpu_core::shader::ModuleSet set;
  render::add_library_modules(set, mip_generation_shader_library());
  // The devices that run them: subgroups, the extended storage formats and
  // the pyramid's twelve storage textures.
  wgsl::DeviceCaps caps;
  ASSERT_FALSE(wgsl::apply_feature(caps, "all").has_value());
  caps.max_storage_textures_per_shader_stage = DEPTH_PYRAMID_MIP_COUNT;
  const std::vector<Variant> all = variants();
  ASSERT_EQ(all.size(), 2u * 21u * 2u * 4u + 4u);
  for (const Variant& v : all) {
    SCOPED_TRACE(v.descriptor.label + " " + v.descriptor.stage.entry_point.value_or("") + " (" +
                 v.descriptor.layout.at(0).label + ")");
    auto linked = set.link(LIBRARY, v.root, v.descriptor.stage.shader_defs);
    ASSERT_TRUE(linked.has_value()) << linked.error().text();
    auto module = wgsl::translate(*linked, caps);
    ASSERT_TRUE(module.has_value()) << module.error().message;
    const wgsl::Reflection r = wgsl::reflect(*module);
    const std::string entry = v.descriptor.stage.entry_point.value_or("main");
    bool found = false;
    for (const auto& e : r.entry_points) found = found || e.name == entry;
    EXPECT_TRUE(found) << entry;
    ASSERT_EQ(v.descriptor.layout.size(), 1u);
    std::map<std::uint32_t, const render::BindGroupLayoutEntry*> host;
    for (const auto& e : v.descriptor.layout[0].entries) host[e.binding] = &e;
    std::map<std::uint32_t, const wgsl::BindingInfo*> shader;
    for (const auto& b : r.bindings) {
      EXPECT_EQ(b.group, 0u) << b.name;
      shader[b.binding] = &b;
    }
    for (const auto& [binding, e] : host) {
      SCOPED_TRACE("binding " + std::to_string(binding));
      const auto it = shader.find(binding);
      if (it == shader.end()) {
        ADD_FAILURE() << "in the layout, not in the shader";
        continue;
      }
      expect_declares(*e, *it->second);
    }
    for (const auto& [binding, b] : shader)
      EXPECT_TRUE(host.contains(binding)) << "binding " << binding << " (" << b->name << ") is not in the layout";
  }
}

}  // namespace
}  // namespace kelvo::render_passes
