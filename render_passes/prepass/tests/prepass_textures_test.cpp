// The prepass textures: the seven descriptors, the double-buffered roles
// swapping with the frame counter's parity, deferred textures single-sampled
// under MSAA, removal from views without prepass phases, a view without a
// target size keeping its textures, sharing per target, and views of one
// target with different sample counts getting textures of their own.

#include "kelvo/render_passes/prepass/prepass_textures.hpp"

#include <gtest/gtest.h>

#include "fw/ecs/schedule.hpp"
#include "kelvo/render_passes/testing/post_process_gpu.hpp"

namespace kelvo::render_passes {
namespace {

using testing::PostProcessGpu;
using namespace gpu_core::texture_usage;

TEST(PrepassTextureDescriptors, formats_sample_counts_and_usages_follow_the_kind) {
  // The samples field is the count asked for and want_samples the count the descriptor ends up
  // with; they differ for the three deferred kinds, which ask for 4 and get 1.
  struct Row {
    PrepassTextureKind kind;
    std::uint32_t samples;
    bool storage;
    const char* label;
    gpu_core::TextureFormat format;
    std::uint32_t want_samples;
    std::uint32_t usage;
  };
  // Bit 0x08 is the storage usage. Of the three motion vector rows only the one with a single
  // sample and storage allowed has it, giving 0x1C; either four samples or a refused permission
  // brings it back to 0x14. The other kinds ignore the storage flag, even when it is true. The two
  // depth rows carry bit 0x02, which the colour kinds lack.
  const Row rows[] = {
      {PrepassTextureKind::Depth1, 4, true, "prepass_depth_texture_1", gpu_core::TextureFormat::Depth32Float, 4, 0x16},
      {PrepassTextureKind::Depth2, 4, true, "prepass_depth_texture_2", gpu_core::TextureFormat::Depth32Float, 4, 0x16},
      {PrepassTextureKind::Normal, 4, true, "prepass_normal_texture", gpu_core::TextureFormat::Rgb10a2Unorm, 4, 0x14},
      {PrepassTextureKind::MotionVectors, 1, true, "prepass_motion_vectors_textures", gpu_core::TextureFormat::Rg16Float, 1, 0x1C},
      {PrepassTextureKind::MotionVectors, 4, true, "prepass_motion_vectors_textures", gpu_core::TextureFormat::Rg16Float, 4, 0x14},
      {PrepassTextureKind::MotionVectors, 1, false, "prepass_motion_vectors_textures", gpu_core::TextureFormat::Rg16Float, 1, 0x14},
      {PrepassTextureKind::Deferred1, 4, true, "prepass_deferred_texture_1", gpu_core::TextureFormat::Rgba32Uint, 1, 0x14},
      {PrepassTextureKind::Deferred2, 4, true, "prepass_deferred_texture_2", gpu_core::TextureFormat::Rgba32Uint, 1, 0x14},
      {PrepassTextureKind::DeferredLightingPassId, 4, true, "deferred_lighting_pass_id_texture", gpu_core::TextureFormat::R8Uint, 1, 0x14},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.label) + " x" + std::to_string(row.samples));
    const gpu_api::TextureDescriptor d = prepass_texture_descriptor(row.kind, {64, 32}, row.samples, row.storage);
    EXPECT_EQ(d.label, row.label);
    EXPECT_EQ(d.format, row.format);
    EXPECT_EQ(d.sample_count, row.want_samples);
    EXPECT_EQ(d.usage, row.usage);
    EXPECT_EQ(d.size.width, 64u);
    EXPECT_EQ(d.size.height, 32u);
    EXPECT_EQ(d.size.depth_or_array_layers, 1u);
    EXPECT_EQ(d.mip_level_count, 1u);
  }
}

// An empty type used only to label the schedule built in run.
struct TestSchedule {};

// Holds the resources that the texture system is run with. All four phase maps start empty, and
// view() adds an entry to the opaque prepass map only.
struct TexturesWorld {
  PostProcessGpu gpu;
  fw::World world;
  TexturesWorld() {
    world.insert_resource(render::RenderDevice{gpu.device});
    world.insert_resource(render::RenderAdapter{gpu.adapter()});
    world.insert_resource(render::TextureCache{});
    world.insert_resource(render::ViewBinnedRenderPhases<Opaque3dPrepass>{});
    world.insert_resource(render::ViewBinnedRenderPhases<AlphaMask3dPrepass>{});
    world.insert_resource(render::ViewBinnedRenderPhases<Opaque3dDeferred>{});
    world.insert_resource(render::ViewBinnedRenderPhases<AlphaMask3dDeferred>{});
  }
  // A view of `window` with `msaa`, its phases prepared unless `phases` is off.
  template <class... Markers>
  fw::Entity view(std::uint32_t id, std::uint32_t window, render::Msaa msaa, bool phases, Markers... markers) {
    render::ExtractedCamera camera;
    // The window entity is the identity of the target: two views given the same window number
    // count as views of one target.
    camera.target = fw::NormalizedRenderTarget::window(fw::Entity::from_raw(window, 0));
    camera.physical_target_size = fw::UVec2{16, 8};
    render::ExtractedView extracted;
    extracted.retained_view_entity = render::RetainedViewEntity{fw::Entity::from_raw(id, 0), std::nullopt, 0};
    // An entry in the opaque prepass phases alone is enough for the view to count as having
    // prepass phases, even in the tests that ask only for deferred textures.
    if (phases) {
      world.resource_mut<render::ViewBinnedRenderPhases<Opaque3dPrepass>>().write().prepare_for_new_frame(
          extracted.retained_view_entity, render::GpuPreprocessingLevel::Off);
    }
    return world.spawn(std::move(camera), std::move(extracted), msaa, markers...).id();
  }
  void run(std::uint32_t frame) {
    // Replaces the counter from the previous run. Its parity decides which texture of a
    // double-buffered pair is the current one.
    world.insert_resource(fw::FrameCount{frame});
    fw::Schedule s(fw::label<TestSchedule>());
    s.add_systems(fw::system("prepare_prepass_textures", &prepare_prepass_textures));
    s.run(world);
    // Ends the frame for the cache, so that textures handed out in this run can be handed out
    // again in the next. The swap test depends on getting the same ids back.
    world.resource_mut<render::TextureCache>().write().update();
  }
  // The component must exist, since the lookup is dereferenced unchecked; tests that expect it to
  // be removed ask the world with contains instead.
  const ViewPrepassTextures& textures(fw::Entity e) { return *world.get<ViewPrepassTextures>(e); }
};

// The cache keeps no labels; the kinds are told apart by the texture each
// frame hands back.
TEST(PrepassTextures, a_double_buffered_depth_and_g_buffer_swap_their_roles_between_frames_10_and_11) {
  TexturesWorld w;
  const fw::Entity v = w.view(1, 7, render::Msaa::Off, true, DepthPrepass{}, DepthPrepassDoubleBuffer{}, DeferredPrepass{},
                              DeferredPrepassDoubleBuffer{});
  w.run(10);
  const ViewPrepassTextures& even = w.textures(v);
  // The optionals are asserted before the ids are read through them, here and for the deferred
  // pair.
  ASSERT_TRUE(even.depth && even.depth->second_texture);
  ASSERT_TRUE(even.deferred && even.deferred->previous_frame_texture());
  // The ids are copied out because even refers to the component in the world, which the next run
  // updates.
  const auto depth_current = even.depth->texture.texture.id;
  const auto depth_previous = even.depth->second_texture->texture.id;
  const auto gbuffer_current = even.deferred->texture().texture.id;
  const auto gbuffer_previous = even.deferred->previous_frame_texture()->texture.id;
  EXPECT_NE(depth_current, depth_previous);
  EXPECT_NE(gbuffer_current, gbuffer_previous);
  w.run(11);
  const ViewPrepassTextures& odd = w.textures(v);
  // If frame 10 wrote texture A with B as its previous one, frame 11 writes B and has A as its
  // previous. Last frame's contents thus stay readable without a copy.
  EXPECT_EQ(odd.depth->texture.texture.id, depth_previous);
  EXPECT_EQ(odd.depth->second_texture->texture.id, depth_current);
  EXPECT_EQ(odd.deferred->texture().texture.id, gbuffer_previous);
  EXPECT_EQ(odd.deferred->previous_frame_texture()->texture.id, gbuffer_current);
  EXPECT_EQ(odd.size.width, 16u);
  EXPECT_EQ(odd.size.height, 8u);
  // The prepass depth later passes sample is this frame's.
  EXPECT_EQ(odd.prepass_depth_texture()->texture.id, depth_previous);
}

TEST(PrepassTextures, deferred_textures_are_single_sampled_under_msaa_and_have_no_previous_texture_alone) {
  TexturesWorld w;
  // Asks for four samples and for a normal texture beside the deferred ones, so both outcomes can
  // be seen in one view.
  const fw::Entity v = w.view(1, 7, render::Msaa::Sample4, true, DeferredPrepass{}, NormalPrepass{});
  w.run(0);
  const ViewPrepassTextures& t = w.textures(v);
  // The single DeferredPrepass marker brings two textures, the g-buffer and the lighting pass id.
  ASSERT_TRUE(t.deferred && t.deferred_lighting_pass_id && t.normal);
  // A previous texture comes only with the double-buffer marker, which this view does not have.
  EXPECT_FALSE(t.deferred->previous_frame_texture().has_value());
  EXPECT_EQ(t.deferred->texture().texture.object.descriptor().sample_count, 1u);
  EXPECT_EQ(t.deferred_lighting_pass_id->texture().texture.object.descriptor().sample_count, 1u);
  // The normal texture follows the view's sample count, unlike the two deferred textures above.
  EXPECT_EQ(t.normal->texture().texture.object.descriptor().sample_count, 4u);
  // No marker asked for depth or motion vectors, so neither is created as a side effect of the
  // deferred prepass.
  EXPECT_FALSE(t.depth.has_value());
  EXPECT_FALSE(t.motion_vectors.has_value());
}

TEST(PrepassTextures, views_without_prepass_phases_lose_them_and_views_without_a_size_keep_theirs) {
  TexturesWorld w;
  // Has a depth marker but no phases, so the removal is decided by the phases and not by the
  // markers.
  const fw::Entity gone = w.view(1, 7, render::Msaa::Off, false, DepthPrepass{});
  const fw::Entity sizeless = w.view(2, 7, render::Msaa::Off, true, NormalPrepass{});
  // Gives the view something to lose; without it the check at the end would hold even if the
  // system did nothing.
  w.world.insert(gone, ViewPrepassTextures{});
  ViewPrepassTextures kept;
  // A size that the system would not produce for a 16 by 8 target, so a rebuilt component would
  // show up as a different width.
  kept.size = {3, 3, 1};
  w.world.insert(sizeless, kept);
  // Taken away after the view is spawned, because view() always sets a size. The view still has
  // its phases, so it is neither rebuilt nor stripped.
  w.world.get_mut<render::ExtractedCamera>(sizeless)->write().physical_target_size.reset();
  w.run(0);
  EXPECT_FALSE(w.world.contains<ViewPrepassTextures>(gone));
  EXPECT_EQ(w.textures(sizeless).size.width, 3u);
}

TEST(PrepassTextures, views_of_one_target_share_by_sample_count_and_never_across_sample_counts) {
  TexturesWorld w;
  // Views a and b agree in both target and sample count. View c differs from a only in sample
  // count, and the fourth view has the same count but another window.
  const fw::Entity a = w.view(1, 7, render::Msaa::Sample4, true, NormalPrepass{}, MotionVectorPrepass{});
  const fw::Entity b = w.view(2, 7, render::Msaa::Sample4, true, NormalPrepass{}, MotionVectorPrepass{});
  const fw::Entity c = w.view(3, 7, render::Msaa::Off, true, NormalPrepass{}, MotionVectorPrepass{});
  const fw::Entity other = w.view(4, 8, render::Msaa::Sample4, true, NormalPrepass{});
  w.run(0);
  // Sharing needs both parts to match: a and b get one texture, while a different count or a
  // different window each leads to another id.
  EXPECT_EQ(w.textures(a).normal->texture().texture.id, w.textures(b).normal->texture().texture.id);
  EXPECT_NE(w.textures(a).normal->texture().texture.id, w.textures(c).normal->texture().texture.id);
  EXPECT_NE(w.textures(a).normal->texture().texture.id, w.textures(other).normal->texture().texture.id);
  // Each view's attachments have its own sample count.
  EXPECT_EQ(w.textures(c).normal->texture().texture.object.descriptor().sample_count, 1u);
  // Had c been given the texture made for a, this would read 4 and would not fit a view drawn
  // without multisampling.
  EXPECT_EQ(w.textures(c).motion_vectors->texture().texture.object.descriptor().sample_count, 1u);
  EXPECT_EQ(w.textures(a).motion_vectors->texture().texture.object.descriptor().sample_count, 4u);
  // Single-sampled motion vectors may be storage on this adapter.
  EXPECT_EQ(w.textures(c).motion_vectors->texture().texture.object.descriptor().usage,
            motion_vector_storage_allowed(w.gpu.adapter()) ? 0x1Cu : 0x14u);
  // With four samples the storage bit is left out whatever the adapter supports, so this
  // expectation has no condition.
  EXPECT_EQ(w.textures(a).motion_vectors->texture().texture.object.descriptor().usage, 0x14u);
}

}  // namespace
}  // namespace kelvo::render_passes
