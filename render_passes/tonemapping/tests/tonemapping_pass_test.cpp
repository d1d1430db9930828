// The tonemapping pass of one view: when it runs at all, when it rebuilds
// its bind group, what it records, and (on the Vulkan device) the pixels it
// writes against the C++ models of the shader, for analytic and table
// methods with grading and dither.

#include "kelvo/render_passes/tonemapping/tonemapping_pass.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "fw/image_io/texel_packing.hpp"
#include "kelvo/render_passes/reference/cases.hpp"
#include "kelvo/render_passes/reference/tonemapping_model.hpp"
#include "kelvo/render_passes/testing/post_process_gpu.hpp"
#include "kelvo/render_passes/testing/tonemapping_inputs.hpp"

namespace kelvo::render_passes {
namespace {

namespace ref = reference;
using render::Tonemapping;
using testing::half_round;
using testing::CpuLut;
using testing::PostProcessGpu;

// Width and height differ, so code that swaps the axes does not pass by accident.
constexpr std::uint32_t W = 8, H = 4;
// Records sit on 256-byte boundaries of the dynamic uniform buffer; the view
// under test reads the second one.
constexpr std::uint32_t VIEW_OFFSET = 1024;

// High-dynamic-range test image: black, greys, saturated and very bright
// colours, each exactly representable in half precision.
std::vector<ref::Vec4> hdr_image() {
  // The position t runs from 0 to 1 over the 32 texels, so red's power of two climbs from 2^-4 to
  // 2^4, cut to 0.3 of that except on every third texel. Alpha cycles through 0, 0.25, 0.5 and
  // 0.75, so the pixel comparison covers it as well.
  std::vector<ref::Vec4> px(W * H);
  for (std::uint32_t i = 0; i < W * H; ++i) {
    const float t = static_cast<float>(i) / (W * H - 1);
    ref::Vec4 v{std::pow(2.0f, 8.0f * t - 4.0f) * (i % 3 == 0 ? 1.0f : 0.3f), 0.5f * t + (i % 5) * 0.7f,
                (i % 4 == 1) ? 12.0f * t : 0.05f * i, 0.25f * static_cast<float>(i % 4)};
    // The first two texels are overwritten with exact black and mid grey; the formula alone would
    // give texel 0 a red of 0.0625 and an alpha of 0.
    if (i == 0) v = {0, 0, 0, 1};
    if (i == 1) v = {0.5f, 0.5f, 0.5f, 1};
    // Rounding here gives the C++ model the same input that the half-float texture holds. Without
    // it a value such as 0.7 would differ between the two before any tonemapping was done.
    px[i] = {half_round(v.x), half_round(v.y), half_round(v.z), half_round(v.w)};
  }
  return px;
}

render::CachedTexture cached(const render::Texture& t) { return {t, render::create_view(t)}; }

// Everything one view's pass needs, kept across runs so that a test can change one input and run
// again. Members are initialised in the order they are declared: gpu must stay first,
// default_sampler must precede fallback, and usage must precede the two textures, because the
// later initialisers read the earlier members.
struct PassWorld {
  PostProcessGpu gpu;
  TonemappingPipeline pipeline = gpu.tonemapping_pipeline();
  TonemappingPipelines pipelines;
  render::Sampler default_sampler = gpu.device.create_sampler({});
  render::FallbackImage fallback = make_fallback();
  render::RenderAssets<render::GpuImage> images;
  // Weak handles with made-up indices 1, 2 and 3. The image store starts empty, so lookups find
  // nothing until prepare_tables files images under the same indices.
  TonemappingLuts luts{fw::Handle<fw::Image>::weak(fw::AssetId<fw::Image>::from_index(1, 0)),
                       fw::Handle<fw::Image>::weak(fw::AssetId<fw::Image>::from_index(2, 0)),
                       fw::Handle<fw::Image>::weak(fw::AssetId<fw::Image>::from_index(3, 0))};
  // Either texture can be the source or the target, as the roles swap with each flip, so both need
  // the attachment and binding usages. The copy usages let a test upload input and read back the
  // result.
  std::uint32_t usage = gpu_core::texture_usage::RENDER_ATTACHMENT | gpu_core::texture_usage::TEXTURE_BINDING |
                        gpu_core::texture_usage::COPY_SRC | gpu_core::texture_usage::COPY_DST;
  render::CachedTexture a = cached(gpu.texture("main_texture_a", {W, H, 1}, fw::TextureFormat::Rgba16Float, usage));
  render::CachedTexture b = cached(gpu.texture("main_texture_b", {W, H, 1}, fw::TextureFormat::Rgba16Float, usage));
  render::Buffer uniforms = make_uniforms(ref::GpuColorGrading{});
  render::ExtractedCamera camera = hdr_camera();
  TonemappingBindGroupCache bind_groups;

  static render::ExtractedCamera hdr_camera() {
    render::ExtractedCamera c;
    c.hdr = true;
    return c;
  }
  render::FallbackImage make_fallback() {
    fw::World w;
    w.insert_resource(gpu.device);
    w.insert_resource(gpu.queue);
    w.insert_resource(render::DefaultImageSampler{default_sampler});
    return render::FallbackImage::from_world(w);
  }
  // The grading goes in at VIEW_OFFSET, the same dynamic offset that run hands to the pass, so the
  // two must change together. Each call makes a new buffer with a new id, even for equal contents.
  render::Buffer make_uniforms(const ref::GpuColorGrading& g) const {
    return gpu.device.create_buffer_with_data("view uniforms", testing::view_uniforms(g, VIEW_OFFSET),
                                              gpu_core::buffer_usage::UNIFORM | gpu_core::buffer_usage::COPY_DST);
  }
  // The three built-in tables, prepared as the render world prepares images.
  void prepare_tables() {
    // The order has to match the handles in luts, because table i is stored under index i + 1:
    // blender_filmic is 1, agx 2 and tony_mc_mapface 3.
    const BuiltinLut order[] = {BuiltinLut::BlenderFilmic, BuiltinLut::Agx, BuiltinLut::TonyMcMapface};
    for (std::uint32_t i = 0; i < 3; ++i) prepare_table(order[i], i + 1);
  }
  void prepare_table(BuiltinLut table, std::uint32_t index) {
    const fw::Image image = setup_tonemapping_lut_image(builtin_lut_bytes(table), fw::ImageFormat::Ktx2);
    images.assets.insert_or_assign(fw::AssetId<fw::Image>::from_index(index, 0),
                                   render::GpuImage::prepare(image, gpu.device, gpu.queue,
                                                             render::DefaultImageSampler{default_sampler}, nullptr));
  }
  // Specialising yields an id; processing the queue at once lets the caller run the pass with it
  // straight away.
  ViewTonemappingPipeline pipeline_for(const TonemappingPipelineKey& key) {
    const auto id = pipelines.specialize(gpu.cache, pipeline, key);
    gpu.cache.process_queue();
    return {id};
  }
  // Null means that no diagnostics are recorded. A recorder set here is not owned and must outlive
  // the runs that use it.
  const render::DiagnosticsRecorder* diagnostics = nullptr;
  // Gathered anew on each run, so a uniform buffer, image or recorder replaced between runs is
  // picked up by the next one.
  TonemappingPassResources resources() const {
    return {gpu.device, gpu.cache, pipeline, images, fallback, uniforms, luts, diagnostics};
  }
  // Runs the pass for a fresh frame's view target over the same textures.
  bool run(const render::ViewTarget& target, ViewTonemappingPipeline id, Tonemapping method) {
    // New state for each run, so the presence of an encoder tells whether this run recorded
    // anything. A skipped pass must not create one.
    render::RenderContextState state;
    render::RenderContext context(state, gpu.device, diagnostics);
    const bool recorded =
        run_tonemapping_pass(bind_groups, TonemappingPassView{camera, {VIEW_OFFSET}, target, id, method}, resources(),
                             context);
    EXPECT_EQ(state.encoder.has_value(), recorded) << "an encoder only for a recorded pass";
    // Recorded commands reach the device only through this submit, so a test can read pixels back
    // only after run returns.
    if (state.encoder) gpu.submit(std::move(*state.encoder));
    return recorded;
  }
  // A new target starts with texture a as the main texture and b as the other, whatever earlier
  // runs did. After one run, the output is therefore in b.
  render::ViewTarget frame_target() const {
    return render::ViewTarget(render::ColorAttachment(a, {}, {}, {}), render::ColorAttachment(b, {}, {}, {}));
  }
};

// The format is fixed to that of the two main textures, because a render pipeline must match the
// format of the attachment it draws to.
TonemappingPipelineKey key_of(Tonemapping method, bool dither = false, std::uint8_t flags = 0) {
  return {fw::TextureFormat::Rgba16Float, dither ? render::DebandDither::Enabled : render::DebandDither::Disabled,
          method, flags};
}

TEST(TonemappingPass, skips_none_low_dynamic_range_and_unready_pipelines_without_flipping) {
  PassWorld w;
  // The first two rows use this working pipeline, so their skip can only come from the method or
  // from the camera's range setting.
  const ViewTonemappingPipeline ready = w.pipeline_for(key_of(Tonemapping::Reinhard));
  struct Row {
    const char* name;
    Tonemapping method;
    bool hdr;
    ViewTonemappingPipeline pipeline;
    bool runs;
  };
  const Row rows[] = {
      {"None", Tonemapping::None, true, ready, false},
      {"not high dynamic range", Tonemapping::Reinhard, false, ready, false},
      {"pipeline id beyond the cache", Tonemapping::Reinhard, true, {{w.gpu.cache.len() + 5}}, false},
      {"ready", Tonemapping::Reinhard, true, ready, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    w.camera.hdr = row.hdr;
    // The call log keeps growing over the rows, so the size taken before the run marks where this
    // row's entries begin.
    const auto before = w.gpu.core().call_log().size();
    const render::ViewTarget target = w.frame_target();
    EXPECT_EQ(w.run(target, row.pipeline, row.method), row.runs);
    // A skip has to leave a as the main texture. Flipping without drawing would make the next
    // reader take b, which this pass never filled.
    EXPECT_EQ(target.main_texture().id, row.runs ? w.b.texture.id : w.a.texture.id) << "flipped only when it runs";
    std::vector<std::string> recorded;
    const auto& log = w.gpu.core().call_log();
    // Searching backwards from position 0 can match only at the start of the string, so this keeps
    // the entries that begin with either prefix and drops other calls, such as submits.
    for (std::size_t i = before; i < log.size(); ++i)
      if (log[i].rfind("exec begin_render_pass", 0) == 0 || log[i].rfind("draw ", 0) == 0) recorded.push_back(log[i]);
    const std::vector<std::string> expected =
        row.runs ? std::vector<std::string>{"exec begin_render_pass 'tonemapping'",
                                            "draw vertices=3 instances=1 first_vertex=0 first_instance=0"}
                 : std::vector<std::string>{};
    EXPECT_EQ(recorded, expected);
  }
  PostProcessGpu::expect_no_validation_errors();
}

// The rows form one sequence over a single bind group cache. What a row expects depends on the
// state the row before it left behind, so rows cannot be reordered or removed on their own.
TEST(TonemappingPass, rebuilds_the_bind_group_exactly_when_its_inputs_change) {
  PassWorld w;
  struct Frame {
    const char* name;
    Tonemapping method;
    bool table_ready;
    bool new_uniform_buffer;
    bool source_flipped;  // another pass flipped the target first
    bool rebuilt;
    bool fallback_bound;
  };
  // With the fallback bound, the second row rebuilds although no input changed, which lets a table
  // that finishes later be noticed. AgX and Reinhard bind the same table, buffer and source, so
  // the rebuild between them comes from the change of method alone, or of the pipeline that goes
  // with it.
  const Frame frames[] = {
      {"first frame, table still uploading", Tonemapping::TonyMcMapface, false, false, false, true, true},
      {"fallback bound: rebuilt every frame", Tonemapping::TonyMcMapface, false, false, false, true, true},
      {"table prepared", Tonemapping::TonyMcMapface, true, false, false, true, false},
      {"nothing changed", Tonemapping::TonyMcMapface, true, false, false, false, false},
      {"AgX", Tonemapping::AgX, true, false, false, true, false},
      {"Reinhard binds agx too, still rebuilt", Tonemapping::Reinhard, true, false, false, true, false},
      {"Reinhard again", Tonemapping::Reinhard, true, false, false, false, false},
      {"view uniforms reallocated", Tonemapping::Reinhard, true, true, false, true, false},
      {"source is the other main texture", Tonemapping::Reinhard, true, false, true, true, false},
      {"same source again", Tonemapping::Reinhard, true, false, true, false, false},
  };
  // An empty optional differs from any id, so the first frame counts as rebuilt without a special
  // case.
  std::optional<render::BindGroupId> previous;
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.name);
    // The tables are prepared only once. Preparing them again would create new texture views, and
    // the rows that expect no rebuild would then fail.
    if (f.table_ready && w.images.size() == 0) w.prepare_tables();
    // The new buffer has the same contents, so only its id can cause the rebuild.
    if (f.new_uniform_buffer) w.uniforms = w.make_uniforms(ref::GpuColorGrading{});
    const render::ViewTarget target = w.frame_target();
    // Stands for an earlier pass in the same frame: the flip makes b the source. The returned
    // textures are not needed.
    if (f.source_flipped) (void)target.post_process_write();
    ASSERT_TRUE(w.run(target, w.pipeline_for(key_of(f.method)), f.method));
    ASSERT_TRUE(w.bind_groups.bind_group.has_value());
    const render::BindGroupId id = w.bind_groups.bind_group->id;
    // A rebuilt bind group has a new id, so comparing with the last frame's id shows whether the
    // cached one was kept.
    EXPECT_EQ(previous != id, f.rebuilt);
    // The cache also remembers the ids it was built from; these checks confirm that they describe
    // this frame's inputs, which is what the next frame is compared with.
    EXPECT_EQ(w.bind_groups.lut_view_id == w.fallback.d3.texture_view.id.value(), f.fallback_bound);
    EXPECT_EQ(w.bind_groups.source_view_id, (f.source_flipped ? w.b : w.a).default_view.id.value());
    EXPECT_EQ(w.bind_groups.view_uniform_buffer_id, w.uniforms.id.value());
    previous = id;
  }
  PostProcessGpu::expect_no_validation_errors();
}

TEST(TonemappingPass, with_diagnostics_the_pass_is_one_time_span_named_tonemapping) {
  PassWorld w;
  // The recorder is a local of this test, and w only points to it, so the run has to happen while
  // both are alive.
  const render::DiagnosticsRecorder recorder(w.gpu.device.device, 1.0f);
  w.diagnostics = &recorder;
  ASSERT_TRUE(w.run(w.frame_target(), w.pipeline_for(key_of(Tonemapping::Reinhard)), Tonemapping::Reinhard));
  // The span is read from the current frame, because nothing in this test finishes the frame. The
  // size check is fatal as the first element is used next.
  auto frame = recorder.lock_current_frame();
  ASSERT_EQ(frame->closed_spans.size(), 1u);
  const render::DiagnosticsSpan& span = frame->closed_spans[0];
  EXPECT_EQ(span.kind, render::PassKind::None) << "measured on the encoder, around the pass";
  EXPECT_EQ(frame->measurement_path(span, "elapsed_cpu").as_str(), "render/tonemapping/elapsed_cpu");
  EXPECT_TRUE(span.begin_instant && span.end_instant);
  PostProcessGpu::expect_no_validation_errors();
}

TEST(TonemappingPass, lut_bindings_choose_the_method_table_or_the_3d_fallback) {
  PassWorld w;
  // The handle for this method is set, but the image store is still empty, so the binding must be
  // the 3D fallback and not a failure.
  const LutBinding before = get_lut_bindings(w.images, w.luts, Tonemapping::TonyMcMapface, w.fallback);
  EXPECT_EQ(before.view.id, w.fallback.d3.texture_view.id);
  w.prepare_tables();
  // The indices are those given to the handles in luts. Methods without a table of their own
  // expect 2, the AgX table.
  const struct {
    Tonemapping method;
    std::uint32_t index;
  } rows[] = {{Tonemapping::TonyMcMapface, 3}, {Tonemapping::BlenderFilmic, 1}, {Tonemapping::AgX, 2},
              {Tonemapping::Reinhard, 2},      {Tonemapping::None, 2},          {Tonemapping::KhronosPbrNeutral, 2}};
  for (const auto& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.method));
    const auto* image = w.images.get(fw::AssetId<fw::Image>::from_index(row.index, 0));
    ASSERT_NE(image, nullptr);
    const LutBinding got = get_lut_bindings(w.images, w.luts, row.method, w.fallback);
    EXPECT_EQ(got.view.id, image->texture_view.id);
    EXPECT_EQ(got.sampler.id, image->sampler.id);
  }
}

// Real pixels: each variant's output equals the shader's C++ model within
// half-float rounding, and within the table sampler's filtering precision
// for the table methods.
TEST(TonemappingPass, pixels_match_the_models_on_the_gpu) {
  if (!PostProcessGpu::drawing()) GTEST_SKIP() << "draws only on the Vulkan back end";
  PassWorld w;
  w.prepare_tables();
  const ref::GpuColorGrading graded = ref::check_grading();
  const std::vector<ref::Vec4> hdr = hdr_image();
  // The same decoded tables, sampled on the CPU for the expected values. They live outside the
  // loop because the rows keep pointers to them.
  const CpuLut filmic(setup_tonemapping_lut_image(builtin_lut_bytes(BuiltinLut::BlenderFilmic), fw::ImageFormat::Ktx2));
  const CpuLut agx(setup_tonemapping_lut_image(builtin_lut_bytes(BuiltinLut::Agx), fw::ImageFormat::Ktx2));
  const CpuLut tony(setup_tonemapping_lut_image(builtin_lut_bytes(BuiltinLut::TonyMcMapface), fw::ImageFormat::Ktx2));
  namespace f = tonemapping_key_flags;
  // The flags choose the grading steps compiled into the shader. A null lut marks an analytic
  // method, whose model is given an empty sampler.
  struct Row {
    Tonemapping method;
    bool dither;
    std::uint8_t flags;
    const CpuLut* lut;
  };
  const Row rows[] = {
      {Tonemapping::Linear, false, 0, nullptr},
      {Tonemapping::Reinhard, false, f::HUE_ROTATE | f::WHITE_BALANCE | f::SECTIONAL_COLOR_GRADING, nullptr},
      {Tonemapping::ReinhardLuminance, true, 0, nullptr},
      {Tonemapping::AcesFitted, true, f::SECTIONAL_COLOR_GRADING, nullptr},
      {Tonemapping::SomewhatBoringDisplayTransform, false, f::WHITE_BALANCE, nullptr},
      {Tonemapping::KhronosPbrNeutral, false, f::HUE_ROTATE, nullptr},
      {Tonemapping::AgX, false, f::SECTIONAL_COLOR_GRADING, &agx},
      {Tonemapping::TonyMcMapface, true, f::HUE_ROTATE | f::WHITE_BALANCE, &tony},
      {Tonemapping::BlenderFilmic, false, 0, &filmic},
  };
  // One graded buffer serves all the rows. The flags decide which optional grading steps take
  // part, through the pipeline key on the GPU and through the variant in the model.
  w.uniforms = w.make_uniforms(graded);
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.method));
    // The cast between the two enums is right only while both list the methods with the same
    // values, so a method added to one must be added to the other at the same place.
    const ref::Variant variant{static_cast<ref::Method>(row.method), (row.flags & f::HUE_ROTATE) != 0,
                               (row.flags & f::WHITE_BALANCE) != 0, (row.flags & f::SECTIONAL_COLOR_GRADING) != 0,
                               row.dither};
    std::vector<testing::HalfTexel> texels;
    for (const ref::Vec4& v : hdr) texels.push_back({v.x, v.y, v.z, v.w});
    // A row of texels is 8 * 8 = 64 bytes, four half floats for each texel.
    w.gpu.write(w.a.texture, testing::to_half_bytes(texels), W * 8, {W, H, 1});
    const render::ViewTarget target = w.frame_target();
    const ViewTonemappingPipeline id = w.pipeline_for(key_of(row.method, row.dither, row.flags));
    // Checked apart from the run, so a pipeline that failed to build is reported as such and not
    // as a skipped pass.
    ASSERT_NE(w.gpu.cache.get_render_pipeline(id.id), nullptr);
    ASSERT_TRUE(w.run(target, id, row.method));
    // The pass read from a and drew into b, so the result is taken from b.
    const std::vector<testing::HalfTexel> got = testing::from_half_bytes(w.gpu.read(w.b.texture));
    ASSERT_EQ(got.size(), hdr.size());
    ref::LutSampler lut;
    if (row.lut) lut = [l = row.lut](ref::Vec3 c) { return l->sample(c); };
    // This is the fixed part of the tolerance; the comparison adds 0.002 of the expected value.
    // For an expected 4.0, an analytic method may be off by 0.001 + 0.008 = 0.009 and a table
    // method by 0.003 + 0.008 = 0.011.
    const float abs_tolerance = row.lut ? 3e-3f : 1e-3f;
    for (std::uint32_t y = 0; y < H; ++y) {
      for (std::uint32_t x = 0; x < W; ++x) {
        const std::size_t i = y * W + x;
        // The fragment position is the centre of the pixel, so texel (3, 1), index 11, is
        // evaluated at (3.5, 1.5). Whole coordinates would not match the position the GPU
        // supplies.
        const ref::Vec4 want =
            ref::tonemapping_fragment(hdr[i], {x + 0.5f, y + 0.5f}, graded, variant, lut);
        const float g[4] = {got[i].r, got[i].g, got[i].b, got[i].a};
        const float e[4] = {want.x, want.y, want.z, want.w};
        for (int c = 0; c < 4; ++c)
          EXPECT_NEAR(g[c], e[c], abs_tolerance + 2e-3f * std::fabs(e[c])) << "pixel " << x << "," << y << " channel " << c;
      }
    }
  }
  PostProcessGpu::expect_no_validation_errors();
}

}  // namespace
}  // namespace kelvo::render_passes
