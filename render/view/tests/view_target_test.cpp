/*
 * Checks when a view's colour attachment clears or loads, and how two main textures are swapped
 * for post-processing. The first fixture builds ViewTarget by hand and runs real passes on a
 * software GPU; the second lets prepare_view_targets build the component from camera entities and
 * then inspects it. Both depend on state shared behind handles: requesting an attachment spends a
 * first use, and a flip moves an index that copies of the target also see. The order of calls
 * inside a test therefore matters, since asking for an attachment changes what the next request
 * returns.
 */
#include "fw/ecs/schedule.hpp"
#include "fw/ecs/system.hpp"
#include "fw/ecs/world.hpp"
#include "kelvo/render/view/msaa.hpp"
#include "kelvo/render/view/view_target.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::render {
namespace {

using gpu_core::LoadOpKind;
using testing::SoftwareGpu;

// Single-sample textures here are one Rgba8Unorm texel, so a whole texture reads back as four
// bytes that a test can compare directly.
class ViewTargetTest : public ::testing::Test {
protected:
  CachedTexture main(const std::string& label, std::uint32_t samples = 1) {
    using namespace gpu_core::texture_usage;
    // COPY_DST is what permits the queue write in write_texel.
    return cache.get(device, gpu_api::TextureDescriptor{.label = label,
                                                        .size = {1, 1, 1},
                                                        .sample_count = samples,
                                                        .format = gpu_core::TextureFormat::Rgba8Unorm,
                                                        .usage = RENDER_ATTACHMENT | COPY_SRC | COPY_DST});
  }
  // Both attachments get the same sampled texture, so a multisampled target draws into one
  // four-sample texture and resolves into either of two single-sample ones. An empty clear gives
  // attachments that load from their first use on.
  ViewTarget target(std::optional<gpu_core::Color> clear, bool multisampled = false) {
    std::optional<CachedTexture> sampled;
    if (multisampled) sampled = main("main_texture_sampled", 4);
    return ViewTarget(ColorAttachment(main("main_texture_a"), sampled, std::nullopt, clear),
                      ColorAttachment(main("main_texture_b"), sampled, std::nullopt, clear));
  }
  // Records one pass with the attachment and submits it; returns the texel.
  std::vector<std::byte> run_pass(const gpu_api::RenderPassColorAttachment& a, const Texture& read) {
    // No draw is recorded, so the texel read back shows the effect of the load operation alone.
    // The inner scope ends the pass before finish() is called, because an encoder cannot be
    // finished while a pass on it is open.
    auto encoder = gpu.pair.first.create_command_encoder("e");
    { auto pass = encoder.begin_render_pass(gpu_api::RenderPassDescriptor{"view", {a}}); }
    gpu.pair.second.submit(std::move(encoder).finish());
    // The read goes straight to the core by texture id, so the submitted work has to be carried
    // out first.
    gpu.flush();
    return gpu.core().debug_read_texture(read.object.id());
  }
  void write_texel(const Texture& t, std::vector<std::byte> bytes) {
    gpu_api::TexelCopyTextureInfo dst{&t.object};
    // The layout is offset 0, 4 bytes per row and 1 row, which is exactly one Rgba8 texel; bytes
    // must therefore hold four values.
    gpu.pair.second.write_texture(dst, bytes, gpu_core::TexelCopyBufferLayout{0, 4, 1}, {1, 1, 1});
    gpu.flush();
  }

  // Members are built in declaration order and device is made from gpu, so gpu has to stay first.
  SoftwareGpu gpu;
  RenderDevice device{gpu.pair.first};
  TextureCache cache;
};

TEST_F(ViewTargetTest, the_first_attachment_clears_and_later_ones_keep_the_texels) {
  const ViewTarget t = target(gpu_core::Color{1, 0, 0, 1});
  // The attachment is kept in a variable because this request spends the first use; a second
  // request just for the pass would already load.
  const auto first = t.get_color_attachment();
  EXPECT_EQ(first.load, LoadOpKind::Clear);
  EXPECT_EQ(run_pass(first, t.main_texture()), testing::bytes_of({255, 0, 0, 255}));
  // Replaces the red with a value no clear would leave. If the second pass cleared again, the
  // texel would read 255, 0, 0, 255 instead of 1, 2, 3, 4.
  write_texel(t.main_texture(), testing::bytes_of({1, 2, 3, 4}));
  const auto second = t.get_color_attachment();
  EXPECT_EQ(second.load, LoadOpKind::Load);
  EXPECT_EQ(run_pass(second, t.main_texture()), testing::bytes_of({1, 2, 3, 4}));
}

TEST_F(ViewTargetTest, without_a_clear_colour_every_attachment_loads) {
  const ViewTarget t = target(std::nullopt);
  EXPECT_EQ(t.get_color_attachment().load, LoadOpKind::Load);
  EXPECT_EQ(t.get_main_color_attachment().load, LoadOpKind::Load);
}

TEST_F(ViewTargetTest, post_processing_flips_to_b_and_b_then_loads) {
  const ViewTarget t = target(gpu_core::Color{0, 1, 0, 1});
  // Copied before the flip, so that the copy following it later proves a shared index rather than
  // a copied one.
  const ViewTarget copy = t;
  EXPECT_EQ(t.main_texture().id, t.main_texture_a().texture().texture.id);
  // The selection moves during this call, so main_texture() names b from here on, before anything
  // has been drawn into it.
  const PostProcessTargets pp = t.post_process_write();
  EXPECT_EQ(pp.source_texture.id, t.main_texture_a().texture().texture.id);
  EXPECT_EQ(pp.destination_texture.id, t.main_texture_b().texture().texture.id);
  EXPECT_EQ(copy.main_texture().id, t.main_texture_b().texture().texture.id);  // copies share the selection
  write_texel(t.main_texture(), testing::bytes_of({9, 8, 7, 6}));
  const auto a = copy.get_color_attachment();
  // B has not been attached before, yet it loads despite the green clear colour. A clear here
  // would wipe the post-processed image and leave 0, 255, 0, 255.
  EXPECT_EQ(a.load, LoadOpKind::Load);
  EXPECT_EQ(run_pass(a, t.main_texture()), testing::bytes_of({9, 8, 7, 6}));
  // A second flip returns to A, whose first use is now spent too.
  (void)t.post_process_write();
  EXPECT_EQ(t.main_texture().id, t.main_texture_a().texture().texture.id);
  EXPECT_EQ(t.get_color_attachment().load, LoadOpKind::Load);
}

TEST_F(ViewTargetTest, multisampled_views_render_into_the_sampled_texture_and_resolve) {
  const ViewTarget t = target(gpu_core::Color{0, 0, 1, 1}, true);
  const auto a = t.get_color_attachment();
  // Addresses are compared: the attachment points at view objects reached through the target, so
  // the target has to outlive the attachment.
  EXPECT_EQ(a.view, &t.main_texture_a().sampled()->default_view.object);
  EXPECT_EQ(a.resolve_target, &t.main_texture_a().texture().default_view.object);
  // The clear lands in the multisampled texture (the software back end keeps
  // samples side by side; the first one is checked).
  auto sampled = run_pass(a, t.main_texture_a().sampled()->texture);
  // Four samples of four bytes make 16 bytes for the one texel; cutting to 4 keeps the first
  // sample.
  sampled.resize(4);
  EXPECT_EQ(sampled, testing::bytes_of({0, 0, 255, 255}));
  // This attachment bypasses the sampled texture and draws into the single-sample one, so there is
  // nothing left to resolve.
  const auto main_only = t.get_main_color_attachment();
  EXPECT_EQ(main_only.view, &t.main_texture_view().object);
  EXPECT_EQ(main_only.resolve_target, nullptr);
}

TEST(Msaa, sample_counts_map_to_settings_and_others_stop) {
  EXPECT_EQ(msaa_from_sample_count(1), Msaa::Off);
  EXPECT_EQ(msaa_from_sample_count(2), Msaa::Sample2);
  EXPECT_EQ(msaa_from_sample_count(4), Msaa::Sample4);
  EXPECT_EQ(msaa_from_sample_count(8), Msaa::Sample8);
  EXPECT_EQ(samples(Msaa::Sample4), 4u);
  // A count between two valid ones is not rounded to 2 or 4; it stops with the number in the
  // message.
  EXPECT_FATAL(msaa_from_sample_count(3), "Unsupported MSAA sample count: 3");
}

}  // namespace
}  // namespace kelvo::render

namespace kelvo::render {
namespace {

using gpu_core::TextureFormat;

// A render world with the resources prepare_view_targets reads, and one
// schedule that keeps the system (and its retained indices) across frames.
class PrepareViewTargets : public ::testing::Test {
protected:
  PrepareViewTargets() {
    // 0.5 and 0.25 change under the sRGB transfer function, while 0 and 1 would not, so the
    // compositing-space test can tell encoded values from linear ones.
    world.insert_resource(fw::ClearColor{fw::Color::srgb(0.5f, 0.25f, 1.0f)});
    world.insert_resource(RenderDevice{gpu.pair.first});
    world.insert_resource(TextureCache{});
    world.insert_resource(ViewTargetAttachments{});
    schedule.add_systems(fw::system("prepare_view_targets", &prepare_view_targets));
  }
  // No entity is spawned for this id; it only forms a key, so equal bits in attach and camera name
  // the same target.
  fw::Entity window_target(std::uint32_t bits) { return fw::Entity::from_raw(bits, 1); }
  // Returns a reference into the map held by the world, not a copy, so a test can compare its
  // first_use pointer with the one the system hands on. Attaching the same target again replaces
  // the entry.
  OutputColorAttachment& attach(const fw::NormalizedRenderTarget& target) {
    using namespace gpu_core::texture_usage;
    const CachedTexture t = world.resource_mut<TextureCache>().bypass_change_detection().get(
        world.resource<RenderDevice>(),
        gpu_api::TextureDescriptor{.label = "output", .size = {8, 4, 1}, .format = TextureFormat::Bgra8UnormSrgb,
                                   .usage = RENDER_ATTACHMENT});
    auto& map = world.resource_mut<ViewTargetAttachments>().bypass_change_detection().attachments;
    return map.insert_or_assign(target, OutputColorAttachment{t.default_view, TextureFormat::Bgra8UnormSrgb}).first->second;
  }
  fw::Entity camera(std::optional<fw::NormalizedRenderTarget> target, Msaa msaa = Msaa::Off,
                    TextureFormat format = TextureFormat::Rgba16Float,
                    fw::ClearColorConfig::Kind clear = fw::ClearColorConfig::Kind::Default) {
    ExtractedCamera c;
    c.target = std::move(target);
    // Matches the 8 by 4 output made in attach. A camera whose size is empty gets no target.
    c.physical_target_size = fw::UVec2{8, 4};
    c.clear_color.kind = clear;
    // Red differs from the world's ClearColor, so a view of kind Default that wrongly took the
    // camera's own colour would fail the colour test.
    c.clear_color.color = fw::Color::srgb(1.0f, 0.0f, 0.0f);
    ExtractedView v;
    v.main_texture_format = format;
    return world.spawn(std::move(c), std::move(v), fw::CameraMainTextureUsages{}, msaa).id();
  }
  // One call stands for one frame: the system requests its textures first, and the cache's update
  // follows.
  void run() {
    schedule.run(world);
    world.resource_mut<TextureCache>().bypass_change_detection().update();
  }
  // Null when the entity has no ViewTarget. Ask again after each run, since the system may replace
  // or remove the component.
  const ViewTarget* target_of(fw::Entity e) { return world.get<ViewTarget>(e); }
  // The clear colour as the first use hands it to the pass.
  std::array<double, 4> clear_of(const ViewTarget& t) {
    // Goes to main.a directly, whichever texture is current, and spends its first use, so ask once
    // per target.
    const gpu_core::Color c = t.main.a.get_attachment().clear_value;
    return {c.r, c.g, c.b, c.a};
  }

  // Declared before world, so that world, which holds a device made from it, is destroyed first.
  SoftwareGpu gpu;
  fw::World world;
  fw::Schedule schedule{fw::Label::intern("PrepareViewTargetsTest")};
};

TEST_F(PrepareViewTargets, a_view_without_size_or_attachment_loses_its_target_unless_it_does_not_clear) {
  const auto window = fw::NormalizedRenderTarget::window(window_target(1));
  const fw::Entity sized = camera(window);
  const fw::Entity unattached = camera(fw::NormalizedRenderTarget::window(window_target(2)));
  const fw::Entity no_clear = camera(fw::NormalizedRenderTarget::window(window_target(2)), Msaa::Off,
                                     TextureFormat::Rgba16Float, fw::ClearColorConfig::Kind::None);
  // Only window 1 gets an attachment. The two cameras on window 2 differ just in their clear
  // setting, which decides whether the target is kept without an output. Attaching after the
  // spawns is fine, as the map is read when the system runs.
  attach(window);
  run();
  ASSERT_NE(target_of(sized), nullptr);
  EXPECT_TRUE(target_of(sized)->output.has_value());
  EXPECT_EQ(target_of(unattached), nullptr);
  ASSERT_NE(target_of(no_clear), nullptr);
  EXPECT_FALSE(target_of(no_clear)->output.has_value());
  EXPECT_EQ(target_of(no_clear)->get_color_attachment().load, gpu_core::LoadOpKind::Load) << "no clear colour";
  // The size goes away: the earlier target is removed.
  world.get_mut<ExtractedCamera>(sized)->write().physical_target_size.reset();
  run();
  EXPECT_EQ(target_of(sized), nullptr);
}

TEST_F(PrepareViewTargets, views_with_one_key_share_textures_index_and_output_flag_but_not_first_uses) {
  const auto window = fw::NormalizedRenderTarget::window(window_target(1));
  const OutputColorAttachment& output = attach(window);
  const fw::Entity first = camera(window);
  const fw::Entity second = camera(window);
  const fw::Entity four = camera(window, Msaa::Sample4);
  run();
  const ViewTarget& a = *target_of(first);
  const ViewTarget& b = *target_of(second);
  const ViewTarget& m = *target_of(four);
  EXPECT_EQ(a.main.a.texture().texture.id, b.main.a.texture().texture.id);
  EXPECT_EQ(a.main.b.texture().texture.id, b.main.b.texture().texture.id);
  // The same index object is expected, not just an equal value: both views draw into one pair of
  // textures, so a flip made through one must be seen by the other.
  EXPECT_EQ(a.index.get(), b.index.get());
  EXPECT_EQ(a.index.get(), a.main.index.get());
  // The output's flag is shared with the map entry, so whichever view uses the window first spends
  // the first use for the others too.
  EXPECT_EQ(a.output->first_use.get(), output.first_use.get());
  EXPECT_EQ(b.output->first_use.get(), output.first_use.get());
  EXPECT_EQ(a.main_texture_format, TextureFormat::Rgba16Float);
  // Each view clears its own copy once.
  EXPECT_EQ(a.get_color_attachment().load, gpu_core::LoadOpKind::Clear);
  EXPECT_EQ(b.get_color_attachment().load, gpu_core::LoadOpKind::Clear);
  // Another sample count is another key.
  EXPECT_NE(m.index.get(), a.index.get());
  EXPECT_NE(m.main.a.texture().texture.id, a.main.a.texture().texture.id);
  EXPECT_FALSE(a.main.a.sampled().has_value());
  ASSERT_TRUE(m.main.a.sampled().has_value());
  ASSERT_TRUE(m.main.b.sampled().has_value());
  // One sampled texture can serve a and b because only the current one is drawn to, and each
  // resolves into its own single-sample texture.
  EXPECT_EQ(m.main.a.sampled()->texture.id, m.main.b.sampled()->texture.id);
  EXPECT_EQ(m.main.a.sampled()->texture.object.descriptor().sample_count, 4u);
  // Tested for equality, so an extra usage bit fails; drawing into the texture and resolving out
  // of it need no other usage.
  EXPECT_EQ(m.main.a.sampled()->texture.object.usage(), gpu_core::texture_usage::RENDER_ATTACHMENT);
}

TEST_F(PrepareViewTargets, main_textures_allow_the_srgb_view_of_8_bit_unorm_formats_only) {
  struct Row {
    TextureFormat format;
    std::vector<TextureFormat> views;
  };
  // A view format may differ from its texture's only in being sRGB or not. Rgba16Float has no such
  // counterpart, and an sRGB format is not paired back with its plain one.
  const Row rows[] = {{TextureFormat::Rgba8Unorm, {TextureFormat::Rgba8UnormSrgb}},
                      {TextureFormat::Bgra8Unorm, {TextureFormat::Bgra8UnormSrgb}},
                      {TextureFormat::Rgba16Float, {}},
                      {TextureFormat::Rgba8UnormSrgb, {}}};
  for (const Row& row : rows) EXPECT_EQ(main_texture_view_formats(row.format), row.views) << int(row.format);
}

TEST_F(PrepareViewTargets, the_default_clear_colour_is_expressed_in_the_views_compositing_space) {
  const auto window = fw::NormalizedRenderTarget::window(window_target(1));
  attach(window);
  const fw::Entity linear = camera(window);
  const fw::Entity srgb = camera(window, Msaa::Off, TextureFormat::Rgba8Unorm);
  // The a and b components of Oklab can be negative, which a signed format can hold and an
  // unsigned one cannot.
  const fw::Entity oklab = camera(window, Msaa::Off, TextureFormat::Rgba16Snorm);
  world.entity(srgb).insert(ResolvedCompositingSpace::of(fw::CompositingSpace::Srgb));
  world.entity(oklab).insert(ResolvedCompositingSpace::of(fw::CompositingSpace::Oklab));
  run();
  const fw::Color c = world.resource<fw::ClearColor>().color;
  const fw::LinearRgba l = c.to_linear();
  const fw::Oklaba o = l.to_oklaba();
  using D = std::array<double, 4>;
  // Floats widen to double without loss, so the comparison can be exact. This view has no
  // ResolvedCompositingSpace and gets linear values.
  EXPECT_EQ(clear_of(*target_of(linear)), (D{l.red, l.green, l.blue, l.alpha}));
  EXPECT_EQ(clear_of(*target_of(srgb)), (D{0.5, 0.25, 1.0, 1.0}));
  EXPECT_EQ(clear_of(*target_of(oklab)), (D{o.lightness, o.a, o.b, o.alpha}));
}

TEST_F(PrepareViewTargets, the_main_texture_index_outlives_frames_while_held_and_restarts_after) {
  const auto window = fw::NormalizedRenderTarget::window(window_target(1));
  attach(window);
  const fw::Entity view = camera(window);
  run();
  (void)target_of(view)->post_process_write();  // b is current at the frame's end
  run();
  // The target from the first run still holds the index, so the next one is built on it, and 1
  // selects b. Starting with a would bring back the image from before the flip for a view that
  // loads.
  EXPECT_EQ(target_of(view)->index->load(), 1u) << "the next frame starts with b";
  EXPECT_EQ(target_of(view)->main_texture().id, target_of(view)->main.b.texture().texture.id);
  // All holders gone for a frame: the key's index is dropped.
  world.get_mut<ExtractedCamera>(view)->write().physical_target_size.reset();
  run();
  // Restores the same key as before, so an index that had survived would still show 1.
  world.get_mut<ExtractedCamera>(view)->write().physical_target_size = fw::UVec2{8, 4};
  run();
  run();  // the pruning of the dead entry happens at the start of a run
  EXPECT_EQ(target_of(view)->index->load(), 0u) << "a key met again starts with a";
}

TEST(ViewDepthRow, gives_the_view_space_depth_of_a_world_point) {
  ExtractedView v;
  v.world_from_view = fw::GlobalTransform::from_translation(fw::Vec3{0.0f, 0.0f, 5.0f});
  // The row is dotted with the world point. For a camera at z = 5 the world origin (0, 0, 0, 1)
  // gives -5: five units ahead, along negative z.
  EXPECT_EQ(v.view_depth_row(), (std::array<float, 4>{0.0f, 0.0f, 1.0f, -5.0f}));
}

}  // namespace
}  // namespace kelvo::render
