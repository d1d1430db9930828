// The view transmission texture's conditions, in their order (phases, a
// transmissive phase, a physical size, steps, items), the single-sample
// copy of a multisampled view, sharing per target, format and size (two
// cameras on one window share; an HDR and a non-HDR one do not; two targets
// differ), one sampler per view per frame, and a steady view getting the
// same texture next frame.

#include "kelvo/lit_renderer/transmission/view_transmission_texture.hpp"

#include <gtest/gtest.h>

#include "kelvo/lit_renderer/settings/lit_settings.hpp"
#include "kelvo/lit_renderer/transmission/main_transmissive_pass_3d.hpp"
#include "kelvo/render/render_phase/binned_render_phase.hpp"
#include "kelvo/render/render_phase/sorted_render_phase.hpp"
#include "kelvo/render/testing/render_fixture.hpp"
#include "kelvo/render/view/camera_records.hpp"
#include "kelvo/render/view/extracted_view.hpp"
#include "kelvo/render/view/msaa.hpp"
#include "kelvo/render_passes/core_3d/phase_items.hpp"

namespace kelvo::lit_renderer {
namespace {

using namespace render_passes;

// Members are destroyed in reverse order, so the world, with the device taken from
// `gpu.pair.first`, goes before `gpu` itself. Keep `gpu` declared first.
struct Frame {
  render::testing::SoftwareGpu gpu;
  fw::World render;
  // Goes up by one per `view()` call, so no two views of a frame share a retained key and each has
  // phases of its own.
  std::uint32_t next_view = 1;

  Frame() {
    render.insert_resource(render::RenderDevice{gpu.pair.first});
    render.insert_resource(render::TextureCache{});
    render.insert_resource(render::ViewBinnedRenderPhases<Opaque3d>{});
    render.insert_resource(render::ViewBinnedRenderPhases<AlphaMask3d>{});
    render.insert_resource(render::ViewSortedRenderPhases<Transparent3d>{});
    render.insert_resource(render::ViewSortedRenderPhases<Transmissive3d>{});
    render.insert_resource(TransmissionCounts{});
  }

  // The defaults meet every condition, so a test changes only the field it is about. The window
  // entity is just an identity to compare targets by; nothing here spawns it.
  struct Camera {
    fw::NormalizedRenderTarget target = fw::NormalizedRenderTarget::window(fw::Entity::from_raw(900, 0));
    std::optional<fw::UVec2> size = fw::UVec2{64, 32};
    gpu_core::TextureFormat format = gpu_core::TextureFormat::Rgba8UnormSrgb;
    std::size_t steps = 1;
    std::size_t items = 1;
    bool all_phases = true, transmissive_phase = true;
    std::uint32_t samples = 1;
  };
  fw::Entity view(const Camera& c) {
    const render::RetainedViewEntity key{fw::Entity::from_raw(next_view++, 0), std::nullopt, 0};
    render::ExtractedCamera camera;
    camera.target = c.target;
    camera.physical_target_size = c.size;
    render::ExtractedView view;
    view.retained_view_entity = key;
    view.main_texture_format = c.format;
    ScreenSpaceTransmission transmission;
    transmission.steps = c.steps;
    // The three phases come or go together, so the row without them covers their joint absence and
    // not the lack of a single one.
    if (c.all_phases) {
      render.resource_mut<render::ViewBinnedRenderPhases<Opaque3d>>().write().prepare_for_new_frame(key, render::GpuPreprocessingLevel::Off);
      render.resource_mut<render::ViewBinnedRenderPhases<AlphaMask3d>>().write().prepare_for_new_frame(key, render::GpuPreprocessingLevel::Off);
      render.resource_mut<render::ViewSortedRenderPhases<Transparent3d>>().write().prepare_for_new_frame(key);
    }
    // The phase is prepared even when `items` is 0. That keeps "no phase for this view" and "a
    // phase with nothing in it" apart, and the first test has a row for each.
    if (c.transmissive_phase) {
      auto& phase = render.resource_mut<render::ViewSortedRenderPhases<Transmissive3d>>().write().prepare_for_new_frame(key);
      for (std::size_t i = 0; i < c.items; ++i) {
        Transmissive3d item;
        // The second entity of the pair is numbered from 1, so the items of one phase differ from
        // each other.
        item.entity_pair = render::PhaseEntity{fw::Entity::PLACEHOLDER, fw::Entity::from_raw(static_cast<std::uint32_t>(i + 1), 1)};
        phase.insert(item);
      }
    }
    return render.spawn(camera, view, transmission, render::msaa_from_sample_count(c.samples)).id();
  }
  // May be called again on the same world to play the next frame, as the steady-view test does.
  void run() { prepare_view_transmission_textures(render); }
  // Null when the view was given no component, which is how a rejected view shows. Look it up
  // again after each run instead of keeping the pointer.
  const ViewTransmissionTexture* texture(fw::Entity v) const { return render.get<ViewTransmissionTexture>(v); }
  // Follows distinct copies and not views: the four views of the sharing test give 3.
  std::uint64_t copies() const { return render.resource<TransmissionCounts>().copies->load(); }
};

// Each row spoils one field of a camera that would otherwise pass, so a failure points at the one
// condition named in the trace.
TEST(ViewTransmissionTexture, views_failing_a_condition_get_none) {
  struct Row {
    const char* name;
    Frame::Camera camera;
  };
  Frame::Camera base;
  Row rows[] = {{"no opaque, alpha-mask and transparent phases", base}, {"no transmissive phase", base},
                {"no physical target size", base}, {"steps 0", base}, {"an empty transmissive phase", base}};
  rows[0].camera.all_phases = false;
  rows[1].camera.transmissive_phase = false;
  rows[2].camera.size = std::nullopt;
  rows[3].camera.steps = 0;
  rows[4].camera.items = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new frame per row: phases or counts left by an earlier row could otherwise hide a failure
    // in this one.
    Frame f;
    const fw::Entity v = f.view(row.camera);
    f.run();
    EXPECT_EQ(f.texture(v), nullptr);
    // The counter has to stay at zero as well, so counting a view that is then turned away fails
    // the row.
    EXPECT_EQ(f.copies(), 0u);
  }
}

TEST(ViewTransmissionTexture, a_multisampled_view_gets_a_single_sample_copy_of_its_format_and_size) {
  Frame f;
  Frame::Camera c;
  c.samples = 4;
  c.format = gpu_core::TextureFormat::Rgba16Float;
  const fw::Entity v = f.view(c);
  f.run();
  ASSERT_NE(f.texture(v), nullptr);
  const gpu_api::TextureDescriptor& d = f.texture(v)->texture.texture.object.descriptor();
  // The label is taken from a descriptor built here for the same size and format, while the checks
  // below read the descriptor of the texture the view really received.
  EXPECT_EQ(view_transmission_texture_descriptor({64, 32}, d.format).label, VIEW_TRANSMISSION_TEXTURE_LABEL);
  // The view has 4 samples and the copy must still have 1: of the camera's settings only format
  // and size carry over.
  EXPECT_EQ(d.sample_count, 1u);
  EXPECT_EQ(d.mip_level_count, 1u);
  EXPECT_EQ(d.format, gpu_core::TextureFormat::Rgba16Float);
  EXPECT_EQ(d.size.width, 64u);
  EXPECT_EQ(d.size.height, 32u);
  EXPECT_EQ(d.size.depth_or_array_layers, 1u);
  // Compared for equality, so an extra usage flag fails just as a missing one does.
  EXPECT_EQ(d.usage, gpu_core::texture_usage::TEXTURE_BINDING | gpu_core::texture_usage::COPY_DST);
  EXPECT_TRUE(f.texture(v)->sampler.has_value());
  const gpu_api::SamplerDescriptor s = view_transmission_sampler_descriptor();
  EXPECT_EQ(s.label, VIEW_TRANSMISSION_SAMPLER_LABEL);
  EXPECT_EQ(s.mag_filter, fw::FilterMode::Linear);
  EXPECT_EQ(s.min_filter, fw::FilterMode::Linear);
  // With a single mip level there is nothing to blend between, so only magnification and
  // minification need to be linear.
  EXPECT_EQ(s.mipmap_filter, fw::FilterMode::Nearest);
}

TEST(ViewTransmissionTexture, views_share_a_copy_only_for_one_target_format_and_size) {
  Frame f;
  Frame::Camera window;
  Frame::Camera hdr = window;
  hdr.format = gpu_core::TextureFormat::Rgba16Float;
  Frame::Camera other = window;
  other.target = fw::NormalizedRenderTarget::window(fw::Entity::from_raw(901, 0));
  // All four views exist before the one run, so sharing is tested within a single frame. `hdr`
  // differs from `window` in format alone and `other` in target alone, which ties each new copy to
  // one part of the key.
  const fw::Entity a = f.view(window), b = f.view(window), c = f.view(hdr), d = f.view(other);
  f.run();
  // Stops the test before the `id` lambda below would dereference a null component.
  for (fw::Entity v : {a, b, c, d}) ASSERT_NE(f.texture(v), nullptr);
  auto id = [&](fw::Entity v) { return f.texture(v)->texture.texture.id; };
  EXPECT_EQ(id(a), id(b)) << "two cameras on one window share";
  EXPECT_NE(id(a), id(c)) << "an HDR camera on the same window gets its own copy";
  EXPECT_EQ(f.texture(c)->texture.texture.object.descriptor().format, gpu_core::TextureFormat::Rgba16Float);
  EXPECT_NE(id(a), id(d)) << "another target gets another copy";
  // One copy for a and b together, one for c and one for d.
  EXPECT_EQ(f.copies(), 3u);
  // a and b share a texture but not a sampler, so samplers must not be stored alongside the shared
  // copy.
  EXPECT_NE(f.texture(a)->sampler->id, f.texture(b)->sampler->id) << "one sampler per view";
}

TEST(ViewTransmissionTexture, a_steady_view_keeps_its_texture_from_frame_to_frame) {
  Frame f;
  const fw::Entity v = f.view({});
  f.run();
  // Kept by value, because the second run gives the view its component anew.
  const render::TextureId first = f.texture(v)->texture.texture.id;
  // Plays the cache's step between two frames. Without it the second run would only be another
  // request in the same frame and would not show that the texture survives the change.
  f.render.resource_mut<render::TextureCache>().write().update();
  f.run();
  EXPECT_EQ(f.texture(v)->texture.texture.id, first);
  // The second request must find the existing descriptor. A second entry here would mean that
  // something in the descriptor varies from frame to frame.
  EXPECT_EQ(f.render.resource<render::TextureCache>().descriptor_count(), 1u);
}

}  // namespace
}  // namespace kelvo::lit_renderer
