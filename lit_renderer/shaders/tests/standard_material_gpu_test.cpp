// The standard material on a real device: its bind group made through
// standard_material_as_bind_group (one group per material) and through
// standard_material_bind_group_resources into the render core's bindless
// slab, and the library's texture paths run in a fragment shader against
// the C++ models: every material texture read through both binding forms,
// and parallax mapping (occlusion and relief) against its port.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <random>

#include "kelvo/lit_renderer/material/gpu_record_layouts.hpp"
#include "kelvo/lit_renderer/material/standard_material_uniform.hpp"
#include "kelvo/lit_renderer/reference/parallax_mapping.hpp"
#include "material_gpu.hpp"

namespace kelvo::lit_renderer {
namespace {

using testing::MaterialGpu;
using testing::ModelImage;
using testing::Probe;
namespace ref = reference;
using F = fw::TextureFormat;
using Filter = ref::TextureFilter;
using Address = ref::TextureAddress;

// A lightmap slot in the high half of the mesh record's slot word: the
// material lookup must ignore it.
constexpr std::uint32_t LIGHTMAP_BITS = 0xBEEF0000u;

ref::Texture2d random_texture(std::uint32_t w, std::uint32_t h, float lo, float hi, std::mt19937& rng) {
  std::uniform_real_distribution<float> d(lo, hi);
  ref::Texture2d t{w, h, {}};
  for (std::uint32_t i = 0; i < w * h; ++i) t.texels.push_back({d(rng), d(rng), d(rng), d(rng)});
  return t;
}

// A smooth relief: bilinear reads between texels stay close to the texels,
// so the device's coarser filter weights move the ray's hits little.
ref::Texture2d relief(std::uint32_t n, float phase) {
  ref::Texture2d t{n, n, {}};
  for (std::uint32_t y = 0; y < n; ++y) {
    for (std::uint32_t x = 0; x < n; ++x) {
      const float u = (x + 0.5f) / n, v = (y + 0.5f) / n;
      const float d = 0.5f + 0.35f * std::sin(6.2831853f * u + phase) * std::cos(6.2831853f * v);
      t.texels.push_back({d, d, d, d});
    }
  }
  return t;
}

// The material textures in the probe module's numbering: 0 base colour,
// 1 emissive, 2 metallic-roughness, 3 occlusion, 4 normal map, 5 depth map.
constexpr std::optional<ImageHandle> StandardMaterial::*TEXTURE_FIELDS[6] = {
    &StandardMaterial::base_color_texture,         &StandardMaterial::emissive_texture,
    &StandardMaterial::metallic_roughness_texture, &StandardMaterial::occlusion_texture,
    &StandardMaterial::normal_map_texture,         &StandardMaterial::depth_map,
};

struct TestMaterial {
  StandardMaterial material;
  std::array<const ModelImage*, 6> images{};  // null: the fallback white image
};

class StandardMaterialGpuTest : public ::testing::Test {
protected:
  MaterialGpu gpu;
  std::vector<std::unique_ptr<ModelImage>> owned;
  std::vector<TestMaterial> materials;
  ModelImage white{ref::Texture2d{1, 1, {{1, 1, 1, 1}}}, {Filter::Linear, Address::ClampToEdge}, gpu.fallback_image.d2};

  void SetUp() override {
    std::mt19937 rng(40);
    // A: every texture, in each format kind and sampler the test models.
    TestMaterial a;
    a.images = {add(F::Rgba8Unorm, random_texture(8, 8, 0, 1, rng), {Filter::Nearest, Address::Repeat}),
                add(F::Rgba16Float, random_texture(5, 3, 0, 4, rng), {Filter::Linear, Address::ClampToEdge}),
                add(F::Rg8Unorm, random_texture(4, 4, 0, 1, rng), {Filter::Linear, Address::Repeat}),
                add(F::R8Unorm, random_texture(8, 8, 0, 1, rng), {Filter::Nearest, Address::ClampToEdge}),
                add(F::Rg8Unorm, random_texture(6, 6, 0, 1, rng), {Filter::Linear, Address::ClampToEdge}),
                add(F::R16Float, relief(16, 0.0f), {Filter::Linear, Address::ClampToEdge})};
    a.material.parallax_depth_scale = 0.1f;
    a.material.max_parallax_layer_count = 16.0f;
    a.material.parallax_mapping_method = ParallaxMappingMethod::relief(6);
    // B: a base colour and a depth map of its own; the rest falls back.
    TestMaterial b;
    b.images[0] = add(F::Rgba8Unorm, random_texture(4, 4, 0, 1, rng), {Filter::Nearest, Address::ClampToEdge});
    b.images[5] = add(F::R16Float, relief(8, 1.3f), {Filter::Linear, Address::ClampToEdge});
    b.material.parallax_depth_scale = 0.04f;
    b.material.max_parallax_layer_count = 8.0f;
    b.material.alpha_mode = AlphaMode::mask(0.3f);
    // C: A's textures with fewer than one layer: parallax off.
    TestMaterial c = a;
    c.material.max_parallax_layer_count = 0.5f;
    c.material.parallax_mapping_method = ParallaxMappingMethod::occlusion();
    materials = {a, b, c};
    std::uint64_t n = 0;
    for (TestMaterial& m : materials) {
      for (int k = 0; k < 6; ++k) {
        if (m.images[k] == nullptr) continue;
        const ImageHandle h = ImageHandle::from_uuid(fw::Uuid::from_u64_pair(40, ++n));
        gpu.images.assets.emplace(h.id(), m.images[k]->gpu);
        m.material.*TEXTURE_FIELDS[k] = h;
      }
    }
  }

  const ModelImage* add(F format, ref::Texture2d model, ref::TextureSampling sampling) {
    owned.push_back(std::make_unique<ModelImage>(gpu.image(format, std::move(model), sampling)));
    return owned.back().get();
  }
  const ModelImage& image_of(const TestMaterial& m, int k) const { return m.images[k] ? *m.images[k] : white; }
  MaterialImages inputs() const { return {gpu.images, gpu.fallback_image}; }

  // The record flags the CPU writes for a material of this test.
  static std::uint32_t flags_of(const TestMaterial& m) {
    PreparedTextureFormats formats;
    if (m.images[4]) formats.normal_map = m.images[4]->gpu.texture_format;
    if (m.images[2]) formats.metallic_roughness = m.images[2]->gpu.texture_format;
    return standard_material_flags_of(m.material, formats);
  }

  // The bind group each material draws with, and the slot its mesh names.
  struct Bound {
    const render::BindGroup* group;
    std::uint32_t slot;
  };
  struct Binding {
    std::vector<StandardMaterialBindGroup> direct;
    std::optional<render::MaterialBindGroupAllocator> allocator;
    std::vector<render::MaterialBindingId> ids;
    std::vector<Bound> bound;
  };
  Binding bind(bool bindless) {
    Binding out;
    const render::BindGroupLayoutDescriptor layout = MaterialGpu::material_layout(bindless);
    if (!bindless) {
      for (const TestMaterial& m : materials) {
        auto made = standard_material_as_bind_group(m.material, layout, gpu.device, gpu.cache, inputs());
        EXPECT_TRUE(made.has_value()) << made.error().to_string();
        if (made) out.direct.push_back(std::move(*made));
      }
      for (const auto& d : out.direct) out.bound.push_back({&d.bind_group, 0});
      return out;
    }
    out.allocator.emplace(gpu.device, "StandardMaterial", gpu.bindless_descriptor(), layout,
                          render::SlabResourceLimit::automatic());
    for (const TestMaterial& m : materials) {
      render::UnpreparedBindGroup g;
      const auto r = standard_material_bind_group_resources(m.material, gpu.device, inputs(), g);
      EXPECT_TRUE(r.has_value()) << r.error().to_string();
      const auto id = out.allocator->allocate_unprepared(std::move(g), layout);
      EXPECT_TRUE(id.has_value());
      if (id) out.ids.push_back(*id);
    }
    out.allocator->prepare_bind_groups(gpu.prepare_inputs());
    out.allocator->write_buffers(gpu.device, gpu.queue);
    for (const auto& id : out.ids) out.bound.push_back({out.allocator->bind_group(id), id.slot});
    return out;
  }

  // The forms this device can bind: always one group per material; the
  // bindless slab when the device passes the bindless decision.
  std::vector<bool> forms() const {
    std::vector<bool> out = {false};
    if (gpu.bindless_descriptor()) out.push_back(true);
    return out;
  }

  const render::RenderPipeline* pipeline(const std::string& entry, bool bindless, bool relief_mapping) {
    auto p = gpu.pipeline(entry, bindless, relief_mapping);
    if (const auto* err = std::get_if<std::string>(&p)) {
      ADD_FAILURE() << entry << (bindless ? " bindless" : "") << (relief_mapping ? " relief" : "") << ": " << *err;
      return nullptr;
    }
    return std::get<const render::RenderPipeline*>(p);
  }
};

TEST_F(StandardMaterialGpuTest, bind_groups_and_probe_pipelines_are_made_for_real_in_both_forms) {
  const BindlessCapabilities caps = bindless_capabilities(gpu.device);
  std::printf("bindless form on this device: %s (binding arrays %d, storage buffers %u, array elements %u)\n",
              gpu.bindless_descriptor() ? "yes" : "no", caps.texture_binding_arrays ? 1 : 0,
              caps.max_storage_buffers_per_shader_stage, caps.max_binding_array_sampler_elements_per_shader_stage);
  for (bool bindless : forms()) {
    SCOPED_TRACE(bindless ? "bindless" : "one group per material");
    auto scope = gpu.device.device.push_error_scope(gpu_api::ErrorScopeFilter::Validation);
    Binding b = bind(bindless);
    ASSERT_EQ(b.bound.size(), materials.size());
    for (const Bound& g : b.bound) EXPECT_NE(g.group, nullptr);
    if (bindless) {
      // One slab for all three; the slots are the material slots meshes name.
      ASSERT_EQ(b.allocator->bindless()->slabs().size(), 1u);
      for (std::uint32_t i = 0; i < b.ids.size(); ++i) EXPECT_EQ(b.ids[i], (render::MaterialBindingId{0, i}));
      // The slab's record array holds the three records, each the bytes the
      // direct path uploads.
      const auto& data = b.allocator->bindless()->slabs()[0].data_buffers().at(0);
      EXPECT_EQ(data.binding_number, 10u);
      ASSERT_EQ(data.buffer.values.size(), 3u * STANDARD_MATERIAL_RECORD_SIZE);
      const Binding direct = bind(false);
      ASSERT_EQ(direct.direct.size(), 3u);
      for (std::size_t i = 0; i < 3; ++i) {
        const auto& record = std::get<render::binding::Data>(direct.direct[i].bindings.back().resource).bytes;
        EXPECT_TRUE(std::equal(record.begin(), record.end(),
                               data.buffer.values.begin() + std::ptrdiff_t(i * STANDARD_MATERIAL_RECORD_SIZE)))
            << i;
      }
    }
    for (const char* entry : {"fs_sample", "fs_parallax"}) EXPECT_NE(pipeline(entry, bindless, false), nullptr);
    EXPECT_NE(pipeline("fs_parallax", bindless, true), nullptr);
    const auto error = std::move(scope).pop().poll();
    EXPECT_FALSE(error.has_value()) << error->description;
  }
  if (MaterialGpu::drawing()) MaterialGpu::expect_no_validation_errors();
}

// Probe coordinates over three turns of the texture, away from the texel
// edges of every nearest-filtered image (8 and 4 texels a side), where one
// rounding step would pick the neighbour.
std::vector<Probe> texture_probes(std::mt19937& rng) {
  std::uniform_int_distribution<int> cell(-8, 15);
  std::uniform_real_distribution<float> inside(0.1f, 0.9f);
  std::vector<Probe> out;
  for (int i = 0; i < 480; ++i) {
    const float u = (static_cast<float>(cell(rng)) + inside(rng)) / 8.0f;
    const float v = (static_cast<float>(cell(rng)) + inside(rng)) / 8.0f;
    out.push_back({{u, v}, {}});
  }
  return out;
}

// Bilinear results differ from the exact model by the device's filter-weight
// precision (8 bits on Mesa's CPU device) times the texel range, and by the
// storage rounding of unorm8 results; nearest reads are exact.
float sampling_tolerance(const ModelImage& image) {
  if (image.sampling.filter == Filter::Nearest) return 1e-6f;
  float lo = INFINITY, hi = -INFINITY;
  for (const ref::Vec4& t : image.model.texels) {
    for (float c : {t.x, t.y, t.z, t.w}) {
      lo = std::fmin(lo, c);
      hi = std::fmax(hi, c);
    }
  }
  return 1e-5f + (hi - lo) / 128.0f;
}

TEST_F(StandardMaterialGpuTest, material_textures_sample_as_the_models_on_the_gpu) {
  if (!MaterialGpu::drawing()) GTEST_SKIP() << "draws only on the Vulkan back end";
  std::mt19937 rng(4040);
  const std::vector<Probe> probes = texture_probes(rng);
  float worst = 0.0f;
  for (bool bindless : forms()) {
    SCOPED_TRACE(bindless ? "bindless" : "one group per material");
    Binding b = bind(bindless);
    const render::RenderPipeline* p = pipeline("fs_sample", bindless, false);
    ASSERT_NE(p, nullptr);
    for (std::size_t m = 0; m < materials.size(); ++m) {
      for (std::uint32_t k = 0; k < 6; ++k) {
        SCOPED_TRACE("material " + std::to_string(m) + " texture " + std::to_string(k));
        const ModelImage& image = image_of(materials[m], static_cast<int>(k));
        const float tolerance = sampling_tolerance(image);
        const auto got = gpu.run(*p, *b.bound[m].group, LIGHTMAP_BITS | b.bound[m].slot, k, probes);
        int failures = 0;
        for (std::size_t i = 0; i < probes.size() && failures < 8; ++i) {
          const ref::Vec4 want = ref::sample_level0(image.model, image.sampling, probes[i].uv);
          const float g[4] = {got[i].x, got[i].y, got[i].z, got[i].w};
          const float e[4] = {want.x, want.y, want.z, want.w};
          for (int c = 0; c < 4; ++c) {
            const float error = std::fabs(g[c] - e[c]);
            worst = std::fmax(worst, error / tolerance);
            if (error <= tolerance) continue;
            ++failures;
            ADD_FAILURE() << "probe " << i << " uv (" << probes[i].uv.x << ", " << probes[i].uv.y << ") channel " << c
                          << ": " << g[c] << " against " << e[c] << " (tolerance " << tolerance << ")";
          }
        }
      }
    }
  }
  std::printf("material textures: worst error %.3f of the tolerance\n", worst);
  MaterialGpu::expect_no_validation_errors();
}

// Views from straight down to grazing, over the relief and past its edges,
// and the edge cases: straight down, exactly along the surface (the
// steepness floor keeps the shift finite) and views along the tangent axes.
std::vector<Probe> parallax_probes(std::mt19937& rng) {
  std::uniform_real_distribution<float> uv(-0.1f, 1.1f);
  std::uniform_real_distribution<float> z(0.05f, 1.0f);
  std::uniform_real_distribution<float> angle(0.0f, 6.2831853f);
  std::vector<Probe> out = {
      {{0.3f, 0.6f}, {0.0f, 0.0f, 1.0f}},  {{0.5f, 0.5f}, {1.0f, 0.0f, 0.0f}},
      {{0.5f, 0.5f}, {0.0f, -1.0f, 0.0f}}, {{0.2f, 0.7f}, {0.6f, 0.0f, 0.8f}},
      {{0.2f, 0.7f}, {0.0f, 0.6f, 0.8f}},  {{0.8f, 0.1f}, {-0.6f, -0.6f, 0.52915f}},
  };
  while (out.size() < 640) {
    const float c = z(rng), a = angle(rng), s = std::sqrt(1.0f - c * c);
    out.push_back({{uv(rng), uv(rng)}, {s * std::cos(a), s * std::sin(a), c}});
  }
  return out;
}

TEST_F(StandardMaterialGpuTest, parallax_mapping_matches_its_port_on_the_gpu) {
  if (!MaterialGpu::drawing()) GTEST_SKIP() << "draws only on the Vulkan back end";
  std::mt19937 rng(4041);
  const std::vector<Probe> probes = parallax_probes(rng);
  float worst = 0.0f;
  for (bool bindless : forms()) {
    SCOPED_TRACE(bindless ? "bindless" : "one group per material");
    Binding b = bind(bindless);
    for (bool relief_mapping : {false, true}) {
      const render::RenderPipeline* p = pipeline("fs_parallax", bindless, relief_mapping);
      ASSERT_NE(p, nullptr);
      for (std::size_t m = 0; m < materials.size(); ++m) {
        SCOPED_TRACE("material " + std::to_string(m) + (relief_mapping ? " relief" : " occlusion"));
        const StandardMaterial& mat = materials[m].material;
        const ModelImage& depth = image_of(materials[m], 5);
        const ref::DepthMap depth_map = [&](ref::Vec2 uv) { return ref::sample_level0(depth.model, depth.sampling, uv).x; };
        const ParallaxMappingMethod method = mat.parallax_mapping_method;
        const std::uint32_t steps = method.kind == ParallaxMappingMethod::Kind::Relief ? method.max_steps : 0;
        const std::uint32_t flags = flags_of(materials[m]);
        const auto got = gpu.run(*p, *b.bound[m].group, LIGHTMAP_BITS | b.bound[m].slot, 0, probes);
        int failures = 0;
        std::size_t moved = 0;
        for (std::size_t i = 0; i < probes.size() && failures < 8; ++i) {
          const Probe& q = probes[i];
          // The record the shader read: this material's, not a neighbour's.
          if (got[i].z != mat.parallax_depth_scale || std::bit_cast<std::uint32_t>(got[i].w) != flags) {
            ++failures;
            ADD_FAILURE() << "probe " << i << " read depth scale " << got[i].z << " and flags 0x" << std::hex
                          << std::bit_cast<std::uint32_t>(got[i].w) << ", not 0x" << flags << std::dec;
          }
          if (!std::isfinite(got[i].x) || !std::isfinite(got[i].y)) {
            ++failures;
            ADD_FAILURE() << "probe " << i << " shifted to (" << got[i].x << ", " << got[i].y << ")";
            continue;
          }
          if (mat.max_parallax_layer_count < 1.0f) {
            // Off: the coordinate comes back untouched, to the bit.
            if (got[i].x != q.uv.x || got[i].y != q.uv.y) {
              ++failures;
              ADD_FAILURE() << "probe " << i << " moved with parallax off";
            }
            continue;
          }
          const ref::Vec2 want = ref::parallaxed_uv(mat.parallax_depth_scale, mat.max_parallax_layer_count, steps, q.uv,
                                                    q.vt, depth_map, relief_mapping).uv;
          // A depth error e of the filter moves the hit by about
          // e * depth_scale * |Vt.xy| / |Vt.z| along the view.
          const float reach =
              mat.parallax_depth_scale * std::hypot(q.vt.x, q.vt.y) / std::fmax(std::fabs(q.vt.z), 0.05f);
          const float tolerance = 1e-4f + 0.02f * reach;
          if (std::fabs(want.x - q.uv.x) + std::fabs(want.y - q.uv.y) > 1e-3f) ++moved;
          const float error = std::fmax(std::fabs(got[i].x - want.x), std::fabs(got[i].y - want.y));
          worst = std::fmax(worst, error / tolerance);
          if (error > tolerance) {
            ++failures;
            ADD_FAILURE() << "probe " << i << " uv (" << q.uv.x << ", " << q.uv.y << ") Vt (" << q.vt.x << ", "
                          << q.vt.y << ", " << q.vt.z << "): (" << got[i].x << ", " << got[i].y << ") against ("
                          << want.x << ", " << want.y << "), tolerance " << tolerance;
          }
        }
        // Most views shift the coordinate: the comparison is not of unmoved inputs.
        if (mat.max_parallax_layer_count >= 1.0f) { EXPECT_GT(moved, probes.size() / 2); }
      }
    }
  }
  std::printf("parallax: worst error %.3f of the tolerance\n", worst);
  MaterialGpu::expect_no_validation_errors();
}

}  // namespace
}  // namespace kelvo::lit_renderer
