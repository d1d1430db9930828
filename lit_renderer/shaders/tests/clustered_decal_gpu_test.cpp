// The clustered decal iterator on the device: a compute probe walks a
// hand-filled cluster list over a buffer of decal records and reports the
// decals whose boxes hold each point, in list order, with the first one's
// uv; compared with the C++ port. The shading path is compiled with
// CLUSTERED_DECALS_ARE_USABLE here only, to reach the iterator.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compute_probe.hpp"
#include "kelvo/gpu_api/gpu_api.hpp"
#include "kelvo/lit_renderer/lights/light_shader_limits.hpp"
#include "kelvo/lit_renderer/reference/clustered_decals.hpp"
#include "kelvo/render/shader/shader.hpp"

namespace kelvo::lit_renderer {
namespace {

namespace ref = reference;
using ref::Vec3;
using Vec4 = render::shader_reference::Vec4;

constexpr const char* PROBE_PATH = "lit_checks/clustered_decal_probe.wesl";
// The offsets 0, 1, 1, 1, 1, 1, 6 give position 0 to the point lights, leave the kinds between
// empty and end the decals before 6. Each point writes two values. The -1 for a missing hit cannot
// be mistaken for a tag, as those run from 100 to 105.
constexpr const char* PROBE_SOURCE = R"(
import volmar_pbr::decal::clustered::{ClusteredDecalIterator, clustered_decal_iterator_new, clustered_decal_iterator_next};
import volmar_pbr::render::clustered_forward::ClusterableObjectIndexRanges;

@group(2) @binding(0) var<storage, read> probe_inputs: array<vec4<f32>>;
@group(2) @binding(1) var<storage, read_write> probe_outputs: array<vec4<f32>>;

// Decals occupy list positions 1-5 (position 0 belongs to a point light).
// Out: the hit count and the first two hits' tags, then the first uv and
// its base-colour texture index.
@compute @workgroup_size(1)
fn probe(@builtin(global_invocation_id) id: vec3<u32>) {
    var ranges = ClusterableObjectIndexRanges(0u, 1u, 1u, 1u, 1u, 1u, 6u);
    var it = clustered_decal_iterator_new(probe_inputs[id.x].xyz, &ranges);
    var count = 0u;
    var tags = vec2<f32>(-1.0);
    var first = vec4<f32>(0.0, 0.0, -1.0, 0.0);
    while clustered_decal_iterator_next(&it) {
        if count == 0u {
            tags.x = f32(it.tag);
            first = vec4<f32>(it.uv, f32(it.base_color_texture_index), 0.0);
        } else if count == 1u {
            tags.y = f32(it.tag);
        }
        count += 1u;
    }
    probe_outputs[2u * id.x] = vec4<f32>(f32(count), tags, 0.0);
    probe_outputs[2u * id.x + 1u] = first;
}
)";

// The list below names five of the six decals. Decal 2 is left out, so it must not be reported
// even for points inside its box. The point light's id, 9, lies beyond the last decal.
constexpr std::uint32_t DECALS = 6;
// A record takes 112 bytes, which is 28 words; the offsets in decal_records() count in these
// words.
constexpr std::uint32_t RECORD_WORDS = 112 / 4;
// The cluster list: a point light's id, then the decals in this order.
constexpr std::uint32_t LIST[6] = {9, 4, 1, 3, 0, 5};

// Decal i: a unit box centred at x = 0.6 i (neighbours overlap by 0.4).
ref::Mat4 local_from_world(std::uint32_t i) {
  // The last column is the translation, which moves the decal's centre to the origin. For decal 2
  // a point at x = 1.3 lands at 0.1, inside the box's -0.5 to 0.5.
  return {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {-0.6f * static_cast<float>(i), 0, 0, 1}}};
}

// Builds the records as raw words: the matrix at 0 to 15, four texture indices at 16, the position
// at 20 and the tag at 24; the rest stays zero. Floats and signed values go in by memcpy so that
// their bits are kept. Base-colour index 10 + i and tag 100 + i differ, so swapped fields would
// show up.
std::vector<std::uint32_t> decal_records() {
  std::vector<std::uint32_t> words(std::size_t{DECALS} * RECORD_WORDS, 0);
  for (std::uint32_t i = 0; i < DECALS; ++i) {
    const ref::Mat4 m = local_from_world(i);
    std::memcpy(&words[i * RECORD_WORDS], &m, sizeof m);
    const std::int32_t indices[4] = {static_cast<std::int32_t>(10 + i), -1, -1, -1};
    std::memcpy(&words[i * RECORD_WORDS + 16], indices, sizeof indices);
    const float position[4] = {0.6f * static_cast<float>(i), 0, 0, 0.866f};
    std::memcpy(&words[i * RECORD_WORDS + 20], position, sizeof position);
    words[i * RECORD_WORDS + 24] = 100 + i;  // tag
  }
  return words;
}

// Spreads the probe over three groups: the cluster list, the decal records and the probe's own
// input and output.
class DecalGpu : public testing::ComputeProbeGpu {
public:
  DecalGpu() : ComputeProbeGpu("clustered decal") { add_shader(PROBE_PATH, PROBE_SOURCE); }
  static render::BindGroupLayoutDescriptor list_layout(const char* label, std::uint32_t binding) {
    return {label, {render::layout_entry(binding, render::shader_stage::COMPUTE, gpu_core::BindingKind::ReadOnlyStorageBuffer)}};
  }

  std::variant<const render::ComputePipeline*, std::string> pipeline() {
    render::ShaderDefs defs;
    configure_light_shader_limits(defs);
    // Picks the storage form of the cluster lists, in line with the read-only storage binding that
    // list_layout() declares.
    defs.push_back({"AVAILABLE_STORAGE_BUFFER_BINDINGS__GE_3", render::ShaderDefValue::boolean(true)});
    defs.push_back({"CLUSTERED_DECALS_ARE_USABLE", render::ShaderDefValue::boolean(true)});
    render::ComputePipelineDescriptor d;
    d.label = "clustered decal probe";
    // List position is group index. The probe's buffers are therefore group 2 here, and run() must
    // bind in the same order.
    d.layout = {list_layout("cluster lists", 9), list_layout("decals", 5), probe_io_layout("decal probes")};
    d.stage = {shader(PROBE_PATH), "probe", defs, {}};
    return compute_pipeline(std::move(d));
  }

  std::vector<Vec4> run(const render::ComputePipeline& pipeline, const std::vector<Vec4>& points) {
    const std::vector<std::uint32_t> records = decal_records();
    const render::Buffer list = storage_buffer("cluster list", std::as_bytes(std::span(LIST)));
    const render::Buffer decals = storage_buffer("decals", std::as_bytes(std::span(records)));
    const render::Buffer in = storage_buffer("decal probe inputs", std::as_bytes(std::span(points)));
    // Two values per point, matching the 2 * id.x indexing in the probe.
    const render::Buffer out = output_buffer(points.size() * 2);
    const render::BindGroup g0 = buffer_group(list_layout("cluster lists", 9), {{9, &list}});
    const render::BindGroup g1 = buffer_group(list_layout("decals", 5), {{5, &decals}});
    const render::BindGroup g2 = buffer_group(probe_io_layout("decal probes"), {{0, &in}, {1, &out}});
    // The workgroup size is 1, so there is one group per point and no rounding.
    return dispatch(pipeline, {{0, &g0}, {1, &g1}, {2, &g2}}, static_cast<std::uint32_t>(points.size()), out,
                    points.size() * 2);
  }
};

// Order matters as much as membership. Point 9 lies at x = 0.213, inside decal 0 (-0.5 to 0.5) and
// decal 1 (0.1 to 1.1). The list runs 4, 1, 3, 0, 5, so decal 1 comes first and the expected tags
// are 101, then 100.
TEST(ClusteredDecalGpu, the_iterator_returns_the_decals_holding_the_point_in_list_order) {
  DecalGpu gpu;
  auto p = gpu.pipeline();
  ASSERT_TRUE(std::holds_alternative<const render::ComputePipeline*>(p)) << std::get<std::string>(p);
  std::vector<Vec4> points;
  for (std::uint32_t i = 0; i < 40; ++i) {
    // Box faces in x fall on multiples of 0.1; the extra 0.013 keeps the points off them, where
    // rounding could decide. y stays in 0.14 to 0.3 and z in -0.45 to 0.45, so x alone settles
    // which boxes hold a point.
    points.push_back({-0.7f + 0.1f * static_cast<float>(i) + 0.013f, 0.3f - 0.02f * static_cast<float>(i % 9),
                      0.45f - 0.1f * static_cast<float>(i % 10), 0});
  }
  const std::vector<Vec4> got = gpu.run(*std::get<const render::ComputePipeline*>(p), points);
  if (!render::testing::PipelineTestGpu::drawing()) return;
  std::vector<ref::Mat4> matrices;
  for (std::uint32_t i = 0; i < DECALS; ++i) matrices.push_back(local_from_world(i));
  // Skips the point light's id, leaving the five entries that the shader's decal range covers.
  const std::span<const std::uint32_t> decal_ids(LIST + 1, 5);
  for (std::size_t k = 0; k < points.size(); ++k) {
    const auto hits = ref::clustered_decals_at(matrices, decal_ids, {points[k].x, points[k].y, points[k].z});
    SCOPED_TRACE(k);
    // Counts, tags and texture indices are small integers and compare exactly; the uv is computed
    // on both sides and gets a tolerance.
    EXPECT_EQ(got[2 * k].x, static_cast<float>(hits.size()));
    EXPECT_EQ(got[2 * k].y, hits.empty() ? -1.0f : static_cast<float>(100 + hits[0].decal));
    EXPECT_EQ(got[2 * k].z, hits.size() < 2 ? -1.0f : static_cast<float>(100 + hits[1].decal));
    if (!hits.empty()) {
      EXPECT_NEAR(got[2 * k + 1].x, hits[0].uv.x, 1e-6f);
      EXPECT_NEAR(got[2 * k + 1].y, hits[0].uv.y, 1e-6f);
      EXPECT_EQ(got[2 * k + 1].z, static_cast<float>(10 + hits[0].decal));
    }
  }
  render::testing::PipelineTestGpu::expect_no_validation_errors();
}

}  // namespace
}  // namespace kelvo::lit_renderer
