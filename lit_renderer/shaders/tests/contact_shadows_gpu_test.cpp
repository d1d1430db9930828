// Contact shadows on this run's device: a thin box on a ground plane under a
// low sun, no shadow maps. The depth image the prepass would hold is built
// on the CPU and uploaded; every surface pixel then runs the lit shaders'
// calculate_contact_shadow (the view's 12-byte record, the depth march
// towards the sun, the per-frame noise) and the result must equal the C++
// depth march over the same depth for at least 98 % of the pixels (the
// rest sit on silhouettes, where a last-bit difference in a step flips a
// hit). The shadow factors are written as a PNG. On the software back end
// the pipeline is made and the pass recorded only.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "compute_probe.hpp"
#include "cpu_depth_image.hpp"
#include "kelvo/lit_renderer/testing/box_on_ground.hpp"
#include "fw/image_io/png_writer.hpp"
#include "kelvo/gpu_api/gpu_api.hpp"
#include "kelvo/gpu_core/layout/record_writer.hpp"
#include "kelvo/lit_renderer/contact_shadows/contact_shadows.hpp"
#include "kelvo/lit_renderer/lights/light_shader_limits.hpp"
#include "kelvo/lit_renderer/reference/pbr_utils.hpp"
#include "kelvo/lit_renderer/reference/raymarch.hpp"
#include "kelvo/render/view/view_uniforms.hpp"

namespace kelvo::lit_renderer {
namespace {

namespace ref = reference;
using Vec4 = render::shader_reference::Vec4;

// Images, depth and pixel indices are row-major over these 128 x 96 = 12288 pixels, so pixel i
// lies at x = i % W and y = i / W. The test, the port and the probe shader all undo the index this
// way.
constexpr std::uint32_t W = 128, H = 96;
// Depth is stored as NEAR divided by the distance along -z. A surface 2 m ahead holds 0.05 and one
// 2.6 m ahead about 0.038, so larger means closer.
constexpr float NEAR = 0.1f;
constexpr float ASPECT = static_cast<float>(W) / static_cast<float>(H);
constexpr float FOCAL = 1.7320508f;  // 60 degrees vertical
// Reaches the shader through the globals buffer and the port as the noise argument. The two must
// agree, or the marches start with different jitter.
constexpr std::uint32_t FRAME = 3;
// Towards the sun: low, from +x and slightly behind the camera.
const ref::Vec3 TO_SUN = [] {
  // The length is sqrt(0.905), about 0.951, which makes the direction roughly (0.841, 0.473,
  // 0.263). It has to be a unit vector because the port multiplies it by settings.length to get a
  // distance in metres.
  const float l = std::sqrt(0.8f * 0.8f + 0.45f * 0.45f + 0.25f * 0.25f);
  return ref::Vec3{0.8f / l, 0.45f / l, 0.25f / l};
}();

// WIDTH and TO_SUN are not declared in this text; the fixture's constructor appends them. Each
// input holds a world position in xyz and the pixel index in w, from which the pixel centre is
// rebuilt: 130 gives (2.5, 1.5). The arrayLength test stops the surplus invocations of the last
// workgroup from touching elements past the end.
constexpr const char* PROBE = R"(
import volmar_pbr::render::pbr_functions::calculate_contact_shadow;
import volmar_pbr::render::mesh_view_bindings::contact_shadows_settings;

@group(1) @binding(0) var<storage, read> probe_inputs: array<vec4<f32>>;
@group(1) @binding(1) var<storage, read_write> probe_outputs: array<vec4<f32>>;

@compute @workgroup_size(64)
fn probe(@builtin(global_invocation_id) gid: vec3<u32>) {
    if gid.x >= arrayLength(&probe_inputs) {
        return;
    }
    let v = probe_inputs[gid.x];
    let pixel = u32(v.w);
    let frag = vec2<f32>(f32(pixel % WIDTH) + 0.5, f32(pixel / WIDTH) + 0.5);
    let s = calculate_contact_shadow(v.xyz, frag, TO_SUN, contact_shadows_settings.linear_steps);
    probe_outputs[gid.x] = vec4<f32>(s, 0.0, 0.0, 0.0);
}
)";

// The camera sits at the origin looking down -z; the ground is y = -1 and
// the box 0.15 m tall, 0.6 m wide and deep, 2 to 2.6 m ahead.
struct Scene {
  std::vector<float> depth = std::vector<float>(std::size_t{W} * H, 0.0f);  // reverse Z, 0 = sky
  // Parallel to depth: an entry is empty exactly where the ray hit nothing and the depth stayed 0.
  // The test uses this to choose which pixels become probe inputs.
  std::vector<std::optional<ref::Vec3>> surface = std::vector<std::optional<ref::Vec3>>(std::size_t{W} * H);

  Scene() {
    const testing::BoxOnGround scene{-1.0f, {-0.3f, -1.0f, -2.6f}, {0.3f, -0.85f, -2.0f}};
    for (std::uint32_t y = 0; y < H; ++y) {
      for (std::uint32_t x = 0; x < W; ++x) {
        const auto hit = testing::trace_box_on_ground(scene, x, y, W, H, FOCAL);
        if (!hit) continue;
        const ref::Vec3 p{hit->position[0], hit->position[1], hit->position[2]};
        // The same quotient as the z of world_to_ndc, so a marched point and the stored image can
        // be compared directly. It needs p.z < 0, a hit in front of the camera.
        depth[std::size_t{y} * W + x] = NEAR / -p.z;
        surface[std::size_t{y} * W + x] = p;
      }
    }
  }

  // The shader's lookups: nearest and bilinear over clamped texels.
  ref::DepthImage image() const { return testing::cpu_depth_image(depth, W, H); }
};

// No view matrix is needed, since world and view space coincide for a camera at the origin looking
// down -z. The point must have z < 0. For example (0.3, -0.85, -2) has w = 2 and maps to about
// (0.195, -0.736, 0.05).
ref::Vec3 world_to_ndc(ref::Vec3 p) {
  const float w = -p.z;
  return {FOCAL / ASPECT * p.x / w, FOCAL * p.y / w, NEAR / w};
}

// The expected value for one pixel: the ray is set up from the same position, pixel centre, frame
// and settings the shader is given, then marched through the CPU depth image. Any input changed on
// one side has to be changed on the other.
float port_contact_shadow(const Scene& scene, ref::Vec3 p, std::uint32_t pixel, const ContactShadows& settings) {
  ref::DepthRayMarch m = ref::depth_ray_march_new_from_depth({static_cast<float>(W), static_cast<float>(H)});
  m.ray_start_cs = world_to_ndc(p);
  const ref::Vec3 end{p.x + TO_SUN.x * settings.length, p.y + TO_SUN.y * settings.length, p.z + TO_SUN.z * settings.length};
  ref::depth_ray_march_to_cs(m, world_to_ndc(end));
  m.linear_steps = settings.linear_steps;
  m.depth_thickness_linear_z = settings.thickness;
  m.march_behind_surfaces = true;
  // The noise takes the pixel centre, hence the half offsets, matching the frag value the probe
  // shader derives from the same index.
  m.jitter = ref::interleaved_gradient_noise(
      {static_cast<float>(pixel % W) + 0.5f, static_cast<float>(pixel / W) + 0.5f}, FRAME);
  // The image's lookups hold a reference to scene.depth, so the scene has to stay alive and its
  // depth vector untouched during the march.
  const ref::DepthRayMarchResult hit = ref::depth_ray_march_march(m, scene.image(), NEAR);
  // Maps the penetration fraction to a shadow factor: up to 0.5 gives 0 (fully shadowed), 0.75
  // gives 0.5, and 1 gives 1 (lit). A march without a hit is lit as well.
  if (hit.hit) return std::clamp((hit.hit_penetration_frac - 0.5f) / 0.5f, 0.0f, 1.0f);
  return 1.0f;
}

class ContactShadowsGpu : public testing::ComputeProbeGpu {
public:
  ContactShadowsGpu() : ComputeProbeGpu("contact shadows") {
    std::string text = PROBE;
    // to_string prints six decimals, so the shader's direction can differ from TO_SUN by about
    // half a millionth per component. Appending the constants after their use is fine, as WGSL
    // resolves module-scope names regardless of order.
    const std::string constants = "const WIDTH: u32 = " + std::to_string(W) + "u;\nconst TO_SUN = vec3<f32>(" +
                                  std::to_string(TO_SUN.x) + ", " + std::to_string(TO_SUN.y) + ", " + std::to_string(TO_SUN.z) + ");\n";
    add_shader("lit_checks/contact_shadows_probe.wesl", text + constants);
  }

  // Shared by pipeline() and run(), which keeps the bind group compatible with the pipeline. An
  // entry added here needs a matching one in the group that run() builds, and the other way round.
  static render::BindGroupLayoutDescriptor view_layout() {
    using gpu_core::BindingKind;
    const std::uint32_t c = render::shader_stage::COMPUTE;
    return {"contact shadow view",
            {render::layout_entry(0, c, BindingKind::UniformBuffer), render::layout_entry(11, c, BindingKind::UniformBuffer),
             render::layout_entry(16, c, BindingKind::UniformBuffer), render::layout_entry(20, c, BindingKind::Texture)}};
  }
  std::variant<const render::ComputePipeline*, std::string> pipeline() {
    render::ShaderDefs defs;
    configure_light_shader_limits(defs);
    defs.push_back({"AVAILABLE_STORAGE_BUFFER_BINDINGS__GE_3", render::ShaderDefValue::boolean(true)});
    defs.push_back({"CONTACT_SHADOWS", render::ShaderDefValue::boolean(true)});
    defs.push_back({"DEPTH_PREPASS", render::ShaderDefValue::boolean(true)});
    render::ComputePipelineDescriptor d;
    d.label = "lit_checks/contact_shadows_probe.wesl";
    // The position in this list is the group index: the view is group 0 and the probe buffers are
    // group 1, as in the shader text and in the pairs handed to dispatch.
    d.layout = {view_layout(), probe_io_layout("contact shadow probes")};
    d.stage = {shader("lit_checks/contact_shadows_probe.wesl"), "probe", defs, {}};
    return compute_pipeline(std::move(d));
  }

  std::vector<Vec4> run(const render::ComputePipeline& pipeline, const Scene& scene, const ContactShadows& settings,
                        const std::vector<Vec4>& inputs) {
    const render::ViewUniform v = testing::box_on_ground_view(W, H, FOCAL, NEAR);
    // Sized by the record's GPU layout, which can differ from sizeof of the C++ struct.
    std::vector<std::byte> view_bytes(render::gpu_size<render::ViewUniform>());
    v.write_gpu(gpu_core::layout::RecordWriter::zeroed(view_bytes));
    const render::Buffer view = device.create_buffer_with_data("view", view_bytes, gpu_core::buffer_usage::UNIFORM);
    // The frame count sits in the third word, eight bytes in; the other words stay zero.
    const std::uint32_t globals_words[4] = {0, 0, FRAME, 0};
    const render::Buffer globals =
        device.create_buffer_with_data("globals", std::as_bytes(std::span(globals_words)), gpu_core::buffer_usage::UNIFORM);
    // The buffer is 16 bytes, while the binding made below covers just CONTACT_SHADOWS_RECORD_SIZE
    // of them. The remainder stays zero.
    std::vector<std::byte> record(16);
    ContactShadowsSettings{settings.linear_steps, settings.thickness, settings.length}.write_gpu(
        gpu_core::layout::RecordWriter::zeroed(record));
    const render::Buffer contact = device.create_buffer_with_data("contact shadows", record, gpu_core::buffer_usage::UNIFORM);
    gpu_api::TextureDescriptor t;
    t.label = "prepass depth";
    t.size = {W, H, 1};
    t.format = fw::TextureFormat::Depth32Float;
    // COPY_DST is needed for the CPU upload and TEXTURE_BINDING for the shader's reads.
    t.usage = gpu_core::texture_usage::TEXTURE_BINDING | gpu_core::texture_usage::COPY_DST;
    const render::Texture depth =
        device.create_texture_with_data(queue, t, gpu_api::TextureDataOrder::LayerMajor, std::as_bytes(std::span(scene.depth)));
    const render::TextureView depth_view = render::create_view(depth, {});
    const render::BindGroupLayout layout = cache.get_bind_group_layout(view_layout());
    gpu_api::BindGroupDescriptor g;
    g.label = "contact shadow view";
    g.layout = &layout.object;
    g.entries.push_back({0, {gpu_api::BufferBinding{&view.object, 0, std::nullopt}}});
    g.entries.push_back({11, {gpu_api::BufferBinding{&globals.object, 0, std::nullopt}}});
    g.entries.push_back({16, {gpu_api::BufferBinding{&contact.object, 0, CONTACT_SHADOWS_RECORD_SIZE}}});
    g.entries.push_back({20, {&depth_view.object}});
    const render::BindGroup view_group = device.create_bind_group(g);
    const render::Buffer in = storage_buffer("contact shadow inputs", std::as_bytes(std::span(inputs)));
    const render::Buffer out = output_buffer(inputs.size());
    const render::BindGroup probe_group = buffer_group(probe_io_layout("contact shadow probes"), {{0, &in}, {1, &out}});
    // Rounds up to whole workgroups of 64: 6000 inputs would give 94 groups, or 6016 invocations,
    // of which the last 16 return early. The local buffers and texture stay alive until the
    // results have been read back.
    return dispatch(pipeline, {{0, &view_group}, {1, &probe_group}}, static_cast<std::uint32_t>((inputs.size() + 63) / 64), out,
                    inputs.size());
  }
};

TEST(ContactShadowsGpu, a_thin_box_shadows_the_ground_where_the_ported_depth_march_says) {
  ContactShadowsGpu gpu;
  auto p = gpu.pipeline();
  ASSERT_TRUE(std::holds_alternative<const render::ComputePipeline*>(p)) << std::get<std::string>(p);
  const Scene scene;
  const ContactShadows settings{};  // 16 steps, 0.1 thick, 0.3 long
  std::vector<Vec4> inputs;
  // pixels[k] is the pixel that inputs[k] came from. Sky pixels are left out, so k is not itself a
  // pixel index.
  std::vector<std::uint32_t> pixels;
  for (std::uint32_t i = 0; i < W * H; ++i) {
    if (!scene.surface[i]) continue;
    const ref::Vec3 s = *scene.surface[i];
    // The index survives the trip through a float exactly, because 12287 is far below 2^24.
    inputs.push_back({s.x, s.y, s.z, static_cast<float>(i)});
    pixels.push_back(i);
  }
  // Requires more than 3072 surface pixels. With an empty input list the 98 % comparison further
  // down would hold trivially.
  ASSERT_GT(inputs.size(), std::size_t{W} * H / 4);
  const std::vector<Vec4> got = gpu.run(*std::get<const render::ComputePipeline*>(p), scene, settings, inputs);
  // Checked before the skip, so that the recorded pass is validated on the software back end too.
  render::testing::PipelineTestGpu::expect_no_validation_errors();
  if (!render::testing::PipelineTestGpu::drawing()) GTEST_SKIP() << "values only on the Vulkan back end";
  std::vector<std::uint8_t> image(std::size_t{W} * H * 4, 0);
  std::size_t agree = 0, shadowed_gpu = 0, shadowed_port = 0;
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    const float want = port_contact_shadow(scene, *scene.surface[pixels[k]], pixels[k], settings);
    // A difference of 0.02 is about five of 255 grey levels. It absorbs rounding, but not a march
    // that hits on one side and misses on the other with a clearly different factor.
    if (std::abs(got[k].x - want) <= 0.02f) ++agree;
    if (got[k].x < 0.5f) ++shadowed_gpu;
    if (want < 0.5f) ++shadowed_port;
    // Clamped before rounding so the value fits a byte; 0.5 becomes 128. Sky pixels are not
    // visited and keep all four bytes at zero, alpha included.
    const auto level = static_cast<std::uint8_t>(std::lround(std::clamp(got[k].x, 0.0f, 1.0f) * 255.0f));
    std::uint8_t* px = &image[std::size_t{pixels[k]} * 4];
    px[0] = px[1] = px[2] = level;
    px[3] = 255;
  }
  const std::filesystem::path dir = std::filesystem::path(KELVO_TEST_PNG_DIR);
  std::filesystem::create_directories(dir);
  (void)fw::write_png(fw::Image::create({W, H, 1}, fw::TextureDimension::D2, image, fw::TextureFormat::Rgba8Unorm,
                                        fw::RenderAssetUsages::all()),
                      dir / "contact_shadows_box.png");
  EXPECT_GE(static_cast<double>(agree), 0.98 * static_cast<double>(inputs.size()))
      << agree << " of " << inputs.size() << " pixels agree";
  // Agreement alone would also hold if both sides found everything lit. These counts demand some
  // shadow on each side, and the upper bound keeps it from spreading over a quarter of the
  // surface.
  EXPECT_GT(shadowed_port, 20u) << "the box casts a contact shadow";
  EXPECT_GT(shadowed_gpu, 20u);
  EXPECT_LT(shadowed_port, inputs.size() / 4) << "only near the box";
}

}  // namespace
}  // namespace kelvo::lit_renderer
