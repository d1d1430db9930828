// Contact shadows: the component's defaults and its construction from
// reflected data field by field, the 12-byte record at device alignments
// 256 and 64, a record even for linear_steps 0, nothing written without
// views, and the plugin with and without a render world.

#include "kelvo/lit_renderer/contact_shadows/contact_shadows.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "fw/ecs/schedule.hpp"
#include "fw/ecs/system.hpp"
#include "fw/extract/extract.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::lit_renderer {
namespace {

using render::testing::SoftwareGpu;

// Covers a struct with one field, a struct with all three, and a plain float, which gives no value
// at all because it is not a struct.
TEST(ContactShadowsSetting, defaults_and_reflected_fields_each_take_their_default_when_absent) {
  EXPECT_EQ(ContactShadows{}, (ContactShadows{16, 0.1f, 0.3f}));
  fw::DynamicStruct only_length;
  only_length.fields.push_back({"length", fw::to_dynamic(2.5f)});
  const auto built = contact_shadows_from_reflect(fw::DynamicValue(only_length));
  ASSERT_TRUE(built);
  EXPECT_EQ(*built, (ContactShadows{16, 0.1f, 2.5f}));
  fw::DynamicStruct all;
  all.fields.push_back({"linear_steps", fw::to_dynamic(std::uint32_t{4})});
  all.fields.push_back({"thickness", fw::to_dynamic(0.5f)});
  all.fields.push_back({"length", fw::to_dynamic(1.0f)});
  EXPECT_EQ(*contact_shadows_from_reflect(fw::DynamicValue(all)), (ContactShadows{4, 0.5f, 1.0f}));
  EXPECT_FALSE(contact_shadows_from_reflect(fw::to_dynamic(3.0f)));

  fw::TypeRegistry registry;
  register_contact_shadows(registry);
  // The second registration must change nothing; the type data looked up next still has to build a
  // component.
  register_contact_shadows(registry);
  const auto* from = registry.get_type_data<fw::ReflectFromReflect>(fw::TypeId::of<ContactShadows>());
  ASSERT_NE(from, nullptr);
  const auto made = from->from_reflect(fw::DynamicValue(only_length));
  ASSERT_NE(made, nullptr);
  // The registry hands back an untyped pointer, so the test casts it to the type it registered.
  EXPECT_EQ(*static_cast<const ContactShadows*>(made.get()), (ContactShadows{16, 0.1f, 2.5f}));
}

// Fixture that runs the prepare system directly on a world holding the resources it needs, without
// an app or an extraction step.
class ContactShadowsUpload : public ::testing::Test {
protected:
  // The GPU comes first because the device and queue resources are made from its pair. Call it
  // once per world, before `run`.
  void use_alignment(std::uint32_t alignment) {
    gpu = SoftwareGpu::with_uniform_alignment(alignment);
    w().insert_resource(render::RenderDevice{gpu->pair.first});
    w().insert_resource(render::RenderQueue{gpu->pair.second});
    w().insert_resource(ContactShadowsUniformBuffer{});
    w().insert_resource(ContactShadowsCounts{});
  }
  // Spawns an entity with both components the system's query asks for.
  fw::Entity view(ContactShadows settings) { return w().spawn(settings, render::ExtractedView{}).id(); }
  void run() { fw::run_system_once(w(), fw::sys<&prepare_contact_shadows>); }
  // Gives no value when the entity has no offset component, which tells "no record" apart from a
  // record at offset 0.
  std::optional<std::uint32_t> offset(fw::Entity e) {
    const auto* o = w().get<ViewContactShadowsUniformOffset>(e);
    return o ? std::optional<std::uint32_t>(o->offset) : std::nullopt;
  }
  const ContactShadowsUniformBuffer& uniforms() { return w().resource<ContactShadowsUniformBuffer>(); }
  // Dereferences the uniform buffer, so callers must first have checked that it exists.
  std::vector<std::byte> held() {
    gpu->flush();
    return gpu->core().debug_read_buffer(uniforms().buffer.buffer()->object.id());
  }

  // Declared before `world` so that it is destroyed after it: members go in reverse order, and the
  // resources in the world were made from this GPU.
  std::unique_ptr<SoftwareGpu> gpu;
  fw::World& w() { return *world; }
  std::unique_ptr<fw::World> world = std::make_unique<fw::World>();
};

// A 12-byte record takes up a whole alignment step, so three views need 3 * 256 = 768 or 3 * 64 =
// 192 bytes.
TEST_F(ContactShadowsUpload, records_follow_the_device_alignment_and_copy_the_fields) {
  struct Row {
    std::uint32_t alignment;
    std::uint64_t size;  // three views
  };
  for (const Row row : {Row{256, 768}, Row{64, 192}}) {
    SCOPED_TRACE(row.alignment);
    // A new world for each row drops the resources of the previous GPU before use_alignment
    // replaces it, and drops the previous views, which would otherwise make six records in the
    // second row.
    world = std::make_unique<fw::World>();
    use_alignment(row.alignment);
    const fw::Entity views[] = {view({16, 0.1f, 0.3f}), view({0, 0.2f, 0.5f}), view({40, 0.05f, 1.5f})};
    w().spawn(ContactShadows{});  // not a view: no record
    run();
    ASSERT_TRUE(uniforms().buffer.buffer());
    EXPECT_EQ(uniforms().buffer.buffer()->object.size(), row.size);
    const auto bytes = held();
    std::vector<std::uint32_t> offsets;
    for (fw::Entity v : views) {
      ASSERT_TRUE(offset(v));
      offsets.push_back(*offset(v));
      const ContactShadows& c = *w().get<ContactShadows>(v);
      std::uint32_t steps = 0;
      float thickness = 0, length = 0;
      // Reads the fields at bytes 0, 4 and 8 of the record. memcpy is used because the data is a
      // plain byte array, from which a float may not be read through a cast pointer.
      std::memcpy(&steps, bytes.data() + *offset(v), 4);
      std::memcpy(&thickness, bytes.data() + *offset(v) + 4, 4);
      std::memcpy(&length, bytes.data() + *offset(v) + 8, 4);
      EXPECT_EQ((ContactShadows{steps, thickness, length}), c) << "a record is written for 0 steps too";
    }
    // Sorted because the test does not rely on the order in which the query visits the views;
    // together the offsets must be 0, 256, 512 or 0, 64, 128.
    std::sort(offsets.begin(), offsets.end());
    EXPECT_EQ(offsets, (std::vector<std::uint32_t>{0, row.alignment, 2 * row.alignment}));
    // Four entities have the component, but the one without ExtractedView is not counted.
    EXPECT_EQ(w().resource<ContactShadowsCounts>().views->load(), 3u);
  }
}

// The entity is a view without ContactShadows, so the query matches nothing. The count is then 0,
// the system gets no writer and returns before it inserts an offset.
TEST_F(ContactShadowsUpload, no_views_create_no_buffer_and_no_offset) {
  use_alignment(256);
  const fw::Entity plain = w().spawn(render::ExtractedView{}).id();
  // Cleared after the setup, so the log searched below holds just the calls made by the run.
  gpu->core().clear_call_log();
  run();
  EXPECT_FALSE(uniforms().buffer.buffer());
  EXPECT_FALSE(offset(plain));
  EXPECT_TRUE(gpu->log_lines({"device_create_buffer"}).empty());
}

// The first app has no render sub-application and shows that building still registers the type.
// The second has one and follows a component through extraction.
TEST(ContactShadowsPlugin, registers_the_setting_and_adds_the_buffer_only_with_a_render_world) {
  fw::App bare;
  ContactShadowsPlugin{}.build(bare);
  EXPECT_NE(bare.type_registry().get<ContactShadows>(), nullptr);
  EXPECT_EQ(ContactShadowsPlugin{}.name(), "volmar_pbr::contact_shadows::ContactShadowsPlugin");

  fw::App app;
  app.insert_sub_app(fw::label<fw::RenderApp>(), std::make_unique<fw::SubApp>());
  ContactShadowsPlugin{}.build(app);
  fw::World& render = app.get_sub_app(fw::label<fw::RenderApp>())->world();
  EXPECT_TRUE(render.contains_resource<ContactShadowsUniformBuffer>());
  // SyncToSubWorld gives the camera a counterpart in the render world. After the extraction
  // SubEntity names that counterpart, and the settings must have arrived there unchanged.
  const fw::Entity cam = app.world().spawn(ContactShadows{8, 0.2f, 0.4f}, fw::SyncToSubWorld{}).id();
  fw::run_extract(app.world(), render, {});
  const fw::Entity r = app.world().get<fw::SubEntity>(cam)->entity;
  ASSERT_TRUE(render.contains<ContactShadows>(r));
  EXPECT_EQ(*render.get<ContactShadows>(r), (ContactShadows{8, 0.2f, 0.4f}));
}

}  // namespace
}  // namespace kelvo::lit_renderer
