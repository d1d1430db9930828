// The reflections pipeline made on the device through the lit application's
// pipeline cache: the SSR fragment shader over the mesh view layouts of two
// view keys (an HDR view with both prepasses; an sRGB view with motion
// vectors, an environment map and fog as well) links, translates and is
// accepted by the device, each pipeline its own. On the software core the
// second key's fragment stage reaches the two 8-element probe arrays
// besides its five single textures: the arrays' elements count against the
// binding-array element limit, the singles against the 16 sampled textures.
#include <gtest/gtest.h>

#include <array>

#include "fw/scene/primitive_meshes.hpp"
#include "kelvo/lit_renderer/mesh/mesh_pipeline_key.hpp"
#include "kelvo/lit_renderer/ssr/ssr.hpp"
#include "kelvo/lit_renderer/testing/lit_app.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"

namespace kelvo::lit_renderer {
namespace {

using ssr::SsrPipelineKey;
using ssr::SsrPipelineResources;

TEST(SsrPipelineGpu, the_reflections_pipeline_is_made_on_the_device_for_two_view_keys) {
  testing::LitApp lit(32, 32);
  lit.spawn_camera(fw::Transform::from_xyz(0.0f, 1.0f, 4.0f).looking_at({0, 0, 0}, fw::Vec3::Y));
  lit.spawn_mesh(fw::UvSphere{}.mesh(), StandardMaterial{}, fw::Transform{});
  (void)lit.draw(2);
  fw::World& render = lit.app.sub_app(fw::RenderApp{}).world();
  const SsrPipelineResources* resources = render.get_resource<SsrPipelineResources>();
  ASSERT_NE(resources, nullptr) << "the reflections plugin made no pipeline resources";

  using V = MeshViewLayoutKey;
  const std::array<SsrPipelineKey, 2> keys = {
      SsrPipelineKey{gpu_core::TextureFormat::Rgba16Float, V{V::DEPTH_PREPASS | V::DEFERRED_PREPASS | V::SCREEN_SPACE_REFLECTIONS}},
      SsrPipelineKey{gpu_core::TextureFormat::Rgba8UnormSrgb,
                     V{V::DEPTH_PREPASS | V::NORMAL_PREPASS | V::MOTION_VECTOR_PREPASS | V::DEFERRED_PREPASS |
                       V::SCREEN_SPACE_REFLECTIONS | V::ENVIRONMENT_MAP | V::DISTANCE_FOG}}};
  std::array<render::CachedRenderPipelineId, 2> ids{};
  {
    const auto& cache = render.resource<render::PipelineCache>();
    for (std::size_t i = 0; i < keys.size(); ++i) ids[i] = cache.queue_render_pipeline(resources->specialize(keys[i]));
  }
  EXPECT_NE(ids[0], ids[1]);
  // The frames' pipeline-cache pass makes them (compilation is synchronous
  // in the test application).
  (void)lit.draw(2);
  const auto& cache = lit.app.sub_app(fw::RenderApp{}).world().resource<render::PipelineCache>();
  for (std::size_t i = 0; i < keys.size(); ++i)
    EXPECT_NE(cache.get_render_pipeline(ids[i]), nullptr) << "key " << i << " was not made";
}

}  // namespace
}  // namespace kelvo::lit_renderer
