// The lighting functions that read no texture, run as compute on this run's
// device over the rows of their reference cases (table rows and seeded
// random inputs, pbr_reference_cases) and compared with the C++ ports; and
// the cascade blend of fetch_directional_shadow across its overlap band
// over a real two-layer shadow map. On the software back end the pipelines
// are made and the passes recorded; the values come from the Vulkan run.
//
// Tolerances: a case's own tolerance, widened to 5e-4 where the device's
// built-ins are looser than the port's: Vulkan allows pow, exp and log a
// few ulp over the exact result and sin and cos an absolute 2^-11, and
// the sharpest GGX lobes amplify those through normalize and the half
// vector.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "compute_probe.hpp"
#include "kelvo/gpu_api/gpu_api.hpp"
#include "kelvo/gpu_core/layout/record_writer.hpp"
#include "kelvo/lit_renderer/lights/gpu_light_records.hpp"
#include "kelvo/lit_renderer/lights/light_shader_limits.hpp"
#include "kelvo/lit_renderer/reference/pbr_cases.hpp"
#include "kelvo/lit_renderer/reference/shadows.hpp"
#include "kelvo/render/shader/shader.hpp"

namespace kelvo::lit_renderer {
namespace {

namespace ref = reference;
using Vec4 = render::shader_reference::Vec4;

// The fragment of the C++ cases' lighting_input, and the kernel frame.
constexpr const char* PROBE_HEAD = R"(
import volmar_pbr::render::pbr_lighting::{LightingInput, getRangeFalloff, getDistanceAttenuation, D_GGX, V_SmithGGXCorrelated, G_Smith, V_Kelemen, D_GGX_anisotropic, V_GGX_anisotropic, fresnel, F_Schlick, F_Schlick_vec, perceptualRoughnessToRoughness, specular_fix_remap, EnvBRDFApprox, specular_multiscatter, derive_lighting_input, ggx_vndf_pdf, sample_visible_ggx, point_light, spot_light, directional_light};
import volmar_pbr::cluster::{calculate_sphere_cluster_bounds, cluster_space_object_aabb};
import volmar_pbr::render::shadows::fetch_directional_shadow;

@group(1) @binding(0) var<storage, read> probe_inputs: array<vec4<f32>>;
@group(1) @binding(1) var<storage, read_write> probe_outputs: array<vec4<f32>>;

fn check_lighting_input(v: vec4<f32>) -> LightingInput {
    var in: LightingInput;
    in.P = vec3<f32>(v.x * 2.0 - 1.0, v.y * 0.5, v.z * 2.0 - 1.0);
    in.V = normalize(vec3<f32>(0.3, 1.0, 0.2));
    let N = normalize(vec3<f32>(v.w - 0.5, 1.0, 0.25));
    in.layers[0].N = N;
    in.layers[0].R = reflect(-in.V, N);
    in.layers[0].NdotV = max(dot(N, in.V), 0.0001);
    in.layers[0].perceptual_roughness = v.w;
    in.layers[0].roughness = perceptualRoughnessToRoughness(v.w);
    in.diffuse_color = vec3<f32>(0.6, 0.5, 0.4);
    in.metallic = v.y;
    in.F0_dielectric = vec3<f32>(0.04);
    in.F0_metallic = vec3<f32>(0.9, 0.6, 0.3);
    in.F_ab = vec2<f32>(0.8, 0.1);
    @if(STANDARD_MATERIAL_CLEARCOAT) {
        let Nc = normalize(vec3<f32>(0.1, 1.0, v.x - 0.5));
        in.layers[1].N = Nc;
        in.layers[1].R = reflect(-in.V, Nc);
        in.layers[1].NdotV = max(dot(Nc, in.V), 0.0001);
        in.layers[1].perceptual_roughness = 0.3;
        in.layers[1].roughness = perceptualRoughnessToRoughness(0.3);
        in.clearcoat_strength = 0.7;
    }
    @if(STANDARD_MATERIAL_ANISOTROPY) {
        in.anisotropy = v.z;
        in.Ta = normalize(vec3<f32>(1.0, 0.0, 0.5 - v.x));
        in.Ba = cross(N, in.Ta);
    }
    return in;
}

const CLIP_FROM_VIEW = mat4x4<f32>(1.0, 0.0, 0.0, 0.0, 0.0, 1.7777778, 0.0, 0.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.1, 0.0);
const IDENTITY = mat4x4<f32>(1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0);

@compute @workgroup_size(64)
fn probe(@builtin(global_invocation_id) gid: vec3<u32>) {
    if gid.x >= arrayLength(&probe_inputs) {
        return;
    }
    let v = probe_inputs[gid.x];
    var o = vec4<f32>(0.0);
)";
// Closes the entry point that PROBE_HEAD leaves open. A kernel body sits between the two, so it
// may read the input row `v` and must leave its result in `o`, which this tail stores at the row's
// own index. A body that never assigns `o` would store zeros.
constexpr const char* PROBE_TAIL = R"(
    probe_outputs[gid.x] = o;
}
)";

// One probe: WGSL statements that turn `v` into `o`, and the shader definitions to switch on while
// they are compiled.
struct Kernel {
  const char* body;
  std::vector<const char*> defs;
};

// Keys must equal the case names of pbr_reference_cases exactly, since the test joins the two by
// name. The map is built once and shared, so the test works on a copy when it adds the light
// kernels.
const std::map<std::string, Kernel>& kernels() {
  // Each body packs up to four results into one vec4, in the lane order of the C++ expected rows,
  // with unused lanes left at 0. The cluster bounds case packs two integers into a lane as min +
  // 100 * max, so a min of 3 and a max of 12 read back as 1203; this stays unambiguous while min
  // is below 100, and a float holds such integers exactly.
  static const std::map<std::string, Kernel> k = {
      {"range attenuation", {"o = vec4<f32>(getRangeFalloff(v.x, v.y), getDistanceAttenuation(v.x, v.y), 0.0, 0.0);", {}}},
      {"isotropic microfacet terms",
       {"o = vec4<f32>(D_GGX(v.x, v.y), V_SmithGGXCorrelated(v.x, v.z, v.w), G_Smith(v.z, v.w, v.x), V_Kelemen(v.y));", {}}},
      {"anisotropic microfacet terms",
       {"o = vec4<f32>(D_GGX_anisotropic(v.x, v.y, v.z, v.w, 0.3), V_GGX_anisotropic(v.x, v.y, v.z, v.w, 0.2, 0.1, 0.3, 0.4), 0.0, 0.0);",
        {}}},
      {"fresnel and F_Schlick",
       {"let f = fresnel(v.xyz, v.w); o = vec4<f32>(f.x, f.y, F_Schlick(v.x, 1.0, v.w), F_Schlick_vec(v.xyz, 0.5, v.w).z);", {}}},
      {"roughness remapping and EnvBRDFApprox",
       {"let e = EnvBRDFApprox(v.xyz, v.zw); o = vec4<f32>(perceptualRoughnessToRoughness(v.x * 1.5), specular_fix_remap(v.y), e.x, e.y);",
        {}}},
      {"specular_multiscatter",
       {"o = vec4<f32>(specular_multiscatter(v.x * 10.0, v.y, v.zwx, v.wxy, vec2<f32>(v.z * 0.8 + 0.1, v.w * 0.1), 1.5), 0.0);", {}}},
      {"derive_lighting_input",
       {"let d = derive_lighting_input(normalize(v.xyz - vec3<f32>(0.5)), normalize(vec3<f32>(0.3, 1.0, 0.2)), "
        "normalize(vec3<f32>(v.w - 0.5, 0.7, 0.1))); o = vec4<f32>(d.H.x, d.NdotL, d.NdotH, d.LdotH);",
        {}}},
      {"ggx_vndf_pdf", {"o = vec4<f32>(ggx_vndf_pdf(v.xyz, abs(v.z), v.w), 0.0, 0.0, 0.0);", {}}},
      {"sample_visible_ggx",
       {"o = vec4<f32>(sample_visible_ggx(v.xy, v.z, normalize(vec3<f32>(v.w - 0.5, 0.4, 0.8)), "
        "normalize(vec3<f32>(0.2, -0.3, 0.9))), 0.0);",
        {}}},
      {"calculate_sphere_cluster_bounds",
       {"let z = 23.0 / log(200.0 / 0.1); let b = calculate_sphere_cluster_bounds(v.xyz, v.w, IDENTITY, CLIP_FROM_VIEW, "
        "vec3<f32>(1.0), vec3<u32>(16u, 9u, 24u), vec2<f32>(z, z * log(0.1)), false); "
        "o = vec4<f32>(vec3<f32>(b.min + 100u * b.max), 0.0);",
        {}}},
      {"cluster_space_object_aabb",
       {"let b = cluster_space_object_aabb(v.xyz, v.w, IDENTITY, CLIP_FROM_VIEW, vec3<f32>(1.0)); "
        "o = vec4<f32>(b.min.x, b.max.y, b.min.z, b.max.z);",
        {}}},
  };
  return k;
}

// The three light forms of the light cases.
struct LightForm {
  // Appended to the light function's name to form the case name, so it carries its own leading
  // space: "spot_light" becomes "spot_light (clearcoat)".
  const char* suffix;
  // These definitions also switch on the matching @if blocks of check_lighting_input, so the
  // clearcoat layer and the anisotropy axes are filled just when the light functions are compiled
  // to use them.
  std::vector<const char*> defs;
};
// Three forms for each of the point, spot and directional bodies give nine kernels.
const LightForm LIGHT_FORMS[] = {{"", {}},
                                 {" (clearcoat)", {"STANDARD_MATERIAL_CLEARCOAT"}},
                                 {" (clearcoat, anisotropy)", {"STANDARD_MATERIAL_CLEARCOAT", "STANDARD_MATERIAL_ANISOTROPY"}}};
// Lanes x to z hold the full colour from light 0 and lane w the red of light 2, so one row covers
// two records. The indices refer to the order of clustered_lights(). `in` is a var because the
// light functions take it by pointer.
constexpr const char* POINT_BODY =
    "var in = check_lighting_input(v); let a = point_light(0u, &in, true, true); o = vec4<f32>(a, point_light(2u, &in, true, true).x);";
// Light 1 is the record with the spot flag and fills x to z; w holds the green of light 2, called
// with the last argument false so that both values of that argument are compiled and run.
constexpr const char* SPOT_BODY =
    "var in = check_lighting_input(v); let a = spot_light(1u, &in, true); o = vec4<f32>(a, spot_light(2u, &in, false).y);";
// The same sun is evaluated with the last argument true for x to z and false for w, where only the
// red is kept.
constexpr const char* SUN_BODY =
    "var in = check_lighting_input(v); let a = directional_light(0u, &in, true); o = vec4<f32>(a, directional_light(0u, &in, false).x);";
// Inputs: distance in front of the camera, then the fragment's x and z.
constexpr const char* CASCADE_BODY =
    "o = vec4<f32>(fetch_directional_shadow(0u, vec4<f32>(v.y, 0.0, v.z, 1.0), vec3<f32>(0.0, 1.0, 0.0), -v.x, vec2<f32>(0.5)), 0.0, 0.0, 0.0);";

// Lower limit for the tolerance of a case that isn't exact. The comparison scales it by the
// expected value once that exceeds 1: an expected 40 may differ by 0.02, an expected 0.1 by
// 0.0005.
constexpr float WIDE_TOLERANCE = 5e-4f;

// Builds a compute pipeline around each kernel body and runs it over rows of vec4 inputs. Call
// bind_view() before run(), because run() dereferences the view group without checking that it
// exists; pipeline() doesn't depend on it.
class LightingGpu : public testing::ComputeProbeGpu {
public:
  LightingGpu() : ComputeProbeGpu("lighting") {}

  // Describes group 0. The same binding numbers are filled in bind_view(), so an entry added or
  // renumbered here has to change there too: 1 the view's lights, 5 and 6 the shadow maps and
  // their sampler, 8 the clustered lights, 11 the globals.
  static render::BindGroupLayoutDescriptor view_layout() {
    using gpu_core::BindingKind;
    const std::uint32_t c = render::shader_stage::COMPUTE;
    return {"lighting view",
            {render::layout_entry(1, c, BindingKind::UniformBuffer), render::layout_entry(5, c, BindingKind::Texture),
             render::layout_entry(6, c, BindingKind::Sampler), render::layout_entry(8, c, BindingKind::ReadOnlyStorageBuffer),
             render::layout_entry(11, c, BindingKind::UniformBuffer)}};
  }
  // Returns the pipeline, or the error text when it can't be made, so that the caller can report
  // why.
  std::variant<const render::ComputePipeline*, std::string> pipeline(const std::string& body,
                                                                     const std::vector<const char*>& extra) {
    // The counter gives each call its own module path. With a shared path, a later body would be
    // registered under the name of an earlier one.
    const std::string path = "lit_checks/lighting_probe_" + std::to_string(probes_++) + ".wesl";
    add_shader(path, std::string(PROBE_HEAD) + "    " + body + PROBE_TAIL);
    // All probes get the same base definitions, and the light forms add theirs on top. The storage
    // buffer definition goes with view_layout(), which binds the clustered lights as a read-only
    // storage buffer.
    render::ShaderDefs defs;
    configure_light_shader_limits(defs);
    defs.push_back({"AVAILABLE_STORAGE_BUFFER_BINDINGS__GE_3", render::ShaderDefValue::boolean(true)});
    defs.push_back({"SHADOW_FILTER_METHOD_HARDWARE_2X2", render::ShaderDefValue::boolean(true)});
    for (const char* d : extra) defs.push_back({d, render::ShaderDefValue::boolean(true)});
    render::ComputePipelineDescriptor d;
    d.label = path;
    // The position in this list is the group index: the view is group 0 and the probe buffers are
    // group 1, as PROBE_HEAD declares them.
    d.layout = {view_layout(), probe_io_layout("lighting probes")};
    d.stage = {shader(path), "probe", defs, {}};
    return compute_pipeline(std::move(d));
  }

  // Returns one output per input row, in row order.
  std::vector<Vec4> run(const render::ComputePipeline& pipeline, const std::vector<Vec4>& inputs) {
    const render::Buffer in = storage_buffer("lighting probe inputs", std::as_bytes(std::span(inputs)));
    const render::Buffer out = output_buffer(inputs.size());
    // Binding 0 is the input and 1 the output, matching the two declarations in PROBE_HEAD.
    const render::BindGroup probe_group = buffer_group(probe_io_layout("lighting probes"), {{0, &in}, {1, &out}});
    // Rounds up to whole workgroups of 64, the size set on the entry point. 66 rows need (66 + 63)
    // / 64 = 2 groups, so 128 invocations run, and the 62 surplus ones leave at the arrayLength
    // test instead of writing past the rows.
    return dispatch(pipeline, {{0, &*view_group_}, {1, &probe_group}}, static_cast<std::uint32_t>((inputs.size() + 63) / 64),
                    out, inputs.size());
  }

  // The clustered lights and the sun of the C++ light cases; the sun also
  // casts through two cascades (far bounds 10 and 20, overlap 0.2) whose
  // layers read shadowed (0) and lit (1).
  static ViewLightsUniform view_lights() {
    ViewLightsUniform l;
    GpuDirectionalLight& sun = l.directional_lights[0];
    sun.color = {2.0f, 1.8f, 1.5f, 1.0f};
    // Already unit length: it is (1, 5, 0) divided by the square root of 26.
    sun.direction_to_light = {0.19611613f, 0.9805807f, 0.0f};
    sun.num_cascades = 2;
    // The overlap is a share of the far bound, so the first cascade starts to blend into the
    // second at 10 * (1 - 0.2) = 8.
    sun.cascades_overlap_proportion = 0.2f;
    for (std::uint32_t i = 0; i < 2; ++i) {
      // Maps world (x, y, z) to clip (0.05x, -0.05z, 0.01y + 0.5). The cascade test's point (1.5,
      // 0, -2) lands at (0.075, 0.1) with depth 0.5, well inside the map and between the depths of
      // the two layers. Both cascades share the matrix, so a change in the result comes from the
      // choice of layer alone.
      sun.cascades[i].clip_from_world =
          fw::Mat4::from_cols({0.05f, 0, 0, 0}, {0, 0, 0.01f, 0}, {0, -0.05f, 0, 0}, {0, 0, 0.5f, 1});
      sun.cascades[i].texel_size = 0.1f;
      sun.cascades[i].far_bound = 10.0f * static_cast<float>(i + 1);
    }
    l.n_directional_lights = 1;
    return l;
  }
  static std::vector<GpuClusteredLight> clustered_lights() {
    // The order is the light index used in the kernel bodies. The last component of each colour is
    // one over the squared range, giving ranges of 5, 6 and 2.
    std::vector<GpuClusteredLight> out(3);
    out[0].position_radius = {0.2f, 1.5f, -0.3f, 0.25f};
    out[0].color_inverse_square_range = {3.0f, 2.0f, 1.0f, 1.0f / 25.0f};
    out[1].light_custom_data = {0.1f, 0.05f, 2.0f, -1.0f};
    out[1].position_radius = {0.0f, 2.5f, 0.0f, 0.1f};
    out[1].color_inverse_square_range = {1.0f, 1.5f, 2.0f, 1.0f / 36.0f};
    out[1].flags = point_light_flags::SPOT_LIGHT_Y_NEGATIVE;
    // This record is read by both the point and the spot body. Its position and flags keep their
    // defaults.
    out[2].light_custom_data = {0.0f, 0.0f, 1.0f, 0.0f};
    out[2].color_inverse_square_range = {1.0f, 1.0f, 1.0f, 1.0f / 4.0f};
    return out;
  }

  // Creates the resources of group 0 and the group itself. They are kept in members so that they
  // are still alive when run() dispatches, after this function has returned.
  void bind_view() {
    // The records are written field by field into the shader's layout, with sizes from gpu_layout,
    // rather than copied from the C++ structs, whose padding need not agree.
    std::vector<std::byte> lights(gpu_layout::LIGHTS_SIZE);
    write_view_lights(view_lights(), RecordWriter::zeroed(lights));
    lights_ = device.create_buffer_with_data("lights", lights, gpu_core::buffer_usage::UNIFORM);
    const std::vector<GpuClusteredLight> records = clustered_lights();
    std::vector<std::byte> clustered(records.size() * gpu_layout::CLUSTERED_LIGHT_SIZE);
    write_clustered_lights(records, clustered);
    clustered_ = device.create_buffer_with_data("clustered lights", clustered, gpu_core::buffer_usage::STORAGE);
    const std::uint32_t globals[4] = {0, 0, 3, 0};
    globals_ = device.create_buffer_with_data("globals", std::as_bytes(std::span(globals)), gpu_core::buffer_usage::UNIFORM);
    // Layer 0 holds the nearest depth everywhere (a receiver at 0.5 is
    // shadowed), layer 1 the farthest (lit).
    maps_ = shadowed_and_lit_cascades();
    // Looked up by the same descriptor that pipeline() places at group 0, so a single group serves
    // every probe pipeline.
    const render::BindGroupLayout layout = cache.get_bind_group_layout(view_layout());
    gpu_api::BindGroupDescriptor v;
    v.label = "lighting view";
    v.layout = &layout.object;
    v.entries.push_back({1, {gpu_api::BufferBinding{&lights_->object, 0, std::nullopt}}});
    v.entries.push_back({5, {&maps_->view.object}});
    v.entries.push_back({6, {&maps_->sampler.object}});
    v.entries.push_back({8, {gpu_api::BufferBinding{&clustered_->object, 0, std::nullopt}}});
    v.entries.push_back({11, {gpu_api::BufferBinding{&globals_->object, 0, std::nullopt}}});
    view_group_ = device.create_bind_group(v);
  }

private:
  std::uint32_t probes_ = 0;
  // Empty until bind_view() has run.
  std::optional<render::BindGroup> view_group_;
  std::optional<render::Buffer> lights_, clustered_, globals_;
  std::optional<CascadeMaps> maps_;
};

TEST(LightingGpu, functions_without_textures_equal_their_ports_on_every_case_row) {
  LightingGpu gpu;
  gpu.bind_view();
  // A copy, because the nine light kernels are added to it below.
  std::map<std::string, Kernel> all = kernels();
  for (const LightForm& f : LIGHT_FORMS) {
    all[std::string("point_light") + f.suffix] = {POINT_BODY, f.defs};
    all[std::string("spot_light") + f.suffix] = {SPOT_BODY, f.defs};
    all[std::string("directional_light") + f.suffix] = {SUN_BODY, f.defs};
  }
  std::size_t checked = 0;
  for (const auto& c : ref::pbr_reference_cases()) {
    const auto k = all.find(c.name);
    // A reference case without a kernel is passed over. The opposite mistake, a kernel whose name
    // matches no case, is caught by the count at the end.
    if (k == all.end()) continue;
    SCOPED_TRACE(c.name);
    auto p = gpu.pipeline(k->second.body, k->second.defs);
    // Stops the whole test at the first kernel that doesn't build, with the error text as the
    // message; the text is read only on failure, when the variant does hold a string.
    ASSERT_TRUE(std::holds_alternative<const render::ComputePipeline*>(p)) << std::get<std::string>(p);
    const std::vector<Vec4> got = gpu.run(*std::get<const render::ComputePipeline*>(p), c.inputs);
    // Counted before the early continue below, so the final count also holds on a back end that
    // yields no values.
    ++checked;
    if (!render::testing::PipelineTestGpu::drawing()) continue;
    // Integer results (cluster indices) stay exact.
    const float tolerance = c.tolerance == 0.0f ? 0.0f : std::max(c.tolerance, WIDE_TOLERANCE);
    // Counts every lane that is out of tolerance, while only the first three of a case are
    // printed.
    std::size_t bad = 0;
    for (std::size_t i = 0; i < c.inputs.size(); ++i) {
      const float g[4] = {got[i].x, got[i].y, got[i].z, got[i].w};
      const float e[4] = {c.expected[i].x, c.expected[i].y, c.expected[i].z, c.expected[i].w};
      for (int j = 0; j < 4; ++j) {
        // The increment sits after the tolerance test and so runs only for a mismatch. The limit
        // is absolute for expected values up to 1 and relative above that.
        if (std::abs(g[j] - e[j]) > tolerance * std::max(1.0f, std::abs(e[j])) && bad++ < 3) {
          ADD_FAILURE() << "row " << i << " lane " << j << ": device " << g[j] << ", port " << e[j];
        }
      }
    }
    EXPECT_EQ(bad, 0u);
  }
  // Every kernel must have met exactly one case. A renamed case would lower the count and a
  // repeated name would raise it.
  EXPECT_EQ(checked, all.size());
  render::testing::PipelineTestGpu::expect_no_validation_errors();
}

TEST(LightingGpu, the_cascade_blend_runs_linearly_across_its_band) {
  LightingGpu gpu;
  gpu.bind_view();
  auto p = gpu.pipeline(CASCADE_BODY, {});
  ASSERT_TRUE(std::holds_alternative<const render::ComputePipeline*>(p)) << std::get<std::string>(p);
  std::vector<Vec4> inputs;
  // 65 distances from 6 to 10 in steps of 1/16, which floats hold exactly. Index 32 is therefore
  // 8, index 48 is 9 and index 64 is 10, and the checks at the end rely on these positions.
  for (int i = 0; i <= 64; ++i) inputs.push_back({6.0f + 0.0625f * static_cast<float>(i), 1.5f, -2.0f, 0});
  inputs.push_back({25.0f, 1.5f, -2.0f, 0});  // beyond the last cascade
  const std::vector<Vec4> got = gpu.run(*std::get<const render::ComputePipeline*>(p), inputs);
  // Without drawing there are no device values to compare, though the pipeline and the pass have
  // been exercised by now.
  if (!render::testing::PipelineTestGpu::drawing()) return;
  const ViewLightsUniform lights = LightingGpu::view_lights();
  // The port's own description of the sun. The matrices are taken from view_lights(), but the
  // other values are repeated by hand and must be changed together with those there.
  ref::DirectionalShadowLight light;
  light.num_cascades = 2;
  light.cascades_overlap_proportion = 0.2f;
  light.direction_to_light = {0.19611613f, 0.9805807f, 0.0f};
  for (std::uint32_t i = 0; i < 2; ++i) {
    const fw::Mat4& m = lights.directional_lights[0].cascades[i].clip_from_world;
    // Copied column by column, as both sides store columns.
    light.cascades[i].clip_from_world = {{{m.x_axis.x, m.x_axis.y, m.x_axis.z, m.x_axis.w},
                                          {m.y_axis.x, m.y_axis.y, m.y_axis.z, m.y_axis.w},
                                          {m.z_axis.x, m.z_axis.y, m.z_axis.z, m.z_axis.w},
                                          {m.w_axis.x, m.w_axis.y, m.w_axis.z, m.w_axis.w}}};
    light.cascades[i].texel_size = 0.1f;
    light.cascades[i].far_bound = 10.0f * static_cast<float>(i + 1);
  }
  // Stands in for the shadow map: it ignores position and depth and answers by layer, which is
  // what the two uniform layers give for a receiver at depth 0.5.
  const ref::ShadowMapRead read = [](ref::Vec2, float, std::int32_t layer, float) { return layer == 0 ? 0.0f : 1.0f; };
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // The distance is negated, as in CASCADE_BODY, because view-space z is negative in front of
    // the camera.
    const float want =
        ref::fetch_directional_shadow(light, {inputs[i].y, 0, inputs[i].z, 1}, {0, 1, 0}, -inputs[i].x, read);
    // Compares the whole ramp and not just its ends: at 8.5, index 40, a quarter of the way
    // through the band, a linear blend gives 0.25.
    EXPECT_NEAR(got[i].x, want, 1e-5f) << "distance " << inputs[i].x;
  }
  // 8 to 10 is the band: shadowed before it, halfway at 9, lit from 10.
  EXPECT_EQ(got[0].x, 0.0f);
  // Index 48 is distance 9, and (9 - 8) / (10 - 8) is one half.
  EXPECT_NEAR(got[48].x, 0.5f, 1e-5f);
  EXPECT_EQ(got[64].x, 1.0f);
  // The extra row at 25 lies past the last far bound of 20, where no cascade applies and the light
  // counts as unshadowed.
  EXPECT_EQ(got[65].x, 1.0f);
  render::testing::PipelineTestGpu::expect_no_validation_errors();
}

}  // namespace
}  // namespace kelvo::lit_renderer
