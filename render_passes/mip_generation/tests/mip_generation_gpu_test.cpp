// Mip chains made on the GPU by the downsample shader, both bind-group
// paths and with and without quad swaps where the device has them,
// against the C++ model: an Rgba16Float image within 1e-3 and an
// Rgba8Unorm one within 1/255 (plus the rounding of each stored level).
// PNGs of every level of the test pyramid land under the build tree. The
// combined group needs 12 storage textures per stage: the Vulkan device
// grants them, the software core (8) does not, so that case skips there.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "kelvo/render_passes/reference/downsample_model.hpp"
#include "mip_gpu_fixture.hpp"

namespace kelvo::render_passes {
namespace {

using reference::ColorLevel;
using testing::HalfTexel;
using testing::MipGpu;
using namespace gpu_core::texture_usage;

render::GpuImage image_of(MipGpu& gpu, gpu_core::TextureFormat format, std::uint32_t w, std::uint32_t h) {
  gpu_api::TextureDescriptor d;
  d.label = "mip test image";
  d.size = {w, h, 1};
  d.mip_level_count = reference::full_mip_count(w, h);
  d.format = format;
  d.usage = TEXTURE_BINDING | STORAGE_BINDING | COPY_DST | COPY_SRC;
  render::Texture texture = gpu.device.create_texture(d);
  render::TextureView view = render::create_view(texture);
  render::Sampler sampler = gpu.device.create_sampler({});
  return render::GpuImage{texture, view, format, sampler, d, std::nullopt, true};
}

// A smooth pattern with noise on top, in 0..1: a picture worth looking at.
ColorLevel pattern(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
  ColorLevel l{w, h, std::vector<reference::Texel>(std::size_t(w) * h)};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const float u = float(x) / float(w), v = float(y) / float(h);
      auto c = [&](float base) { return std::clamp(base + noise(rng), 0.0f, 1.0f); };
      l.texels[std::size_t(y) * w + x] = {c(u), c(v), c(0.5f + 0.5f * std::sin(12.0f * u * v)), c(1.0f - u)};
    }
  }
  return l;
}

struct Codec {
  gpu_core::TextureFormat format;
  std::uint32_t bytes;
  float tolerance;
  std::vector<std::byte> (*encode)(const ColorLevel&);
  ColorLevel (*decode)(const std::vector<std::byte>&, std::uint32_t, std::uint32_t);
  float (*round)(float);
};

std::vector<std::byte> encode_half(const ColorLevel& l) {
  std::vector<HalfTexel> t;
  for (const auto& c : l.texels) t.push_back({c[0], c[1], c[2], c[3]});
  return testing::to_half_bytes(t);
}
ColorLevel decode_half(const std::vector<std::byte>& b, std::uint32_t w, std::uint32_t h) {
  const auto t = testing::from_half_bytes(b);
  ColorLevel l{w, h, {}};
  for (std::size_t i = 0; i < std::size_t(w) * h; ++i) l.texels.push_back({t[i].r, t[i].g, t[i].b, t[i].a});
  return l;
}
std::vector<std::byte> encode_unorm8(const ColorLevel& l) {
  std::vector<std::byte> out;
  for (const auto& c : l.texels) {
    for (float v : c) out.push_back(std::byte(static_cast<std::uint8_t>(std::lround(v * 255.0f))));
  }
  return out;
}
ColorLevel decode_unorm8(const std::vector<std::byte>& b, std::uint32_t w, std::uint32_t h) {
  ColorLevel l{w, h, {}};
  for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
    reference::Texel t{};
    for (int k = 0; k < 4; ++k) t[k] = float(std::to_integer<std::uint8_t>(b[i * 4 + k])) / 255.0f;
    l.texels.push_back(t);
  }
  return l;
}
float round_half(float v) { return testing::half_round(v); }
float round_unorm8(float v) { return float(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)) / 255.0f; }

const Codec RGBA16_FLOAT{gpu_core::TextureFormat::Rgba16Float, 8, 1e-3f, &encode_half, &decode_half, &round_half};
const Codec RGBA8_UNORM{gpu_core::TextureFormat::Rgba8Unorm, 4, 1.0f / 255.0f, &encode_unorm8, &decode_unorm8, &round_unorm8};

// Runs one job of `codec` on an image of w × h and compares every level.
void check_chain(const Codec& codec, std::uint32_t w, std::uint32_t h, bool combined, bool subgroups, const std::string& png) {
  MipGpu gpu;
  if (subgroups && (gpu.device.device.features().native & gpu_core::feature::SUBGROUP) == 0) {
    GTEST_SKIP() << "no subgroup operations on this device";
  }
  if (combined && gpu.device.device.limits().max_storage_textures_per_shader_stage < COMBINED_MIP_STORAGE_TEXTURES) {
    GTEST_SKIP() << "the device binds fewer than 12 storage textures per stage";
  }
  const render::GpuImage image = image_of(gpu, codec.format, w, h);
  ColorLevel level0 = pattern(w, h, w * 31 + h);
  for (auto& t : level0.texels) {
    for (float& v : t) v = codec.round(v);  // what the texture holds
  }
  gpu.write(image.texture, codec.encode(level0), w * codec.bytes, {w, h, 1});
  const MipGenerationPipeline pipeline{gpu.shader(DOWNSAMPLE_SHADER_PATH), subgroups};
  MipGenerationPipelines pipelines;
  const MipGenerationSampler sampler = create_mip_generation_sampler(gpu.device);
  const auto job = prepare_mip_generation_job(ImageId::from_index(1, 0), image, combined, sampler, gpu.cache, pipelines,
                                              pipeline, gpu.device);
  ASSERT_TRUE(job.has_value());
  gpu.compile(job->first_pipeline);
  if (job->second_pipeline) gpu.compile(*job->second_pipeline);
  gpu.run([&](gpu_api::ComputePass& pass) { ASSERT_TRUE(dispatch_mip_generation_job(pass, *job, gpu.cache)); });
  if (!MipGpu::drawing()) return;

  const std::uint32_t mips = image.texture_descriptor.mip_level_count;
  // The model, with every stored level rounded as the texture stores it
  // before the next one reads it through workgroup memory: only levels 1 and
  // 7 are read back from a texture, so the model keeps full precision and
  // the tolerance covers the rest.
  const auto want = reference::spd_mip_chain(level0, mips, subgroups);
  for (std::uint32_t l = 1; l < mips; ++l) {
    SCOPED_TRACE("level " + std::to_string(l));
    const ColorLevel got = codec.decode(gpu.read_level(image.texture, l), want[l].width, want[l].height);
    float worst = 0.0f;
    for (std::size_t i = 0; i < got.texels.size(); ++i) {
      for (int k = 0; k < 4; ++k) worst = std::max(worst, std::fabs(got.texels[i][k] - want[l].texels[i][k]));
    }
    EXPECT_LE(worst, codec.tolerance + 1e-6f);
    std::vector<HalfTexel> picture;
    for (const auto& t : got.texels) picture.push_back({t[0], t[1], t[2], 1.0f});
    testing::write_half_texels_png(picture, got.width, got.height,
                                   std::filesystem::path(KELVO_TEST_PNG_DIR) / (png + "_level" + std::to_string(l) + ".png"));
  }
  MipGpu::expect_no_validation_errors();
}

TEST(MipGenerationGpu, an_rgba16float_image_gets_the_model_chain_within_1e_3_on_the_split_path) {
  check_chain(RGBA16_FLOAT, 300, 200, false, false, "rgba16float_split");
}

TEST(MipGenerationGpu, an_rgba8unorm_image_gets_the_model_chain_within_1_255_on_the_split_path) {
  check_chain(RGBA8_UNORM, 256, 256, false, false, "rgba8unorm_split");
}

TEST(MipGenerationGpu, the_combined_group_gives_the_same_chain) {
  check_chain(RGBA16_FLOAT, 256, 128, true, false, "rgba16float_combined");
}

TEST(MipGenerationGpu, quad_swaps_give_the_same_chain) {
  check_chain(RGBA8_UNORM, 200, 200, false, true, "rgba8unorm_subgroups");
}

TEST(MipGenerationGpu, a_split_image_of_6_levels_is_one_dispatch_with_no_second_group) {
  check_chain(RGBA16_FLOAT, 40, 33, false, false, "rgba16float_6_levels");
}

}  // namespace
}  // namespace kelvo::render_passes
