// The per-view light-probe record (probes, counts and the view map), its
// buffer's growth and the offsets every view gets.

#include "kelvo/lit_renderer/light_probe/light_probe_uniform.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "fw/ecs/schedule.hpp"
#include "fw/testing/fatal.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::lit_renderer {
namespace {

// Copies the bytes out instead of casting the pointer, so the offset needs no alignment. T must be
// trivially copyable, and offset + sizeof(T) must lie within the buffer, as nothing here checks
// it.
template <class T>
T at(const std::vector<std::byte>& b, std::size_t offset) {
  T v;
  std::memcpy(&v, b.data() + offset, sizeof v);
  return v;
}

TEST(LightProbesRecord, a_view_without_probes_or_map_has_zero_counts_and_the_absent_map_values) {
  // The buffer starts with a non-zero pattern, so a byte the writer leaves untouched shows up as a
  // failure. The sixteen slots of 112 bytes end at 1792, where the counts begin.
  std::vector<std::byte> b(LIGHT_PROBES_SIZE, std::byte{0x5a});
  write_light_probes_record(b, nullptr, nullptr);
  for (std::size_t i = 0; i < 1792; ++i) ASSERT_EQ(b[i], std::byte{0}) << i;  // sixteen zero probe slots
  EXPECT_EQ(at<std::int32_t>(b, 1792), 0);
  EXPECT_EQ(at<std::int32_t>(b, 1796), 0);
  // An index of -1 marks the absent view map; 0 would be a real index, as the next test shows.
  EXPECT_EQ(at<std::int32_t>(b, 1800), -1);
  EXPECT_EQ(at<std::uint32_t>(b, 1804), 0u);
  // Float comparison treats -0.0 and 0.0 as equal, so this line fixes the value but not the sign
  // bit.
  EXPECT_EQ(at<float>(b, 1808), -0.0f);
  EXPECT_EQ(at<float>(b, 1820), 1.0f);  // identity rotation
  EXPECT_EQ(at<float>(b, 1824), 1.0f);
  EXPECT_EQ(at<std::uint32_t>(b, 1828), 1u);
  EXPECT_EQ(at<std::uint64_t>(b, 1832), 0u);
}

TEST(LightProbesRecord, a_view_map_is_stored_with_its_rotation_conjugated) {
  std::vector<std::byte> b(LIGHT_PROBES_SIZE);
  RenderViewEnvironmentMaps maps;
  // The squares of the components add up to 0.95, so this is not a unit rotation. Conjugation only
  // flips the signs of x, y and z, giving (-0.1, 0.2, -0.3, 0.9), whereas a true inverse would
  // also divide by 0.95 and miss the values below.
  maps.view_environment_map = ViewEnvironmentMapEntry{fw::Quat{0.1f, -0.2f, 0.3f, 0.9f}, 0, 8, 2.5f, false};
  write_light_probes_record(b, &maps, nullptr);
  EXPECT_EQ(at<std::int32_t>(b, 1800), 0);
  EXPECT_EQ(at<std::uint32_t>(b, 1804), 8u);
  EXPECT_EQ(at<float>(b, 1808), -0.1f);
  EXPECT_EQ(at<float>(b, 1812), 0.2f);
  EXPECT_EQ(at<float>(b, 1816), -0.3f);
  EXPECT_EQ(at<float>(b, 1820), 0.9f);
  EXPECT_EQ(at<float>(b, 1824), 2.5f);
  EXPECT_EQ(at<std::uint32_t>(b, 1828), 0u);
}

// Builds a probe whose number shows in several fields, so a record in the wrong slot is noticed.
// For n = 4 the first row ends in -4, the intensity is 104, and the x position and cubemap index
// are both 4. The other fields are the same for each n.
LightProbe probe_numbered(int n) {
  LightProbe p;
  const float f = static_cast<float>(n);
  p.light_from_world_transposed = {fw::Vec4(1, 0, 0, -f), fw::Vec4(0, 1, 0, 2), fw::Vec4(0, 0, 1, 3)};
  p.falloff = {0.1f, 0.2f, 0.3f};
  p.bounding_sphere_radius = 7.0f;
  p.parallax_correction_bounds = {0.5f, 0.5f, 0.5f};
  p.intensity = 100.0f + f;
  p.world_position = {f, -2.0f, -3.0f};
  p.cubemap_index = n;
  p.flags = 3;
  return p;
}

TEST(LightProbesRecord, a_probe_record_puts_every_field_at_its_offset_and_leaves_the_tail_zero) {
  std::vector<std::byte> b(LIGHT_PROBE_SIZE, std::byte{0});
  write_light_probe(b, probe_numbered(4));
  struct Row {
    std::size_t offset;
    float value;
  };
  // The three matrix rows start at 0, 16 and 32, so the diagonal ones lie at 0, 20 and 40 and the
  // last columns at 12, 28 and 44. Each three-float vector from 48 on is followed directly by a
  // four-byte scalar that fills its 16 bytes: the radius at 60, the intensity at 76, the index at
  // 92.
  for (const Row r : {Row{0, 1.0f}, Row{12, -4.0f}, Row{20, 1.0f}, Row{28, 2.0f}, Row{40, 1.0f}, Row{44, 3.0f},
                      Row{48, 0.1f}, Row{56, 0.3f}, Row{60, 7.0f}, Row{64, 0.5f}, Row{72, 0.5f}, Row{76, 104.0f},
                      Row{80, 4.0f}, Row{84, -2.0f}, Row{88, -3.0f}})
    EXPECT_EQ(at<float>(b, r.offset), r.value) << r.offset;
  EXPECT_EQ(at<std::int32_t>(b, 92), 4);
  EXPECT_EQ(at<std::uint32_t>(b, 96), 3u);
  for (std::size_t i = 100; i < LIGHT_PROBE_SIZE; ++i) EXPECT_EQ(b[i], std::byte{0}) << i;
}

TEST(LightProbesRecord, five_probes_and_three_volumes_fill_their_slots_and_leave_the_rest_zero) {
  RenderViewEnvironmentMaps reflection;
  RenderViewIrradianceVolumes irradiance;
  for (int i = 0; i < 5; ++i) reflection.gpu_probes.push_back(probe_numbered(i));
  for (int i = 0; i < 3; ++i) irradiance.gpu_probes.push_back(probe_numbered(10 + i));
  // The non-zero fill proves that unused slots are cleared by the writer and not merely left as
  // they were.
  std::vector<std::byte> b(LIGHT_PROBES_SIZE, std::byte{0x77});
  write_light_probes_record(b, &reflection, &irradiance);
  // Starts as zeros and is reused for each expected probe. The full 112 bytes are compared, so the
  // unused tail of a slot must also have been cleared of the fill.
  std::vector<std::byte> one(LIGHT_PROBE_SIZE);
  for (int i = 0; i < 5; ++i) {
    write_light_probe(one, probe_numbered(i));
    EXPECT_TRUE(std::equal(one.begin(), one.end(), b.begin() + i * 112)) << i;
  }
  for (int i = 0; i < 3; ++i) {
    write_light_probe(one, probe_numbered(10 + i));
    // Volumes start at 896, which is 8 * 112, however few reflection probes there are; the five
    // here end at 560.
    EXPECT_TRUE(std::equal(one.begin(), one.end(), b.begin() + 896 + i * 112)) << i;
  }
  // The gaps are bytes 560 to 895 after the five probes and 1232 to 1791 after the three volumes.
  for (std::size_t i = 5 * 112; i < 896; ++i) ASSERT_EQ(b[i], std::byte{0}) << i;
  for (std::size_t i = 896 + 3 * 112; i < 1792; ++i) ASSERT_EQ(b[i], std::byte{0}) << i;
  EXPECT_EQ(at<std::int32_t>(b, 1792), 5);
  EXPECT_EQ(at<std::int32_t>(b, 1796), 3);
  // No view map: the absent values.
  EXPECT_EQ(at<std::int32_t>(b, 1800), -1);
  EXPECT_EQ(at<std::uint32_t>(b, 1804), 0u);
  EXPECT_EQ(at<float>(b, 1820), 1.0f);
  EXPECT_EQ(at<float>(b, 1824), 1.0f);
  EXPECT_EQ(at<std::uint32_t>(b, 1828), 1u);
  EXPECT_EQ(at<std::uint64_t>(b, 1832), 0u);
}

TEST(LightProbesRecord, a_ninth_probe_of_a_kind_is_a_broken_gathering) {
  RenderViewIrradianceVolumes irradiance;
  // Each kind has room for eight. A ninth volume would start at 896 + 8 * 112 = 1792, on top of
  // the counts, so the writer stops the program instead of cutting the list.
  irradiance.gpu_probes.resize(9);
  std::vector<std::byte> b(LIGHT_PROBES_SIZE);
  EXPECT_FATAL(write_light_probes_record(b, nullptr, &irradiance), "a view has more than 8 light probes of one kind");
}

TEST(LightProbesRecord, the_stride_rounds_up_to_the_alignment_of_at_least_32) {
  // The fields checked above end at byte 1840, which rounds up to 8 * 256 = 2048 and to 58 * 32 =
  // 1856.
  EXPECT_EQ(light_probes_stride(256), 2048u);
  EXPECT_EQ(light_probes_stride(32), 1856u);
  EXPECT_FATAL(light_probes_stride(16), "Alignment must be at least 32!");
}

TEST(LightProbeUpload, every_view_gets_an_offset_and_the_buffer_grows_but_never_shrinks) {
  render::testing::SoftwareGpu gpu;
  fw::World render;
  render.insert_resource(render::RenderDevice{gpu.pair.first});
  render.insert_resource(render::RenderQueue{gpu.pair.second});
  render.insert_resource(LightProbeUniformBuffer{});
  // Each call is one upload over whatever views exist at that moment, so the test can change the
  // views between calls.
  auto run = [&] { fw::run_system_once(render, fw::system("upload", &upload_view_probes)); };
  run();  // no views: nothing made
  EXPECT_FALSE(render.resource<LightProbeUniformBuffer>().buffer.has_value());
  std::vector<fw::Entity> views{render.spawn(render::ExtractedView{}).id(), render.spawn(render::ExtractedView{}).id()};
  const fw::Entity other = render.spawn_empty().id();
  RenderViewEnvironmentMaps maps;
  maps.gpu_probes.push_back(probe_numbered(1));
  // Only the second view gets a record, so the two slots differ and the offsets can be checked
  // against their contents.
  render.insert(views[1], std::move(maps));
  run();
  ASSERT_TRUE(render.resource<LightProbeUniformBuffer>().buffer.has_value());
  // Two views at a stride of 2048 bytes take 4096.
  EXPECT_EQ(render.resource<LightProbeUniformBuffer>().buffer->object.size(), 4096u);
  std::vector<std::uint32_t> offsets;
  for (fw::Entity v : views) offsets.push_back(render.get<ViewLightProbesUniformOffset>(v)->offset);
  // Which view comes first is not fixed by the test, so the offsets are sorted before they are
  // compared.
  std::sort(offsets.begin(), offsets.end());
  EXPECT_EQ(offsets, (std::vector<std::uint32_t>{0, 2048}));
  EXPECT_EQ(render.get<ViewLightProbesUniformOffset>(other), nullptr);
  // The upload is flushed to the GPU first, so that the read below sees the written bytes.
  gpu.flush();
  const auto bytes = gpu.core().debug_read_buffer(render.resource<LightProbeUniformBuffer>().buffer->object.id());
  const std::uint32_t second = render.get<ViewLightProbesUniformOffset>(views[1])->offset;
  EXPECT_EQ(at<std::int32_t>(bytes, second + 1792), 1);
  EXPECT_EQ(at<float>(bytes, second + 76), 101.0f);
  // The offsets are 0 and 2048, so 2048 - second is the offset of the view without probes,
  // whichever order was used.
  EXPECT_EQ(at<std::int32_t>(bytes, (2048 - second) + 1792), 0);
  // Neither view has a map of its own, so the slot at 2048 holds -1 whichever view owns it.
  EXPECT_EQ(at<std::int32_t>(bytes, 2048 + 1800), -1);
  views.push_back(render.spawn(render::ExtractedView{}).id());
  run();
  // A third view needs 3 * 2048 = 6144 bytes. After it is despawned only 4096 are needed, yet the
  // size stays.
  EXPECT_EQ(render.resource<LightProbeUniformBuffer>().buffer->object.size(), 6144u);
  render.despawn(views.back());
  run();
  EXPECT_EQ(render.resource<LightProbeUniformBuffer>().buffer->object.size(), 6144u);
}

}  // namespace
}  // namespace kelvo::lit_renderer
