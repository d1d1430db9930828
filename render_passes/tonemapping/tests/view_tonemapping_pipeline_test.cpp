// Per-view tonemapping pipelines through the real pipeline cache: keys of
// equal views share one queued pipeline, every distinct key compiles (the
// shader library linked and translated for the device), and a second frame
// queues nothing new.

#include "kelvo/render_passes/tonemapping/view_tonemapping_pipeline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "fw/ecs/schedule.hpp"
#include "kelvo/render/texture/texture_cache.hpp"
#include "kelvo/render_passes/testing/post_process_gpu.hpp"

namespace kelvo::render_passes {
namespace {

using render::DebandDither;
using render::Tonemapping;

// One view and what is expected of it. Views are spawned in table order, so a row's index is also
// the index of its entity.
struct ViewRow {
  const char* name;
  fw::TextureFormat format;
  std::optional<Tonemapping> method;
  std::optional<DebandDither> dither;
  render::ColorGrading grading;
  bool has_target = true;
  // Expected: the row whose pipeline this view shares (its own index when
  // new), and the definitions after the two table slots.
  std::size_t shares_with;
  // Compared only for a row that has a target and shares with itself, so it stays empty in the
  // other rows.
  std::vector<std::string> defines;
};

// Applies one change to a default grading, so that a row spells out just the fields that differ.
render::ColorGrading with(auto change) {
  render::ColorGrading g;
  change(g);
  return g;
}

// Reads the definitions back from the descriptor held by the cache, so the test sees what was
// really queued. The two table slots come first and are cut off: slot, slot, DEBAND_DITHER,
// TONEMAP_METHOD_AGX gives the last two.
std::vector<std::string> defines_after_slots(const render::PipelineCache& cache, render::CachedRenderPipelineId id) {
  const auto* entry = cache.pipeline(id.id);
  // A missing entry yields a made-up name, so the comparison fails readably instead of
  // dereferencing null.
  if (!entry) return {"<no entry>"};
  const auto& d = *std::get<std::unique_ptr<render::RenderPipelineDescriptor>>(entry->descriptor);
  std::vector<std::string> out;
  for (const auto& def : d.fragment->stage.shader_defs) out.push_back(def.name);
  // With fewer than two names begin() + 2 would pass the end, so a short list is returned as it
  // is.
  if (out.size() < 2) return out;
  return std::vector<std::string>(out.begin() + 2, out.end());
}

TEST(ViewTonemappingPipelines, equal_keys_share_a_compiled_pipeline_and_each_new_key_queues_one) {
  testing::PostProcessGpu gpu;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const auto F16 = fw::TextureFormat::Rgba16Float;
  // Two rows probe the hue test at its edges. NaN differs from every number, zero included, and
  // must switch HUE_ROTATE on, while -0.0f equals 0.0f and must share row 0's pipeline. The row
  // without settings shows that missing components mean the linear method and no dithering.
  const std::vector<ViewRow> rows = {
      {"agx dithered", F16, Tonemapping::AgX, DebandDither::Enabled, {}, true, 0, {"DEBAND_DITHER", "TONEMAP_METHOD_AGX"}},
      {"the same settings", F16, Tonemapping::AgX, DebandDither::Enabled, {}, true, 0, {}},
      {"another main-texture format", fw::TextureFormat::Rgba8UnormSrgb, Tonemapping::AgX, DebandDither::Enabled, {}, true,
       2, {"DEBAND_DITHER", "TONEMAP_METHOD_AGX"}},
      {"no settings at all", F16, std::nullopt, std::nullopt, {}, true, 3, {"TONEMAP_METHOD_LINEAR"}},
      {"hue NaN", F16, Tonemapping::AgX, DebandDither::Enabled, with([&](auto& g) { g.global.hue = nan; }), true, 4,
       {"DEBAND_DITHER", "HUE_ROTATE", "TONEMAP_METHOD_AGX"}},
      {"hue -0", F16, Tonemapping::AgX, DebandDither::Enabled, with([](auto& g) { g.global.hue = -0.0f; }), true, 0, {}},
      {"exposure, post-saturation and midtones range", F16, Tonemapping::AgX, DebandDither::Enabled,
       with([](auto& g) {
         // None of these three fields adds a definition, so the view must share row 0's pipeline.
         g.global.exposure = 2.0f;
         g.global.post_saturation = 0.5f;
         g.global.midtones_range = {0.1f, 0.9f};
       }),
       true, 0, {}},
      {"midtones lift 0.01", F16, Tonemapping::TonyMcMapface, DebandDither::Disabled,
       with([](auto& g) { g.midtones.lift = 0.01f; }), true, 7, {"SECTIONAL_COLOR_GRADING", "TONEMAP_METHOD_TONY_MC_MAPFACE"}},
      {"tint and blender filmic", F16, Tonemapping::BlenderFilmic, DebandDither::Disabled,
       with([](auto& g) { g.global.tint = 0.1f; }), true, 8, {"WHITE_BALANCE", "TONEMAP_METHOD_BLENDER_FILMIC"}},
      {"no view target", F16, Tonemapping::Reinhard, DebandDither::Disabled, {}, false, 9, {}},
  };

  fw::World world;
  // The system takes the cache as a resource, so it moves out of the fixture; from here on it is
  // reached through world and not through gpu.cache.
  world.insert_resource(std::move(gpu.cache));
  world.insert_resource(TonemappingPipelines{});
  world.insert_resource(gpu.tonemapping_pipeline());
  render::TextureCache textures;
  // These textures are Rgba16Float whatever the row's format is. The format in the key must
  // therefore come from the extracted view, or row 2 would not get a pipeline of its own.
  auto main_texture = [&](const char* label) {
    return textures.get(gpu.device, testing::PostProcessGpu::descriptor(label, {4, 4, 1}, fw::TextureFormat::Rgba16Float,
                                                                        gpu_core::texture_usage::RENDER_ATTACHMENT));
  };
  std::vector<fw::Entity> entities;
  for (const ViewRow& row : rows) {
    render::ExtractedView view;
    view.main_texture_format = row.format;
    view.color_grading = row.grading;
    fw::Entity e = world.spawn(view).id();
    if (row.method) world.entity(e).insert(*row.method);
    if (row.dither) world.entity(e).insert(*row.dither);
    if (row.has_target)
      world.entity(e).insert(render::ViewTarget(render::ColorAttachment(main_texture("a"), {}, {}, {}),
                                                    render::ColorAttachment(main_texture("b"), {}, {}, {})));
    entities.push_back(e);
  }

  const auto system = fw::system("prepare_view_tonemapping_pipelines", &prepare_view_tonemapping_pipelines);
  fw::run_system_once(world, system);
  auto& cache = world.resource_mut<render::PipelineCache>().write();
  // The system run above only queues pipelines; the queue has to be processed before a compiled
  // one can be looked up.
  cache.process_queue();

  // Collects the ids for the counts below. The table expects rows 0, 2, 3, 4, 7 and 8 to bring new
  // pipelines, so ten rows should end in 6 ids.
  std::set<std::size_t> distinct;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    const auto* got = world.get<ViewTonemappingPipeline>(entities[i]);
    if (!rows[i].has_target) {
      EXPECT_EQ(got, nullptr);
      continue;
    }
    ASSERT_NE(got, nullptr);
    const auto* shared = world.get<ViewTonemappingPipeline>(entities[rows[i].shares_with]);
    ASSERT_NE(shared, nullptr);
    // A row that names its own index compares with itself here; the check bites for rows 1, 5 and
    // 6, which must carry row 0's id.
    EXPECT_EQ(got->id, shared->id);
    distinct.insert(got->id.id);
    if (rows[i].shares_with == i) {
      EXPECT_EQ(defines_after_slots(cache, got->id), rows[i].defines);
      EXPECT_NE(cache.get_render_pipeline(got->id), nullptr) << "the variant compiles";
    }
  }
  EXPECT_EQ(world.resource<TonemappingPipelines>().len(), distinct.size());
  // A cache longer than the set of ids would mean that one key was queued twice.
  EXPECT_EQ(cache.len(), distinct.size());

  // The next frame reuses every id and queues nothing.
  fw::run_system_once(world, system);
  // Takes in whatever the second run queued, so an unchanged length proves that it queued nothing.
  // This covers the NaN row too: its key holds a flag and not the hue, whereas a NaN inside a key
  // would not equal itself and would miss on every lookup.
  world.resource_mut<render::PipelineCache>().write().process_queue();
  EXPECT_EQ(world.resource<render::PipelineCache>().len(), distinct.size());
  EXPECT_EQ(world.get<ViewTonemappingPipeline>(entities[0])->id,
            world.get<ViewTonemappingPipeline>(entities[1])->id);
  testing::PostProcessGpu::expect_no_validation_errors();
}

}  // namespace
}  // namespace kelvo::render_passes
