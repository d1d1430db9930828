// The texture mip generation without drawing: the layouts and their
// labels, the combining test, the specialisation of the 21 formats, and
// generate_mips over frames (one entry per queued image, kept while queued,
// dropped a frame later, unsupported formats logged every frame, dummy
// levels, the one-pass split job of a small image, the one-frame job queue).

#include "kelvo/render_passes/mip_generation/mip_generation.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "fw/ecs/schedule.hpp"

#include "fw/testing/fatal.hpp"
#include "fw/testing/log_capture.hpp"
#include "kelvo/render_passes/testing/post_process_gpu.hpp"

namespace kelvo::render_passes {
namespace {

using gpu_core::TextureFormat;
using namespace gpu_core::texture_usage;

TEST(MipGenerationLayout, split_layouts_have_9_entries_and_the_combined_one_15_with_their_labels) {
  struct Row {
    bool combined, second;
    std::size_t entries;
    const char* label;
  };
  const Row rows[] = {{false, false, 9, "mip generation bind group layout, pass 1"},
                      {false, true, 9, "mip generation bind group layout, pass 2"},
                      {true, false, 15, "combined mip generation bind group layout"},
                      {true, true, 15, "combined mip generation bind group layout"}};
  for (const Row& r : rows) {
    // The key is read as format, array texture, combined, second pass. The two combined rows share
    // one label because a combined layout serves both passes.
    const auto d = create_mip_generation_bind_group_layout({TextureFormat::Rgba8Unorm, false, r.combined, r.second});
    EXPECT_EQ(d.label, r.label);
    ASSERT_EQ(d.entries.size(), r.entries);
    for (std::size_t i = 0; i < d.entries.size(); ++i) {
      EXPECT_EQ(d.entries[i].binding, i);
      EXPECT_EQ(d.entries[i].visibility, render::shader_stage::COMPUTE);
    }
    EXPECT_EQ(d.entries[0].kind, gpu_core::BindingKind::Sampler);
    // These 24 bytes must match the block that mip_generation_constants fills, or the bound buffer
    // and the layout disagree.
    EXPECT_EQ(d.entries[1].min_binding_size, std::optional<std::uint64_t>(24));
    EXPECT_EQ(d.entries[2].kind, gpu_core::BindingKind::Texture);
    // Sampler, constants and source texture take bindings 0 to 2, so a split layout has 9 - 3 = 6
    // storage textures and the combined one 15 - 3 = 12.
    for (std::size_t i = 3; i < d.entries.size(); ++i) EXPECT_EQ(d.entries[i].kind, gpu_core::BindingKind::StorageTexture);
  }
  // The array flag has to reach the sampled source and the storage outputs alike; entry 8 is the
  // last output of a split layout. R32Float also shows that the sample type follows the format.
  const auto array = create_mip_generation_bind_group_layout({TextureFormat::R32Float, true, false, false});
  EXPECT_EQ(array.entries[2].view_dimension, gpu_core::TextureViewDimension::D2Array);
  EXPECT_EQ(array.entries[2].sample_type, render::TextureSampleType::FloatUnfilterable);
  EXPECT_EQ(array.entries[8].view_dimension, gpu_core::TextureViewDimension::D2Array);
  EXPECT_FATAL(create_mip_generation_bind_group_layout({TextureFormat::Depth24PlusStencil8, false, false, false}),
               "Depth and multisample texture formats shouldn't have mip generation shaders to begin with");
}

TEST(MipGenerationLayout, bind_groups_combine_only_with_12_storage_textures_and_read_write_storage) {
  EXPECT_TRUE(can_combine_mip_generation_bind_groups(12, FORMAT_FLAG_STORAGE_READ_WRITE));
  // More textures than 12 and extra flag bits do no harm. The two cases below each fail one
  // condition alone: 11 textures is one short, and flags of 3 lack the read-write bit.
  EXPECT_TRUE(can_combine_mip_generation_bind_groups(16, FORMAT_FLAG_STORAGE_READ_WRITE | 3));
  EXPECT_FALSE(can_combine_mip_generation_bind_groups(11, FORMAT_FLAG_STORAGE_READ_WRITE));
  EXPECT_FALSE(can_combine_mip_generation_bind_groups(12, 3));
}

TEST(MipGenerationPipeline, specialises_each_of_the_21_formats_with_its_definition_label_and_entry_point) {
  // The second argument is subgroup support. It adds the SUBGROUP_SUPPORT definition, which is why
  // four definitions are expected below and three for the pipeline built with false.
  const MipGenerationPipeline pipeline{{}, true};
  ASSERT_EQ(mip_generation_formats().size(), 21u);
  for (const TextureFormat f : mip_generation_formats()) {
    for (const bool second : {false, true}) {
      const auto d = pipeline.specialize({f, false, false, second});
      const std::string name(fw::to_string(f));
      EXPECT_EQ(d.label, std::string("mip generation pipeline, pass ") + (second ? "2" : "1") + " (" + name + ")");
      EXPECT_EQ(d.stage.entry_point, second ? "downsample_second" : "downsample_first");
      ASSERT_EQ(d.stage.shader_defs.size(), 4u);
      EXPECT_EQ(d.stage.shader_defs[0].name, *mip_generation_format_definition(f));
      // ARRAY_TEXTURE is listed even though this key is not an array, so its presence alone does
      // not tell the two cases apart.
      EXPECT_EQ(d.stage.shader_defs[1].name, "ARRAY_TEXTURE");
      EXPECT_EQ(d.stage.shader_defs[2].name, "SUBGROUP_SUPPORT");
      EXPECT_EQ(d.stage.shader_defs[3].name, second ? "SPLIT_BIND_GROUP_SECOND" : "SPLIT_BIND_GROUP_FIRST");
      EXPECT_FALSE(d.zero_initialize_workgroup_memory);
      EXPECT_EQ(d.layout.size(), 1u);
    }
  }
  // Without subgroups the list is one shorter, so the bind group definition moves from index 3 to
  // 2. A combined key gets COMBINE_BIND_GROUP in place of a SPLIT_ definition, yet its label still
  // names the pass.
  const auto combined = MipGenerationPipeline{{}, false}.specialize({TextureFormat::Rgba16Float, true, true, true});
  EXPECT_EQ(combined.label, "mip generation pipeline, pass 2 (Rgba16Float)");
  ASSERT_EQ(combined.stage.shader_defs.size(), 3u);
  EXPECT_EQ(combined.stage.shader_defs[2].name, "COMBINE_BIND_GROUP");
  // A format without a definition gives an empty optional here but is fatal in specialize, so a
  // caller has to check the format before asking for a pipeline.
  EXPECT_FALSE(mip_generation_format_definition(TextureFormat::Rgba8UnormSrgb));
  EXPECT_FATAL(pipeline.specialize({TextureFormat::Bgra8UnormSrgb, false, false, false}),
               "The downsample shader doesn't support texture format Bgra8UnormSrgb");
}

TEST(MipGenerationConstants, hold_the_level_count_and_the_inverse_size_in_24_bytes) {
  // The layout is level count, a zero word, two floats with the inverse width and height, then two
  // zero words: 4 + 4 + 8 + 8 = 24 bytes.
  const auto bytes = mip_generation_constants(9, {256, 128, 1});
  ASSERT_EQ(bytes.size(), 24u);
  std::uint32_t words[6];
  std::memcpy(words, bytes.data(), 24);
  float inverse[2];
  std::memcpy(inverse, bytes.data() + 8, 8);
  EXPECT_EQ(words[0], 9u);
  EXPECT_EQ(words[1], 0u);
  // Exact comparison works because 1/256 and 1/128 are powers of two, which a float holds without
  // rounding.
  EXPECT_EQ(inverse[0], 1.0f / 256.0f);
  EXPECT_EQ(inverse[1], 1.0f / 128.0f);
  EXPECT_EQ(words[4], 0u);
  EXPECT_EQ(words[5], 0u);
}

// The world is declared after the device fixture, so it is destroyed first and its resources go
// before the fixture they came from.
struct MipWorld {
  testing::PostProcessGpu gpu;
  fw::World world;

  MipWorld() {
    // The shader library has to be added before gpu.shader looks up the downsample shader for the
    // pipeline resource.
    gpu.add_shaders(mip_generation_shader_library());
    world.insert_resource(render::RenderDevice{gpu.device});
    world.insert_resource(render::RenderAdapter{gpu.adapter()});
    world.insert_resource(MipGenerationPipeline{gpu.shader(DOWNSAMPLE_SHADER_PATH), false});
    world.insert_resource(MipGenerationPipelines{});
    world.insert_resource(create_mip_generation_sampler(gpu.device));
    world.insert_resource(MipGenerationJobs{});
    world.insert_resource(PreparedMipGenerationJobs{});
    world.insert_resource(render::RenderAssets<render::GpuImage>{});
    // From here on the cache belongs to the world; tests must reach it through the PipelineCache
    // resource, since gpu.cache has been moved from.
    world.insert_resource(std::move(gpu.cache));
  }
  // The level count is taken as given. The tests pass full chains: 256 gives 9 levels, 64 gives 7,
  // and 40 x 33 gives 6 (40, 20, 10, 5, 2, 1).
  ImageId image(std::uint32_t index, TextureFormat format, std::uint32_t w, std::uint32_t h, std::uint32_t levels) {
    gpu_api::TextureDescriptor d;
    d.label = "image";
    d.size = {w, h, 1};
    d.mip_level_count = levels;
    d.format = format;
    // Levels are sampled as a source and written as storage textures, so the image needs both
    // binding usages.
    d.usage = TEXTURE_BINDING | STORAGE_BINDING | COPY_DST;
    render::Texture texture = gpu.device.create_texture(d);
    const ImageId id = ImageId::from_index(index, 0);
    world.resource_mut<render::RenderAssets<render::GpuImage>>().bypass_change_detection().assets.emplace(
        id, render::GpuImage{texture, render::create_view(texture), format, gpu.device.create_sampler({}), d, std::nullopt, true});
    return id;
  }
  void queue(MipGenerationJobKey key, ImageId id) {
    // Nothing is deduplicated here: a repeated image is appended again, and a new key gets its
    // list on first use. Merging the repeats is left to generate_mips.
    world.resource_mut<MipGenerationJobs>().bypass_change_detection().jobs[key].push_back(id);
  }
  // One frame: PrepareResources, then Cleanup.
  void frame() {
    // The jobs are cleared only after generate_mips has read them. The prepared entries are not
    // touched here, so an entry that disappears was dropped by generate_mips itself.
    generate_mips(world);
    world.resource_mut<MipGenerationJobs>().bypass_change_detection().jobs.clear();
  }
  const std::unordered_map<ImageId, PreparedMipGenerationJob>& prepared() {
    return world.resource<PreparedMipGenerationJobs>().jobs;
  }
};

TEST(GenerateMips, an_image_queued_twice_or_under_two_keys_gets_one_entry_kept_while_queued_and_dropped_after) {
  MipWorld m;
  const ImageId id = m.image(1, TextureFormat::Rgba16Float, 256, 256, 9);
  m.queue(1, id);
  m.queue(1, id);
  m.queue(2, id);
  m.queue(2, ImageId::from_index(7, 0));  // not prepared on the GPU yet: skipped
  m.frame();
  ASSERT_EQ(m.prepared().size(), 1u);
  // The id is copied, not held by reference, because the next frame may change the map it comes
  // from.
  const render::BindGroupId first = m.prepared().at(id).first_bind_group.id;
  // A different key is used on purpose: the entry belongs to the image, so moving to another key
  // must not rebuild its bind group.
  m.queue(3, id);
  m.frame();
  ASSERT_EQ(m.prepared().size(), 1u);
  EXPECT_EQ(m.prepared().at(id).first_bind_group.id, first) << "rebuilt while queued";
  m.frame();
  EXPECT_TRUE(m.prepared().empty());
}

TEST(GenerateMips, an_srgb_image_is_refused_with_the_message_in_every_frame) {
  MipWorld m;
  const ImageId id = m.image(1, TextureFormat::Rgba8UnormSrgb, 64, 64, 7);
  // The capture starts after the image is made, so the count covers just the two frames, one
  // message in each.
  fw::testing::LogCapture logs(fw::LogLevel::Error);
  for (int frame = 0; frame < 2; ++frame) {
    m.queue(0, id);
    m.frame();
  }
  EXPECT_EQ(logs.count("Attempted to generate mips for texture AssetId<fw::Image>(1v0) with format "
                       "Rgba8UnormSrgb, but no downsample shader was available for that texture format"),
            2u)
      << ::testing::PrintToString(logs.messages());
  EXPECT_TRUE(m.prepared().empty());
}

TEST(GenerateMips, a_9_level_image_binds_dummies_9_9_to_12_9_and_a_6_level_one_has_no_second_pass) {
  MipWorld m;
  const ImageId nine = m.image(1, TextureFormat::Rgba8Unorm, 256, 256, 9);
  const ImageId six = m.image(2, TextureFormat::Rgba8Unorm, 40, 33, 6);
  m.queue(0, nine);
  m.queue(0, six);
  // Clearing the log after both images exist leaves only the textures and views that the frame
  // itself creates.
  m.gpu.core().clear_call_log();
  m.frame();
  ASSERT_EQ(m.prepared().size(), 2u);
  const PreparedMipGenerationJob& big = m.prepared().at(nine);
  ASSERT_TRUE(big.second_bind_group && big.second_pipeline);
  std::vector<std::string> dummies;
  for (const std::string& line : m.gpu.log_lines({"device_create_texture"})) {
    // The label sits between single quotes: at is the opening quote, so the text starts at at + 1
    // and its length is the closing position minus at minus 1. Order matters in the comparison,
    // and the nine-level image was queued first.
    const auto at = line.find("'mip downsampling dummy");
    if (at != std::string::npos) dummies.push_back(line.substr(at + 1, line.find('\'', at + 1) - at - 1));
  }
  // The six-level image binds its levels 1 to 5 and one dummy (6/6).
  EXPECT_EQ(dummies, (std::vector<std::string>{"mip downsampling dummy storage view 9/9", "mip downsampling dummy storage view 10/9",
                                               "mip downsampling dummy storage view 11/9", "mip downsampling dummy storage view 12/9",
                                               "mip downsampling dummy storage view 6/6"}));
  std::size_t storage_views = 0;
  for (const std::string& line : m.gpu.log_lines({"texture_create_view"})) {
    if (line.find("'mip downsampling storage view ") != std::string::npos) ++storage_views;
  }
  // Level 0 is the source and gets no storage view, which leaves levels 1 to 8 and 1 to 5. With
  // the dummies that fills 8 + 4 = 12 slots over two passes and 5 + 1 = 6 in one.
  EXPECT_EQ(storage_views, 8u + 5u);
  const PreparedMipGenerationJob& small = m.prepared().at(six);
  EXPECT_FALSE(small.second_bind_group);
  EXPECT_FALSE(small.second_pipeline);
  // The queue is processed before the lookup, the same order as in MipGpu::compile.
  m.world.resource_mut<render::PipelineCache>().bypass_change_detection().process_queue();
  const render::CachedPipeline* queued = m.world.resource<render::PipelineCache>().pipeline(small.first_pipeline.id);
  ASSERT_NE(queued, nullptr);
  // The descriptor is a variant, so get_if gives null if the cached pipeline is not a compute one.
  const auto* first = std::get_if<std::unique_ptr<render::ComputePipelineDescriptor>>(&queued->descriptor);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ((*first)->label, "mip generation pipeline, pass 1 (Rgba8Unorm)");
}

TEST(ClearMipGenerationJobs, leaves_no_key) {
  fw::World world;
  world.insert_resource(MipGenerationJobs{});
  world.resource_mut<MipGenerationJobs>().bypass_change_detection().jobs[5].push_back(ImageId::from_index(1, 0));
  fw::Schedule s(fw::Label::intern("clear test"));
  // MipWorld::frame empties the jobs by hand, so this is where the real clearing system runs. The
  // map itself must end up empty; a key left with an empty list would fail.
  s.add_systems(fw::system("clear", &clear_mip_generation_jobs));
  s.run(world);
  EXPECT_TRUE(world.resource<MipGenerationJobs>().jobs.empty());
}

}  // namespace
}  // namespace kelvo::render_passes

namespace kelvo::render_passes {
namespace {

TEST(MipGenerationSummary, reads_the_frame_counts_or_says_the_device_has_no_pyramids) {
  MipGenerationReport r;
  r.mip_jobs = 3;
  EXPECT_EQ(mip_generation_summary_line(r), "depth pyramid: 0 views, 0 levels, 0 dispatches per frame; mip jobs 3");
  // Until decided is set, a missing pyramid reads as zero counts; once it is set, the same false
  // pyramid_supported reads as not supported. The mip job count is printed in all three cases.
  r.decided = true;
  EXPECT_EQ(mip_generation_summary_line(r), "depth pyramid: not supported on this device; mip jobs 3");
  r.pyramid_supported = true;
  r.pyramid_views = 1;
  r.pyramid_levels = 11;
  r.pyramid_dispatches = 4;
  EXPECT_EQ(mip_generation_summary_line(r), "depth pyramid: 1 views, 11 levels, 4 dispatches per frame; mip jobs 3");
}

}  // namespace
}  // namespace kelvo::render_passes
