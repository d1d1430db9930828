// Upscaling: the blit key of each view (blending by output mode and place
// on the target, compositing space, one sample), the synchronous pipeline
// per changed key through the real pipeline cache, and the pass's pixels on
// the Vulkan device: same-size copies, 2x upscales, sRGB decoding and a
// second camera blended over the first.

#include "kelvo/render_passes/upscaling/upscaling.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "fw/ecs/schedule.hpp"
#include "kelvo/render/texture/texture_cache.hpp"
#include "kelvo/render_passes/reference/tonemapping_model.hpp"
#include "kelvo/render_passes/testing/post_process_gpu.hpp"

namespace kelvo::render_passes {
namespace {

namespace ref = reference;
using testing::half_round;
using testing::PostProcessGpu;

// Fills in just the fields that the blend choice reads. The rest keep their defaults, which
// include no output clear colour.
render::ExtractedCamera camera(fw::CameraOutputMode::Kind kind, std::optional<fw::BlendState> blend,
                               std::size_t index_on_target) {
  render::ExtractedCamera c;
  c.output_mode.kind = kind;
  c.output_mode.blend_state = blend;
  c.index_on_target = index_on_target;
  return c;
}

TEST(Upscaling, blend_state_follows_the_output_mode_and_the_place_on_the_target) {
  using K = fw::CameraOutputMode::Kind;
  // Differs from the alpha blending that later cameras get by default, so a row can tell a
  // camera's own state from the fallback.
  const fw::BlendState premultiplied = fw::BlendState::premultiplied_alpha_blending();
  struct Row {
    const char* name;
    // Without a value the row stands for a view that has no camera, and the call below passes
    // null.
    std::optional<render::ExtractedCamera> cam;
    std::optional<fw::BlendState> expected;
  };
  // The last two rows would both blend if their cameras wrote their output, one by its position
  // and one by its own state, so they show that Skip outranks both.
  const Row rows[] = {
      {"no camera", std::nullopt, std::nullopt},
      {"first camera on its target", camera(K::Write, std::nullopt, 0), std::nullopt},
      {"second camera on its target", camera(K::Write, std::nullopt, 1), fw::BlendState::alpha_blending()},
      {"own blend state, first", camera(K::Write, premultiplied, 0), premultiplied},
      {"own blend state, third", camera(K::Write, premultiplied, 2), premultiplied},
      {"skip, not first", camera(K::Skip, std::nullopt, 3), std::nullopt},
      {"skip with a blend state", camera(K::Skip, premultiplied, 1), std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(upscaling_blend_state(row.cam ? &*row.cam : nullptr), row.expected);
  }
  // Pins the factors themselves, because the rows above compare one preset with another. Colour
  // becomes src * a + dst * (1 - a) and alpha becomes a + dst * (1 - a), so blending over an
  // opaque target leaves it opaque: 0.5 + 1 * 0.5 = 1.
  const fw::BlendState alpha = fw::BlendState::alpha_blending();
  EXPECT_EQ(alpha.color.src_factor, fw::BlendFactor::SrcAlpha);
  EXPECT_EQ(alpha.color.dst_factor, fw::BlendFactor::OneMinusSrcAlpha);
  EXPECT_EQ(alpha.alpha.src_factor, fw::BlendFactor::One);
  EXPECT_EQ(alpha.alpha.dst_factor, fw::BlendFactor::OneMinusSrcAlpha);
}

// gpu is declared first because the initialiser of blit calls it. Members are destroyed in reverse
// order, so it also outlives the pipeline and the textures made on its device.
struct UpscalingWorld {
  PostProcessGpu gpu;
  BlitPipeline blit = gpu.blit_pipeline();
  render::TextureCache textures;
  // TEXTURE_BINDING lets the blit sample a main texture, and COPY_DST lets a test upload texels
  // into it.
  std::uint32_t usage = gpu_core::texture_usage::RENDER_ATTACHMENT | gpu_core::texture_usage::TEXTURE_BINDING |
                        gpu_core::texture_usage::COPY_SRC | gpu_core::texture_usage::COPY_DST;

  // Calls with the same label and size must give separate textures while earlier ones are in use:
  // the two-camera test uploads green to one "a" and blue to another.
  render::CachedTexture main_texture(const char* label, gpu_core::Extent3d size = {8, 4, 1}) {
    return textures.get(gpu.device, PostProcessGpu::descriptor(label, size, fw::TextureFormat::Rgba16Float, usage));
  }
  // Makes a target with its own pair of main textures. Without an output the target stays as a
  // view that has nothing to blit into. The format is stored beside the output view, and that
  // stored value is what the pipeline key reads.
  render::ViewTarget target(std::optional<render::TextureView> output, fw::TextureFormat format,
                            gpu_core::Extent3d size = {8, 4, 1}) {
    render::ViewTarget t(render::ColorAttachment(main_texture("a", size), {}, {}, {}),
                         render::ColorAttachment(main_texture("b", size), {}, {}, {}));
    // A new attachment starts with its first use unspent, so a test that needs an earlier camera
    // has to reset or share the flag itself.
    if (output) t.output = render::OutputColorAttachment{std::move(*output), format};
    return t;
  }
};

TEST(Upscaling, each_view_with_an_output_gets_a_ready_pipeline_and_unchanged_views_request_nothing) {
  UpscalingWorld u;
  using K = fw::CameraOutputMode::Kind;
  // Nothing is drawn into this texture here; the test needs its view as an output and its format
  // for the key.
  const render::Texture window =
      u.gpu.texture("window", {8, 4, 1}, fw::TextureFormat::Bgra8UnormSrgb, gpu_core::texture_usage::RENDER_ATTACHMENT);
  const render::TextureView window_view = render::create_view(window);
  struct Row {
    const char* name;
    bool output;
    std::optional<render::ExtractedCamera> cam;
    std::optional<fw::CompositingSpace> space;  // none: no component
    // Tells whether the view carries the component at all. The "absent space" row goes without it,
    // so its key has to come out with no space.
    bool space_component;
    std::optional<fw::BlendState> blend;
  };
  const Row rows[] = {
      {"first camera", true, camera(K::Write, std::nullopt, 0), fw::CompositingSpace::Linear, true, std::nullopt},
      {"second camera", true, camera(K::Write, std::nullopt, 1), fw::CompositingSpace::Linear, true,
       fw::BlendState::alpha_blending()},
      {"absent space", true, camera(K::Write, std::nullopt, 0), std::nullopt, false, std::nullopt},
      {"sRGB space", true, camera(K::Write, std::nullopt, 0), fw::CompositingSpace::Srgb, true, std::nullopt},
      {"no output texture", false, camera(K::Write, std::nullopt, 0), std::nullopt, false, std::nullopt},
  };
  fw::World world;
  // The system needs the cache as a resource, so the checks below read it from world and no longer
  // from u.gpu.
  world.insert_resource(std::move(u.gpu.cache));
  world.insert_resource(BlitPipelines{});
  world.insert_resource(u.blit);
  std::vector<fw::Entity> views;
  for (const Row& row : rows) {
    // The rows with an output share one window view and format, so their keys can differ only in
    // blend state and compositing space.
    auto e = world.spawn(u.target(row.output ? std::optional(window_view) : std::nullopt,
                                  fw::TextureFormat::Bgra8UnormSrgb));
    if (row.cam) e.insert(*row.cam);
    if (row.space_component) e.insert(render::ResolvedCompositingSpace::of(row.space));
    views.push_back(e.id());
  }
  const auto system = fw::system("prepare_view_upscaling_pipelines", &prepare_view_upscaling_pipelines);
  // No process_queue call follows. The pipelines found below are ready because the system itself
  // waits for each new one.
  fw::run_system_once(world, system);
  const auto& cache = world.resource<render::PipelineCache>();
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    const auto* got = world.get<ViewUpscalingPipeline>(views[i]);
    // A view without an output has no key, so the system must leave it without the component.
    if (!rows[i].output) {
      EXPECT_EQ(got, nullptr);
      continue;
    }
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->key.texture_format, fw::TextureFormat::Bgra8UnormSrgb);
    EXPECT_EQ(got->key.samples, 1u);
    EXPECT_EQ(got->key.blend_state, rows[i].blend);
    EXPECT_EQ(got->key.compositing_space, rows[i].space);
    EXPECT_NE(cache.get_render_pipeline(got->pipeline_id), nullptr) << "made before the pass runs";
  }
  // Linear and absent compile alike but stay two pipelines.
  EXPECT_NE(world.get<ViewUpscalingPipeline>(views[0])->pipeline_id,
            world.get<ViewUpscalingPipeline>(views[2])->pipeline_id);
  // Five rows make four pipelines: the row without an output requests none, and the other four
  // keys all differ in blend state or space.
  EXPECT_EQ(cache.len(), 4u);

  // Next frame, nothing changed: no request and no command. A marked id
  // survives because the component is not written again.
  for (std::size_t i = 0; i < 4; ++i) world.get_mut<ViewUpscalingPipeline>(views[i])->write().pipeline_id.id += 1000;
  // The added 1000 changes the stored id but not the key, so the views still count as unchanged.
  // Writing the component again would bring back an id below 1000.
  fw::run_system_once(world, system);
  EXPECT_EQ(world.resource<render::PipelineCache>().len(), 4u);
  EXPECT_EQ(world.resource<BlitPipelines>().len(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_GE(world.get<ViewUpscalingPipeline>(views[i])->pipeline_id.id, 1000u) << rows[i].name;

  // The second camera becomes the first on its target: a new key.
  world.get_mut<render::ExtractedCamera>(views[1])->write().index_on_target = 0;
  // With index 0 the alpha blending falls away, and the key of view 1 becomes equal to that of
  // view 0: Linear, with no blend state.
  fw::run_system_once(world, system);
  EXPECT_EQ(world.get<ViewUpscalingPipeline>(views[1])->key.blend_state, std::nullopt);
  // View 1 was written again and holds a true id, while view 0 still carries the mark, hence the
  // 1000 on this side. If the shared pipeline's id is 0, view 0 holds 1000 and 0 + 1000 matches
  // it.
  EXPECT_EQ(world.get<ViewUpscalingPipeline>(views[1])->pipeline_id.id + 1000,
            world.get<ViewUpscalingPipeline>(views[0])->pipeline_id.id)
      << "the first camera's pipeline, from the specialised cache";
  PostProcessGpu::expect_no_validation_errors();
}

TEST(Upscaling, blit_bind_groups_are_new_each_call_on_one_cached_layout) {
  UpscalingWorld u;
  const render::CachedTexture source = u.main_texture("source");
  const render::BindGroup first = u.blit.create_bind_group(u.gpu.device, source.default_view, u.gpu.cache);
  const render::BindGroup second = u.blit.create_bind_group(u.gpu.device, source.default_view, u.gpu.cache);
  // The same source view gives a new bind group on each call, which is why the pass keeps one in
  // its own cache instead of asking every time.
  EXPECT_NE(first.id, second.id);
  const render::BindGroupLayout layout = u.gpu.cache.get_bind_group_layout(u.blit.layout);
  // The second lookup uses a description made on the spot, so the layout is found by its content
  // and not by which object describes it.
  EXPECT_EQ(u.gpu.cache.get_bind_group_layout(blit_bind_group_layout()).id, layout.id) << "one layout for the description";
  PostProcessGpu::expect_no_validation_errors();
}

// Runs the pass once with a context of its own and submits what it recorded.
bool run_pass(UpscalingWorld& u, UpscalingBindGroupCache& cache, const UpscalingPassView& view,
              const render::DiagnosticsRecorder* recorder = nullptr, const fw::ClearColor& clear = fw::ClearColor{}) {
  // The context lives for one call, so each run is submitted by itself and a test can look at the
  // output or the call log straight afterwards.
  render::RenderContextState state;
  render::RenderContext context(state, u.gpu.device, recorder);
  const bool ran = run_upscaling_pass(cache, view, UpscalingPassResources{u.gpu.cache, u.blit, clear}, context);
  // A run that returned before asking for an encoder has recorded nothing, so there is nothing to
  // submit.
  if (state.encoder) u.gpu.submit(std::move(*state.encoder));
  return ran;
}

TEST(Upscaling, clear_colour_follows_the_camera_setting_and_the_global_colour_without_one) {
  // The channels are all different, so a swapped pair would show, and each is exact in binary, so
  // the doubles below can be compared for equality. Alpha is not given and comes out as 1.
  const fw::ClearColor global{fw::Color::linear_rgb(0.5f, 0.25f, 0.125f)};
  // Carries no clear setting at all, unlike off below, whose setting is present and of kind None.
  // Both must give no colour.
  render::ExtractedCamera none = camera(fw::CameraOutputMode::Kind::Write, std::nullopt, 0);
  render::ExtractedCamera by_default = none;
  by_default.output_mode.clear_color = fw::ClearColorConfig{fw::ClearColorConfig::Kind::Default, {}};
  render::ExtractedCamera custom = none;
  custom.output_mode.clear_color = fw::ClearColorConfig{fw::ClearColorConfig::Kind::Custom, fw::Color::linear_rgb(1, 0, 0)};
  render::ExtractedCamera off = none;
  off.output_mode.clear_color = fw::ClearColorConfig{fw::ClearColorConfig::Kind::None, {}};
  // An empty list stands for no clear colour.
  auto rgba = [](std::optional<gpu_core::Color> c) {
    return c ? std::vector<double>{c->r, c->g, c->b, c->a} : std::vector<double>{};
  };
  EXPECT_EQ(rgba(upscaling_clear_color(nullptr, global)), (std::vector<double>{0.5, 0.25, 0.125, 1.0}));
  EXPECT_EQ(rgba(upscaling_clear_color(&by_default, global)), (std::vector<double>{0.5, 0.25, 0.125, 1.0}));
  EXPECT_EQ(rgba(upscaling_clear_color(&custom, global)), (std::vector<double>{1.0, 0.0, 0.0, 1.0}));
  EXPECT_TRUE(rgba(upscaling_clear_color(&off, global)).empty());
  EXPECT_TRUE(rgba(upscaling_clear_color(&none, global)).empty());
}

TEST(Upscaling, pass_needs_an_output_and_a_ready_pipeline_spends_the_first_use_and_measures_a_time_span) {
  UpscalingWorld u;
  const render::Texture out = u.gpu.texture("output", {8, 4, 1}, fw::TextureFormat::Rgba8Unorm,
                                            gpu_core::texture_usage::RENDER_ATTACHMENT);
  // Shared by all four rows, so the spans checked at the end are those of the whole test.
  const render::DiagnosticsRecorder recorder(u.gpu.device.device, 1.0f);
  BlitPipelines pipelines;
  struct Row {
    const char* name;
    bool output;
    bool ready;
    fw::CameraOutputMode::Kind mode;
    bool drawn;
    // The flag expected on the output after the run; true means that a later camera may still
    // clear. It is not read for the row without an output.
    bool first_use_after;
  };
  using K = fw::CameraOutputMode::Kind;
  // Takes the pass through its early returns and then through a full run. The second and third
  // rows draw nothing alike but treat the flag differently: a pipeline that is not ready still
  // spends the first use, while a skipping camera leaves it.
  const Row rows[] = {{"no output texture", false, true, K::Write, false, true},
                      {"pipeline not made yet", true, false, K::Write, false, false},
                      {"skips its output", true, true, K::Skip, false, true},
                      {"ready", true, true, K::Write, true, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const render::ExtractedCamera cam = camera(row.mode, std::nullopt, 0);
    const render::ViewTarget target =
        u.target(row.output ? std::optional(render::create_view(out)) : std::nullopt, fw::TextureFormat::Rgba8Unorm);
    BlitPipelineKey key;
    key.texture_format = fw::TextureFormat::Rgba8Unorm;
    // An id 100 past the end of the cache has no entry, so its lookup finds no pipeline, as for
    // one that is not made yet.
    ViewUpscalingPipeline upscaling{{u.gpu.cache.len() + 100}, key};
    if (row.ready) {
      upscaling.pipeline_id = pipelines.specialize(u.gpu.cache, u.blit, key);
      // The test has no prepare system, so it waits for the compilation itself; without this the
      // pipeline might not be ready when the pass looks it up.
      u.gpu.cache.block_on_render_pipeline(upscaling.pipeline_id);
    }
    // Made anew for each row, so no row starts with a bind group from the one before.
    UpscalingBindGroupCache cache;
    // The call log keeps growing across rows, so only entries from this position on belong to the
    // current run.
    const auto before = u.gpu.core().call_log().size();
    const bool ran = run_pass(u, cache, UpscalingPassView{target, upscaling, &cam}, &recorder);
    EXPECT_EQ(ran, row.drawn);
    bool drew = false;
    const auto& log = u.gpu.core().call_log();
    for (std::size_t i = before; i < log.size(); ++i) drew = drew || log[i] == "exec begin_render_pass 'upscaling'";
    EXPECT_EQ(drew, row.drawn);
    if (row.output) { EXPECT_EQ(target.output->first_use->load(), row.first_use_after); }
  }
  auto frame = recorder.lock_current_frame();
  // One closed span over four runs: the "ready" row leaves it, and the three that draw nothing
  // must leave none.
  ASSERT_EQ(frame->closed_spans.size(), 1u);
  EXPECT_EQ(frame->closed_spans[0].kind, render::PassKind::None) << "a span on the encoder, around the pass";
  EXPECT_EQ(frame->measurement_path(frame->closed_spans[0], "elapsed_cpu").as_str(), "render/upscaling/elapsed_cpu");
  PostProcessGpu::expect_no_validation_errors();
}

TEST(Upscaling, the_bind_group_is_kept_until_the_main_texture_view_changes) {
  UpscalingWorld u;
  // There is no output, so nothing is drawn, but the pass makes its bind group before it looks at
  // the output. That is enough to watch the cache, and the pipeline id below never has to be
  // valid.
  const render::ViewTarget target = u.target(std::nullopt, fw::TextureFormat::Rgba8Unorm);
  const ViewUpscalingPipeline upscaling{{u.gpu.cache.len() + 100}, {}};
  UpscalingBindGroupCache cache;
  run_pass(u, cache, UpscalingPassView{target, upscaling, nullptr});
  const render::BindGroupId first = cache.bind_group->id;
  EXPECT_EQ(cache.texture_view_id, target.main_texture_view().id.value());
  // Nothing changed between the two runs, so the bind group must keep its id; a new one would have
  // a new id even for the same texture.
  run_pass(u, cache, UpscalingPassView{target, upscaling, nullptr});
  EXPECT_EQ(cache.bind_group->id, first);
  (void)target.post_process_write();  // the other main texture is current now
  run_pass(u, cache, UpscalingPassView{target, upscaling, nullptr});
  // The switch makes main_texture_view return the other texture's view, whose id no longer matches
  // the cached one, so the pass builds a new bind group.
  EXPECT_NE(cache.bind_group->id, first);
  EXPECT_EQ(cache.texture_view_id, target.main_texture_view().id.value());
}

int unorm8(float v) { return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

TEST(Upscaling, pass_copies_upscales_decodes_and_blends_on_the_gpu) {
  if (!PostProcessGpu::drawing()) GTEST_SKIP() << "draws only on the Vulkan back end";
  UpscalingWorld u;
  constexpr std::uint32_t W = 8, H = 4;
  std::vector<testing::HalfTexel> src(W * H);
  // Red, green and blue vary over the texels and alpha alternates between 0.25 and 0.75, so a
  // misplaced texel shows. Green takes 0, 0.04045 and 0.0809, which lie below, at and above the
  // point where the sRGB curve leaves its linear part. Rounding to half precision first lets the
  // expected values start from what the texture can hold.
  for (std::uint32_t i = 0; i < W * H; ++i)
    src[i] = {half_round(static_cast<float>(i) / (W * H)), half_round(0.04045f * (i % 3)),
              half_round(1.0f - 0.03f * i), half_round(0.25f + 0.5f * static_cast<float>(i % 2))};
  using K = fw::CameraOutputMode::Kind;
  struct Row {
    const char* name;
    std::uint32_t scale;
    std::optional<fw::CompositingSpace> space;
    std::size_t index_on_target;
  };
  const Row rows[] = {
      {"same size copy", 1, std::nullopt, 0},
      {"2x upscale", 2, std::nullopt, 0},
      {"sRGB-encoded source", 1, fw::CompositingSpace::Srgb, 0},
      {"second camera blends over the first", 1, std::nullopt, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Both sides grow by the same factor, so at scale 2 each source texel covers a block of 2 by 2
    // output pixels.
    const gpu_core::Extent3d out_size{W * row.scale, H * row.scale, 1};
    const render::Texture out = u.gpu.texture("output", out_size, fw::TextureFormat::Rgba8Unorm,
                                              gpu_core::texture_usage::RENDER_ATTACHMENT | gpu_core::texture_usage::COPY_SRC |
                                                  gpu_core::texture_usage::COPY_DST);
    // What an earlier camera left in the target: opaque grey.
    std::vector<std::byte> grey(static_cast<std::size_t>(out_size.width) * out_size.height * 4, std::byte{128});
    u.gpu.write(out, grey, out_size.width * 4, out_size);
    const render::ViewTarget target = u.target(render::create_view(out), fw::TextureFormat::Rgba8Unorm);
    if (row.index_on_target > 0) target.output->first_use->store(false);  // the earlier camera's pass ran
    // A texel is four 16-bit floats, or 8 bytes, so a row of 8 texels takes 64 bytes.
    u.gpu.write(target.main_texture(), testing::to_half_bytes(src), W * 8, {W, H, 1});
    // The camera has no clear colour, so the pass loads the grey. The first three rows have no
    // blending and overwrite it; only the fourth lets it show through.
    const render::ExtractedCamera cam = camera(K::Write, std::nullopt, row.index_on_target);
    const render::ResolvedCompositingSpace space = render::ResolvedCompositingSpace::of(row.space);
    // The target has an output, so the key is present and can be dereferenced without a test.
    const BlitPipelineKey key = *upscaling_pipeline_key(target, &cam, &space);
    BlitPipelines pipelines;
    const ViewUpscalingPipeline upscaling{pipelines.specialize(u.gpu.cache, u.blit, key), key};
    u.gpu.cache.block_on_render_pipeline(upscaling.pipeline_id);
    UpscalingBindGroupCache cache;
    ASSERT_TRUE(run_pass(u, cache, UpscalingPassView{target, upscaling, &cam}));
    EXPECT_FALSE(target.output->first_use->load()) << "presentation sees an image";
    const std::vector<std::byte> got = u.gpu.read(out);
    ASSERT_EQ(got.size(), grey.size());
    // Only the sRGB space calls for decoding, so the expected colours of the other rows are the
    // source texels unchanged.
    const ref::BlitConversion conversion =
        row.space == fw::CompositingSpace::Srgb ? ref::BlitConversion::SrgbToLinear : ref::BlitConversion::None;
    for (std::uint32_t y = 0; y < out_size.height; ++y) {
      for (std::uint32_t x = 0; x < out_size.width; ++x) {
        // Integer division picks the source texel that an output pixel falls in. At scale 2 the
        // pixel x = 5, y = 3 belongs to column 2 of row 1, which is texel 1 * 8 + 2 = 10.
        const testing::HalfTexel& t = src[(y / row.scale) * W + x / row.scale];
        const ref::Vec4 s = ref::blit_convert({t.r, t.g, t.b, t.a}, conversion);
        float want[4] = {s.x, s.y, s.z, s.w};
        if (row.index_on_target > 0) {
          // The grey written above, as a fraction. A colour of 1 with alpha 0.25 blends to 0.25 +
          // 0.502 * 0.75 = 0.626, or about 160 of 255.
          const float d = 128.0f / 255.0f;
          for (int c = 0; c < 3; ++c) want[c] = want[c] * s.w + d * (1.0f - s.w);
          // Source alpha enters with factor One, so unlike the colours it is not multiplied by
          // itself.
          want[3] = s.w + d * (1.0f - s.w);
        }
        for (int c = 0; c < 4; ++c) {
          const int g = static_cast<int>(got[(static_cast<std::size_t>(y) * out_size.width + x) * 4 + c]);
          // One step of tolerance leaves room for rounding on the GPU when it blends and converts
          // to 8 bits.
          EXPECT_NEAR(g, unorm8(want[c]), 1) << "pixel " << x << "," << y << " channel " << c;
        }
      }
    }
  }
  PostProcessGpu::expect_no_validation_errors();
}

TEST(Upscaling, two_cameras_into_one_output_first_clears_second_blends_inside_its_viewport) {
  if (!PostProcessGpu::drawing()) GTEST_SKIP() << "draws only on the Vulkan back end";
  UpscalingWorld u;
  constexpr std::uint32_t W = 8, H = 4;
  const render::Texture out = u.gpu.texture("output", {W, H, 1}, fw::TextureFormat::Rgba8Unorm,
                                            gpu_core::texture_usage::RENDER_ATTACHMENT | gpu_core::texture_usage::COPY_SRC);
  using K = fw::CameraOutputMode::Kind;
  // First camera: clears to its own colour, then draws a half-covering
  // source (alpha 1 on the left half, 0 on the right half is overwritten,
  // so the clear shows only through what blends later).
  render::ExtractedCamera first = camera(K::Write, std::nullopt, 0);
  // Neither source contains red, so any red in the result would mean that the clear was not fully
  // drawn over.
  first.output_mode.clear_color = fw::ClearColorConfig{fw::ClearColorConfig::Kind::Custom, fw::Color::linear_rgb(1, 0, 0)};
  render::ExtractedCamera second = camera(K::Write, std::nullopt, 1);
  // With no clear colour the second camera has to load what the first one drew.
  second.output_mode.clear_color = fw::ClearColorConfig{fw::ClearColorConfig::Kind::None, {}};
  fw::Viewport viewport;
  // Together with the size this is the lower right quarter of the output: columns 4 to 7 of rows 2
  // and 3.
  viewport.physical_position = {4, 2};
  viewport.physical_size = {4, 2};
  second.viewport = viewport;
  const render::ViewTarget a = u.target(render::create_view(out), fw::TextureFormat::Rgba8Unorm);
  // Has main textures of its own, but its output view shows the same texture as that of a.
  render::ViewTarget b = u.target(render::create_view(out), fw::TextureFormat::Rgba8Unorm);
  // Replaces b's own flag with the one a uses, so the run for a spends the first use for both.
  b.output->first_use = a.output->first_use;  // one output, one first use
  const std::vector<testing::HalfTexel> green(W * H, {0.0f, 1.0f, 0.0f, 1.0f});
  // Half transparent, so the result inside the viewport depends on both cameras.
  const std::vector<testing::HalfTexel> blue(W * H, {0.0f, 0.0f, 1.0f, 0.5f});
  u.gpu.write(a.main_texture(), testing::to_half_bytes(green), W * 8, {W, H, 1});
  u.gpu.write(b.main_texture(), testing::to_half_bytes(blue), W * 8, {W, H, 1});
  BlitPipelines pipelines;
  // Does by hand what the prepare system does for a view: derive the key, specialise, wait. The
  // two cameras end up with different pipelines, because index 1 adds alpha blending to the second
  // key.
  auto pipeline_for = [&](const render::ViewTarget& t, const render::ExtractedCamera& c) {
    const BlitPipelineKey key = *upscaling_pipeline_key(t, &c, nullptr);
    const ViewUpscalingPipeline p{pipelines.specialize(u.gpu.cache, u.blit, key), key};
    u.gpu.cache.block_on_render_pipeline(p.pipeline_id);
    return p;
  };
  const ViewUpscalingPipeline pa = pipeline_for(a, first), pb = pipeline_for(b, second);
  // Used for both runs, so the second one finds a's texture view in it and has to replace the bind
  // group; keeping the old one would draw green again.
  UpscalingBindGroupCache cache;
  // The order matters: the first camera overwrites the whole output, and would wipe out the second
  // one's blue if it ran later.
  ASSERT_TRUE(run_pass(u, cache, UpscalingPassView{a, pa, &first}));
  ASSERT_TRUE(run_pass(u, cache, UpscalingPassView{b, pb, &second}));
  const std::vector<std::byte> got = u.gpu.read(out);
  ASSERT_EQ(got.size(), static_cast<std::size_t>(W) * H * 4);
  for (std::uint32_t y = 0; y < H; ++y) {
    for (std::uint32_t x = 0; x < W; ++x) {
      // Outside the viewport the scissor stops the second draw, and the first camera's opaque
      // green stays.
      const bool inside = x >= 4 && y >= 2;
      // Alpha blending of (0, 0, 1, 0.5) over opaque green.
      const int want[4] = {0, inside ? 128 : 255, inside ? 128 : 0, 255};
      // Inside, green keeps 1 * (1 - 0.5) and blue adds 1 * 0.5, both 127.5 and so 128 within the
      // tolerance. Alpha is 0.5 + 1 * 0.5 = 1, or 255.
      for (int c = 0; c < 4; ++c) {
        const int g = static_cast<int>(got[(static_cast<std::size_t>(y) * W + x) * 4 + c]);
        EXPECT_NEAR(g, want[c], 1) << "pixel " << x << "," << y << " channel " << c;
      }
    }
  }
  PostProcessGpu::expect_no_validation_errors();
}

}  // namespace
}  // namespace kelvo::render_passes
