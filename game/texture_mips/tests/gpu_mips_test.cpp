// The same mip chain made by a WGSL compute shader on the Vulkan device:
// every level must equal the CPU generator's, byte for byte, in both modes.

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "kelvo/game/texture_mips/mips.hpp"
#include "kelvo/gpu_core/vulkan/vulkan_backend.hpp"

namespace kelvo::game::texture_mips {
namespace {

namespace gc = kelvo::gpu_core;

// Runs one invocation per destination texel, with the same integer steps as generate_mips. A texel
// is one u32 with red in the low byte and alpha in the high byte, which matches the RGBA byte
// order on a little-endian host. A rounding or divisor change on either side must be made on the
// other too, or the byte comparison fails.
constexpr const char* MIP_LEVEL_WGSL = R"(
@group(0) @binding(0) var<storage, read> src: array<u32>;
@group(0) @binding(1) var<storage, read_write> dst: array<u32>;
@group(0) @binding(2) var<storage, read> to_linear: array<u32>;
@group(0) @binding(3) var<storage, read> to_srgb: array<u32>;
struct Level { w: u32, h: u32, nw: u32, nh: u32, alpha_weighted: u32 }
@group(0) @binding(4) var<uniform> level: Level;
fn channel(p: u32, c: u32) -> u32 { return (p >> (8u * c)) & 255u; }
@compute @workgroup_size(8, 8)
fn mip_level(@builtin(global_invocation_id) o: vec3<u32>) {
  if (o.x >= level.nw || o.y >= level.nh) { return; }
  let x0 = min(2u * o.x, level.w - 1u);
  let x1 = min(2u * o.x + 1u, level.w - 1u);
  let y0 = min(2u * o.y, level.h - 1u);
  let y1 = min(2u * o.y + 1u, level.h - 1u);
  let p = array<u32, 4>(src[y0 * level.w + x0], src[y0 * level.w + x1], src[y1 * level.w + x0], src[y1 * level.w + x1]);
  let a_sum = channel(p[0], 3u) + channel(p[1], 3u) + channel(p[2], 3u) + channel(p[3], 3u);
  let weighted = level.alpha_weighted != 0u && a_sum != 0u;
  let divisor = select(4u, a_sum, weighted);
  var result = 0u;
  for (var c = 0u; c < 3u; c = c + 1u) {
    var sum = 0u;
    for (var i = 0; i < 4; i = i + 1) {
      let lin = to_linear[channel(p[i], c)];
      sum = sum + select(lin, lin * channel(p[i], 3u), weighted);
    }
    result = result | (to_srgb[(sum + divisor / 2u) / divisor] << (8u * c));
  }
  let alpha = select(a_sum / 4u, min(a_sum * 11u / 40u, 255u), level.alpha_weighted != 0u);
  dst[o.y * level.nw + o.x] = result | (alpha << 24u);
}
)";

template <class T>
std::vector<std::byte> bytes_of(const std::vector<T>& v) {
  std::vector<std::byte> out(v.size() * sizeof(T));
  std::memcpy(out.data(), v.data(), out.size());
  return out;
}

struct Image {
  std::uint32_t width, height;
  std::vector<std::uint8_t> pixels;
};

// Fills channels with wrapping products, so neighbouring texels differ: texel 7 becomes (3, 167,
// 6, 115). Each fifth texel has alpha 0, which gives the alpha-weighted mode colours it must leave
// out.
Image pattern(std::uint32_t w, std::uint32_t h) {
  Image img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  for (std::uint32_t i = 0; i < w * h; ++i) {
    img.pixels[i * 4 + 0] = static_cast<std::uint8_t>(i * 37);
    img.pixels[i * 4 + 1] = static_cast<std::uint8_t>(i * 11 + 90);
    img.pixels[i * 4 + 2] = static_cast<std::uint8_t>((i * i) >> 3);
    img.pixels[i * 4 + 3] = static_cast<std::uint8_t>((i % 5 == 0) ? 0 : (i * 53) & 0xFF);
  }
  return img;
}

TEST(GpuMips, a_compute_shader_mip_chain_equals_the_cpu_generator) {
  // Declared before the core because the callback holds a reference to it and may still run while
  // the core is torn down.
  std::vector<std::string> validation_errors;
  gc::vulkan::VulkanOptions options;
  options.validation = true;
  options.on_validation_error = [&](const std::string& m) { validation_errors.push_back(m); };
  auto core = gc::vulkan::create_vulkan_core({}, options);
  // A machine without a Vulkan adapter skips the test instead of failing it.
  if (core->enumerate_adapters(gc::ALL_BACKENDS_MASK).empty()) GTEST_SKIP() << "no Vulkan device on this machine";
  gc::AdapterId adapter = core->request_adapter({}).value();
  auto dq = core->adapter_request_device(adapter, gc::DeviceDescriptor{"mips", core->adapter_features(adapter), core->adapter_limits(adapter)});
  ASSERT_TRUE(dq.has_value());
  const auto [device, queue] = *dq;

  const SrgbTables& tables = build_srgb_tables();
  std::vector<std::uint32_t> to_linear(tables.to_linear.begin(), tables.to_linear.end());
  // Widens the byte table to one u32 per entry, since the shader declares both tables as
  // array<u32>.
  std::vector<std::uint32_t> to_srgb(tables.to_srgb.begin(), tables.to_srgb.end());
  using namespace gc::buffer_usage;
  auto make_buffer = [&](std::uint64_t size, std::uint32_t usage) {
    // Rounds the size up to a multiple of 4, so 5 would become 8. The sizes used in this test are
    // multiples of 4 already.
    return core->device_create_buffer(device, gc::BufferDescriptor{"", (size + 3) / 4 * 4, usage, false}).id;
  };
  gc::BufferId linear_buf = make_buffer(to_linear.size() * 4, STORAGE | COPY_DST);
  gc::BufferId srgb_buf = make_buffer(to_srgb.size() * 4, STORAGE | COPY_DST);
  ASSERT_FALSE(core->queue_write_buffer(queue, linear_buf, 0, bytes_of(to_linear)));
  ASSERT_FALSE(core->queue_write_buffer(queue, srgb_buf, 0, bytes_of(to_srgb)));

  std::vector<gc::BindGroupLayoutEntry> entries;
  // Bindings 0 to 3 follow the shader's declarations: source level, destination level and the two
  // tables. The destination at 1 is the sole writable one, and the uniform record takes binding 4.
  for (std::uint32_t b = 0; b < 4; ++b) {
    entries.push_back(gc::BindGroupLayoutEntry{b, 4, b == 1 ? gc::BindingKind::StorageBuffer : gc::BindingKind::ReadOnlyStorageBuffer, false, {}});
  }
  entries.push_back(gc::BindGroupLayoutEntry{4, 4, gc::BindingKind::UniformBuffer, false, {}});
  gc::BindGroupLayoutId layout = core->device_create_bind_group_layout(device, gc::BindGroupLayoutDescriptor{"mip", entries}).id;
  gc::PipelineLayoutId pl = core->device_create_pipeline_layout(device, gc::PipelineLayoutDescriptor{"mip", {layout}, 0}).id;
  auto module = core->device_create_shader_module(device, gc::ShaderModuleDescriptor{"mip", MIP_LEVEL_WGSL, {}});
  ASSERT_FALSE(module.error) << module.error->message;
  auto pipeline = core->device_create_compute_pipeline(device, gc::ComputePipelineDescriptor{"mip", pl, gc::ProgrammableStage{module.id, {}, {}}, {}});
  ASSERT_FALSE(pipeline.error) << pipeline.error->message;

  // The shapes cover odd sides at several levels (37 x 20 goes through 18 x 10 and 9 x 5 on its
  // way to 1 x 1), a power-of-two square, and a one-texel-wide column where the horizontal clamp
  // applies at every level.
  for (const auto& [w, h] : {std::pair{37u, 20u}, std::pair{64u, 64u}, std::pair{1u, 9u}}) {
    for (bool alpha_weighted : {false, true}) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + (alpha_weighted ? " alpha-weighted" : " plain"));
      Image img = pattern(w, h);
      std::vector<std::uint8_t> cpu = img.pixels;
      const std::uint32_t levels = generate_mips(cpu, w, h, alpha_weighted);

      std::vector<gc::BufferId> level_buffers;
      std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
      std::uint32_t lw = w, lh = h;
      // Repeats the halving of generate_mips, with 1 as the floor, so that sizes[l] describes the
      // same level in the CPU buffer and on the GPU. COPY_DST is there for the level 0 upload and
      // COPY_SRC for the readback.
      for (std::uint32_t l = 0; l < levels; ++l) {
        sizes.emplace_back(lw, lh);
        level_buffers.push_back(make_buffer(static_cast<std::uint64_t>(lw) * lh * 4, STORAGE | COPY_DST | COPY_SRC));
        lw = std::max(lw / 2, 1u);
        lh = std::max(lh / 2, 1u);
      }
      std::vector<std::uint8_t> level0 = img.pixels;
      level0.resize((level0.size() + 3) / 4 * 4);
      ASSERT_FALSE(core->queue_write_buffer(queue, level_buffers[0], 0, bytes_of(level0)));

      gc::CommandEncoderId e = core->device_create_command_encoder(device, {}).id;
      // The whole chain is recorded in one pass. Each dispatch reads the buffer that the previous
      // one wrote, so the dispatches must stay in level order and each must see the writes of the
      // one before.
      auto [pass, err] = core->command_encoder_begin_compute_pass(e, gc::ComputePassDescriptor{"mips", {}});
      ASSERT_FALSE(err);
      using Op = gc::PassCommand::Op;
      ASSERT_FALSE(core->compute_pass_record(pass, gc::PassCommand{Op::SetPipeline, pipeline.id.raw, 0, {}, {}}));
      std::vector<gc::BindGroupId> groups;
      std::vector<gc::BufferId> level_records;
      for (std::uint32_t l = 1; l < levels; ++l) {
        // The shader's Level struct takes the first five words, and three zeros pad the record to
        // the 32 bytes allocated. Every level has its own record buffer because all the dispatches
        // run in a single submit, each with different sizes.
        const std::vector<std::uint32_t> record{sizes[l - 1].first, sizes[l - 1].second, sizes[l].first, sizes[l].second,
                                                alpha_weighted ? 1u : 0u, 0, 0, 0};
        level_records.push_back(make_buffer(32, UNIFORM | COPY_DST));
        ASSERT_FALSE(core->queue_write_buffer(queue, level_records.back(), 0, bytes_of(record)));
        gc::BindGroupDescriptor bd{"level", layout, {}};
        // The array index is the binding number, so this order must match the shader: level l - 1
        // is read and level l is written.
        const gc::BufferId bufs[5] = {level_buffers[l - 1], level_buffers[l], linear_buf, srgb_buf, level_records.back()};
        for (std::uint32_t b = 0; b < 5; ++b) {
          bd.entries.push_back(gc::BindGroupEntry{b, gc::BindingResource{gc::BindingResource::Kind::Buffer, {gc::BufferBinding{bufs[b], 0, {}}}, {}, {}, {}}});
        }
        auto group = core->device_create_bind_group(device, bd);
        ASSERT_FALSE(group.error) << group.error->message;
        ASSERT_FALSE(core->compute_pass_record(pass, gc::PassCommand{Op::SetBindGroup, group.id.raw, 0, {0}, {}}));
        // Rounds up to whole 8 x 8 workgroups. An 18 x 10 level needs 3 x 2 groups, which is 24 x
        // 16 invocations, and the shader returns early for those beyond the level's edge.
        ASSERT_FALSE(core->compute_pass_record(pass, gc::PassCommand{Op::Dispatch, 0, 0, {(sizes[l].first + 7) / 8, (sizes[l].second + 7) / 8, 1}, {}}));
        groups.push_back(group.id);
      }
      ASSERT_FALSE(core->compute_pass_end(pass));
      auto [cb, finish_err] = core->command_encoder_finish(e, "");
      ASSERT_FALSE(finish_err) << finish_err->message;
      ASSERT_FALSE(core->queue_submit(queue, std::span(&cb, 1)).second);
      // The recording objects are released once the work is submitted. The level buffers stay
      // until the comparison below has read them.
      core->command_buffer_drop(cb);
      core->command_encoder_drop(e);
      for (auto g : groups) core->bind_group_drop(g);
      for (auto b : level_records) core->buffer_drop(b);

      std::size_t offset = 0;
      // Starts at level 0, so a bad upload shows up there and not as a wrong average further down.
      // The CPU levels lie back to back because the buffer held exactly level 0 when the chain was
      // generated, so adding each level's byte count finds the next.
      for (std::uint32_t l = 0; l < levels; ++l) {
        const std::size_t n = static_cast<std::size_t>(sizes[l].first) * sizes[l].second * 4;
        const auto got = core->debug_read_buffer(level_buffers[l]);
        // The readback may be longer than the level, so a lower bound is checked and just the
        // first n bytes are compared.
        ASSERT_GE(got.size(), n);
        ASSERT_EQ(std::memcmp(got.data(), cpu.data() + offset, n), 0) << "level " << l;
        offset += n;
        core->buffer_drop(level_buffers[l]);
      }
    }
  }
  // Destroys the core before the messages are examined, so that errors reported during teardown
  // fail the test as well.
  core.reset();
  for (const auto& m : validation_errors) ADD_FAILURE() << "Vulkan validation error: " << m;
}

}  // namespace
}  // namespace kelvo::game::texture_mips
