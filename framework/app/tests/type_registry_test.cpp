/*
 * Checks that types registered with an app can be found by their type path, and that the
 * ReflectComponent data stored with a registration can insert, apply, read and remove a component
 * without naming its C++ type. The tests look up a registration, take its ReflectComponent, act on
 * an entity through it, then compare with what the typed World calls return. Each test builds its
 * own App.
 */
#include <gtest/gtest.h>

#include <string>

#include "fw/app.hpp"
#include "fw/app/ecs_reflect.hpp"
#include "fw/reflect/math_types.hpp"
#include "fw/testing/fatal.hpp"

namespace {

// Both defaults differ from zero and empty, so a field filled from its default can be told from a
// blank one.
struct Speed {
  float value = 1.0f;
  std::string unit = "m/s";
};
// The lookups below use this path string as their key, so it must change together with them.
FW_REFLECT_STRUCT(Speed, "fw_test::Speed", value, unit);

// Sets only "value" and leaves "unit" out, which lets callers see how a missing field is treated.
fw::DynamicValue speed_value(float v) {
  fw::DynamicStruct s;
  s.type_path = "fw_test::Speed";
  s.insert("value", v);
  return s;
}

TEST(MainTypeRegistry, a_new_app_knows_the_leaves_math_and_ecs_types_by_path) {
  fw::App app;
  ASSERT_TRUE(app.world().contains_resource<fw::AppTypeRegistry>());
  const fw::TypeRegistry& registry = *app.world().resource<fw::AppTypeRegistry>();
  struct Case {
    const char* path;
    bool component;
  };
  for (const Case& c : {Case{"bool", false}, Case{"f32", false}, Case{"fw::math::Vec3", false},
                        Case{"fw::math::Affine3A", false}, Case{"fw::Entity", false}, Case{"fw::Name", true},
                        Case{"fw::ChildOf", true}, Case{"fw::Children", true}}) {
    const fw::TypeRegistration* r = registry.get_with_type_path(c.path);
    ASSERT_NE(r, nullptr) << c.path;
    // Being registered is not enough to carry ReflectComponent: fw::Vec3 is found but yields null
    // here.
    EXPECT_EQ(r->data<fw::ReflectComponent>() != nullptr, c.component) << c.path;
  }
  // The empty app has no registry until something registers a type.
  fw::App empty = fw::App::empty();
  EXPECT_FALSE(empty.world().contains_resource<fw::AppTypeRegistry>());
  empty.register_type<Speed>();
  EXPECT_NE((*empty.world().resource<fw::AppTypeRegistry>()).get_with_type_path("fw_test::Speed"), nullptr);
  // Name was never registered by this test, so the registry created on demand already holds the
  // built-in types.
  EXPECT_NE((*empty.world().resource<fw::AppTypeRegistry>()).get_with_type_path("fw::Name"), nullptr);
}

TEST(MainTypeRegistry, plugins_see_one_registry_shared_by_copies_of_the_resource) {
  fw::App app;
  app.register_component<Speed>();
  fw::AppTypeRegistry copy = app.world().resource<fw::AppTypeRegistry>();
  EXPECT_NE(copy->get_with_type_path("fw_test::Speed"), nullptr);
  // Compares addresses, not contents: the copied resource must point to the app's own registry.
  EXPECT_EQ(&app.type_registry(), copy.registry.get());
}

TEST(ReflectComponentData, inserts_applies_reads_and_removes_through_the_type_path) {
  fw::App app;
  app.register_component<Speed>();
  fw::World& w = app.world();
  const fw::Entity e = w.spawn().id();
  const auto* rc = app.type_registry().get_with_type_path("fw_test::Speed")->data<fw::ReflectComponent>();
  ASSERT_NE(rc, nullptr);

  EXPECT_FALSE(rc->contains(w, e));
  EXPECT_EQ(rc->reflect(w, e), std::nullopt);
  // A value of another kind does not build: nothing is inserted.
  EXPECT_FALSE(rc->insert(w, e, fw::DynamicValue(2.0f)));
  EXPECT_FALSE(rc->contains(w, e));

  // Missing fields take the defaults on insert ...
  ASSERT_TRUE(rc->insert(w, e, speed_value(3.0f)));
  EXPECT_EQ(w.get<Speed>(e)->value, 3.0f);
  EXPECT_EQ(w.get<Speed>(e)->unit, "m/s");
  // ... and keep the current values on apply.
  w.get_mut<Speed>(e)->write().unit = "km/h";
  ASSERT_TRUE(rc->apply(w, e, speed_value(4.0f)));
  EXPECT_EQ(w.get<Speed>(e)->value, 4.0f);
  // The component held 3 and "km/h", and the input named only 4. Finding "m/s" here would mean
  // apply had started from the defaults.
  EXPECT_EQ(w.get<Speed>(e)->unit, "km/h");
  // A field of the wrong type fails and names both types.
  fw::DynamicStruct wrong;
  wrong.insert("value", std::string("fast"));
  auto failed = rc->apply(w, e, wrong);
  ASSERT_FALSE(failed);
  // The given type comes first, then the field's type under its registry name, f32 for float.
  EXPECT_EQ(failed.error(), fw::detail::mismatched_types("std::string", "f32"))
      << fw::display(failed.error());

  const std::optional<fw::DynamicValue> read = rc->reflect(w, e);
  ASSERT_TRUE(read);
  EXPECT_EQ(fw::from_reflect<Speed>(*read)->unit, "km/h");

  rc->remove(w, e);
  EXPECT_FALSE(rc->contains(w, e));
  // Apply-or-insert inserts when missing and applies when present.
  ASSERT_TRUE(rc->apply_or_insert(w, e, speed_value(5.0f)));
  EXPECT_EQ(w.get<Speed>(e)->value, 5.0f);
  ASSERT_TRUE(rc->apply_or_insert(w, e, speed_value(6.0f)));
  EXPECT_EQ(w.get<Speed>(e)->value, 6.0f);

  rc->remove(w, e);
  // A bad value is a returned error, but applying to an entity without the component is fatal.
  EXPECT_FATAL((void)rc->apply(w, e, speed_value(1.0f)),
               "Cannot apply fw_test::Speed: the entity does not have the component");
}

TEST(ReflectComponentData, parent_links_inserted_by_reflection_run_the_hierarchy_hooks) {
  fw::App app;
  fw::World& w = app.world();
  const fw::Entity parent = w.spawn().id();
  const fw::Entity child = w.spawn().id();
  const auto* rc = app.type_registry().get<fw::ChildOf>()->data<fw::ReflectComponent>();
  ASSERT_TRUE(rc->insert(w, child, fw::to_dynamic(fw::ChildOf{parent})));
  // Nothing here writes Children directly; it appears on the parent as a result of inserting
  // ChildOf on the child.
  ASSERT_NE(w.get<fw::Children>(parent), nullptr);
  EXPECT_EQ((*w.get<fw::Children>(parent))[0], child);
  const auto* name = app.type_registry().get<fw::Name>()->data<fw::ReflectComponent>();
  ASSERT_TRUE(name->insert(w, child, fw::to_dynamic(fw::Name("wheel"))));
  EXPECT_EQ(w.get<fw::Name>(child)->as_str(), "wheel");
  // An opaque value of another type is refused.
  EXPECT_FALSE(name->insert(w, parent, fw::to_dynamic(fw::ChildOf{child})));
}

}  // namespace
