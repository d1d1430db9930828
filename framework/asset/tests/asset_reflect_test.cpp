/*
 * Tests access to assets through the type registry, where the caller holds type ids and
 * type-erased values instead of C++ types. The registry entry of a type carries function tables
 * for the asset, its handle and its handle template. The tests fetch a table, call it on the world
 * and compare the outcome with the typed store or handle.
 */
#include <gtest/gtest.h>

#include "fw/asset/reflect_asset.hpp"
#include "text_asset.hpp"

namespace asset_test {
FW_REFLECT_STRUCT_FIELDS(Text, value, deps);
}  // namespace asset_test

namespace reflect_test {
struct Note {
  std::string text;
  float weight = 1.0f;
  // Lets the tests compare whole notes after a trip through dynamic values.
  friend bool operator==(const Note&, const Note&) = default;
};
FW_REFLECT_STRUCT(Note, "reflect_test::Note", text, weight);
}  // namespace reflect_test

namespace {

using reflect_test::Note;

// The file "a.txt" is there for the template test, which loads it as a Text; notes are added
// directly to their store.
fw::App note_app() {
  auto files = std::make_shared<asset_test::MemoryReader::Shared>();
  files->files["a.txt"] = "alpha";
  fw::App app = asset_test::text_app(files);
  fw::init_asset<Note>(app);
  fw::register_asset_reflect<Note>(app);
  return app;
}

TEST(AssetReflect, registers_the_asset_its_handle_and_its_handle_template_by_path) {
  fw::App app = note_app();
  const fw::TypeRegistry& r = app.type_registry();
  const auto* asset = r.get_with_type_path("reflect_test::Note");
  const auto* handle = r.get<fw::Handle<Note>>();
  const auto* tmpl = r.get_with_type_path("volmar_asset::handle::HandleTemplate<reflect_test::Note>");
  ASSERT_TRUE(asset && handle && tmpl);
  ASSERT_NE(asset->data<fw::ReflectAsset>(), nullptr);
  // The asset and handle entries must point at each other, so that code holding either one can
  // find the other.
  EXPECT_EQ(asset->data<fw::ReflectAsset>()->handle_type, handle->type_id());
  ASSERT_NE(handle->data<fw::ReflectHandle>(), nullptr);
  EXPECT_EQ(handle->data<fw::ReflectHandle>()->asset_type, asset->type_id());
  ASSERT_NE(tmpl->data<fw::ReflectHandleTemplate>(), nullptr);
  ASSERT_EQ(tmpl->info().fields.size(), 1u);
  EXPECT_EQ(tmpl->info().fields[0].name, "path");
}

TEST(AssetReflect, reaches_assets_by_type_id_with_dynamic_values) {
  fw::App app = note_app();
  const auto& ra = *app.type_registry().get<Note>()->data<fw::ReflectAsset>();
  fw::World& w = app.world();
  // The value goes in as a dynamic one and must come out as a real Note in the store, with a
  // handle that yields its id.
  auto added = ra.add(w, fw::to_dynamic(Note{"first", 2.0f}));
  ASSERT_TRUE(added);
  EXPECT_EQ(ra.len(w), 1u);
  auto read = ra.get(w, added->id());
  ASSERT_TRUE(read);
  EXPECT_EQ(fw::from_reflect<Note>(*read), (Note{"first", 2.0f}));
  EXPECT_TRUE(ra.insert(w, added->id(), fw::to_dynamic(Note{"second", 3.0f})));
  // Reads through the typed store to show that the reflected insert replaced the same asset.
  EXPECT_EQ(w.resource<fw::Assets<Note>>().get(added->id().typed<Note>())->text, "second");
  // An id of another asset type is refused, not cast.
  const fw::UntypedAssetId other(fw::AssetId<asset_test::Text>{});
  EXPECT_FALSE(ra.get(w, other));
  EXPECT_FALSE(ra.insert(w, other, fw::to_dynamic(Note{})));
  EXPECT_FALSE(ra.remove(w, other));
  // The three refused calls must have left the one note in place.
  ASSERT_EQ(ra.ids(w).size(), 1u);
  EXPECT_TRUE(ra.remove(w, added->id()));
  EXPECT_EQ(ra.len(w), 0u);
}

TEST(AssetReflect, handles_convert_to_and_from_their_untyped_form_and_templates_load) {
  fw::App app = note_app();
  fw::register_asset_reflect<asset_test::Text>(app);
  const fw::TypeRegistry& r = app.type_registry();
  fw::Handle<Note> h = app.world().resource_mut<fw::Assets<Note>>().write().add(Note{"n", 1.0f});
  const auto& rh = *r.get<fw::Handle<Note>>()->data<fw::ReflectHandle>();
  // The table takes the handle by untyped address, so the pointer must be to a handle of exactly
  // the type the table was fetched for.
  EXPECT_EQ(rh.to_untyped(&h).id(), h.untyped_id());
  EXPECT_NE(rh.from_untyped(h.untyped()), nullptr);
  // A handle to a Text cannot become a handle to a Note; the mismatch gives null instead of a
  // wrongly typed handle.
  EXPECT_EQ(rh.from_untyped(fw::UntypedHandle::weak(fw::UntypedAssetId(fw::AssetId<asset_test::Text>{}))), nullptr);
  const auto& rt = *r.get<fw::HandleTemplate<asset_test::Text>>()->data<fw::ReflectHandleTemplate>();
  const fw::HandleTemplate<asset_test::Text> t{"a.txt"};
  // Building the template starts a load from its path and returns the handle at once. No frame is
  // run, so only the strength and type of the handle are checked, not the content.
  const fw::UntypedHandle loaded = rt.build(app.world(), &t);
  EXPECT_TRUE(loaded.is_strong());
  EXPECT_EQ(loaded.type_id(), fw::TypeId::of<asset_test::Text>());
}

}  // namespace
