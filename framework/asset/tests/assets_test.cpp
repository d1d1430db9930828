/*
 * Tests the typed asset store: the events it sends, the lifetime of assets behind strong and weak
 * handles, and the forms of their ids. Changes are made directly on the store, then a frame is
 * run, and the event log is read afterwards. Dropped handles take effect during a frame as well,
 * so the tests call update before they look for a removal.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fw/testing/fatal.hpp"
#include "text_asset.hpp"

namespace {

using asset_test::EventLog;
using asset_test::MemoryReader;
using asset_test::Text;
using fw::AssetEvent;
using fw::AssetEventKind;

// Keeps handles alive between frames. In the event table, entry 0 comes from the "add" row and
// entry 1 from "reserve then insert".
struct Held {
  std::vector<fw::Handle<Text>> handles;
};

// Drops the ids, so the table can state its expected events without knowing which id was handed
// out.
std::vector<AssetEventKind> kinds(const std::vector<AssetEvent<Text>>& events) {
  std::vector<AssetEventKind> out;
  for (const auto& e : events) out.push_back(e.kind);
  return out;
}

fw::App store_app() {
  auto files = std::make_shared<MemoryReader::Shared>();
  fw::App app = asset_test::text_app(files);
  app.init_resource<Held>();
  return app;
}

TEST(Assets, event_order_table) {
  using K = AssetEventKind;
  struct Case {
    const char* name;
    // Runs between frames with the store and the held handles.
    std::function<void(fw::Assets<Text>&, Held&)> step;
    std::vector<K> expected;
  };
  // The rows share one app, so each builds on the ones before it; moving a row changes what the
  // later ones see.
  const Case cases[] = {
      {"add", [](auto& a, Held& h) { h.handles.push_back(a.add(Text{"x", {}})); }, {K::Added}},
      {"get_mut twice",
       [](auto& a, Held& h) {
         a.get_mut(h.handles[0].id())->value = "y";
         // Each get_mut call sends its own Modified, even when nothing is written through the
         // pointer.
         a.get_mut(h.handles[0].id());
       },
       {K::Modified, K::Modified}},
      {"get_mut_untracked then mark",
       [](auto& a, Held& h) {
         // The untracked access sends nothing, so the single Modified of this row comes from
         // mark_modified.
         a.get_mut_untracked(h.handles[0].id())->value = "z";
         a.mark_modified(h.handles[0].id());
       },
       {K::Modified}},
      {"insert over the same id", [](auto& a, Held& h) { (void)a.insert(h.handles[0].id(), Text{"w", {}}); },
       {K::Modified}},
      {"remove keeps the handle valid", [](auto& a, Held& h) { EXPECT_TRUE(a.remove(h.handles[0].id())); },
       {K::Removed}},
      {"remove again finds nothing", [](auto& a, Held& h) { EXPECT_FALSE(a.remove(h.handles[0].id())); }, {}},
      {"reserve then insert",
       [](auto& a, Held& h) {
         // Reserving gives a valid id without a value, so the lookup finds nothing and the first
         // insert counts as Added, not Modified.
         h.handles.push_back(a.reserve_handle());
         EXPECT_EQ(a.get(h.handles[1].id()), nullptr);
         EXPECT_TRUE(a.insert(h.handles[1].id(), Text{"r", {}}));
       },
       {K::Added}},
      {"nothing happens", [](auto&, Held&) {}, {}},
  };
  fw::App app = store_app();
  EventLog log;
  for (const auto& c : cases) {
    c.step(app.world().resource_mut<fw::Assets<Text>>().write(), app.world().resource_mut<Held>().write());
    app.update();
    // Taking the events each frame keeps them out of the next row, which is what lets a row expect
    // an empty list.
    EXPECT_EQ(kinds(log.take(app.world())), c.expected) << c.name;
  }
}

TEST(Assets, dropping_the_last_handle_in_update_gives_unused_then_removed_in_the_same_frame) {
  fw::App app = store_app();
  EventLog log;
  auto& assets = app.world().resource_mut<fw::Assets<Text>>().write();
  std::optional<fw::Handle<Text>> h = assets.add(Text{"a", {}});
  const fw::AssetId<Text> id = h->id();
  app.world().resource_mut<Held>().write().handles = {*h, *h};  // two copies, one control block
  app.update();
  EXPECT_EQ(log.take(app.world()), (std::vector{AssetEvent<Text>::added(id)}));

  // Added only after the first frame, so the asset is first seen alive with its Added event.
  app.add_systems(fw::Update{}, fw::system("drop", [](fw::ResMut<Held> held) { held.write().handles.clear(); }));
  // The test's own copy goes first: the store still sees a live handle.
  h.reset();
  app.update();
  // Unused must come before Removed, and both within the frame that dropped the handles.
  EXPECT_EQ(log.take(app.world()), (std::vector{AssetEvent<Text>::unused(id), AssetEvent<Text>::removed(id)}));
  const auto& store = app.world().resource<fw::Assets<Text>>();
  EXPECT_EQ(store.get(id), nullptr);
  EXPECT_EQ(store.len(), 0u);
}

TEST(Assets, weak_handle_revival_and_slot_reuse) {
  fw::App app = store_app();
  auto& assets = app.world().resource_mut<fw::Assets<Text>>().write();
  auto strong = std::make_optional(assets.add(Text{"a", {}}));
  // The weak copy keeps only the id and does not hold the asset alive.
  const fw::Handle<Text> weak = strong->as_weak();
  EXPECT_TRUE(weak.is_weak());

  // While a strong handle lives, the weak id gives a strong one back.
  auto revived = assets.get_strong_handle(weak.id());
  ASSERT_TRUE(revived);
  EXPECT_TRUE(revived->is_strong());
  EXPECT_EQ(revived->strong(), strong->strong());  // the same control block
  // Drops the original strong handle; the revived one shares its control block and must be enough
  // to keep the asset through the next frame.
  strong.reset();
  app.update();
  EXPECT_NE(app.world().resource<fw::Assets<Text>>().get(weak.id()), nullptr) << "the revived handle keeps it";

  // Now no strong handle is left, so this frame removes the asset and frees its slot.
  revived.reset();
  app.update();
  auto& after = app.world().resource_mut<fw::Assets<Text>>().write();
  EXPECT_EQ(after.get(weak.id()), nullptr);
  EXPECT_FALSE(after.get_strong_handle(weak.id()));

  // The slot is reused with the next generation; the old id stays dead.
  const fw::Handle<Text> next = after.add(Text{"b", {}});
  // For example, if the old id was 0v0, the new one is 0v1: the same slot, but not equal.
  EXPECT_EQ(next.id().index()->index, weak.id().index()->index);
  EXPECT_EQ(next.id().index()->generation, weak.id().index()->generation + 1);
  EXPECT_EQ(after.get(weak.id()), nullptr);
  // Without the generation check this would overwrite the new asset "b", which now occupies the
  // slot.
  EXPECT_FALSE(after.insert(weak.id(), Text{"stale", {}})) << "a stale id stores nothing";
  EXPECT_EQ(after.get(next.id())->value, "b");
}

TEST(Assets, uuid_assets_are_never_removed_automatically) {
  fw::App app = store_app();
  EventLog log;
  const fw::Uuid u = fw::Uuid::from_u128(0x1234);
  const auto h = fw::Handle<Text>::from_uuid(u);
  // An id made from a Uuid has no reference count behind it, so there is no last handle whose drop
  // could remove the asset.
  EXPECT_FALSE(h.is_strong());
  EXPECT_TRUE(app.world().resource_mut<fw::Assets<Text>>().write().insert(h.id(), Text{"fixed", {}}));
  app.update();
  // The second frame gives a removal another chance to happen; the log must still hold nothing but
  // Added.
  app.update();
  EXPECT_EQ(kinds(log.take(app.world())), std::vector{AssetEventKind::Added});
  EXPECT_EQ(app.world().resource<fw::Assets<Text>>().get(h.id())->value, "fixed");
  // The default handle is the fixed placeholder id.
  EXPECT_EQ(fw::Handle<Text>{}.id(), fw::AssetId<Text>(fw::DEFAULT_ASSET_UUID));
  // A Uuid id still yields a handle here, whereas an index id yields none once its strong handles
  // are gone.
  EXPECT_TRUE(app.world().resource<fw::Assets<Text>>().get_strong_handle(h.id()).has_value());
}

TEST(Assets, id_forms_and_order) {
  std::string s;
  fw::write_debug(s, fw::AssetId<Text>::from_index(5, 1));
  // The index form prints as index, "v", generation.
  EXPECT_EQ(s, "AssetId<asset_test::Text>(5v1)");
  s.clear();
  fw::write_debug(s, fw::AssetId<Text>(fw::Uuid::from_u128(1)));
  EXPECT_EQ(s, "AssetId<asset_test::Text>(00000000-0000-0000-0000-000000000001)");
  // Index form before Uuid form; then index, then generation.
  EXPECT_LT(fw::AssetId<Text>::from_index(9, 9), fw::AssetId<Text>(fw::Uuid::from_u128(0)));
  // 1v5 sorts before 2v0 because the generation only matters between equal indices.
  EXPECT_LT(fw::AssetId<Text>::from_index(1, 5), fw::AssetId<Text>::from_index(2, 0));
  EXPECT_LT(fw::AssetId<Text>::from_index(1, 0), fw::AssetId<Text>::from_index(1, 1));
  const fw::UntypedAssetId u = fw::AssetId<Text>::from_index(1, 0);
  EXPECT_EQ(u.type_id(), fw::TypeId::of<Text>());
  // The untyped id carries the type id along, so turning it back into a typed one loses nothing.
  EXPECT_EQ(u.typed<Text>(), fw::AssetId<Text>::from_index(1, 0));
}

}  // namespace
