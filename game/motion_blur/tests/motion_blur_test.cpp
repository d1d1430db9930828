// Motion blur: the camera matrices over frames, the pipeline description,
// and the pass drawn on the run's GPU device into a test view, compared with
// a C++ model of the fragment shader (PNGs of the frames under the build
// tree). Two blurred views read their own records at their own offsets.

#include "kelvo/game/motion_blur/motion_blur.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "fw/image_io/png_writer.hpp"
#include "kelvo/render_passes/testing/post_process_gpu.hpp"

namespace kelvo::game::motion_blur {
namespace {

using render_passes::testing::HalfTexel;
using render_passes::testing::half_round;
using render_passes::testing::PostProcessGpu;

constexpr std::uint32_t W = 48, H = 32;
// A record takes 144 bytes, so the next allowed offset is 256 and the bytes between are unused
// padding.
constexpr std::uint32_t SECOND_RECORD = 256;  // the uniform buffer's offset alignment

// An infinite reversed projection gives depth = 0.1 / distance: 1 at the near plane, falling
// towards 0 far away. The position is fixed and only the yaw varies, so the test motions are pure
// turns.
fw::Mat4 clip_from_world(float yaw) {
  const fw::Mat4 projection = fw::Mat4::perspective_infinite_reverse_rh(1.0f, float(W) / float(H), 0.1f);
  fw::Transform t = fw::Transform::from_xyz(0.0f, 1.5f, 4.0f);
  t.rotation = fw::Quat::from_rotation_y(yaw);
  return projection * t.to_matrix().inverse();
}

MotionBlur blur_for(float previous_yaw, float yaw, float strength) {
  return MotionBlur{clip_from_world(previous_yaw), clip_from_world(yaw).inverse(), strength};
}

// Feeds the step four frames, a, c, a, c, with the map view blended in on the third.
TEST(MotionBlur, history_starts_empty_and_the_map_view_drops_it) {
  MotionBlur b;
  std::optional<fw::Mat4> history;
  const fw::Mat4 a = clip_from_world(0.0f), c = clip_from_world(0.1f);
  update_motion_blur_step(b, a, 0.0f, history);
  EXPECT_EQ(b.previous_clip_from_world, a);  // no history: this frame's
  update_motion_blur_step(b, c, 0.0f, history);
  EXPECT_EQ(b.previous_clip_from_world, a);
  EXPECT_EQ(b.world_from_clip, c.inverse());
  update_motion_blur_step(b, a, 0.5f, history);
  // The history still held c here, so getting a back shows that the map branch ignored it.
  EXPECT_EQ(b.previous_clip_from_world, a);
  EXPECT_FALSE(history);
  update_motion_blur_step(b, c, 0.0f, history);  // leaving the map: still no jump
  // Had the map frame stored its matrix, this would be a.
  EXPECT_EQ(b.previous_clip_from_world, c);
}

// Compares the size computed from the field types with the constant used for binding, since a
// mismatch would bind the wrong number of bytes.
TEST(MotionBlur, record_and_layout_match_the_shader) {
  EXPECT_EQ(gpu_core::layout::size_of(MotionBlur::gpu_layout()), MOTION_BLUR_UNIFORM_BYTES);
  const auto layout = motion_blur_bind_group_layout();
  EXPECT_EQ(layout.label, "kelvo_motion_blur");
  ASSERT_EQ(layout.entries.size(), 4u);
  EXPECT_EQ(layout.entries[1].sample_type, render::TextureSampleType::Depth);
  EXPECT_TRUE(layout.entries[3].has_dynamic_offset);
  EXPECT_EQ(layout.entries[3].min_binding_size, MOTION_BLUR_UNIFORM_BYTES);
  const auto sampler = motion_blur_sampler();
  EXPECT_EQ(sampler.mag_filter, fw::FilterMode::Linear);
  EXPECT_EQ(sampler.mipmap_filter, fw::FilterMode::Nearest);
  EXPECT_EQ(sampler.address_mode_u, fw::AddressMode::ClampToEdge);
}

// ---------------------------------------------------------------- the model

struct Image {
  // Both arrays are row by row, W entries to a row, so pixel (2, 1) is entry 50.
  std::vector<HalfTexel> px;
  std::vector<float> depth;
  HalfTexel at(int x, int y) const { return px[static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x)]; }
  float depth_at(int x, int y) const { return depth[static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x)]; }
  // Bilinear with clamp to edge, as the linear sampler reads level 0.
  HalfTexel sample(float u, float v) const {
    // Texel centres lie at half positions. For the centre of column 10, u is 10.5 / 48 and x comes
    // out as 10 with weight 0, so the texel is returned unmixed.
    const float x = u * W - 0.5f, y = v * H - 0.5f;
    const float fx = std::floor(x), fy = std::floor(y);
    const float wx = x - fx, wy = y - fy;
    auto c = [&](float i, float j) {
      // Clamped after the floor, so a tap outside the image mixes copies of the edge texel.
      return at(std::clamp(int(i), 0, int(W) - 1), std::clamp(int(j), 0, int(H) - 1));
    };
    const HalfTexel a = c(fx, fy), b = c(fx + 1, fy), d = c(fx, fy + 1), e = c(fx + 1, fy + 1);
    auto mix = [&](float p, float q, float r, float s) {
      return (p * (1 - wx) + q * wx) * (1 - wy) + (r * (1 - wx) + s * wx) * wy;
    };
    return {mix(a.r, b.r, d.r, e.r), mix(a.g, b.g, d.g, e.g), mix(a.b, b.b, d.b, e.b), mix(a.a, b.a, d.a, e.a)};
  }
};

// The smoothstep curve: 0 up to e0, 1 from e1 on. Between 0.06 and 0.24 an input of 0.15 gives t =
// 0.5 and a result of 0.5.
float smooth_between(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// The fragment at pixel (x, y), step for step.
HalfTexel model(const Image& im, const MotionBlur& b, int px, int py) {
  const fw::Vec2 size{float(W), float(H)};
  const fw::Vec2 uv{(float(px) + 0.5f) / size.x, (float(py) + 0.5f) / size.y};
  const HalfTexel base = im.at(px, py);
  const float d = im.depth_at(px, py);
  // Pixel rows run downwards while clip y points up, hence the flip: uv (0, 0) becomes (-1, 1).
  const fw::Vec4 clip{uv.x * 2 - 1, 1 - uv.y * 2, d, 1};
  // The world point is left undivided by its w. The scale passes through the second matrix and
  // cancels in the division by previous.w below.
  const fw::Vec4 previous = b.previous_clip_from_world * (b.world_from_clip * clip);
  // The point was behind the previous camera or almost in its plane, where the division would give
  // a meaningless position.
  if (previous.w <= 0.0001f) return base;
  // Clip space is 2 wide, so half the size converts it to pixels; the minus sign turns y downwards
  // again.
  const fw::Vec2 motion{(clip.x - previous.x / previous.w) * 0.5f * size.x * b.strength,
                        (clip.y - previous.y / previous.w) * -0.5f * size.y * b.strength};
  const float travel = motion.length();
  // Motion under one pixel returns the stored texel itself, which is what lets a still image
  // survive bit for bit.
  if (travel < 1.0f) return base;
  // Longer vectors are shortened to 40 pixels with their direction kept: 95 pixels are scaled by
  // about 0.42. Dividing by the size returns to uv units.
  const fw::Vec2 step = motion * std::min(1.0f, 40.0f / travel) / size;
  HalfTexel colour = base;
  // The pixel itself is the fifth sample, with weight 1, so the final division can never be by
  // zero.
  float total = 1.0f;
  for (float tap : {-2.0f, -1.0f, 1.0f, 2.0f}) {
    // The taps cover half the vector to either side. At the 40 pixel limit they lie 20 and 10
    // pixels before and after the pixel.
    const fw::Vec2 s = uv + step * 0.25f * tap;
    const int sx = std::clamp(int(s.x * size.x), 0, int(W) - 1), sy = std::clamp(int(s.y * size.y), 0, int(H) - 1);
    // Weight falls with the relative depth difference: full up to 6 %, none from 24 %, which keeps
    // near objects from bleeding into the background. The small floor prevents division by zero
    // where reversed depth is 0, at infinity.
    const float weight = 1.0f - smooth_between(0.06f, 0.24f, std::abs(im.depth_at(sx, sy) - d) / std::max(0.00005f, d));
    const HalfTexel c = im.sample(s.x, s.y);
    colour = {colour.r + c.r * weight, colour.g + c.g * weight, colour.b + c.b * weight, colour.a + c.a * weight};
    total += weight;
  }
  return {colour.r / total, colour.g / total, colour.b / total, colour.a / total};
}

// The unclamped motion of a pixel, in pixels.
float raw_travel(const Image& im, const MotionBlur& b, int px, int py) {
  const float u = (float(px) + 0.5f) / W, v = (float(py) + 0.5f) / H;
  const fw::Vec4 clip{u * 2 - 1, 1 - v * 2, im.depth_at(px, py), 1};
  const fw::Vec4 p = b.previous_clip_from_world * (b.world_from_clip * clip);
  // The sign of y is left out because only the length matters. There is no test of p.w, so the
  // chosen pixel must have been in front of the previous camera.
  return fw::Vec2{(clip.x - p.x / p.w) * 0.5f * W, (clip.y - p.y / p.w) * 0.5f * H}.length() * b.strength;
}

// A striped image over a floor, with a near box in the middle whose depth
// differs by far more than 24 %.
Image test_image() {
  Image im;
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x) {
      // The box covers columns 19 to 29 and rows 11 to 21.
      const bool near = x > 18 && x < 30 && y > 10 && y < 22;
      // Red stripes three pixels wide make sideways motion visible. Values are rounded to half
      // floats first, so that writing them to the texture loses nothing.
      im.px.push_back({half_round((x % 6 < 3) ? 0.9f : 0.1f), half_round(float(y) / H), half_round(near ? 1.0f : 0.2f),
                       1.0f});
      // Depths follow the projection's 0.1 / distance. The box at distance 2 has 0.05 and the
      // floor in row 16, at distance 10, has 0.01: a relative difference of 0.8 seen from the box
      // and 4 from the floor.
      im.depth.push_back(near ? 0.1f / 2.0f : 0.1f / (6.0f + 0.25f * float(y)));
    }
  return im;
}

// ---------------------------------------------------------------- the device

std::vector<std::byte> record_bytes(const MotionBlur& b) {
  // Writes the record by hand at offsets 0, 64 and 128, independently of write_gpu, so the drawn
  // tests check the shader's view of the layout. The rest of the 144 bytes stays zero.
  std::vector<std::byte> out(MOTION_BLUR_UNIFORM_BYTES);
  for (int c = 0; c < 4; ++c) {
    const fw::Vec4 p = b.previous_clip_from_world.col(c), q = b.world_from_clip.col(c);
    std::memcpy(out.data() + 16 * c, &p, 16);
    std::memcpy(out.data() + 64 + 16 * c, &q, 16);
  }
  std::memcpy(out.data() + 128, &b.strength, 4);
  return out;
}

// Holds the device, two colour textures to flip between, a depth texture and the image they start
// from. Its members are initialized in declaration order, and several depend on that.
struct BlurWorld {
  PostProcessGpu gpu;
  // A member only so that the library is added after gpu exists and before the pipeline below asks
  // for the shader.
  bool shaders_added = add_library(gpu);
  BlurPipeline pipeline{motion_blur_bind_group_layout(), gpu.fullscreen(), gpu.shader(MOTION_BLUR_SHADER_PATH),
                        gpu.device.create_sampler(motion_blur_sampler())};
  BlurPipelines pipelines;
  // The first texture is filled by a copy and the second is read back by one, so the copy usages
  // are needed besides drawing and sampling.
  std::uint32_t usage = gpu_core::texture_usage::RENDER_ATTACHMENT | gpu_core::texture_usage::TEXTURE_BINDING |
                        gpu_core::texture_usage::COPY_SRC | gpu_core::texture_usage::COPY_DST;
  render::CachedTexture a = cached(gpu.texture("main_texture_a", {W, H, 1}, fw::TextureFormat::Rgba16Float, usage));
  render::CachedTexture b = cached(gpu.texture("main_texture_b", {W, H, 1}, fw::TextureFormat::Rgba16Float, usage));
  render::Texture depth = gpu.texture("depth", {W, H, 1}, fw::TextureFormat::Depth32Float,
                                      gpu_core::texture_usage::TEXTURE_BINDING | gpu_core::texture_usage::COPY_DST);
  render::TextureView depth_view = render::create_view(depth);
  Image image = test_image();

  static render::CachedTexture cached(const render::Texture& t) { return {t, render::create_view(t)}; }
  static bool add_library(PostProcessGpu& g) {
    g.add_shaders(motion_blur_shader_library());
    return true;
  }
  BlurWorld() {
    // A half-float texel takes 8 bytes, so a row is 48 * 8 = 384 bytes; the depth rows below take
    // 4 bytes a texel.
    gpu.write(a.texture, render_passes::testing::to_half_bytes(image.px), W * 8, {W, H, 1});
    std::vector<std::byte> d(W * H * 4);
    std::memcpy(d.data(), image.depth.data(), d.size());
    gpu.write(depth, d, W * 4, {W, H, 1});
  }
  const render::RenderPipeline* ready_pipeline() {
    const auto id = pipelines.specialize(gpu.cache, pipeline, fw::TextureFormat::Rgba16Float);
    // Specializing only queues the pipeline. The queue has to be processed before the cache can
    // return it.
    gpu.cache.process_queue();
    return gpu.cache.get_render_pipeline(id);
  }
  // Records 0 and 1 of the frame's buffer.
  render::Buffer uniforms(const MotionBlur& first, const MotionBlur& second) const {
    // The buffer is 256 + 144 = 400 bytes, which ends exactly with the second record.
    std::vector<std::byte> bytes(SECOND_RECORD + MOTION_BLUR_UNIFORM_BYTES);
    const auto r0 = record_bytes(first), r1 = record_bytes(second);
    std::copy(r0.begin(), r0.end(), bytes.begin());
    std::copy(r1.begin(), r1.end(), bytes.begin() + SECOND_RECORD);
    return gpu.device.create_buffer_with_data("motion blur uniforms", bytes, gpu_core::buffer_usage::UNIFORM);
  }
  // Runs the pass on a fresh view target; the image it leaves as current.
  std::optional<std::vector<HalfTexel>> run(const render::Buffer& buffer, std::uint32_t offset, float strength,
                                            const std::string& png) {
    // Each run starts with texture a as current and draws into b. Since a is never drawn to,
    // several runs on one BlurWorld all begin from the same image.
    const render::ViewTarget target(render::ColorAttachment(a, {}, {}, {}), render::ColorAttachment(b, {}, {}, {}));
    render::RenderContextState state;
    render::RenderContext context(state, gpu.device, nullptr);
    const MotionBlurPassInputs in{.target = target,
                                  .depth = &depth_view,
                                  .strength = strength,
                                  .uniform_offset = offset,
                                  .uniforms = &buffer,
                                  .pipeline = ready_pipeline()};
    const bool recorded = run_motion_blur_pass(gpu.device, gpu.cache, pipeline, in, context);
    // An encoder must exist exactly when a pass was recorded, so a skip that still opened one
    // fails here.
    EXPECT_EQ(state.encoder.has_value(), recorded);
    // The work has to be submitted before the texture can be read back.
    if (state.encoder) gpu.submit(std::move(*state.encoder));
    if (!recorded) {
      EXPECT_EQ(target.main_texture().id, a.texture.id) << "not flipped";
      return std::nullopt;
    }
    EXPECT_EQ(target.main_texture().id, b.texture.id);
    std::vector<HalfTexel> out = render_passes::testing::from_half_bytes(gpu.read(b.texture));
    write_png(out, png);
    return out;
  }
  static void write_png(const std::vector<HalfTexel>& px, const std::string& name) {
    std::vector<std::uint8_t> bytes;
    // Alpha is written as 1 so that the pictures are opaque; the comparison with the model uses
    // the real values.
    for (const HalfTexel& t : px)
      for (float v : {t.r, t.g, t.b, 1.0f}) bytes.push_back(static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f));
    (void)fw::write_png(fw::Image::create({W, H, 1}, fw::TextureDimension::D2, bytes, fw::TextureFormat::Rgba8Unorm,
                                          fw::RenderAssetUsages::MAIN_WORLD),
                        std::filesystem::path(KELVO_TEST_PNG_DIR) / ("motion_blur_" + name + ".png"));
  }
};

// Compares every pixel with the model; returns how many moved.
int expect_model(const BlurWorld& w, const std::vector<HalfTexel>& got, const MotionBlur& b) {
  // Counts pixels whose red changes in the model, not in the drawn image. Callers require more
  // than 100, so a test cannot pass merely because nothing was meant to blur.
  int moved = 0;
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x) {
      const HalfTexel want = model(w.image, b, int(x), int(y));
      const HalfTexel g = got[y * W + x], base = w.image.at(int(x), int(y));
      for (auto [p, q] : {std::pair{g.r, want.r}, {g.g, want.g}, {g.b, want.b}, {g.a, want.a}})
        EXPECT_NEAR(p, q, 1.0f / 255.0f) << x << "," << y;
      moved += std::abs(want.r - base.r) > 0.01f;
    }
  return moved;
}

TEST(MotionBlurPass, a_still_camera_leaves_the_image_bit_for_bit) {
  if (!PostProcessGpu::drawing()) GTEST_SKIP() << "draws only on the Vulkan back end";
  BlurWorld w;
  // Both matrices come from the same yaw, so the reprojected motion is only rounding error, far
  // below the one pixel threshold.
  const MotionBlur still = blur_for(0.2f, 0.2f, 1.0f);
  const auto got = w.run(w.uniforms(still, still), 0, 1.0f, "still");
  ASSERT_TRUE(got);
  for (std::size_t i = 0; i < got->size(); ++i) {
    // Exact equality is intended: the shader has to return the texel it loaded, not an average of
    // equal samples.
    EXPECT_EQ((*got)[i].r, w.image.px[i].r);
    EXPECT_EQ((*got)[i].g, w.image.px[i].g);
    EXPECT_EQ((*got)[i].b, w.image.px[i].b);
  }
  PostProcessGpu::expect_no_validation_errors();
}

TEST(MotionBlurPass, a_turning_camera_matches_the_model_and_the_vector_clamps_at_40_pixels) {
  if (!PostProcessGpu::drawing()) GTEST_SKIP() << "draws only on the Vulkan back end";
  BlurWorld w;
  // A turn of 0.15 moves the centre of the image by about 4.4 pixels, which strength 0.4 cuts to
  // about 1.8. That is above the one pixel threshold and far below the clamp.
  const MotionBlur turning = blur_for(0.0f, 0.15f, 0.4f);
  const auto got = w.run(w.uniforms(turning, turning), 0, turning.strength, "turning");
  ASSERT_TRUE(got);
  EXPECT_GT(expect_model(w, *got, turning), 100);
  // A fast turn at a high strength: about 95 pixels of raw motion, drawn
  // along a vector clamped to 40 pixels exactly as the model clamps it.
  const MotionBlur fast = blur_for(0.0f, 0.3f, 10.0f);
  // Confirms that the raw motion really exceeds 40 pixels, so the comparison below does exercise
  // the clamp.
  EXPECT_GT(raw_travel(w.image, fast, W / 2, 4), 60.0f);
  const auto fast_got = w.run(w.uniforms(fast, fast), 0, fast.strength, "fast_turn");
  ASSERT_TRUE(fast_got);
  EXPECT_GT(expect_model(w, *fast_got, fast), 100);
  PostProcessGpu::expect_no_validation_errors();
}

// Needs no drawing back end because nothing may be recorded. Strength 0 goes through run; a
// missing depth view and a missing buffer are then tried at strength 1, so that strength cannot be
// the reason for the skip.
TEST(MotionBlurPass, strength_zero_records_nothing_and_keeps_the_target) {
  BlurWorld w;
  const MotionBlur off = blur_for(0.0f, 0.1f, 0.0f);
  EXPECT_FALSE(w.run(w.uniforms(off, off), 0, 0.0f, "off"));
  const render::Buffer buffer = w.uniforms(off, off);
  const render::ViewTarget target(render::ColorAttachment(w.a, {}, {}, {}), render::ColorAttachment(w.b, {}, {}, {}));
  render::RenderContextState state;
  render::RenderContext context(state, w.gpu.device, nullptr);
  EXPECT_FALSE(run_motion_blur_pass(w.gpu.device, w.gpu.cache, w.pipeline,
                                    {target, nullptr, 1.0f, 0, &buffer, w.ready_pipeline()}, context));
  EXPECT_FALSE(run_motion_blur_pass(w.gpu.device, w.gpu.cache, w.pipeline,
                                    {target, &w.depth_view, 1.0f, 0, nullptr, w.ready_pipeline()}, context));
  // Both calls share this state and target, so one check after them covers the two: no encoder was
  // made and the target did not flip.
  EXPECT_FALSE(state.encoder.has_value());
  EXPECT_EQ(target.main_texture().id, w.a.texture.id);
}

// One buffer holds a still record and a turning one. If the offset were ignored, the second view
// would read the still record and fail to match the model; if the wrong record were used for the
// first view, its image would change.
TEST(MotionBlurPass, two_blurred_views_each_read_their_own_record) {
  if (!PostProcessGpu::drawing()) GTEST_SKIP() << "draws only on the Vulkan back end";
  BlurWorld w;
  const MotionBlur still = blur_for(0.3f, 0.3f, 1.0f);
  const MotionBlur turning = blur_for(0.0f, 0.15f, 1.0f);
  const render::Buffer buffer = w.uniforms(still, turning);
  // The second view, at its offset, blurs by its own record...
  const auto second = w.run(buffer, SECOND_RECORD, 1.0f, "second_view");
  ASSERT_TRUE(second);
  EXPECT_GT(expect_model(w, *second, turning), 100);
  // ...and the first reads entry 0, which does not move.
  const auto first = w.run(buffer, 0, 1.0f, "first_view");
  ASSERT_TRUE(first);
  for (std::size_t i = 0; i < first->size(); ++i) EXPECT_EQ((*first)[i].r, w.image.px[i].r);
  PostProcessGpu::expect_no_validation_errors();
}

}  // namespace
}  // namespace kelvo::game::motion_blur
