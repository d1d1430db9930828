// CPU-built mesh records read back through the library's mesh functions on
// the device: 100 random instances (a third mirrored) written with
// new_mesh_uniform, then positions, normals and tangents transformed by the
// shader against the same transforms done here in C++ with an inverse
// computed independently of the record's packing. On the software back end
// the pipeline is made and the pass recorded; the values come from the
// Vulkan run.
//
// Tolerance: positions within 1e-4 of coordinates up to 30 (a few ulps of
// the sum of three products); unit normals and tangents within 1e-5.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "compute_probe.hpp"
#include "kelvo/lit_renderer/mesh/mesh_instance.hpp"

namespace kelvo::lit_renderer {
namespace {

using Vec4 = testing::ProbeValue;

// Sends random transforms through the record packing and the shader, then recomputes each result
// on the CPU and compares. random_instances makes the data, and run packs one record and three
// probe vectors per instance, dispatches one invocation for each, and returns three vectors per
// instance in the same order. The test relies on that order to pair results with instances, and on
// the rule by which the generator mirrors them. The probe shader is registered in the constructor,
// and pipeline() must succeed before run can be called.
constexpr const char* PROBE_PATH = "lit_checks/mesh_functions_probe.wesl";
constexpr const char* PROBE_SOURCE = R"(
import volmar_pbr::render::mesh_functions::{get_world_from_local, mesh_position_local_to_world, mesh_normal_local_to_world, mesh_tangent_local_to_world};

@group(1) @binding(0) var<storage, read> probe_inputs: array<vec4<f32>>;
@group(1) @binding(1) var<storage, read_write> probe_outputs: array<vec4<f32>>;

// Per instance i: a local position, normal and tangent in, the three
// world-space results out.
@compute @workgroup_size(1)
fn probe(@builtin(global_invocation_id) id: vec3<u32>) {
    let i = id.x;
    let world_from_local = get_world_from_local(i);
    probe_outputs[3u * i] = mesh_position_local_to_world(world_from_local, vec4<f32>(probe_inputs[3u * i].xyz, 1.0));
    probe_outputs[3u * i + 1u] = vec4<f32>(mesh_normal_local_to_world(probe_inputs[3u * i + 1u].xyz, i), 0.0);
    probe_outputs[3u * i + 2u] = mesh_tangent_local_to_world(world_from_local, probe_inputs[3u * i + 2u], i);
}
)";

// With every third index mirrored from 0 on, 34 of these have a negative determinant.
constexpr std::size_t INSTANCES = 100;

// Normal and tangent are unit length in local space; the tangent's w is a handedness of 1 or -1.
struct Instance {
  fw::Affine3A transform;
  fw::Vec3 position, normal;
  fw::Vec4 tangent;
};

// Sums the columns weighted by v, without translation: directions use it as it is, and positions
// add the translation afterwards.
fw::Vec3 mul(const fw::Mat3A& m, fw::Vec3 v) {
  return {m.x_axis.x * v.x + m.y_axis.x * v.y + m.z_axis.x * v.z, m.x_axis.y * v.x + m.y_axis.y * v.y + m.z_axis.y * v.z,
          m.x_axis.z * v.x + m.y_axis.z * v.y + m.z_axis.z * v.z};
}
// Needs a nonzero vector. The generator ensures this by shifting one component to at least 1
// before normalising.
fw::Vec3 normalized(fw::Vec3 v) {
  const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return {v.x / l, v.y / l, v.z / l};
}
// The inverse transpose by Gauss-Jordan elimination in double: a different
// route than the cofactors the record stores.
fw::Vec3 inverse_transpose_times(const fw::Mat3A& m, fw::Vec3 v) {
  // Holds the matrix on the left and the identity on the right; the row operations turn the right
  // half into the inverse.
  double a[3][6] = {};
  const fw::Vec3A cols[3] = {m.x_axis, m.y_axis, m.z_axis};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) a[r][c] = r == 0 ? cols[c].x : (r == 1 ? cols[c].y : cols[c].z);
    a[r][3 + r] = 1.0;
  }
  // Picking the largest remaining entry as pivot avoids dividing by a tiny one. The matrix must be
  // invertible, which scales of magnitude 0.5 to 2 ensure.
  for (int p = 0; p < 3; ++p) {
    int best = p;
    for (int r = p + 1; r < 3; ++r)
      if (std::abs(a[r][p]) > std::abs(a[best][p])) best = r;
    for (int c = 0; c < 6; ++c) std::swap(a[p][c], a[best][c]);
    // Copied first, because the loop overwrites a[p][p] with 1 and would divide the later columns
    // by that. The factor f below is copied for the same reason.
    const double d = a[p][p];
    for (int c = 0; c < 6; ++c) a[p][c] /= d;
    // Rows above the pivot are cleared as well as those below, so no back substitution is needed.
    for (int r = 0; r < 3; ++r) {
      if (r == p) continue;
      const double f = a[r][p];
      for (int c = 0; c < 6; ++c) a[r][c] -= f * a[p][c];
    }
  }
  // inv[r][c] = a[r][3 + c]; (inv^T v)_r = sum_c inv[c][r] v_c.
  const double in[3] = {v.x, v.y, v.z};
  // The swapped indices apply the transpose without forming it. For a diagonal matrix (2, 1, 0.5)
  // and v = (1, 1, 1) the result is (0.5, 1, 2).
  double out[3] = {};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[r] += a[c][3 + r] * in[c];
  return {static_cast<float>(out[0]), static_cast<float>(out[1]), static_cast<float>(out[2])};
}

std::vector<Instance> random_instances() {
  // The fixed seed makes a given build test the same instances on each run, so a reported index
  // can be looked up again.
  std::mt19937 rng(81);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f), scale(0.5f, 2.0f), place(-10.0f, 10.0f);
  std::vector<Instance> out;
  for (std::size_t i = 0; i < INSTANCES; ++i) {
    // The shift keeps w at 0.5 or more, so the quaternion cannot be close to zero length when
    // normalised.
    const fw::Quat q = fw::Quat(unit(rng), unit(rng), unit(rng), unit(rng) + 1.5f).normalize();
    fw::Vec3 s{scale(rng), scale(rng), scale(rng)};
    // Negating one axis flips the determinant's sign. The test repeats this i % 3 rule when it
    // works out the tangents, so the two must change together.
    if (i % 3 == 0) s.y = -s.y;  // mirrored
    Instance inst;
    inst.transform = fw::Affine3A::from_scale_rotation_translation(s, q, {place(rng), place(rng), place(rng)});
    inst.position = {place(rng), place(rng), place(rng)};
    inst.normal = normalized({unit(rng), unit(rng), unit(rng) + 2.0f});
    // Handedness alternates by parity while mirroring goes by threes, so any six consecutive
    // instances cover all four combinations.
    inst.tangent = fw::Vec4(normalized({unit(rng) + 2.0f, unit(rng), unit(rng)}), i % 2 ? 1.0f : -1.0f);
    out.push_back(inst);
  }
  return out;
}

class MeshFunctionsGpu : public testing::ComputeProbeGpu {
public:
  MeshFunctionsGpu() : ComputeProbeGpu("mesh functions") { add_shader(PROBE_PATH, PROBE_SOURCE); }

  // Used for both the pipeline layout and the bind group, so the two cannot drift apart.
  static render::BindGroupLayoutDescriptor mesh_layout() {
    const std::uint32_t c = render::shader_stage::COMPUTE;
    return {"mesh records", {render::layout_entry(0, c, gpu_core::BindingKind::ReadOnlyStorageBuffer)}};
  }

  // Holds either the pipeline or an error text, which the test prints when the pipeline is not
  // made.
  std::variant<const render::ComputePipeline*, std::string> pipeline() {
    render::ComputePipelineDescriptor d;
    d.label = "mesh functions probe";
    // The order gives the group numbers: the probe buffers are at 1, as the shader declares, and
    // the mesh records at 2.
    d.layout = {{"empty", {}}, probe_io_layout("mesh probes"), mesh_layout()};
    d.stage = {shader(PROBE_PATH), "probe", {}, {}};
    return compute_pipeline(std::move(d));
  }

  std::vector<Vec4> run(const render::ComputePipeline& pipeline, const std::vector<Instance>& instances) {
    std::vector<std::byte> records(instances.size() * render::MESH_UNIFORM_SIZE);
    std::vector<Vec4> inputs;
    for (std::size_t i = 0; i < instances.size(); ++i) {
      const Instance& inst = instances[i];
      // The flag is set when the determinant is not negative, so mirrored instances pass 0.
      const std::uint32_t flags =
          determinant_sign_bit_clear(inst.transform.matrix3) ? mesh_flags::SIGN_DETERMINANT_MODEL_3X3_BIT : 0u;
      const render::MeshUniform u = new_mesh_uniform({inst.transform, inst.transform, flags}, 0, 0, std::nullopt,
                                                     std::nullopt, std::nullopt, std::nullopt, std::nullopt);
      u.write_gpu(gpu_core::layout::RecordWriter::zeroed(
          std::span(records).subspan(i * render::MESH_UNIFORM_SIZE, render::MESH_UNIFORM_SIZE)));
      // Each instance adds three vectors, so instance 2 owns entries 6, 7 and 8, the same indexing
      // the shader uses for input and output. The shader takes only xyz of position and normal,
      // but the whole tangent with its handedness.
      inputs.push_back({inst.position.x, inst.position.y, inst.position.z, 1.0f});
      inputs.push_back({inst.normal.x, inst.normal.y, inst.normal.z, 0.0f});
      inputs.push_back({inst.tangent.x, inst.tangent.y, inst.tangent.z, inst.tangent.w});
    }
    const render::Buffer meshes = storage_buffer("mesh records", records);
    const render::Buffer in = storage_buffer("mesh probe inputs", std::as_bytes(std::span(inputs)));
    // Three vectors come out for three going in, so the input count also sizes the output.
    const render::Buffer out = output_buffer(inputs.size());
    const render::BindGroup empty = empty_group();
    const render::BindGroup probe_group = buffer_group(probe_io_layout("mesh probes"), {{0, &in}, {1, &out}});
    const render::BindGroup mesh_group = buffer_group(mesh_layout(), {{0, &meshes}});
    // The workgroup size is 1, so one workgroup per instance makes id.x run over the instance
    // indices.
    return dispatch(pipeline, {{0, &empty}, {1, &probe_group}, {2, &mesh_group}},
                    static_cast<std::uint32_t>(instances.size()), out, inputs.size());
  }
};

TEST(MeshFunctionsGpu, cpu_built_records_transform_like_the_cpu) {
  MeshFunctionsGpu gpu;
  auto p = gpu.pipeline();
  // The error text is fetched only on failure; std::get would throw while the variant holds a
  // pipeline.
  ASSERT_TRUE(std::holds_alternative<const render::ComputePipeline*>(p)) << std::get<std::string>(p);
  const std::vector<Instance> instances = random_instances();
  const std::vector<Vec4> got = gpu.run(*std::get<const render::ComputePipeline*>(p), instances);
  // Runs ahead of the early return, so back ends without values still check the pipeline and the
  // dispatch.
  render::testing::PipelineTestGpu::expect_no_validation_errors();
  if (!render::testing::PipelineTestGpu::drawing()) return;
  std::size_t bad = 0;
  auto check = [&](std::size_t i, const char* what, const float* have, const float* want, int n, float tolerance) {
    for (int c = 0; c < n; ++c) {
      // Every component out of tolerance is counted, but only the first six are printed.
      if (std::abs(have[c] - want[c]) > tolerance && bad++ < 6)
        ADD_FAILURE() << "instance " << i << " " << what << "[" << c << "]: device " << have[c] << ", C++ " << want[c];
    }
  };
  for (std::size_t i = 0; i < instances.size(); ++i) {
    const Instance& inst = instances[i];
    const fw::Vec3 p3 = mul(inst.transform.matrix3, inst.position);
    const float want_p[4] = {p3.x + inst.transform.translation.x, p3.y + inst.transform.translation.y,
                             p3.z + inst.transform.translation.z, 1.0f};
    // Under uneven scale the plain matrix would tilt normals off the surface, hence the inverse
    // transpose. It also changes their length, hence the normalising.
    const fw::Vec3 n = normalized(inverse_transpose_times(inst.transform.matrix3, inst.normal));
    const float want_n[3] = {n.x, n.y, n.z};
    const fw::Vec3 t = normalized(mul(inst.transform.matrix3, {inst.tangent.x, inst.tangent.y, inst.tangent.z}));
    const bool mirrored = i % 3 == 0;
    // Mirroring flips the handedness: instance 0 goes in with -1 and should come out with 1,
    // instance 3 goes from 1 to -1, and instance 1 keeps its 1.
    const float want_t[4] = {t.x, t.y, t.z, inst.tangent.w * (mirrored ? -1.0f : 1.0f)};
    const Vec4& gp = got[3 * i];
    const Vec4& gn = got[3 * i + 1];
    const Vec4& gt = got[3 * i + 2];
    const float have_p[4] = {gp.x, gp.y, gp.z, gp.w};
    const float have_n[3] = {gn.x, gn.y, gn.z};
    const float have_t[4] = {gt.x, gt.y, gt.z, gt.w};
    // All four components are compared, so the w of 1 is checked too; the normal below compares
    // only three because its w is a constant the probe writes.
    check(i, "position", have_p, want_p, 4, 1e-4f);
    check(i, "normal", have_n, want_n, 3, 1e-5f);
    check(i, "tangent", have_t, want_t, 4, 1e-5f);
  }
  EXPECT_EQ(bad, 0u);
}

}  // namespace
}  // namespace kelvo::lit_renderer
