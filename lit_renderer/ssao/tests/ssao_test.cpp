// Ambient occlusion on the CPU side: the Hilbert noise table, the quality
// levels' counts and definitions (Custom clamped), the dispatch sizes, the
// storage-texture limit, the Msaa refusal, the settings bytes and the
// component's reflected defaults.

#include "kelvo/lit_renderer/ssao/ssao.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "fw/ecs/schedule.hpp"
#include "fw/ecs/system.hpp"
#include "fw/testing/log_capture.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::lit_renderer::ssao {
namespace {

using Q = ScreenSpaceAmbientOcclusionQualityLevel;
using V = gpu_core::shader::ShaderDefValue;

// Keeps the order of the definitions and drops their values, so comparing the result with a
// literal list checks which names are present, how many there are and their sequence.
std::vector<std::string> names(const render::ShaderDefs& defs) {
  std::vector<std::string> out;
  for (const auto& d : defs) out.push_back(d.name);
  return out;
}

// The first argument of hilbert_index is the row. The curve starts at row 0, column 0 and ends at
// row 63, column 0 with 4095, the last of the 64 * 64 indices.
TEST(SsaoNoiseTable, is_a_permutation_along_the_hilbert_curve) {
  EXPECT_EQ(hilbert_index(0, 0), 0);
  EXPECT_EQ(hilbert_index(0, 1), 3);
  EXPECT_EQ(hilbert_index(1, 0), 1);
  EXPECT_EQ(hilbert_index(63, 0), 4095);
  EXPECT_EQ(hilbert_index(0, 63), 1365);
  const std::vector<std::uint16_t> lut = build_hilbert_index_lut();
  ASSERT_EQ(lut.size(), std::size_t{SSAO_NOISE_SIZE} * SSAO_NOISE_SIZE);
  // A transposed table would still be a permutation with unit steps, so these two cells pin the
  // row-major layout: index 3 lies to the right of the origin and index 1 below it.
  EXPECT_EQ(lut[1], hilbert_index(0, 1));                   // row 0, column 1
  EXPECT_EQ(lut[SSAO_NOISE_SIZE], hilbert_index(1, 0));     // row 1, column 0
  std::vector<std::uint16_t> sorted = lut;
  std::sort(sorted.begin(), sorted.end());
  // Sorted values equal to their positions mean each index from 0 to 4095 occurs exactly once.
  // ASSERT matters here because the loops below use the table's values as subscripts into a vector
  // of the same size.
  for (std::size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], i);
  // Neighbours along the curve are neighbours on the grid.
  std::vector<std::pair<int, int>> at(lut.size());
  // Inverts the table: at[k] becomes the row and column of the cell that holds curve index k.
  for (int r = 0; r < 64; ++r)
    for (int c = 0; c < 64; ++c) at[lut[std::size_t(r) * 64 + c]] = {r, c};
  // A row difference plus column difference of 1 allows one horizontal or vertical step, and
  // neither a diagonal nor a jump. Indices 0 to 3, for example, begin at (0, 0), (1, 0) and end at
  // (0, 1).
  for (std::size_t i = 1; i < at.size(); ++i)
    EXPECT_EQ(std::abs(at[i].first - at[i - 1].first) + std::abs(at[i].second - at[i - 1].second), 1) << i;
}

TEST(SsaoQuality, levels_give_their_counts_and_definitions_custom_is_its_own_key) {
  struct Row {
    Q level;
    SsaoCounts counts;
  };
  // The named levels have fixed counts, while Custom passes its own pair through when it is within
  // range, as 4 and 5 are here.
  for (const Row& r : {Row{{Q::Kind::Low}, {1, 2}}, Row{{Q::Kind::Medium}, {2, 2}}, Row{{Q::Kind::High}, {3, 3}},
                       Row{{Q::Kind::Ultra}, {9, 3}}, Row{{Q::Kind::Custom, 4, 5}, {4, 5}}}) {
    EXPECT_EQ(ssao_counts(r.level), r.counts);
  }
  const SsaoStorage half{gpu_core::TextureFormat::R16Float, true};
  const SsaoSpecializationKey medium{{Q::Kind::Medium}, false};
  // Custom with 2 and 2 has the same counts as Medium, so the shader definitions must match value
  // for value. The keys still differ, because they compare the level itself and not the counts it
  // yields.
  const SsaoSpecializationKey custom{{Q::Kind::Custom, 2, 2}, false};
  const render::ShaderDefs a = ssao_definitions(medium, half);
  const render::ShaderDefs b = ssao_definitions(custom, half);
  ASSERT_EQ(names(a), (std::vector<std::string>{"SLICE_COUNT", "SAMPLES_PER_SLICE_SIDE", "USE_R16FLOAT"}));
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].value, b[i].value) << a[i].name;
  EXPECT_EQ(a[0].value, V::int32(2));
  EXPECT_FALSE(medium == custom);
  // The optional definitions are independent. The key's flag adds TEMPORAL_JITTER, R16Float adds
  // USE_R16FLOAT, and a storage whose second field is false adds NEAREST_DEPTH_SAMPLES.
  EXPECT_EQ(names(ssao_definitions({{Q::Kind::High}, true}, {gpu_core::TextureFormat::R32Float, true})),
            (std::vector<std::string>{"SLICE_COUNT", "SAMPLES_PER_SLICE_SIDE", "TEMPORAL_JITTER"}));
  EXPECT_EQ(names(ssao_definitions({{Q::Kind::Low}, false}, {gpu_core::TextureFormat::R32Float, false})),
            (std::vector<std::string>{"SLICE_COUNT", "SAMPLES_PER_SLICE_SIDE", "NEAREST_DEPTH_SAMPLES"}));
}

// Both counts are raised to at least 1, and the second is capped at 16: 17 becomes 16, while 16 is
// left as it is.
TEST(SsaoQuality, custom_counts_are_clamped_to_what_the_sector_mask_holds) {
  fw::testing::LogCapture log;
  EXPECT_EQ(ssao_counts({Q::Kind::Custom, 0, 0}), (SsaoCounts{1, 1}));
  EXPECT_EQ(ssao_counts({Q::Kind::Custom, 3, 17}), (SsaoCounts{3, 16}));
  EXPECT_EQ(ssao_counts({Q::Kind::Custom, 3, 16}), (SsaoCounts{3, 16}));
  // Two of the calls above clamp, yet the warning may show up at most once. Being an upper bound,
  // this also holds if the capture sees no warning.
  EXPECT_LE(log.count(std::string(SSAO_CUSTOM_CLAMPED_WARNING)), 1u);
}

TEST(SsaoDispatch, covers_every_pixel_with_partial_workgroups_at_the_border) {
  const SsaoDispatches one = ssao_dispatches({1, 1});
  EXPECT_EQ(one.preprocess_depth, (fw::UVec2{1, 1}));
  EXPECT_EQ(one.ssao, (fw::UVec2{1, 1}));
  EXPECT_EQ(one.spatial_denoise, (fw::UVec2{1, 1}));
  // Sizes are divided and rounded up. Depth preprocessing covers 16 pixels per group, so 1080 / 16
  // = 67.5 gives 68; the other two passes cover 8, so 1080 / 8 gives exactly 135.
  const SsaoDispatches hd = ssao_dispatches({1920, 1080});
  EXPECT_EQ(hd.preprocess_depth, (fw::UVec2{120, 68}));
  EXPECT_EQ(hd.ssao, (fw::UVec2{240, 135}));
  EXPECT_EQ(hd.spatial_denoise, (fw::UVec2{240, 135}));
}

TEST(SsaoLimits, four_storage_textures_refuse_five_load) {
  fw::testing::LogCapture log;
  EXPECT_FALSE(ssao_supported(4));
  EXPECT_FALSE(ssao_supported(4));
  EXPECT_TRUE(ssao_supported(5));
  EXPECT_LE(log.count(std::string(SSAO_STORAGE_TEXTURES_WARNING)), 1u);
}

// The first argument says whether the camera is active. An inactive one is removed silently,
// whereas multisampling logs the error on each call, followed by the name of the Msaa mode, so the
// count goes from 1 to 2.
TEST(SsaoExtraction, multisampled_or_inactive_cameras_lose_their_copy_and_msaa_is_named) {
  fw::testing::LogCapture log;
  EXPECT_EQ(ssao_extraction(true, render::Msaa::Off), SsaoExtraction::Insert);
  EXPECT_EQ(ssao_extraction(false, render::Msaa::Off), SsaoExtraction::Remove);
  EXPECT_EQ(log.count(std::string(SSAO_MSAA_ERROR)), 0u);
  EXPECT_EQ(ssao_extraction(true, render::Msaa::Sample4), SsaoExtraction::Remove);
  EXPECT_EQ(log.count(std::string(SSAO_MSAA_ERROR) + "Sample4"), 1u);
  EXPECT_EQ(ssao_extraction(true, render::Msaa::Sample4), SsaoExtraction::Remove);
  EXPECT_EQ(log.count(std::string(SSAO_MSAA_ERROR) + "Sample4"), 2u) << "logged every frame";
}

// Runs the real extraction system between two bare worlds, with no app around them. Both worlds
// persist across runs, so a copy left from an earlier run stays visible unless extraction removes
// it.
struct ExtractWorlds {
  fw::World main;
  fw::World render;
  fw::Schedule extract{fw::Label::intern("SsaoExtract")};
  ExtractWorlds() { extract.add_systems(fw::system("extract", &extract_ssao_cameras)); }
  void run() {
    // The render world borrows a pointer to main only while the schedule runs; the resource is
    // taken out again straight afterwards.
    render.insert_resource(fw::MainWorld{&main});
    extract.run(render);
    (void)render.remove_resource<fw::MainWorld>();
    // Cleared last, once extraction has read the main world.
    main.clear_trackers();
  }
};

TEST(SsaoExtraction, a_camera_switched_to_msaa_or_inactive_loses_its_render_world_copy) {
  ExtractWorlds w;
  const fw::Entity r = w.render.spawn().id();
  const ScreenSpaceAmbientOcclusion settings{{Q::Kind::Ultra}, 1.0f, 0.5f};
  // SubEntity names the render-world entity that receives the copy, which is why the checks below
  // look at r and not at cam.
  const fw::Entity cam = w.main.spawn(fw::SubEntity{r}, fw::Camera{}, fw::Camera3d{}, render_passes::DepthPrepass{},
                                      render_passes::NormalPrepass{}, settings, render::Msaa::Off).id();
  // Without the normal prepass the camera is not considered.
  const fw::Entity r2 = w.render.spawn().id();
  w.main.spawn(fw::SubEntity{r2}, fw::Camera{}, fw::Camera3d{}, render_passes::DepthPrepass{}, settings);
  w.run();
  // ASSERT stops the test before the next line dereferences the pointer.
  ASSERT_NE(w.render.get<ScreenSpaceAmbientOcclusion>(r), nullptr);
  EXPECT_EQ(*w.render.get<ScreenSpaceAmbientOcclusion>(r), settings);
  EXPECT_FALSE(w.render.contains<ScreenSpaceAmbientOcclusion>(r2));

  // The capture starts after the first run, so the single error counted below belongs to the
  // switch to Sample4.
  fw::testing::LogCapture log;
  w.main.insert(cam, render::Msaa::Sample4);
  w.run();
  EXPECT_FALSE(w.render.contains<ScreenSpaceAmbientOcclusion>(r)) << "the passes cannot bind multisampled depth";
  EXPECT_EQ(log.count(std::string(SSAO_MSAA_ERROR) + "Sample4"), 1u);

  // Removal is not permanent: the next run with Msaa off puts the copy back, which also gives the
  // inactive case something to remove.
  w.main.insert(cam, render::Msaa::Off);
  w.run();
  EXPECT_TRUE(w.render.contains<ScreenSpaceAmbientOcclusion>(r));
  (*w.main.get_mut<fw::Camera>(cam)).write().is_active = false;
  w.run();
  EXPECT_FALSE(w.render.contains<ScreenSpaceAmbientOcclusion>(r));
}

TEST(SsaoSettings, reflected_component_fills_missing_fields_and_writes_eight_bytes) {
  // Only the quality level is supplied, so radius and thickness have to come from the component's
  // defaults.
  fw::DynamicStruct only_level;
  only_level.fields.push_back({"quality_level", fw::DynamicValue(fw::DynamicEnum{"", "Low", {}})});
  const auto built = screen_space_ambient_occlusion_from_reflect(fw::DynamicValue(only_level));
  ASSERT_TRUE(built);
  EXPECT_EQ(built->quality_level, (Q{Q::Kind::Low}));
  EXPECT_FLOAT_EQ(built->radius, 0.7285f);
  EXPECT_FLOAT_EQ(built->constant_object_thickness, 0.25f);
  EXPECT_EQ(ScreenSpaceAmbientOcclusion{}.quality_level, (Q{Q::Kind::High}));

  // The radius sits at byte 0 and the thickness at byte 4. Both values are exact in binary
  // floating point, so plain equality works after the round trip.
  const auto bytes = ssao_settings_bytes({{Q::Kind::High}, 1.5f, 0.125f});
  float radius = 0, thickness = 0;
  std::memcpy(&radius, bytes.data(), 4);
  std::memcpy(&thickness, bytes.data() + 4, 4);
  EXPECT_EQ(radius, 1.5f);
  EXPECT_EQ(thickness, 0.125f);
}

// Entries are checked by position, so reordering a layout's bindings breaks this test.
TEST(SsaoLayouts, name_their_bindings_and_the_unfilterable_fallback) {
  EXPECT_EQ(ssao_common_layout().label, "ssao_common_bind_group_layout");
  EXPECT_EQ(ssao_common_layout().entries[2].min_binding_size, render::VIEW_UNIFORM_SIZE);
  EXPECT_TRUE(ssao_common_layout().entries[2].has_dynamic_offset);
  EXPECT_EQ(ssao_preprocess_depth_layout().entries.size(), 6u);
  EXPECT_EQ(ssao_preprocess_depth_layout().entries[0].sample_type, render::TextureSampleType::Depth);
  const auto filterable = ssao_occlusion_layout({gpu_core::TextureFormat::R16Float, true});
  // The storage's second field alone separates these expectations: false turns the first entry's
  // sample type from filterable to unfilterable.
  const auto nearest = ssao_occlusion_layout({gpu_core::TextureFormat::R32Float, false});
  EXPECT_EQ(filterable.label, "ssao_ssao_bind_group_layout");
  EXPECT_EQ(filterable.entries[0].sample_type, render::TextureSampleType::FloatFilterable);
  EXPECT_EQ(nearest.entries[0].sample_type, render::TextureSampleType::FloatUnfilterable);
  EXPECT_EQ(filterable.entries[5].min_binding_size, SSAO_GLOBALS_SIZE);
  EXPECT_EQ(filterable.entries[6].min_binding_size, SSAO_SETTINGS_SIZE);
  EXPECT_EQ(ssao_spatial_denoise_layout().entries.size(), 3u);
}

// finish: a device with 4 storage textures per stage gets nothing of the
// occlusion, one with 5 the shared resources and the pipeline cache.
TEST(SsaoPlugin, finish_sets_up_only_on_a_device_with_five_storage_textures) {
  // The two values sit on either side of the limit, and each pass builds its own GPU and app so
  // nothing carries over.
  for (const std::uint32_t storage_textures : {4u, 5u}) {
    SCOPED_TRACE(storage_textures);
    gpu_core::AdapterConfig config = gpu_core::default_adapter_config();
    config.limits.max_storage_textures_per_shader_stage = storage_textures;
    // Declared before app, so it is destroyed after the app whose resources refer to its device
    // and queue.
    render::testing::SoftwareGpu gpu(config);
    fw::App app;
    app.insert_sub_app(fw::label<fw::RenderApp>(), std::make_unique<fw::SubApp>());
    fw::World& w = app.get_sub_app(fw::label<fw::RenderApp>())->world();
    w.insert_resource(render::RenderDevice{gpu.pair.first});
    w.insert_resource(render::RenderQueue{gpu.pair.second});
    w.insert_resource(render::RenderAdapter{gpu.adapter});
    // The cache is built from the RenderDevice resource, so that one has to be inserted first.
    w.insert_resource(render::PipelineCache(w.resource<render::RenderDevice>(), true,
                                            std::make_shared<render::DriverPipelineCache>()));
    // finish is called directly on a hand-made render sub-app, so the resources inserted above are
    // all the setup it gets.
    ScreenSpaceAmbientOcclusionPlugin{}.finish(app);
    EXPECT_EQ(w.contains_resource<SsaoSharedResources>(), storage_textures >= 5);
    EXPECT_EQ(w.contains_resource<SsaoPipelines>(), storage_textures >= 5);
  }
}

}  // namespace
}  // namespace kelvo::lit_renderer::ssao
