#include "kelvo/game/uploads/upload_watch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "fw/extract/extract.hpp"

namespace kelvo::game::uploads {
namespace {

using MeshId = fw::AssetId<fw::Mesh>;
struct Other {};

MeshId mesh(std::uint32_t i) { return MeshId::from_index(i, 1); }
fw::Entity entity(std::uint32_t i) { return fw::Entity::from_raw(i, 1); }

// An app whose render sub-app runs the extract schedule every update, with
// the upload plugin in it.
fw::App collecting_app() {
  fw::App app;
  auto sub = std::make_unique<fw::SubApp>();
  sub->set_extract([](fw::World& main, fw::World& render) { fw::run_extract(main, render, {}); });
  app.insert_sub_app(fw::label<fw::RenderApp>(), std::move(sub));
  app.add_plugins(AcknowledgeMeshUploads{});  // schedules collect_awaiting
  return app;
}

std::vector<std::pair<fw::Entity, std::vector<MeshId>>> pending_of(fw::App& app) {
  std::vector<std::pair<fw::Entity, std::vector<MeshId>>> out;
  for (const PendingUpload& p : app.sub_app(fw::label<fw::RenderApp>()).world().resource<UploadAcknowledger>().pending)
    out.emplace_back(p.entity, p.meshes);
  return out;
}

TEST(UploadWatch, the_pending_list_follows_the_awaiting_entities_each_frame) {
  fw::App app = collecting_app();
  const fw::Entity a = app.world().spawn(AwaitingUpload{{mesh(1), mesh(2)}}).id();
  app.world().spawn(Other{});
  const fw::Entity b = app.world().spawn(AwaitingUpload{{mesh(3)}}).id();
  app.update();
  auto pending = pending_of(app);
  std::sort(pending.begin(), pending.end());
  EXPECT_EQ(pending, (decltype(pending){{a, {mesh(1), mesh(2)}}, {b, {mesh(3)}}}));
  // The streaming system takes the marker off once acknowledged.
  app.world().remove<AwaitingUpload>(a);
  app.update();
  EXPECT_EQ(pending_of(app), (decltype(pending){{b, {mesh(3)}}}));
  app.world().remove<AwaitingUpload>(b);
  app.update();
  EXPECT_TRUE(pending_of(app).empty());
}

TEST(UploadWatch, ready_entities_go_back_in_order_and_stay_until_unmarked) {
  auto [sender, receiver] = fw::bounded<fw::Entity>(ACKNOWLEDGEMENT_CAPACITY);
  UploadAcknowledger acknowledger{std::move(sender), {}};
  UploadAcknowledgements acknowledgements{std::move(receiver)};
  acknowledger.pending = {
      {entity(1), {mesh(1), mesh(2)}},  // both uploaded
      {entity(2), {mesh(3)}},           // not yet
      {entity(3), {mesh(9), mesh(4)}},  // the first id fails: the second is never asked
      {entity(4), {}},                  // nothing to wait for
      {entity(5), {mesh(2), mesh(1)}},
  };
  const std::set<MeshId> uploaded = {mesh(1), mesh(2), mesh(4)};
  std::vector<MeshId> asked;
  auto is_uploaded = [&](MeshId id) {
    asked.push_back(id);
    return uploaded.contains(id);
  };
  EXPECT_EQ(acknowledge_pending(acknowledger, is_uploaded), 3u);
  EXPECT_EQ(take_acknowledged(acknowledgements), (std::vector<fw::Entity>{entity(1), entity(4), entity(5)}));
  EXPECT_EQ(asked, (std::vector<MeshId>{mesh(1), mesh(2), mesh(3), mesh(9), mesh(2), mesh(1)}));
  // Still marked next frame: acknowledged again.
  EXPECT_EQ(acknowledge_pending(acknowledger, is_uploaded), 3u);
  EXPECT_EQ(take_acknowledged(acknowledgements).size(), 3u);
}

TEST(UploadWatch, a_full_or_closed_channel_ends_the_step_for_the_frame) {
  auto [sender, receiver] = fw::bounded<fw::Entity>(ACKNOWLEDGEMENT_CAPACITY);
  UploadAcknowledger acknowledger{std::move(sender), {}};
  for (std::uint32_t i = 0; i < ACKNOWLEDGEMENT_CAPACITY - 1; ++i) ASSERT_TRUE(acknowledger.send(entity(100 + i)));
  acknowledger.pending = {{entity(1), {mesh(1)}}, {entity(2), {mesh(1)}}, {entity(3), {mesh(1)}}};
  std::size_t asked = 0;
  auto always = [&](MeshId) {
    ++asked;
    return true;
  };
  EXPECT_EQ(acknowledge_pending(acknowledger, always), 1u);
  // The second was checked, its send failed, the third was not looked at.
  EXPECT_EQ(asked, 2u);
  {
    UploadAcknowledgements main_side{std::move(receiver)};
    EXPECT_EQ(take_acknowledged(main_side).back(), entity(1));
  }
  // The main world is gone: nothing is sent.
  EXPECT_EQ(acknowledge_pending(acknowledger, always), 0u);
}

}  // namespace
}  // namespace kelvo::game::uploads
