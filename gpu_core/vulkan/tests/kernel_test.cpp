// Translated WGSL features run on the Vulkan device and checked against C++:
// overrides per pipeline (override-sized workgroup arrays, sizes from
// overrides), array lengths through pointer parameters, frexp and modf,
// subgroup sums, the fragment's primitive index and uniform matrices with
// 8-byte columns. Pipelines use derived
// layouts throughout.

#include <cmath>
#include <cstring>
#include <map>

#include "vulkan_fixture.hpp"

namespace kelvo::gpu_core::vulkan::testing {
namespace {

using namespace buffer_usage;
using Op = PassCommand::Op;

// Shared steps for the compute tests: kernel() builds a pipeline, group() binds buffers to it, and
// run() dispatches it and brings one buffer back to the host. The helpers that return values check
// with EXPECT, because gtest's ASSERT macros need a void function; after a failure they therefore
// carry on with whatever id came back.
class VulkanKernels : public VulkanTest {
public:
  ComputePipelineId kernel(const char* wgsl, std::vector<std::pair<std::string, double>> constants = {}) {
    auto m = core->device_create_shader_module(device, ShaderModuleDescriptor{"", wgsl});
    // The message is streamed in the failing branch of the macro alone, so the empty error of a
    // successful call is not dereferenced.
    EXPECT_FALSE(m.error) << m.error->message;
    ProgrammableStage stage{m.id};
    stage.constants = std::move(constants);
    // With no layout given, the core derives one from the shader, and group() later asks the
    // pipeline for it. The stage names no entry point, so a source passed in here declares a
    // single compute function.
    auto p = core->device_create_compute_pipeline(device, ComputePipelineDescriptor{"", std::nullopt, stage});
    EXPECT_FALSE(p.error) << p.error->message;
    return p.id;
  }

  // Group 0 of the pipeline's derived layout with one buffer per binding.
  BindGroupId group(ComputePipelineId p, std::vector<BufferId> buffers) {
    BindGroupDescriptor d{"", core->compute_pipeline_get_bind_group_layout(p, 0).id, {}};
    // The binding number is the position in `buffers`, so callers list them in @binding order
    // starting at 0 with no gaps: {words, items} becomes bindings 0 and 1.
    for (std::uint32_t b = 0; b < buffers.size(); ++b) {
      d.entries.push_back(BindGroupEntry{b, BindingResource{BindingResource::Kind::Buffer, {BufferBinding{buffers[b]}}}});
    }
    auto r = core->device_create_bind_group(device, d);
    EXPECT_FALSE(r.error) << r.error->message;
    return r.id;
  }

  // Runs `p` over `groups` workgroups and returns `out`'s words.
  template <class T = std::uint32_t>
  std::vector<T> run(ComputePipelineId p, BindGroupId g, std::uint32_t groups, BufferId out, std::uint64_t bytes) {
    // WebGPU lets a MAP_READ buffer have COPY_DST as its one other usage, so the shader cannot
    // write to it directly. The result goes through a copy, which is why `out` needs COPY_SRC.
    BufferId readback = buffer(bytes, MAP_READ | COPY_DST);
    CommandEncoderId e = core->device_create_command_encoder(device, {}).id;
    auto [pass, err] = core->command_encoder_begin_compute_pass(e, ComputePassDescriptor{""});
    EXPECT_FALSE(err);
    EXPECT_FALSE(core->compute_pass_record(pass, PassCommand{Op::SetPipeline, p.raw}));
    EXPECT_FALSE(core->compute_pass_record(pass, PassCommand{Op::SetBindGroup, g.raw, 0, {0}}));
    EXPECT_FALSE(core->compute_pass_record(pass, PassCommand{Op::Dispatch, 0, 0, {groups, 1, 1}}));
    EXPECT_FALSE(core->compute_pass_end(pass));
    // Recorded after the pass has ended and in the same encoder, so the copy sees what the
    // dispatch wrote. `bytes` must not exceed the size of `out`.
    EXPECT_FALSE(core->command_encoder_copy_buffer_to_buffer(e, out, 0, readback, 0, bytes));
    submit(e);
    const auto raw = read(readback);
    // `bytes` has to be a multiple of sizeof(T): the division rounds down, while the memcpy below
    // still copies the full count.
    std::vector<T> words(bytes / sizeof(T));
    std::memcpy(words.data(), raw.data(), bytes);
    return words;
  }

  // Uploads the values' raw bytes to offset 0, so T must be trivially copyable and the buffer
  // needs COPY_DST. A failed ASSERT leaves this function but not the test that called it.
  template <class T>
  void write(BufferId b, const std::vector<T>& values) {
    std::vector<std::byte> bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    ASSERT_FALSE(core->queue_write_buffer(queue, b, 0, bytes));
  }
};

// `tile` is filled in mirrored order, so an invocation reads a word that another one wrote (the
// middle one of an odd span excepted). That makes the result depend on the barrier and on the
// array having exactly `span` elements.
TEST_F(VulkanKernels, override_sized_workgroup_arrays_take_each_pipelines_values) {
  constexpr const char* WGSL = R"(
override block: u32 = 4u;
override span = block * 2u;
var<workgroup> tile: array<u32, span>;
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(span) fn main(@builtin(local_invocation_index) i: u32, @builtin(workgroup_id) w: vec3<u32>) {
  tile[span - 1u - i] = i + w.x * 100u;
  workgroupBarrier();
  out[w.x * span + i] = tile[i] * 1000u + span;
}
)";
  // Three ways to arrive at the span: the default block 4 gives 8, block 16 gives 32, and setting
  // span itself to 5 bypasses the expression block * 2. The same WGSL text serves all three.
  for (auto [constants, span] : std::vector<std::pair<std::vector<std::pair<std::string, double>>, std::uint32_t>>{
           {{}, 8u}, {{{"block", 16}}, 32u}, {{{"span", 5}}, 5u}}) {
    SCOPED_TRACE(span);
    const ComputePipelineId p = kernel(WGSL, constants);
    // Two workgroups write `span` words each, so a wrong span in the shader's output offset would
    // show up in the second group's half.
    const std::uint32_t n = 2 * span;
    BufferId out = buffer(n * 4, STORAGE | COPY_SRC);
    const auto got = run(p, group(p, {out}), 2, out, n * 4);
    for (std::uint32_t w = 0; w < 2; ++w) {
      for (std::uint32_t i = 0; i < span; ++i) {
        // For span 8, w = 1, i = 2: invocation 5 wrote tile[2] = 5 + 100 = 105, so out[10] = 105 *
        // 1000 + 8 = 105008. The last digits carry the span the shader saw.
        EXPECT_EQ(got[w * span + i], (span - 1 - i + w * 100) * 1000 + span) << w << "," << i;
      }
    }
  }
  // A workgroup size beyond the device's limits is refused for the
  // pipeline that asks for it.
  auto m = core->device_create_shader_module(device, ShaderModuleDescriptor{"", WGSL});
  ProgrammableStage big{m.id};
  // Block 4096 makes the span, and with it the workgroup size, 8192. The module itself is
  // accepted, since the size is known only once a pipeline supplies its constants.
  big.constants = {{"block", 4096}};
  auto refused = core->device_create_compute_pipeline(device, ComputePipelineDescriptor{"", std::nullopt, big});
  ASSERT_TRUE(refused.error);
  EXPECT_NE(refused.error->message.find("Workgroup size"), std::string::npos) << refused.error->message;
  ProgrammableStage unknown{m.id};
  // One letter away from the real name: an unknown constant has to be reported by name rather than
  // ignored, which would leave the default in force unnoticed.
  unknown.constants = {{"blocks", 1}};
  auto bad = core->device_create_compute_pipeline(device, ComputePipelineDescriptor{"", std::nullopt, unknown});
  ASSERT_TRUE(bad.error);
  EXPECT_NE(bad.error->message.find("'blocks' names no override"), std::string::npos) << bad.error->message;
}

// Covers a pointer to a whole runtime-sized array, a pointer to a structure that ends in one, and
// a pointer handed on through a second function. The length comes from the size of the bound
// buffer, so the expected values follow from the buffer sizes below.
TEST_F(VulkanKernels, array_lengths_reach_functions_through_pointer_parameters) {
  const ComputePipelineId p = kernel(R"(
struct Items { count: u32, values: array<u32> }
@group(0) @binding(0) var<storage, read_write> words: array<u32>;
@group(0) @binding(1) var<storage, read_write> items: Items;
fn length_of(p: ptr<storage, array<u32>, read_write>) -> u32 { return arrayLength(p); }
fn item_count(p: ptr<storage, Items, read_write>) -> u32 { return arrayLength(&(*p).values); }
fn read_clamped(p: ptr<storage, array<u32>, read_write>, i: u32) -> u32 { return (*p)[i]; }
fn passed_on(p: ptr<storage, array<u32>, read_write>) -> u32 { return length_of(p) * 100u; }
@compute @workgroup_size(1) fn main() {
  let last = read_clamped(&words, 1000000u);
  words[0] = length_of(&words);
  words[1] = item_count(&items);
  words[2] = last;
  words[3] = passed_on(&words);
  items.count = length_of(&words) + item_count(&items);
}
)");
  // 40 bytes are 10 words. The 28 bytes of `items` hold the 4-byte count and six values.
  BufferId words = buffer(40, STORAGE | COPY_DST | COPY_SRC);
  BufferId items = buffer(28, STORAGE | COPY_SRC);
  // The last word alone is non-zero, so reading 77 shows that index 1000000 ended at word 9. The
  // shader writes words 0 to 3 and leaves word 9 as it is, so a second run gives the same result.
  write(words, std::vector<std::uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 77});
  const BindGroupId g = group(p, {words, items});
  const auto got = run(p, g, 1, words, 40);
  EXPECT_EQ(got[0], 10u);
  EXPECT_EQ(got[1], 6u);   // (28 - 4) / 4
  EXPECT_EQ(got[2], 77u);  // the index clamped to the last word
  EXPECT_EQ(got[3], 1000u);
  // Dispatches the kernel again and reads the first word of `items`, its count: 10 + 6 = 16. Here
  // both lengths are used in one expression and stored through the structure.
  EXPECT_EQ(run(p, g, 1, items, 4)[0], 16u);
}

// The exponent is an integer, so the shader bitcasts it to travel in a float buffer with its bits
// unchanged. The vector form of frexp is checked through its second component, which holds 2x.
TEST_F(VulkanKernels, frexp_and_modf_match_the_cpp_library) {
  const ComputePipelineId p = kernel(R"(
@group(0) @binding(0) var<storage, read> input: array<f32>;
@group(0) @binding(1) var<storage, read_write> out: array<vec4<f32>>;
@compute @workgroup_size(1) fn main(@builtin(workgroup_id) w: vec3<u32>) {
  let x = input[w.x];
  let f = frexp(x);
  let m = modf(x);
  let v = frexp(vec2<f32>(x, 2.0 * x));
  out[w.x] = vec4<f32>(f.fract, bitcast<f32>(f.exp), m.fract, m.whole);
  out[w.x + 16u] = vec4<f32>(v.fract.y, bitcast<f32>(v.exp.y), 0.0, 0.0);
}
)");
  // Sixteen inputs, one workgroup each: both signs, zero, whole numbers, pure fractions, and
  // magnitudes from 1e-30 to 2.5e10. The count is tied to the offset 16u in the shader and to the
  // buffer of 32 vec4s.
  const std::vector<float> xs{1.5f, -0.75f, 1024.0f, 3.0e-5f, 0.0f, -7.25f, 123456.789f, 0.1f,
                              -1.0f, 65535.5f, 2.5e10f, -3.0e-3f, 8.0f, 0.5f, -1.0e-30f, 1.0e-20f};
  BufferId input = buffer(xs.size() * 4, STORAGE | COPY_DST);
  write(input, xs);
  BufferId out = buffer(32 * 16, STORAGE | COPY_SRC);
  const auto got = run<float>(p, group(p, {input, out}), static_cast<std::uint32_t>(xs.size()), out, 32 * 16);
  // Comparing bits instead of floats tells -0.0 from 0.0, which == would not: modf(-1.0) has the
  // fraction -0.0, and modf(-0.75) the whole part -0.0. It also recovers the bitcast exponent as
  // an integer.
  auto bits = [](float f) {
    std::int32_t i = 0;
    std::memcpy(&i, &f, 4);
    return i;
  };
  for (std::size_t k = 0; k < xs.size(); ++k) {
    SCOPED_TRACE(xs[k]);
    int exp = 0;
    // For -7.25 the reference gives frexp -0.90625 with exponent 3, and modf -0.25 with whole part
    // -7.
    const float fract = std::frexp(xs[k], &exp);
    float whole = 0.0f;
    const float part = std::modf(xs[k], &whole);
    EXPECT_EQ(bits(got[k * 4 + 0]), bits(fract));
    EXPECT_EQ(bits(got[k * 4 + 1]), exp);
    EXPECT_EQ(bits(got[k * 4 + 2]), bits(part));
    EXPECT_EQ(bits(got[k * 4 + 3]), bits(whole));
    // Doubling a non-zero input keeps the fraction and raises the exponent by one: 1.5 gives 0.75
    // and 1, 3.0 gives 0.75 and 2. Zero stays 0 with exponent 0.
    int exp2 = 0;
    const float fract2 = std::frexp(2.0f * xs[k], &exp2);
    EXPECT_EQ(bits(got[(k + 16) * 4 + 0]), bits(fract2));
    EXPECT_EQ(bits(got[(k + 16) * 4 + 1]), exp2);
  }
}

TEST_F(VulkanKernels, subgroup_sums_cover_exactly_their_subgroup) {
  if ((core->adapter_features(adapter).native & feature::SUBGROUP) == 0) GTEST_SKIP() << "no subgroup operations on this device";
  const ComputePipelineId p = kernel(R"(
enable subgroups;
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(64) fn main(@builtin(local_invocation_index) i: u32, @builtin(subgroup_size) n: u32,
                                     @builtin(subgroup_invocation_id) lane: u32) {
  out[i] = subgroupAdd(i + 1u);
  out[64u + i] = subgroupBroadcastFirst(i);
  out[128u + i] = n;
  out[192u + i] = lane;
}
)");
  // Four blocks of 64 words, indexed by local invocation: the sum, the index of the subgroup's
  // first invocation, the subgroup size and the lane.
  BufferId out = buffer(256 * 4, STORAGE | COPY_SRC);
  const auto got = run(p, group(p, {out}), 1, out, 256 * 4);
  // Invocations sharing a first member form one subgroup: each one's sum is
  // the sum over that subgroup, whose size the device reports.
  std::map<std::uint32_t, std::uint32_t> sums, members;
  // How invocations map to subgroups is up to the device, so the expected sums are built from the
  // grouping it reported. If invocations 0 to 31 share first member 0, their sum is 1 + ... + 32 =
  // 528.
  for (std::uint32_t i = 0; i < 64; ++i) {
    sums[got[64 + i]] += i + 1;
    ++members[got[64 + i]];
  }
  const std::uint32_t size = got[128];
  ASSERT_GT(size, 0u);
  for (std::uint32_t i = 0; i < 64; ++i) {
    EXPECT_EQ(got[i], sums[got[64 + i]]) << i;
    EXPECT_EQ(got[128 + i], size) << i;
    EXPECT_LT(got[192 + i], size) << i;
  }
  // The workgroup of 64 must split into full subgroups: size 16 gives four of 16 members. For a
  // size above 64 the single subgroup can hold no more than the 64 invocations there are.
  for (const auto& [first, count] : members) EXPECT_EQ(count, std::min<std::uint32_t>(size, 64)) << first;
}

TEST_F(VulkanKernels, primitive_index_numbers_the_triangles_of_a_draw) {
  if ((core->adapter_features(adapter).native & feature::SHADER_PRIMITIVE_INDEX) == 0) GTEST_SKIP() << "no primitive index";
  auto m = core->device_create_shader_module(device, ShaderModuleDescriptor{"", R"(
enable primitive_index;
@vertex fn vs(@location(0) p: vec2<f32>) -> @builtin(position) vec4<f32> { return vec4<f32>(p, 0.0, 1.0); }
@fragment fn fs(@builtin(primitive_index) k: u32) -> @location(0) vec4<f32> {
  return vec4<f32>(f32(k == 0u), f32(k == 1u), f32(k) / 255.0, 1.0);
}
)"});
  ASSERT_FALSE(m.error) << m.error->message;
  const RenderPipelineId pipeline = positions_pipeline(m.id);
  // Clip space has y up: triangle 0 covers the lower right half of the
  // target, triangle 1 the upper left.
  constexpr std::uint32_t N = 8;
  const auto px = draw_triangles(pipeline, std::nullopt, {-1, -1, 1, -1, 1, 1, -1, -1, 1, 1, -1, 1}, N);
  ASSERT_EQ(px.size(), N * N * 4);
  for (std::uint32_t y = 0; y < N; ++y) {
    for (std::uint32_t x = 0; x < N; ++x) {
      // The diagonal from bottom left to top right passes through these pixel centres, so which
      // triangle owns them rests on the rasteriser's tie rule. They are left out of the
      // comparison.
      if (x + y + 1 == N) continue;  // on the shared edge
      const auto* p = reinterpret_cast<const std::uint8_t*>(px.data()) + (y * N + x) * 4;
      // Row 0 is the top of the image. Pixel (7,7) at the bottom right gives 15 > 8, triangle 0;
      // pixel (0,0) at the top left gives 1, triangle 1.
      const std::uint32_t k = x + y + 1 > N ? 0 : 1;
      EXPECT_EQ(p[0], k == 0 ? 255 : 0) << x << "," << y;
      EXPECT_EQ(p[1], k == 1 ? 255 : 0) << x << "," << y;
      // The shader writes k / 255, which an 8-bit unorm channel stores as k itself, so blue holds
      // the index directly.
      EXPECT_EQ(p[2], k) << x << "," << y;
    }
  }
}

// Uniform arrays of matCx2 keep 8-byte columns on a device with the standard
// uniform layout: 16 tightly packed floats per two matrices reach the shader
// exactly as the host wrote them.
TEST_F(VulkanKernels, uniform_arrays_of_two_row_matrices_read_the_hosts_tight_layout) {
  if ((core->adapter_features(adapter).native & feature::UNIFORM_BUFFER_STANDARD_LAYOUT) == 0) {
    GTEST_SKIP() << "no standard uniform layout";
  }
  const ComputePipelineId p = kernel(R"(
@group(0) @binding(0) var<uniform> m: array<mat2x2<f32>, 4>;
@group(0) @binding(1) var<storage, read_write> out: array<vec2<f32>, 8>;
@compute @workgroup_size(1) fn main() {
  for (var i = 0u; i < 4u; i++) {
    out[2u * i] = m[i][0];
    out[2u * i + 1u] = m[i][1];
  }
}
)");
  std::vector<float> host(16);
  // Distinct values that binary floats hold exactly, from -3.0 to 4.5, so a swapped or skipped
  // column shows and the vectors can be compared with ==.
  for (std::size_t i = 0; i < host.size(); ++i) host[i] = 0.5f * static_cast<float>(i) - 3.0f;
  BufferId uniforms = buffer(host.size() * 4, UNIFORM | COPY_DST);
  write(uniforms, host);
  BufferId out = buffer(host.size() * 4, STORAGE | COPY_SRC);
  // A matrix takes four floats, so the four of them fill the 64 bytes without padding and the
  // output equals the input word for word. For i = 3, out[6] is host[12] and host[13].
  EXPECT_EQ(run<float>(p, group(p, {uniforms, out}), 1, out, host.size() * 4), host);
}

// With the standard layout a matCx2 member of a uniform structure stays a
// matrix at WGSL's offsets, so a function can take a pointer to it: the
// columns read through the pointer are the floats the host wrote there.
TEST_F(VulkanKernels, a_pointer_to_a_two_row_matrix_member_of_a_uniform_reads_the_hosts_columns) {
  if ((core->adapter_features(adapter).native & feature::UNIFORM_BUFFER_STANDARD_LAYOUT) == 0) {
    GTEST_SKIP() << "no standard uniform layout";
  }
  const ComputePipelineId p = kernel(R"(
struct Inner { a: f32, m: mat3x2<f32> }
struct U { v: vec4<f32>, m: mat3x2<f32>, @align(16) arr: array<Inner, 2> }
@group(0) @binding(0) var<uniform> u: U;
@group(0) @binding(1) var<storage, read_write> out: array<vec2<f32>, 9>;
fn column(p: ptr<uniform, mat3x2<f32>>, k: u32) -> vec2<f32> { return (*p)[k]; }
@compute @workgroup_size(1) fn main() {
  for (var k = 0u; k < 3u; k++) {
    out[k] = column(&u.m, k);
    out[3u + k] = column(&u.arr[0].m, k);
    out[6u + k] = column(&u.arr[1].m, k);
  }
}
)");
  // v at 0, m at 16 (24 bytes), arr at 48 with a stride of 32: a at +0, m at +8.
  std::vector<float> host(28);
  // 28 floats are 112 bytes, the whole structure: 48 before `arr` plus two elements of 32. The
  // padding floats get values too, so a column read at a wrong offset yields a number that does
  // not match.
  for (std::size_t i = 0; i < host.size(); ++i) host[i] = 0.25f * static_cast<float>(i) + 1.0f;
  BufferId uniforms = buffer(host.size() * 4, UNIFORM | COPY_DST);
  write(uniforms, host);
  BufferId out = buffer(18 * 4, STORAGE | COPY_SRC);
  std::vector<float> want;
  // Float indices of the three matrices: 16 / 4 = 4 for u.m, (48 + 8) / 4 = 14 for arr[0].m and
  // (80 + 8) / 4 = 22 for arr[1].m. Each contributes three columns of two floats, in the order the
  // shader writes them.
  for (std::size_t first : {4u, 14u, 22u}) want.insert(want.end(), host.begin() + first, host.begin() + first + 6);
  EXPECT_EQ(run<float>(p, group(p, {uniforms, out}), 1, out, 18 * 4), want);
}

}  // namespace
}  // namespace kelvo::gpu_core::vulkan::testing
