// The environment filter on the device: the radiance and irradiance
// pipelines of "environment_filter.wesl" run over a working cube map the
// test uploads (every mip level written, so no downsampler is involved) and
// the results are read back. A constant source must come out as that
// constant in every radiance level and the irradiance map (within 1e-3); a
// source lit only on its +Y face must give, at the +Y face centre of the
// irradiance map, the cosine-weighted mean of the C++ integral within 2 %.
// PNGs of the +Y irradiance face land under the build tree.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <numbers>

#include "kelvo/lit_renderer/light_probe/generate/environment_map_generation.hpp"
#include "kelvo/lit_renderer/light_probe/generate/generator_resources.hpp"
#include "light_probe_gpu.hpp"

namespace kelvo::lit_renderer::generate {
namespace {

using testing::HALF;
using testing::HalfTexel;

class FilterGpu : public testing::LightProbeGpu {
public:
  // The cache's records move as it grows: look pipelines up after the last
  // one is compiled.
  render::CachedComputePipelineId compiled(const render::ComputePipelineDescriptor& d) {
    const render::CachedComputePipelineId id = cache.queue_compute_pipeline(d);
    cache.process_queue();
    const render::CachedPipeline* p = cache.pipeline(id.id);
    if (const auto* err = std::get_if<render::pipeline_state::Err>(&p->state)) ADD_FAILURE() << err->display();
    return id;
  }
};

struct Filtered {
  render::Texture specular, diffuse;
};

// Radiance into every level of a `size` specular cube, irradiance into the
// 32 x 32 diffuse cube, from a working cube of all levels.
Filtered filter(FilterGpu& gpu, const render::Texture& working, std::uint32_t size) {
  const GeneratorPlan plan = generator_plan(size);
  Filtered out{gpu.cube(size, plan.mip_levels, "specular"), gpu.cube(DIFFUSE_SIZE, 1, "diffuse")};
  const render::Sampler sampler = gpu.device.create_sampler(generator_sampler_descriptor());
  const render::TextureView input = create_array_view(working, HALF);
  const render::Texture noise = gpu.cube(1, 1, "blue noise stand-in");
  const render::TextureView noise_view = create_array_view(noise, HALF);
  const render::CachedComputePipelineId radiance_id =
      gpu.compiled(radiance_pipeline_descriptor(gpu.shader(ENVIRONMENT_FILTER_SHADER_PATH)));
  const render::CachedComputePipelineId irradiance_id =
      gpu.compiled(irradiance_pipeline_descriptor(gpu.shader(ENVIRONMENT_FILTER_SHADER_PATH)));
  const render::ComputePipeline* radiance = gpu.cache.get_compute_pipeline(radiance_id);
  const render::ComputePipeline* irradiance = gpu.cache.get_compute_pipeline(irradiance_id);
  if (!radiance || !irradiance) {
    ADD_FAILURE() << "the filter pipelines did not compile";
    return out;
  }
  std::vector<render::TextureView> views;
  std::vector<render::BindGroup> groups;
  for (const RadianceLevel& level : plan.radiance) {
    views.push_back(create_mip_storage_view(out.specular, HALF, level.mip));
    groups.push_back(filter_bind_group(gpu.device, gpu.cache, "radiance_bind_group_mip_" + std::to_string(level.mip),
                                       input, sampler, views.back(),
                                       {float(level.mip), level.sample_count, level.roughness, {0, 0}}, noise_view));
  }
  views.push_back(create_array_view(out.diffuse, HALF));
  const render::BindGroup diffuse_group = filter_bind_group(
      gpu.device, gpu.cache, "irradiance_bind_group", input, sampler, views.back(),
      {0.0f, IRRADIANCE_SAMPLE_COUNT, 1.0f, {0, 0}}, noise_view);
  gpu.run([&](gpu_api::ComputePass& pass) {
    pass.set_pipeline(radiance->object);
    for (std::size_t i = 0; i < plan.radiance.size(); ++i) {
      pass.set_bind_group(0, &groups[i].object, {});
      pass.dispatch_workgroups(plan.radiance[i].workgroups, plan.radiance[i].workgroups, 6);
    }
    pass.set_pipeline(irradiance->object);
    pass.set_bind_group(0, &diffuse_group.object, {});
    pass.dispatch_workgroups(plan.irradiance_workgroups.x, plan.irradiance_workgroups.y, plan.irradiance_workgroups.z);
  });
  return out;
}

using testing::png_dir;

TEST(EnvironmentFilterGpu, a_constant_source_gives_that_constant_in_every_radiance_level_and_the_irradiance) {
  if (!FilterGpu::drawing()) GTEST_SKIP() << "runs compute shaders on the Vulkan back end";
  FilterGpu gpu;
  constexpr std::uint32_t S = 16;
  const HalfTexel c{0.25f, 0.5f, 0.75f, 1.0f};
  const render::Texture working = gpu.cube(S, generator_plan(S).mip_levels, "working");
  for (std::uint32_t m = 0; m < generator_plan(S).mip_levels; ++m)
    gpu.fill(working, S >> m, m, [&](std::uint32_t, std::uint32_t, std::uint32_t) { return c; });
  const Filtered f = filter(gpu, working, S);
  gpu.flush();
  for (std::uint32_t m = 0; m < generator_plan(S).mip_levels; ++m) {
    for (std::uint32_t face = 0; face < 6; ++face) {
      for (const HalfTexel& t : gpu.read(f.specular, m, face)) {
        ASSERT_NEAR(t.r, c.r, 1e-3f) << "mip " << m << " face " << face;
        ASSERT_NEAR(t.g, c.g, 1e-3f) << "mip " << m << " face " << face;
        ASSERT_NEAR(t.b, c.b, 1e-3f) << "mip " << m << " face " << face;
      }
    }
  }
  for (std::uint32_t face = 0; face < 6; ++face) {
    for (const HalfTexel& t : gpu.read(f.diffuse, 0, face)) {
      ASSERT_NEAR(t.r, c.r, 1e-3f) << "face " << face;
      ASSERT_NEAR(t.b, c.b, 1e-3f) << "face " << face;
    }
  }
  FilterGpu::expect_no_validation_errors();
}

// (1 / pi) times the integral of cos over the +Y face seen from the centre:
// points (u, 1, v) of the face plane, d(omega) = dA / r^3, cos = 1 / r.
double white_top_face_irradiance() {
  constexpr int N = 2000;
  double sum = 0.0;
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < N; ++j) {
      const double u = -1.0 + (i + 0.5) * 2.0 / N, v = -1.0 + (j + 0.5) * 2.0 / N;
      const double r2 = 1.0 + u * u + v * v;
      sum += 1.0 / (r2 * r2) * (2.0 / N) * (2.0 / N);
    }
  }
  return sum / std::numbers::pi;
}

TEST(EnvironmentFilterGpu, a_source_white_on_plus_y_only_gives_the_cosine_integral_at_the_plus_y_face_centre) {
  if (!FilterGpu::drawing()) GTEST_SKIP() << "runs compute shaders on the Vulkan back end";
  FilterGpu gpu;
  constexpr std::uint32_t S = 16;
  const render::Texture working = gpu.cube(S, generator_plan(S).mip_levels, "working");
  for (std::uint32_t m = 0; m < generator_plan(S).mip_levels; ++m) {
    gpu.fill(working, S >> m, m, [](std::uint32_t face, std::uint32_t, std::uint32_t) {
      return face == 2 ? HalfTexel{1, 1, 1, 1} : HalfTexel{0, 0, 0, 1};
    });
  }
  const Filtered f = filter(gpu, working, S);
  gpu.flush();
  const std::vector<HalfTexel> top = gpu.read(f.diffuse, 0, 2);
  render_passes::testing::write_half_texels_png(top, DIFFUSE_SIZE, DIFFUSE_SIZE,
                                                png_dir() / "white_top_face_irradiance_plus_y.png");
  // The face centre lies between the four middle texels: their mean is what
  // a filtered read there gives.
  const std::uint32_t a = DIFFUSE_SIZE / 2 - 1, b = DIFFUSE_SIZE / 2;
  const double centre = (double(top[a * DIFFUSE_SIZE + a].r) + top[a * DIFFUSE_SIZE + b].r +
                         top[b * DIFFUSE_SIZE + a].r + top[b * DIFFUSE_SIZE + b].r) /
                        4.0;
  const double expected = white_top_face_irradiance();
  EXPECT_NEAR(centre, expected, 0.02 * expected);
  // The -Y face's centre faces away from the lit face: nothing (its edge
  // texels tilt far enough to see part of it).
  const std::vector<HalfTexel> bottom = gpu.read(f.diffuse, 0, 3);
  for (std::uint32_t y : {a, b})
    for (std::uint32_t x : {a, b}) EXPECT_EQ(bottom[y * DIFFUSE_SIZE + x].r, 0.0f);
  FilterGpu::expect_no_validation_errors();
}

// The level of detail of each sample comes from its density in the
// normal's frame. With a working cube whose levels are each one grey (level
// m is m / 4), the result shows which levels were read: it must not depend
// on the texel's direction, so the centres of the +X and +Z faces (same
// texel, same noise, the same samples about their normals) agree.
TEST(EnvironmentFilterGpu, the_level_of_detail_does_not_depend_on_the_texels_direction) {
  if (!FilterGpu::drawing()) GTEST_SKIP() << "runs compute shaders on the Vulkan back end";
  FilterGpu gpu;
  constexpr std::uint32_t S = 16;
  const render::Texture working = gpu.cube(S, generator_plan(S).mip_levels, "working");
  for (std::uint32_t m = 0; m < generator_plan(S).mip_levels; ++m) {
    const float grey = float(m) / 4.0f;
    gpu.fill(working, S >> m, m, [&](std::uint32_t, std::uint32_t, std::uint32_t) { return HalfTexel{grey, grey, grey, 1}; });
  }
  const Filtered f = filter(gpu, working, S);
  gpu.flush();
  for (std::uint32_t m : {2u, 3u}) {
    const std::uint32_t side = S >> m, centre = (side / 2) * side + side / 2;
    const float plus_x = gpu.read(f.specular, m, 0)[centre].r;
    const float plus_z = gpu.read(f.specular, m, 4)[centre].r;
    EXPECT_GT(plus_z, 0.0f) << "mip " << m;  // coarser levels were read
    EXPECT_NEAR(plus_x, plus_z, 2e-3f) << "mip " << m;
  }
  FilterGpu::expect_no_validation_errors();
}

}  // namespace
}  // namespace kelvo::lit_renderer::generate
