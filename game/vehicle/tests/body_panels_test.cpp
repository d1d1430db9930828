// Dented panels, their hit data and the lamps that move with the body.

#include "kelvo/game/vehicle/body_panels.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "fw/app/app.hpp"
#include "fw/app/main_schedule.hpp"
#include "fw/scene/vertex_attribute_values.hpp"
#include "kelvo/game/vehicle/car_collision.hpp"

namespace kelvo::game::vehicle {
namespace {

using fw::Vec3;

// A 3 x 3 grid of the plane z = 0 facing +z.
fw::Mesh panel() {
  // Vertices are stored row by row, so index 4 is the centre at (0.1, 0.1, 0), the vertex the
  // tests below check for depth.
  std::vector<Vec3> p, n;
  std::vector<std::uint32_t> idx;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      p.push_back({0.1f * static_cast<float>(x), 0.1f * static_cast<float>(y), 0.0f});
      n.push_back({0.0f, 0.0f, 1.0f});
    }
  for (std::uint32_t y = 0; y < 2; ++y)
    for (std::uint32_t x = 0; x < 2; ++x) {
      const std::uint32_t a = y * 3 + x;
      // Two triangles per cell, wound counter-clockwise seen from +z so that they agree with the
      // normals. The first cell gives 0, 1, 4 and 0, 4, 3.
      idx.insert(idx.end(), {a, a + 1, a + 4, a, a + 4, a + 3});
    }
  fw::Mesh m;
  m.insert_attribute(fw::mesh_attributes::POSITION, fw::VertexAttributeValues::float32x3(std::move(p)));
  m.insert_attribute(fw::mesh_attributes::NORMAL, fw::VertexAttributeValues::float32x3(std::move(n)));
  m.insert_indices(fw::Indices::u32(std::move(idx)));
  return m;
}

std::array<Dent, 4> one_dent(float strength) {
  std::array<Dent, 4> d{};
  d[2] = {{0.1f, 0.1f, 0.0f}, {0.0f, 0.0f, -0.2f}, {0.3f, 0.3f, 0.3f}, strength};
  return d;
}

// These accessors dereference without a check, so they suit only meshes with three-component
// attributes, and the reference lasts no longer than the mesh.
const std::vector<Vec3>& positions(const fw::Mesh& m) { return *m.attribute(fw::mesh_attributes::POSITION)->as<Vec3>(); }
const std::vector<Vec3>& normals(const fw::Mesh& m) { return *m.attribute(fw::mesh_attributes::NORMAL)->as<Vec3>(); }

TEST(BodyPanels, dented_vertices_and_normals_follow_the_dent_field) {
  const fw::Mesh rest = panel();
  const auto dents = one_dent(1.0f);
  const DentedMesh d = dent_mesh(rest, dents);
  ASSERT_EQ(d.outcome, DentOutcome::Moved);
  for (std::size_t i = 0; i < 9; ++i) {
    const Vec3 p = positions(rest)[i];
    const Vec3 moved = p + dent_offset(dents, p);
    // Exact equality is intended: the mesh must use the same dent field as dent_offset, with no
    // approximation of its own.
    EXPECT_EQ(positions(*d.mesh)[i], moved) << i;
    // The normal from the two samples 0.008 along the tangents of +z
    // (t1 = (1, 0, 0), t2 = (0, 1, 0) for n = +z).
    const Vec3 q1 = p + Vec3{0.008f, 0, 0}, q2 = p + Vec3{0, 0.008f, 0};
    // The order of the cross product fixes the sign: without a dent it is (0.008, 0, 0) x (0,
    // 0.008, 0), which points along +z like the rest normal.
    const Vec3 expected =
        ((q1 + dent_offset(dents, q1) - moved).cross(q2 + dent_offset(dents, q2) - moved)).normalize();
    EXPECT_NEAR(normals(*d.mesh)[i].x, expected.x, 1e-6f);
    EXPECT_NEAR(normals(*d.mesh)[i].y, expected.y, 1e-6f);
    EXPECT_NEAR(normals(*d.mesh)[i].z, expected.z, 1e-6f);
  }
  // The centre is pushed in; the copy keeps the indices.
  EXPECT_LT(positions(*d.mesh)[4].z, 0.0f);
  EXPECT_EQ(*d.mesh->indices(), *rest.indices());
  // Out of reach: nothing moves, no copy.
  std::array<Dent, 4> far{};
  far[0] = {{5, 5, 5}, {0, 0, -1}, {0.2f, 0.2f, 0.2f}, 1.0f};
  EXPECT_EQ(dent_mesh(rest, far).outcome, DentOutcome::Unmoved);
  // A mesh without three-component positions cannot be dented.
  fw::Mesh flat;
  // The attribute is named as a position but holds two components, so the refusal has to come from
  // the format and not from a missing name.
  flat.insert_attribute({"Vertex_Position", {0}, fw::VertexFormat::Float32x2},
                        fw::VertexAttributeValues::float32x2({{0, 0}}));
  EXPECT_EQ(dent_mesh(flat, dents).outcome, DentOutcome::NoPositions);
}

TEST(BodyPanels, lamps_move_with_the_dent_and_break_when_pushed_in_past_a_tenth) {
  struct Case {
    float push;
    bool broken;
  } cases[] = {{-0.05f, false}, {-0.3f, true}, {0.3f, false}};
  // The outward push of 0.3 is as long as the inward one that breaks the lamp, which shows that
  // the direction against the lamp's facing counts and not just the distance moved.
  for (const Case& c : cases) {
    std::array<Dent, 4> d{};
    d[0] = {{0, 0, 0}, {0, 0, c.push}, {1, 1, 1}, 1.0f};
    const LampHome home{{0, 0, 0}, {0, 0, 1}, 0.032f, false};
    const LampPlacement at = place_lamp(home, d);
    const Vec3 off = dent_offset(d, home.anchor);
    EXPECT_EQ(at.broken, c.broken) << c.push;
    // The 0.032 stand-off along the lamp's facing is added after the dent offset, and a broken
    // lamp is still placed this way.
    EXPECT_EQ(at.translation, (home.anchor + off + Vec3{0, 0, 0.032f}));
  }
}

// A small app whose update() runs deform_body over one good panel, one panel that cannot be dented
// and one lamp. Tests steer it through the dents and generation in Drive.
struct Harness {
  fw::App app;
  fw::Handle<fw::Mesh> pristine;
  fw::Entity panel_entity, lamp_entity, flat_entity;
  Harness() {
    app.insert_resource(Drive{});
    app.init_resource<fw::Assets<fw::Mesh>>();
    fw::World& w = app.world();
    pristine = w.resource_mut<fw::Assets<fw::Mesh>>().write().add(panel());
    fw::Mesh flat;
    flat.insert_attribute({"Vertex_Position", {0}, fw::VertexFormat::Float32x2},
                          fw::VertexAttributeValues::float32x2({{0, 0}}));
    const auto flat_handle = w.resource_mut<fw::Assets<fw::Mesh>>().write().add(std::move(flat));
    panel_entity = w.spawn(DeformablePanel{pristine, std::nullopt, 0}, fw::Mesh3d{pristine},
                           impact_surfaces::ImpactSurface{surface_of(panel()), 4, true})
                       .id();
    flat_entity = w.spawn(DeformablePanel{flat_handle, std::nullopt, 0}, fw::Mesh3d{flat_handle}).id();
    // The lamp sits at the centre of one_dent, whose push of 0.2 at full strength is past the
    // breaking limit of a tenth.
    lamp_entity = w.spawn(LampHome{{0.1f, 0.1f, 0.0f}, {0, 0, 1}, 0.032f, false}, fw::Transform{}).id();
    app.add_systems(fw::Update{}, fw::system("kelvo::vehicle::deform_panels", &deform_body));
  }
  Drive& drive() { return app.world().resource_mut<Drive>().write(); }
  // Identifies the mesh the panel entity currently displays, to be compared with the pristine or
  // the deformed handle.
  fw::AssetId<fw::Mesh> shown() { return app.world().get<fw::Mesh3d>(panel_entity)->handle.id(); }
};

TEST(BodyPanels, a_new_generation_dents_panels_once_and_all_zero_strengths_restore_pristine) {
  Harness h;
  // Kept so that the test can tell whether the hit shape was replaced, and not only the visible
  // mesh.
  const auto before = h.app.world().get<impact_surfaces::ImpactSurface>(h.panel_entity)->shape;
  h.drive().motion.dents = one_dent(1.0f);
  // The changed generation is what triggers the work: panels start at 0, so 1 makes them out of
  // date.
  h.drive().car_generation = 1;
  h.app.update();  // the flat panel is skipped with a warning, nothing stops
  const DeformablePanel* p = h.app.world().get<DeformablePanel>(h.panel_entity);
  ASSERT_TRUE(p->deformed);
  EXPECT_EQ(h.shown(), p->deformed->id());
  EXPECT_EQ(p->generation, 1u);
  const auto dented = h.app.world().get<impact_surfaces::ImpactSurface>(h.panel_entity)->shape;
  EXPECT_NE(dented, before);
  EXPECT_LT(dented->positions()[4].z, 0.0f);
  EXPECT_TRUE(h.app.world().get<LampHome>(h.lamp_entity)->broken);
  // The panel that could not be dented is marked as done too, so it is not tried again until the
  // generation changes.
  EXPECT_EQ(h.app.world().get<DeformablePanel>(h.flat_entity)->generation, 1u);

  // Same generation, other dents: no work.
  h.drive().motion.dents = one_dent(0.2f);
  h.app.update();
  // The weaker dent of 0.2 went unnoticed because the generation stayed at 1. Code that changes
  // dents must also change the generation for panels to follow.
  EXPECT_EQ(h.app.world().get<impact_surfaces::ImpactSurface>(h.panel_entity)->shape, dented);

  // All strengths exactly 0 (other members left as they were): pristine.
  auto cleared = one_dent(0.0f);
  h.drive().motion.dents = cleared;
  h.drive().car_generation = 2;
  h.app.update();
  EXPECT_EQ(h.shown(), h.pristine.id());
  // A lamp's broken state is worked out afresh for a new generation, so clearing the dents also
  // mends it.
  EXPECT_FALSE(h.app.world().get<LampHome>(h.lamp_entity)->broken);
  EXPECT_EQ(h.app.world().get<impact_surfaces::ImpactSurface>(h.panel_entity)->shape->positions()[4].z, 0.0f);

  // A later dent reuses the panel's own deformed asset.
  const auto own = h.app.world().get<DeformablePanel>(h.panel_entity)->deformed;
  h.drive().motion.dents = one_dent(0.5f);
  h.drive().car_generation = 3;
  h.app.update();
  // Equal handles show that repeated dents rewrite one asset instead of adding a new one each
  // time.
  EXPECT_EQ(h.app.world().get<DeformablePanel>(h.panel_entity)->deformed, own);
  EXPECT_EQ(h.shown(), own->id());
}

}  // namespace
}  // namespace kelvo::game::vehicle
