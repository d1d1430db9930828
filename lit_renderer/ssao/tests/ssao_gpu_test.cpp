// The three occlusion programs on the GPU against their C++ ports: a
// 64 x 64 view looks down at a floor (and, in the corner scene, a wall
// standing on it), and the game camera's 640 x 434 view sees a road or a
// facade obliquely; depth and normals are made analytically, uploaded as the
// prepass would leave them, and the passes run through the plugin's own
// shared resources, view resources, bind groups and recording. The
// read-back visibility is compared with the ports run over the same depth
// and normals. PNGs under test_pngs/lit_ssao.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fw/image_io/texel_packing.hpp"
#include "kelvo/lit_renderer/reference/ssao.hpp"
#include "kelvo/lit_renderer/ssao/ssao.hpp"
#include "kelvo/render/core/globals.hpp"
#include "kelvo/render_passes/testing/post_process_gpu.hpp"

namespace kelvo::lit_renderer::ssao {
namespace {

namespace ref = reference;
using render_passes::testing::HalfTexel;
using render_passes::testing::PostProcessGpu;

constexpr std::uint32_t W = 64, H = 64;
constexpr float NEAR = 0.1f;
constexpr float FOCAL = 1.7320508f;  // 60 degrees vertical

struct Scene {
  std::uint32_t width = W, height = H;
  ref::SsaoView view;
  std::vector<float> depth;          // reverse-Z, 0 for the sky
  std::vector<ref::Vec3> normals;    // rgb as stored (n * 0.5 + 0.5), rounded to the normal format
  gpu_core::TextureFormat normal_format = gpu_core::TextureFormat::Rgba16Float;
  std::vector<bool> floor;           // the pixel sees the floor
  std::vector<float> crease_distance;  // world distance to the floor-wall line (corner scene)
};

float half(float v) { return fw::f16_to_f32(fw::f32_to_f16(v)); }
float unorm10(float v) { return std::round(std::clamp(v, 0.0f, 1.0f) * 1023.0f) / 1023.0f; }

// world_from_view: a rotation about x pitching the view down.
ref::Vec3 to_world(ref::Vec3 v, float pitch) {
  const float c = std::cos(pitch), s = std::sin(pitch);
  return {v.x, c * v.y + s * v.z, -s * v.y + c * v.z};
}

// A camera `height` above the world origin, pitched down by `pitch`, with a
// reverse-Z infinite perspective of vertical focal length `focal`.
ref::SsaoView reference_view(float pitch, std::uint32_t width = W, std::uint32_t height = H, float focal = FOCAL,
                             float camera_height = 0.0f) {
  const float c = std::cos(pitch), s = std::sin(pitch);
  const float fx = focal * float(height) / float(width);
  ref::SsaoView v;
  // view_from_world is the transpose of the rotation, after the camera's
  // translation.
  v.view_from_world = {{{1, 0, 0, 0}, {0, c, s, 0}, {0, -s, c, 0}, {0, -c * camera_height, -s * camera_height, 1}}};
  v.clip_from_view = {{{fx, 0, 0, 0}, {0, focal, 0, 0}, {0, 0, 0, -1}, {0, 0, NEAR, 0}}};
  v.view_from_clip = {{{1 / fx, 0, 0, 0}, {0, 1 / focal, 0, 0}, {0, 0, 0, 1 / NEAR}, {0, 0, -1, 0}}};
  v.width = width;
  v.height = height;
  return v;
}

// The view ray of a pixel centre in world space, scaled to view depth 1.
ref::Vec3 pixel_ray(const ref::SsaoView& v, std::uint32_t x, std::uint32_t y, float pitch) {
  const float nx = (float(x) + 0.5f) / float(v.width) * 2.0f - 1.0f;
  const float ny = 1.0f - (float(y) + 0.5f) / float(v.height) * 2.0f;
  return to_world({nx / v.clip_from_view.c[0].x, ny / v.clip_from_view.c[1].y, -1.0f}, pitch);
}

// Head-on (pitch 0) the wall z = -3 fills the view; the corner adds the
// floor y = -1 below it.
Scene make_scene(bool floor, float pitch) {
  Scene out;
  out.view = reference_view(pitch);
  for (std::uint32_t y = 0; y < H; ++y) {
    for (std::uint32_t x = 0; x < W; ++x) {
      const ref::Vec3 dir = pixel_ray(out.view, x, y, pitch);
      float t = 1e30f;
      ref::Vec3 n{0, 0, 0};
      bool on_floor = false;
      if (floor && dir.y < 0.0f) {  // floor y = -1
        t = -1.0f / dir.y;
        n = {0, 1, 0};
        on_floor = true;
      }
      if (dir.z < 0.0f && -3.0f / dir.z < t) {  // wall z = -3, facing the camera
        t = -3.0f / dir.z;
        n = {0, 0, 1};
        on_floor = false;
      }
      const bool hit = t < 1e29f;
      out.depth.push_back(hit ? NEAR / t : 0.0f);
      out.normals.push_back({half(n.x * 0.5f + 0.5f), half(n.y * 0.5f + 0.5f), half(n.z * 0.5f + 0.5f)});
      out.floor.push_back(on_floor);
      if (hit) {
        const ref::Vec3 p{dir.x * t, dir.y * t, dir.z * t};
        out.crease_distance.push_back(std::hypot(p.y + 1.0f, p.z + 3.0f));
      } else {
        out.crease_distance.push_back(1e30f);
      }
    }
  }
  return out;
}

// The game camera's view of a street: its window (640 x 434), its 59
// degrees of vertical field and its near plane, the eye 1.7 units above
// the ground looking level. One flat plane, the ground or a facade to the
// left, far behind it a backdrop 1000 units off, so that the plane's
// pixels tens of units away are seen at 65 to 89 degrees from their normal.
// Normals as the prepass stores them (Rgb10a2Unorm).
constexpr std::uint32_t GAME_W = 640, GAME_H = 434;
constexpr float GAME_FOCAL = 1.7675f;  // 1 / tan(59 degrees / 2)
constexpr float EYE_HEIGHT = 1.7f;

struct GrazingScene {
  Scene scene;
  std::vector<float> angle;      // degrees between the pixel's view ray and the plane's normal; -1 off the plane
  std::vector<float> view_depth;
};

GrazingScene make_grazing_scene(ref::Vec3 normal, float offset) {
  GrazingScene out;
  Scene& s = out.scene;
  s.width = GAME_W;
  s.height = GAME_H;
  s.view = reference_view(0.0f, GAME_W, GAME_H, GAME_FOCAL, EYE_HEIGHT);
  s.normal_format = gpu_core::TextureFormat::Rgb10a2Unorm;
  const ref::Vec3 eye{0, EYE_HEIGHT, 0};
  for (std::uint32_t y = 0; y < GAME_H; ++y) {
    for (std::uint32_t x = 0; x < GAME_W; ++x) {
      const ref::Vec3 dir = pixel_ray(s.view, x, y, 0.0f);
      const float facing = normal.x * dir.x + normal.y * dir.y + normal.z * dir.z;
      float t = 1000.0f;  // the backdrop z = -1000 (depth 1e-4, a normal f16)
      ref::Vec3 n{0, 0, 1};
      const float plane_t =
          facing < 0.0f ? -(normal.x * eye.x + normal.y * eye.y + normal.z * eye.z + offset) / facing : -1.0f;
      const bool on_plane = plane_t > 0.0f && plane_t < t;
      if (on_plane) t = plane_t, n = normal;
      s.depth.push_back(NEAR / t);
      s.normals.push_back({unorm10(n.x * 0.5f + 0.5f), unorm10(n.y * 0.5f + 0.5f), unorm10(n.z * 0.5f + 0.5f)});
      s.floor.push_back(on_plane);
      s.crease_distance.push_back(1e30f);
      const float length = std::sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
      out.angle.push_back(on_plane ? std::acos(-facing / length) * 180.0f / 3.14159265f : -1.0f);
      out.view_depth.push_back(t);
    }
  }
  return out;
}

fw::Mat4 to_fw(const ref::Mat4& m) {
  auto col = [&](int i) { return fw::Vec4{m.c[i].x, m.c[i].y, m.c[i].z, m.c[i].w}; };
  return fw::Mat4::from_cols(col(0), col(1), col(2), col(3));
}

class SsaoGpu : public PostProcessGpu {
public:
  SsaoGpu() {
    add_shaders(render::globals_shader_library());
    add_shaders(ssao_shader_library());
  }

  struct Result {
    SsaoStorage storage;
    ref::SsaoStorageRounding rounding;  // as mip 0 of the depth chain shows it
    std::vector<float> noisy, visibility;
  };

  std::optional<Result> run(const Scene& scene, const ScreenSpaceAmbientOcclusion& settings,
                            std::optional<SsaoStorage> storage = std::nullopt) {
    if (device.device.limits().max_storage_textures_per_shader_stage < SSAO_MIN_STORAGE_TEXTURES) return std::nullopt;
    const SsaoSharedResources shared =
        SsaoSharedResources::create(device, queue, adapter(), cache, shader(SSAO_PREPROCESS_DEPTH_SHADER_PATH),
                                    shader(SSAO_SHADER_PATH), shader(SSAO_SPATIAL_DENOISE_SHADER_PATH), storage);
    SsaoPipelines pipelines;
    const render::CachedComputePipelineId occlusion_id = pipelines.specialize(cache, shared, {settings.quality_level, false});
    cache.process_queue();
    const render::ComputePipeline* preprocess = cache.get_compute_pipeline(shared.preprocess_depth_pipeline);
    const render::ComputePipeline* occlusion = cache.get_compute_pipeline(occlusion_id);
    const render::ComputePipeline* denoise = cache.get_compute_pipeline(shared.spatial_denoise_pipeline);
    EXPECT_TRUE(preprocess && occlusion && denoise) << "a pipeline did not build";
    if (!preprocess || !occlusion || !denoise) return std::nullopt;

    gpu_api::TextureDescriptor t;
    t.label = "prepass depth";
    const std::uint32_t w = scene.width, h = scene.height;
    t.size = {w, h, 1};
    t.format = gpu_core::TextureFormat::Depth32Float;
    t.usage = gpu_core::texture_usage::TEXTURE_BINDING | gpu_core::texture_usage::COPY_DST;
    const render::Texture depth = device.create_texture_with_data(queue, t, gpu_api::TextureDataOrder::LayerMajor,
                                                                  std::as_bytes(std::span(scene.depth)));
    const render::Texture normals = texture("prepass normals", {w, h, 1}, scene.normal_format,
                                            gpu_core::texture_usage::TEXTURE_BINDING | gpu_core::texture_usage::COPY_DST);
    if (scene.normal_format == gpu_core::TextureFormat::Rgb10a2Unorm) {
      std::vector<std::uint32_t> packed;
      auto bits = [](float v) { return static_cast<std::uint32_t>(std::lround(v * 1023.0f)); };
      for (const ref::Vec3& n : scene.normals) packed.push_back(bits(n.x) | bits(n.y) << 10 | bits(n.z) << 20 | 3u << 30);
      write(normals, std::as_bytes(std::span(packed)), w * 4, {w, h, 1});
    } else {
      std::vector<HalfTexel> normal_texels;
      for (const ref::Vec3& n : scene.normals) normal_texels.push_back({n.x, n.y, n.z, 1.0f});
      write(normals, render_passes::testing::to_half_bytes(normal_texels), w * 8, {w, h, 1});
    }

    const ref::SsaoView& rv = scene.view;
    render::ViewUniform v;
    v.view_from_world = to_fw(rv.view_from_world);
    v.world_from_view = v.view_from_world.inverse();
    v.clip_from_view = to_fw(rv.clip_from_view);
    v.view_from_clip = to_fw(rv.view_from_clip);
    v.clip_from_world = v.unjittered_clip_from_world = v.clip_from_view * v.view_from_world;
    v.world_from_clip = v.world_from_view * v.view_from_clip;
    v.exposure = 1.0f;
    v.viewport = {0, 0, float(w), float(h)};
    std::vector<std::byte> view_bytes(render::gpu_size<render::ViewUniform>());
    v.write_gpu(gpu_core::layout::RecordWriter::zeroed(view_bytes));
    const render::Buffer view = device.create_buffer_with_data("view", view_bytes, gpu_core::buffer_usage::UNIFORM);
    const std::uint32_t globals_words[4] = {0, 0, 0, 0};
    const render::Buffer globals = device.create_buffer_with_data(
        "globals", std::as_bytes(std::span(globals_words)), gpu_core::buffer_usage::UNIFORM);

    render::TextureCache textures;
    const ScreenSpaceAmbientOcclusionResources resources =
        create_ssao_view_resources(device, textures, shared.storage, {w, h}, settings);
    const render::TextureView depth_view = render::create_view(depth, {});
    const render::TextureView normal_view = render::create_view(normals, {});
    const SsaoBindGroups groups =
        create_ssao_bind_groups(device, cache, shared, resources, depth_view, normal_view, view, globals);
    gpu_api::CommandEncoder encoder = device.device.create_command_encoder("ssao test");
    record_ssao_passes(encoder, *preprocess, *occlusion, *denoise, groups, 0, {w, h});
    submit(std::move(encoder));
    expect_no_validation_errors();

    Result r{shared.storage, {shared.storage.format == gpu_core::TextureFormat::R16Float, false},
             decode(shared.storage, read(resources.noisy_texture.texture)),
             decode(shared.storage, read(resources.ambient_occlusion_texture.texture))};
    if (!drawing()) return r;  // the software core records but draws nothing
    // Mip 0 of the chain is the prepass depth stored unchanged: which f16
    // rounding it shows is the device's.
    const std::vector<float> mip0 = decode(shared.storage, core().debug_read_texture(
                                                               resources.preprocessed_depth_texture.texture.object.id(), 0));
    std::size_t nearest = 0, toward_zero = 0;
    for (std::size_t i = 0; i < mip0.size() && i < scene.depth.size(); ++i) {
      nearest += mip0[i] == ref::ssao_store(scene.depth[i], {r.rounding.half_float, false}) ? 1 : 0;
      toward_zero += mip0[i] == ref::ssao_store(scene.depth[i], {r.rounding.half_float, true}) ? 1 : 0;
    }
    r.rounding.toward_zero = toward_zero > nearest;
    EXPECT_EQ(std::max(nearest, toward_zero), mip0.size()) << "mip 0 holds the prepass depth";
    return r;
  }

  static std::vector<float> decode(const SsaoStorage& s, const std::vector<std::byte>& raw) {
    std::vector<float> out;
    if (s.format == gpu_core::TextureFormat::R16Float) {
      for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
        std::uint16_t h = 0;
        std::memcpy(&h, raw.data() + i, 2);
        out.push_back(fw::f16_to_f32(h));
      }
    } else {
      out.resize(raw.size() / 4);
      std::memcpy(out.data(), raw.data(), out.size() * 4);
    }
    return out;
  }
};

ref::SsaoImage port(const Scene& scene, const ScreenSpaceAmbientOcclusion& settings, const SsaoStorage& storage,
                    const ref::SsaoStorageRounding& rounding) {
  const auto mips = ref::ssao_preprocess_depth({scene.width, scene.height, scene.depth}, rounding);
  const SsaoCounts counts = ssao_counts(settings.quality_level);
  ref::SsaoParams p;
  p.slices = counts.slices;
  p.samples_per_slice_side = counts.samples_per_slice_side;
  p.radius = settings.radius;
  p.thickness = settings.constant_object_thickness;
  p.storage = rounding;
  p.linear_depth_samples = storage.filterable;
  const auto occlusion = ref::ssao_occlusion(mips, scene.normals, build_hilbert_index_lut(), scene.view, p);
  return ref::ssao_spatial_denoise(occlusion, rounding);
}

void write_png(const std::vector<float>& v, const std::string& name, std::uint32_t w = W, std::uint32_t h = H) {
  std::vector<HalfTexel> picture;
  for (float x : v) picture.push_back({x, x, x, 1.0f});
  render_passes::testing::write_half_texels_png(picture, w, h, std::filesystem::path(KELVO_TEST_PNG_DIR) / name);
}

// Samples of pixels this close to the edge leave the view and read the
// clamped edge depth, where both sides' sector counts hinge on rounding.
constexpr std::uint32_t BORDER = 8;
// A horizon range within rounding of a sector boundary, or of the
// tolerance below which a range covers nothing, may count one sector of one
// slice more or less on the device (its acos and filtering rounding) than
// in the port: 1 / 18 of High before the denoise spreads it.
constexpr float ONE_SECTOR = 1.0f / 18.0f + 0.005f;

struct Agreement {
  std::size_t surface = 0, off = 0, off_by_a_sector = 0;
  double mean_difference = 0;
  std::string examples;
};
Agreement compare(const Scene& scene, const std::vector<float>& got, const std::vector<float>& want) {
  Agreement a;
  for (std::size_t i = 0; i < scene.depth.size(); ++i) {
    const std::size_t x = i % scene.width, y = i / scene.width;
    if (scene.depth[i] == 0.0f || x < BORDER || x >= scene.width - BORDER || y < BORDER || y >= scene.height - BORDER)
      continue;
    ++a.surface;
    const float d = std::fabs(got[i] - want[i]);
    a.mean_difference += d;
    if (d > ONE_SECTOR) ++a.off_by_a_sector;
    if (d <= 0.02f) continue;
    if (++a.off <= 5)
      a.examples += "(" + std::to_string(x) + ", " + std::to_string(y) + "): " + std::to_string(got[i]) +
                    " against " + std::to_string(want[i]) + "; ";
  }
  if (a.surface > 0) a.mean_difference /= double(a.surface);
  return a;
}

void expect_agreement(const Agreement& a) {
  EXPECT_LE(a.off_by_a_sector, a.surface / 100) << "pixels off the ports by more than one sector";
  EXPECT_LE(a.off, a.surface / 5) << "pixels off the ports by more than 0.02, among them " << a.examples;
  EXPECT_LE(a.mean_difference, 0.01);
  std::printf("ssao agreement: %zu of %zu pixels within 0.02, %zu beyond one sector, mean difference %.4f\n",
              a.surface - a.off, a.surface, a.off_by_a_sector, a.mean_difference);
}

TEST(SsaoGpu, a_flat_plane_seen_head_on_stays_open) {
  SsaoGpu gpu;
  const Scene scene = make_scene(false, 0.0f);
  const ScreenSpaceAmbientOcclusion settings{};
  const auto got = gpu.run(scene, settings);
  if (!got) GTEST_SKIP() << "the device binds fewer than 5 storage textures per stage";
  if (!PostProcessGpu::drawing()) GTEST_SKIP() << "pixels only on the Vulkan back end";
  write_png(got->visibility, "flat_plane.png");
  // Away from the border, where samples leave the view and read clamped depth.
  double sum = 0;
  std::size_t n = 0;
  for (std::uint32_t y = BORDER; y < H - BORDER; ++y)
    for (std::uint32_t x = BORDER; x < W - BORDER; ++x) sum += got->visibility[std::size_t(y) * W + x], ++n;
  EXPECT_GE(sum / double(n), 0.97) << "mean visibility of the plane";
  expect_agreement(compare(scene, got->visibility, port(scene, settings, got->storage, got->rounding).texels));
}

TEST(SsaoGpu, an_inside_corner_darkens_along_the_crease_as_the_ports_say) {
  SsaoGpu gpu;
  const Scene scene = make_scene(true, 0.0f);
  const ScreenSpaceAmbientOcclusion settings{};
  const auto got = gpu.run(scene, settings);
  if (!got) GTEST_SKIP() << "the device binds fewer than 5 storage textures per stage";
  if (!PostProcessGpu::drawing()) GTEST_SKIP() << "pixels only on the Vulkan back end";
  write_png(got->visibility, "inside_corner.png");
  const ref::SsaoImage want = port(scene, settings, got->storage, got->rounding);
  write_png(want.texels, "inside_corner_port.png");
  expect_agreement(compare(scene, got->visibility, want.texels));
  double crease = 0, open = 0;
  std::size_t crease_n = 0, open_n = 0;
  for (std::size_t i = 0; i < scene.depth.size(); ++i) {
    if (scene.crease_distance[i] < 0.15f) crease += got->visibility[i], ++crease_n;
    if (scene.crease_distance[i] > 1.5f && !scene.floor[i]) open += got->visibility[i], ++open_n;
  }
  ASSERT_GT(crease_n, 0u);
  ASSERT_GT(open_n, 0u);
  EXPECT_LT(crease / double(crease_n), open / double(open_n) - 0.1) << "the crease is darker than the open wall";
}

// A plane's own samples lie on its tangent, so they cover no horizon: seen
// obliquely and far off, as the game sees its facades and roads, the plane
// stays as open as seen head-on. Measured where every sample of the pixel
// (the radius in pixels, plus 32 for the reach of the coarsest mip's
// filter) falls inside the view, on the plane or on the backdrop far
// behind it, which cannot occlude.
TEST(SsaoGpu, a_flat_plane_seen_at_a_grazing_angle_tens_of_units_off_stays_open) {
  struct Row {
    const char* name;
    ref::Vec3 normal;
    float offset;
  };
  const Row rows[] = {{"ground", {0, 1, 0}, 0.0f}, {"facade", {1, 0, 0}, 4.0f}};
  const ScreenSpaceAmbientOcclusion settings{};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SsaoGpu gpu;
    const GrazingScene g = make_grazing_scene(row.normal, row.offset);
    const Scene& scene = g.scene;
    const auto got = gpu.run(scene, settings);
    if (!got) GTEST_SKIP() << "the device binds fewer than 5 storage textures per stage";
    if (!PostProcessGpu::drawing()) GTEST_SKIP() << "pixels only on the Vulkan back end";
    write_png(got->visibility, std::string("grazing_") + row.name + ".png", GAME_W, GAME_H);
    const ref::SsaoImage want = port(scene, settings, got->storage, got->rounding);
    write_png(want.texels, std::string("grazing_") + row.name + "_port.png", GAME_W, GAME_H);
    expect_agreement(compare(scene, got->visibility, want.texels));

    // Angle bands from the normal: 65-75, 75-85, 85-89 degrees.
    const float bands[] = {65.0f, 75.0f, 85.0f, 89.0f};
    double sum[3] = {0, 0, 0};
    std::size_t count[3] = {0, 0, 0};
    const auto in_view = [&](int x, int y) { return x >= 0 && y >= 0 && x < int(GAME_W) && y < int(GAME_H); };
    for (int y = 0; y < int(GAME_H); ++y) {
      for (int x = 0; x < int(GAME_W); ++x) {
        const std::size_t i = std::size_t(y) * GAME_W + x;
        if (!scene.floor[i] || g.view_depth[i] < 10.0f || g.view_depth[i] > 60.0f) continue;
        const float reach = 0.5f * settings.radius * GAME_FOCAL / g.view_depth[i] * float(GAME_H) + 32.0f;
        bool inside = true;
        for (int a = 0; a < 32 && inside; ++a)
          for (float f : {0.5f, 1.0f})
            inside = inside && in_view(x + int(std::lround(std::cos(float(a) * 0.19635f) * reach * f)),
                                        y + int(std::lround(std::sin(float(a) * 0.19635f) * reach * f)));
        if (!inside) continue;
        for (int b = 0; b < 3; ++b)
          if (g.angle[i] >= bands[b] && g.angle[i] < bands[b + 1]) sum[b] += got->visibility[i], ++count[b];
      }
    }
    std::size_t measured = 0;
    for (int b = 0; b < 3; ++b) {
      measured += count[b];
      if (count[b] == 0) continue;
      std::printf("%s, %g to %g degrees: %zu pixels, mean visibility %.4f\n", row.name, bands[b], bands[b + 1], count[b],
                  sum[b] / double(count[b]));
      EXPECT_GE(sum[b] / double(count[b]), 0.97) << "mean visibility at " << bands[b] << " to " << bands[b + 1]
                                                 << " degrees";
    }
    EXPECT_GT(measured, std::size_t{GAME_W} * GAME_H / 20) << "pixels measured";
  }
}

// The fallback for devices without R16Float storage and without filtering
// of 32-bit floats: R32Float textures, the depth chain declared
// unfilterable and sampled nearest; the pipelines build, validate and
// agree with the port sampling nearest.
TEST(SsaoGpu, the_unfilterable_r32float_fallback_samples_nearest_as_the_ports_say) {
  SsaoGpu gpu;
  const Scene scene = make_scene(true, 0.0f);
  const ScreenSpaceAmbientOcclusion settings{};
  const SsaoStorage fallback{gpu_core::TextureFormat::R32Float, false};
  const auto got = gpu.run(scene, settings, fallback);
  if (!got) GTEST_SKIP() << "the device binds fewer than 5 storage textures per stage";
  EXPECT_EQ(got->storage, fallback);
  if (!PostProcessGpu::drawing()) GTEST_SKIP() << "pixels only on the Vulkan back end";
  write_png(got->visibility, "inside_corner_r32float_nearest.png");
  expect_agreement(compare(scene, got->visibility, port(scene, settings, got->storage, got->rounding).texels));
}

}  // namespace
}  // namespace kelvo::lit_renderer::ssao
