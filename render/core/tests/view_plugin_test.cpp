/*
 * Runs headless frames and checks how windows, cameras and view targets work together: when a
 * window texture is acquired and presented, what size the targets take, and which views get
 * attachments and uniform offsets. The fixture makes a 64 by 32 primary window and a writer pass
 * switched by a shared flag. Tests change entities in the main world, update the app and read the
 * results from their counterparts in the render world. The last test runs a single preparation
 * system on hand-made entities instead.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "fw/ecs/schedule.hpp"
#include "fw/ecs/system.hpp"
#include "fw/window/window.hpp"
#include "kelvo/render/core/render_graph.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/core/view_plugin.hpp"
#include "kelvo/render/core/window_render.hpp"
#include "kelvo/render/view/view_uniforms.hpp"
#include "headless_view_frames.hpp"
#include "render_app.hpp"

namespace kelvo::render {
namespace {

using testing::render_app;
using testing::render_world;


// A headless primary window with cameras drawing to it; a stand-in pass
// writes every view's output through its attachment when `draw` is set.
class ViewFrames : public ::testing::Test {
protected:
  void SetUp() override {
    main_window = testing::spawn_headless_primary_window(app, 64, 32);
    // Where the frame's passes record: the render graph, ahead of the
    // frame's submission and presentation.
    testing::add_output_writer(app, draw);
  }
  fw::Entity camera(std::int64_t order, fw::CameraOutputMode::Kind mode = fw::CameraOutputMode::Kind::Write) {
    fw::Camera c;
    c.order = order;
    c.output_mode.kind = mode;
    return app.world().spawn(std::move(c), fw::Projection{}).id();
  }
  fw::World& render() { return render_world(app); }
  // Follows the link from a main-world entity to its render-world counterpart. The link is
  // dereferenced unchecked, so an update must have run since the entity was spawned.
  fw::Entity twin(fw::Entity main) { return app.world().get<fw::SubEntity>(main)->entity; }
  const ExtractedWindow& window_record() { return *render().get<ExtractedWindow>(twin(main_window)); }
  // Null if the view got no target, which some tests expect; the others check before they
  // dereference.
  const ViewTarget* target_of(fw::Entity main_camera) { return render().get<ViewTarget>(twin(main_camera)); }
  const WindowFrameCounts& counts() { return render().resource<WindowFrameCounts>(); }

  fw::App app = render_app();
  fw::Entity main_window;
  // The writer pass receives this same pointer in SetUp, so changing the value switches the pass
  // in later frames without registering it again.
  std::shared_ptr<bool> draw = std::make_shared<bool>(true);
};

TEST_F(ViewFrames, a_window_written_every_frame_is_presented_every_frame) {
  const fw::Entity a = camera(0);
  const fw::Entity b = camera(1);
  for (int i = 0; i < 4; ++i) app.update();
  EXPECT_EQ(counts().presented, 4u);
  EXPECT_EQ(counts().acquired, 4u);
  // Both views write the window through one attachment that shares the
  // window record's first-use flag.
  ASSERT_NE(target_of(a), nullptr);
  ASSERT_NE(target_of(b), nullptr);
  ASSERT_TRUE(target_of(a)->output.has_value());
  // Addresses are compared, not values: a use through one view has to be seen by the other, which
  // two separate flags could not do.
  EXPECT_EQ(target_of(a)->output->first_use.get(), target_of(b)->output->first_use.get());
  EXPECT_EQ(target_of(a)->main.a.texture().texture.id, target_of(b)->main.a.texture().texture.id);
  EXPECT_EQ(target_of(a)->main.a.texture().texture.object.size().width, 64u);
  // Nothing writes the window: its texture is kept, not presented again.
  *draw = false;
  app.update();
  app.update();
  // Two frames went by without a write and the count stays at 4.
  EXPECT_EQ(counts().presented, 4u);
  EXPECT_TRUE(window_record().swap_chain_texture->has_value());
  *draw = true;
  app.update();
  // The kept texture is presented once it is written: one more, with nothing made up for the two
  // idle frames.
  EXPECT_EQ(counts().presented, 5u);
}

TEST_F(ViewFrames, a_resized_window_gets_view_targets_of_its_new_size_in_the_same_frame) {
  const fw::Entity a = camera(0);
  app.update();
  ASSERT_NE(target_of(a), nullptr);
  // The window's resolution is changed and the resize message is sent as well, so the next frame
  // finds both.
  app.world().get_mut<fw::Window>(main_window)->write().resolution.set_physical_resolution(96, 40);
  app.world().write_message(fw::WindowResized{main_window, 96.0f, 40.0f});
  app.update();
  EXPECT_TRUE(window_record().size_changed);
  ASSERT_NE(target_of(a), nullptr);
  EXPECT_EQ(target_of(a)->main.a.texture().texture.object.size().width, 96u);
  EXPECT_EQ(target_of(a)->main.a.texture().texture.object.size().height, 40u);
  // One frame was presented at the old size and one at the new; the resize costs no frame.
  EXPECT_EQ(counts().presented, 2u) << "the new texture was written and presented";
}

TEST_F(ViewFrames, a_skipping_camera_makes_no_attachment_and_every_view_gets_a_uniform_offset) {
  const fw::Entity skip = camera(0, fw::CameraOutputMode::Kind::Skip);
  app.update();
  EXPECT_TRUE(render().resource<ViewTargetAttachments>().attachments.empty());
  EXPECT_EQ(target_of(skip), nullptr) << "no attachment and a clearing camera: no view target";
  const fw::Entity writer = camera(1);
  app.update();
  EXPECT_EQ(render().resource<ViewTargetAttachments>().attachments.size(), 1u);
  ASSERT_NE(render().get<ViewUniformOffset>(twin(writer)), nullptr);
  // The skipping camera writes no output but is still a view, so it has its own uniform record.
  ASSERT_NE(render().get<ViewUniformOffset>(twin(skip)), nullptr);
  // Three steps of 256 give only 768, so each record takes four.
  EXPECT_EQ(render().resource<ViewUniforms>().stride, 1024u) << "784 bytes at a 256-byte alignment";
  const std::uint32_t offsets[2] = {render().get<ViewUniformOffset>(twin(skip))->offset,
                                    render().get<ViewUniformOffset>(twin(writer))->offset};
  // Which view comes first is left open. The two records lie at 0 and 1024 in either order, so
  // only the sum is fixed.
  EXPECT_EQ(offsets[0] + offsets[1], 1024u);
}

TEST(ViewAttachments, a_window_without_an_acquired_texture_gets_no_attachment) {
  fw::World world;
  world.insert_resource(ViewTargetAttachments{});
  // No main world stands behind this id; it only has to match between the window record and the
  // camera's target.
  const fw::Entity main = fw::Entity::from_raw(3, 1);
  world.spawn(fw::MainEntity{main}, ExtractedWindow{});
  ExtractedCamera c;
  c.target = fw::NormalizedRenderTarget::window(main);
  world.spawn(c);
  fw::run_system_once(world, fw::system("prepare", &prepare_view_attachments));
  EXPECT_TRUE(world.resource<ViewTargetAttachments>().attachments.empty());
}

}  // namespace
}  // namespace kelvo::render
