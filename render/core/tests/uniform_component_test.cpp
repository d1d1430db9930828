/*
 * Checks how the values of one component type are packed into a single uniform buffer and how each
 * entity learns the offset of its record. The fixture supplies a bare world with a software
 * device, a queue and the uniforms resource, and runs the preparation system once per call. Tests
 * spawn or remove entities between calls, then follow an entity's offset to the bytes on the GPU
 * and compare buffer ids to see whether the buffer was replaced. The plugin test looks only at
 * what gets registered.
 */
#include "kelvo/render/core/uniform_component.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "fw/core/type_path.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::render {
namespace {

// An 80-byte per-camera record.
struct CameraTint {
  fw::Vec4 tint{};
  fw::Mat4 clip = fw::Mat4::IDENTITY;

  // The statics build the layout once, and the set that owns the record lives as long as the
  // program, so the returned pointer stays valid.
  static const gpu_core::layout::Type* gpu_layout() {
    static gpu_core::layout::LayoutSet set;
    static const auto* t =
        set.record("CameraTint", {{"tint", set.vec(4, set.f32())}, {"clip", set.mat(4, 4, set.f32())}});
    return t;
  }
  // The offsets must agree with the layout above: the tint fills bytes 0 to 15, and the matrix
  // follows at 16 and ends at 80.
  void write_gpu(gpu_core::layout::RecordWriter out) const {
    out.put_vec4(0, tint);
    out.put_mat4(16, clip);
  }
};

FW_TYPE_PATH(CameraTint, "test::CameraTint")

class UniformComponentTest : public ::testing::Test {
protected:
  void SetUp() override {
    world.insert_resource(RenderDevice{gpu.pair.first});
    world.insert_resource(RenderQueue{gpu.pair.second});
    world.insert_resource(ComponentUniforms<CameraTint>::create());
  }
  void prepare() { fw::run_system_once(world, fw::sys<&prepare_uniform_components<CameraTint>>); }
  const std::optional<Buffer>& buffer() { return world.resource<ComponentUniforms<CameraTint>>().uniforms.buffer(); }
  // An entity without the index component gives an empty result, which keeps "not prepared" apart
  // from a real offset of 0.
  std::optional<std::uint32_t> index_of(fw::Entity e) {
    const auto* i = world.get<DynamicUniformIndex<CameraTint>>(e);
    return i ? std::optional<std::uint32_t>(i->index) : std::nullopt;
  }
  // Reads the first float of the record at a byte offset, the number by which the tests tell
  // entities apart. The buffer must exist, so prepare has to run first.
  float tint_at(std::uint32_t offset) {
    gpu.flush();
    const auto bytes = gpu.core().debug_read_buffer(buffer()->object.id());
    float v = 0;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
  }

  // Declared before the world and so destroyed after it and the GPU resources it holds.
  testing::SoftwareGpu gpu;
  fw::World world;
};

TEST_F(UniformComponentTest, every_entity_gets_its_record_offset_and_the_buffer_grows_exactly) {
  std::vector<fw::Entity> cameras;
  for (int i = 0; i < 3; ++i) cameras.push_back(world.spawn(CameraTint{{float(10 + i), 0, 0, 0}}).id());
  prepare();
  ASSERT_TRUE(buffer());
  // Each 80-byte record takes a 256-byte step, so three need 768 bytes.
  EXPECT_EQ(buffer()->object.size(), 768u);
  EXPECT_NE(gpu.log_lines({"device_create_buffer"}).back().find("test::CameraTint ComponentUniforms buffer"),
            std::string::npos)
      << gpu.log_lines({"device_create_buffer"}).back();
  for (std::uint32_t i = 0; i < 3; ++i) {
    ASSERT_EQ(index_of(cameras[i]), std::optional<std::uint32_t>(256 * i));
    EXPECT_EQ(tint_at(256 * i), float(10 + i));
  }

  const BufferId three = buffer()->id;
  cameras.push_back(world.spawn(CameraTint{{13, 0, 0, 0}}).id());
  prepare();
  // Four records need 1024 bytes, more than the old 768, so a new buffer is made.
  EXPECT_NE(buffer()->id, three);
  EXPECT_EQ(buffer()->object.size(), 1024u);
  // Query order: the new entity's table comes first.
  std::vector<std::uint32_t> offsets;
  for (std::uint32_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(index_of(cameras[i]));
    offsets.push_back(*index_of(cameras[i]));
    // The offset may differ from spawn order, but it must still lead to this entity's own value.
    EXPECT_EQ(tint_at(offsets.back()), float(10 + i));
  }
  // Sorted, the offsets show that the four records neither share a place nor leave a gap.
  std::sort(offsets.begin(), offsets.end());
  EXPECT_EQ(offsets, (std::vector<std::uint32_t>{0, 256, 512, 768}));

  const BufferId four = buffer()->id;
  world.despawn(cameras[0]);
  world.despawn(cameras[1]);
  prepare();
  // Two records would fit into 512 bytes, but the buffer does not shrink.
  EXPECT_EQ(buffer()->id, four);
  EXPECT_EQ(buffer()->object.size(), 1024u);
}

TEST_F(UniformComponentTest, no_entities_and_no_buffer_write_and_insert_nothing) {
  const fw::Entity plain = world.spawn_empty().id();
  gpu.core().clear_call_log();
  prepare();
  EXPECT_FALSE(buffer());
  EXPECT_TRUE(gpu.log_lines({"device_create_buffer", "queue_write_buffer"}).empty());
  EXPECT_FALSE(index_of(plain));
}

TEST_F(UniformComponentTest, no_entities_with_an_old_buffer_keep_it_and_insert_nothing) {
  const fw::Entity camera = world.spawn(CameraTint{}).id();
  prepare();
  const BufferId first = buffer()->id;
  world.remove<CameraTint>(camera);
  // Removed by hand, so that finding no index after the next preparation proves that none was
  // inserted again.
  world.remove<DynamicUniformIndex<CameraTint>>(camera);
  prepare();
  EXPECT_EQ(buffer()->id, first);
  EXPECT_FALSE(index_of(camera));
}

TEST(UniformComponentPlugin, registers_start_up_and_per_frame_systems_only_with_a_render_sub_app) {
  fw::App bare;
  bare.add_plugins(UniformComponentPlugin<CameraTint>{});
  EXPECT_TRUE(bare.is_plugin_added<UniformComponentPlugin<CameraTint>>());

  fw::App app;
  app.insert_sub_app(fw::label<fw::RenderApp>(), std::make_unique<fw::SubApp>());
  app.add_plugins(UniformComponentPlugin<CameraTint>{});
  fw::World& render = app.sub_app(fw::label<fw::RenderApp>()).world();
  // The app is never updated here, so the start-up schedule is run by hand before its resource is
  // looked for.
  render.schedule_scope(fw::label<RenderStartup>(), [](fw::World& w, fw::Schedule& s) { s.run(w); });
  ASSERT_TRUE(render.contains_resource<ComponentUniforms<CameraTint>>());
  EXPECT_TRUE(render.resource<ComponentUniforms<CameraTint>>().uniforms.is_empty());
  render.schedule_scope(fw::label<Render>(), [&](fw::World& w, fw::Schedule& s) {
    EXPECT_EQ(s.ordered_system_names(w).size(), 1u);
  });
}

}  // namespace
}  // namespace kelvo::render
