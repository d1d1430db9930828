/*
 * Furnishes a venue room from unit cubes and cylinders, in coordinates relative to the room's
 * root. One entry function draws the shell, lamps, counter and pictures for every room and in
 * between picks either the big shelved room or the small one with tables or a rail. A shared pen
 * carries the kit, commands and root through these steps and counts the pieces. Steps that place
 * something solid also append an obstacle, and the tables append seats, so the walking model
 * matches what is drawn only if both are changed together.
 */
#include "kelvo/game/venues/venue_content.hpp"

#include <array>
#include <cmath>
#include <numbers>
#include <string>

#include "fw/core/fatal.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/scene/light.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/scene/render_layers.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/transform/global_transform.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"

namespace kelvo::game::venues {
namespace {

constexpr float PI = std::numbers::pi_v<float>;
// Factors that mirror an offset: across x for walls and shelves, across z for the two chairs of a
// table.
constexpr std::array<float, 2> SIDES{-1.0f, 1.0f};

// The build's pen: every piece under the root on the interior layer.
struct Pen {
  // The pen borrows the kit and the command buffer, so it must not outlive the call that made it.
  const VenueKit& kit;
  fw::Commands& commands;
  fw::Entity root;
  // Lights are spawned past the pen and are not counted.
  std::size_t pieces = 0;

  void box(std::uint8_t m, fw::Vec3 at, fw::Vec3 size, fw::Quat turn = fw::Quat::IDENTITY) {
    spawn_kit_piece(kit, commands, root, m, at, size, KitMesh::Cube, turn, VENUE_LAYER);
    ++pieces;
  }
  void cylinder(std::uint8_t m, fw::Vec3 at, fw::Vec3 size) {
    spawn_kit_piece(kit, commands, root, m, at, size, KitMesh::Cylinder, fw::Quat::IDENTITY, VENUE_LAYER);
    ++pieces;
  }
};

// The room is 10 long in z whatever its width. Floor and ceiling use the width while the walls
// stand at plus and minus half, so the two inputs have to agree. The floor's top lies at y = 0
// (-0.07 + 0.07), the level the other heights are measured from.
void shell(Pen& pen, const VenueContentInputs& in) {
  const float w = in.width, h = in.half;
  pen.box(in.big ? KIT_TILES : KIT_PLANKS, {0, -0.07f, 0}, {w, 0.14f, 10});
  pen.box(1, {0, 3.28f, 0}, {w, 0.18f, 10});
  for (float s : SIDES) pen.box(1, {s * h, 1.66f, 0}, {0.14f, 3.27f, 10});
  for (float s : SIDES) pen.box(in.panel, {s * (h - 0.09f), 0.6f, 0}, {0.055f, 1.18f, 9.9f});
  for (float s : SIDES) pen.box(0, {s * (h - 0.13f), 1.2f, 0}, {0.07f, 0.06f, 9.9f});
  // Layout 1 gets broad battens, others thin strips; both have six a side, from z = -4.1 to 3.7 in
  // steps of 1.56.
  const bool broad = in.layout == 1;
  for (float s : SIDES)
    for (int i = 0; i < 6; ++i)
      pen.box(broad ? 0 : 4, {s * (h - 0.16f), 0.61f, 1.56f * static_cast<float>(i) - 4.1f},
              {0.035f, 1.08f, broad ? 0.18f : 0.032f});
  pen.box(1, {0, 1.65f, -4.97f}, {w, 3.3f, 0.16f});
  pen.box(1, {0, 1.65f, 4.97f}, {w, 3.3f, 0.16f});
  // Every layer of the door ends nearer the room than the one behind it, so no two faces coincide:
  // the wall at z = 4.89, the door at 4.795, its pane at about 4.748.
  pen.box(0, {0, 1.07f, 4.86f}, {1.32f, 2.14f, 0.13f});
  pen.box(5, {0, 1.5f, 4.77f}, {0.98f, 1.0f, 0.045f});
  pen.box(4, {0.43f, 0.94f, 4.72f}, {0.12f, 0.046f, 0.075f});
  pen.box(10, {0, 0.008f, 4.04f}, {1.32f, 0.023f, 0.72f});
  // The windows keep 1.1 from the side walls, so they move with the width while the door stays at
  // x = 0.
  for (float x : {1.1f - h, h - 1.1f}) {
    pen.box(5, {x, 1.81f, 4.82f}, {1.25f, 1.52f, 0.09f});
    pen.box(0, {x, 1.05f, 4.68f}, {1.41f, 0.1f, 0.2f});
    pen.box(0, {x, 2.59f, 4.68f}, {1.41f, 0.1f, 0.2f});
  }
}

// The carpet covers z from -1.59 to 4.31. Its stripes and diamonds start just under the carpet's
// top at 0.019 and end at 0.03, which keeps them visible without flicker.
void runner(Pen& pen, const VenueContentInputs& in) {
  pen.box(in.panel, {0, 0.009f, 1.36f}, {1.37f, 0.02f, 5.9f});
  for (float x : {-0.62f, 0.62f}) pen.box(4, {x, 0.024f, 1.36f}, {0.042f, 0.012f, 5.79f});
  const fw::Quat diamond = fw::Quat::from_rotation_y(PI / 4.0f);
  // Sixteen diamonds run from z = -1.32 to 3.93, inside the carpet's ends.
  for (int i = 0; i < 16; ++i)
    pen.box(8, {0, 0.024f, 0.35f * static_cast<float>(i) - 1.32f}, {0.12f, 0.012f, 0.12f}, diamond);
}

void lamps(Pen& pen, const VenueContentInputs& in) {
  for (float z : {2.4f, 0.0f, -2.35f}) {
    pen.cylinder(4, {0, 2.95f, z}, {0.08f, 0.5f, 0.08f});
    if (in.kind == 5) {
      pen.box(3, {0, 2.73f, z}, {1.16f, 0.11f, 0.42f});
      pen.box(KIT_GLOW, {0, 2.66f, z}, {1.04f, 0.06f, 0.32f});
    } else {
      pen.cylinder(in.kind == 1 ? in.panel : 0, {0, 2.72f, z}, {0.59f, 0.19f, 0.59f});
      pen.cylinder(KIT_GLOW, {0, 2.61f, z}, {0.48f, 0.042f, 0.48f});
    }
    // The exact comparison holds because z comes straight from the literal list. The middle lamp
    // is a point light that fills the room; the two outer ones are spots.
    if (z == 0.0f) {
      fw::PointLight light;
      light.color = fw::Color::srgb(1.0f, 0.91f, 0.8f);
      light.intensity = 14000.0f;
      light.range = 8.0f;
      light.radius = 0.4f;
      light.shadow_depth_bias = 0.08f;
      light.shadow_normal_bias = 0.6f;
      light.shadow_map_near_z = 0.1f;
      light.shadows_enabled = false;
      pen.commands.spawn(light, fw::Transform::from_xyz(0, 2.45f, 0), fw::RenderLayers::layer(VENUE_LAYER),
                         fw::ChildOf{pen.root});
    } else {
      fw::SpotLight light;
      light.color = fw::Color::srgb(1.0f, 0.91f, 0.79f);
      light.intensity = 33000.0f;
      light.range = 8.5f;
      light.radius = 0.24f;
      light.outer_angle = 1.24f;
      light.inner_angle = 0.58f;
      light.shadow_depth_bias = 0.02f;
      light.shadow_normal_bias = 1.8f;
      light.shadow_map_near_z = 0.1f;
      light.shadows_enabled = false;
      // A spot shines along its local -z: a quarter turn about x aims it down.
      pen.commands.spawn(light, fw::Transform::from_xyz(0, 2.55f, z).with_rotation(fw::Quat::from_rotation_x(-PI / 2.0f)),
                         fw::RenderLayers::layer(VENUE_LAYER), fw::ChildOf{pen.root});
    }
  }
}

// Everything hangs on three inputs: the counter's centre x, its line in z and the cashier's x.
// Front details step outward from the line in z, so a new layer needs a larger offset than the one
// it covers.
void counter(Pen& pen, const VenueContentInputs& in, std::vector<VenueObstacle>& obstacles) {
  const float o = in.counter_offset, c = in.counter_line, q = in.cashier_x;
  pen.box(in.panel, {o, 0.51f, c}, {3.8f, 1.02f, 0.72f});
  pen.box(0, {o, 1.04f, c}, {3.98f, 0.1f, 0.84f});
  pen.box(4, {o, 0.75f, c + 0.379f}, {3.81f, 0.038f, 0.025f});
  pen.box(3, {o, 0.08f, c + 0.368f}, {3.78f, 0.16f, 0.055f});
  const std::array<float, 3> panels{o - 1.23f, o, o + 1.23f};
  for (float x : panels) pen.box(0, {x, 0.4f, c + 0.372f}, {1.06f, 0.49f, 0.05f});
  for (float x : panels) pen.box(in.panel, {x, 0.4f, c + 0.405f}, {0.95f, 0.38f, 0.03f});
  // Layout 2 adds nine slats a panel, at offsets of -0.384 to 0.384, within the panel's half width
  // of 0.475.
  if (in.layout == 2)
    for (float x : panels)
      for (int k = -4; k <= 4; ++k) pen.box(0, {x + 0.096f * static_cast<float>(k), 0.4f, c + 0.43f}, {0.023f, 0.34f, 0.03f});
  // The cashier's station behind the counter.
  pen.box(0, {q, 2.75f, c - 0.6f}, {1.65f, 0.42f, 0.1f});
  pen.box(KIT_CHECKOUT, {q, 2.75f, c - 0.535f}, {1.54f, 0.34f, 0.025f});
  pen.box(3, {q, 1.18f, c + 0.07f}, {0.51f, 0.18f, 0.32f});
  pen.box(5, {q, 1.3f, c + 0.17f}, {0.43f, 0.18f, 0.04f});
  pen.box(KIT_GLOW, {q + 0.35f, 1.2f, c + 0.22f}, {0.09f, 0.06f, 0.04f});
  // Obstacles are a centre and half extents: 1.97 by 0.42 covers the counter top of 3.98 by 0.84,
  // bar 0.02 at either end.
  obstacles.push_back({o, c, 1.97f, 0.42f});
}

// Places one item on a shelf, where j is the place along it and l the shelf. The material shifts
// by one with either, so neighbours differ: variant 5, j = 1, l = 2 gives (5 + 3) % 4 = 0,
// material 8. The block picks the shape, and block 3 takes its material from the parity of j
// instead.
void goods(Pen& pen, const VenueContentInputs& in, float gx, float shelf, float z, int j, int l) {
  constexpr std::array<std::uint8_t, 4> GOODS{8, 7, 6, 5};
  const std::uint8_t m = GOODS[(in.variant + static_cast<std::uint32_t>(j + l)) % 4];
  const float y = shelf + 0.15f;
  switch (in.block) {
    case 1:
      pen.cylinder(m, {gx, y, z}, {0.16f, 0.23f, 0.16f});
      pen.cylinder(8, {gx, y + 0.04f, z}, {0.168f, 0.05f, 0.168f});
      break;
    case 2: pen.box(m, {gx, y, z}, {0.21f, 0.22f + 0.038f * static_cast<float>(j % 3), 0.095f}); break;
    case 3: {
      const std::uint8_t tray = j % 2 == 0 ? 3 : 8;
      pen.box(tray, {gx, shelf + 0.06f, z}, {0.28f, 0.065f, 0.23f});
      pen.box(tray, {gx, shelf + 0.118f, z + 0.018f}, {0.25f, 0.052f, 0.21f});
      break;
    }
    default: pen.box(m, {gx, y, z}, {0.2f, 0.16f + 0.04f * static_cast<float>(j % 3), 0.19f}); break;
  }
}

// Lines both side walls with three shelf units, each with its own obstacle. No seats are added, so
// a big room has nowhere to sit.
void big_room(Pen& pen, const VenueContentInputs& in, std::vector<VenueObstacle>& obstacles) {
  if (in.kind == 5) {
    pen.box(5, {0, 3.14f, 0.6f}, {3.7f, 0.1f, 4.7f});
    for (float x : {-1.53f, 0.0f, 1.53f}) pen.box(4, {x, 3.09f, 0.6f}, {0.06f, 0.05f, 4.7f});
  }
  constexpr std::array<std::uint8_t, 5> COOLER{6, 7, 5, 8, 3};
  for (float s : SIDES)
    for (float z : {-2.0f, 0.4f, 2.8f}) {
      const float x = s * (in.half - 0.55f);
      pen.box(0, {x, 1.0f, z}, {0.3f, 2.0f, 1.86f});
      // In block 3 the middle unit on both sides carries a rail with five hanging sets in place of
      // shelves. Offsets are multiplied by s and subtracted, which moves them from the wall toward
      // the room on either side.
      if (in.block == 3 && z == 0.4f) {
        pen.box(4, {x - 0.28f * s, 1.65f, 0.4f}, {0.05f, 0.045f, 1.67f});
        for (int j = 0; j < 5; ++j) {
          const float zj = 0.31f * static_cast<float>(j) - 0.24f;
          const std::uint8_t m = COOLER[static_cast<std::size_t>(j)];
          pen.cylinder(m, {x - 0.25f * s, 1.6f, zj}, {0.06f, 0.13f, 0.06f});
          pen.box(m, {x - 0.29f * s, 1.22f, zj}, {0.28f, 0.6f, 0.12f});
          pen.box(m, {x - 0.29f * s, 1.43f, zj}, {0.41f, 0.2f, 0.15f});
        }
      } else {
        // Four shelves at heights 0.35, 0.8, 1.25 and 1.7 hold five items each, twenty a unit.
        for (int l = 0; l < 4; ++l) {
          const float shelf = 0.35f + 0.45f * static_cast<float>(l);
          pen.box(10, {x - 0.15f * s, shelf, z}, {0.56f, 0.055f, 1.86f});
          for (int j = 0; j < 5; ++j)
            goods(pen, in, x - 0.23f * s, shelf, z - 0.68f + 0.32f * static_cast<float>(j), j, l);
        }
      }
      obstacles.push_back({x, z, 0.48f, 0.92f});
    }
  if (in.kind == 5 || in.layout == 1)
    for (float x : {-1.85f, 1.85f}) {
      // The islands stand at fixed x and do not follow the width. Their outer edge is at 2.3 and
      // the shelf obstacles begin at half - 1.03, so the aisle between them is half - 3.33 wide.
      pen.box(in.panel, {x, 0.43f, 1.1f}, {0.84f, 0.87f, 1.53f});
      pen.box(5, {x, 0.9f, 1.1f}, {0.89f, 0.08f, 1.59f});
      obstacles.push_back({x, 1.1f, 0.45f, 0.81f});
    }
}

// Sets a row of tables along both side walls, with two chairs to a table. A table adds three
// obstacles and two seats.
void tables(Pen& pen, const VenueContentInputs& in, std::vector<VenueObstacle>& obstacles,
            std::vector<VenueSeat>& seats) {
  // Table positions in z, first by shape (round, then square) and then by layout. Kind 2 with
  // layout 1 takes the second row's middle list: three tables a side, six tables and twelve seats
  // in all.
  static const std::vector<float> ROWS[2][3] = {
      {{-1.28f, 0.58f, 2.63f}, {-1.15f, 1.66f}, {-1.15f, 1.66f}},
      {{-1.1f, 1.52f}, {-1.16f, 0.79f, 2.66f}, {-1.1f, 1.52f}},
  };
  const bool round = in.kind == 1;
  for (float s : SIDES) {
    const float x = s * (in.half - (round ? 1.18f : 1.46f));
    for (float z : ROWS[round ? 0 : 1][in.layout % 3]) {
      if (round) {
        pen.cylinder(0, {x, 0.77f, z}, {0.92f, 0.09f, 0.92f});
      } else {
        pen.box(0, {x, 0.77f, z}, {1.19f, 0.09f, 0.89f});
      }
      pen.cylinder(3, {x, 0.37f, z}, {0.09f, 0.72f, 0.09f});
      pen.cylinder(4, {x, 0.05f, z}, {0.45f, 0.06f, 0.45f});
      pen.cylinder(8, {x + 0.14f, 0.83f, z + 0.11f}, {0.22f, 0.03f, 0.22f});
      pen.cylinder(8, {x - 0.16f, 0.83f, z - 0.16f}, {0.23f, 0.035f, 0.23f});
      pen.cylinder(in.panel, {x - 0.16f, 0.88f, z - 0.16f}, {0.11f, 0.08f, 0.11f});
      pen.cylinder(3, {x + 0.35f, 0.86f, z + 0.06f}, {0.07f, 0.09f, 0.07f});
      obstacles.push_back({x, z, round ? 0.41f : 0.54f, 0.4f});
      for (float t : SIDES) {
        const float zc = z + 0.76f * t;
        pen.box(in.panel, {x, 0.45f, zc}, {0.43f, 0.1f, 0.42f});
        pen.box(0, {x, 0.69f, zc + 0.2f * t}, {0.43f, 0.53f, 0.07f});
        pen.box(in.panel, {x, 0.78f, zc + 0.155f * t}, {0.35f, 0.25f, 0.03f});
        for (float lx : {-0.16f, 0.16f})
          for (float lz : {-0.16f, 0.16f}) pen.box(3, {x + lx, 0.21f, zc + lz}, {0.036f, 0.42f, 0.036f});
        // The stand point lies 0.46 from the chair toward the room's middle. That just clears this
        // obstacle once the walk grows it by 0.22 (0.215 + 0.22 = 0.435); a wider chair or a
        // shorter step would stand the player up inside it.
        obstacles.push_back({x, zc, 0.215f, 0.24f});
        // The chair faces its table.
        seats.push_back({{x, zc}, {x - 0.46f * s, zc}, t > 0.0f ? PI : 0.0f});
      }
    }
  }
}

void small_room(Pen& pen, const VenueContentInputs& in, std::vector<VenueObstacle>& obstacles,
                std::vector<VenueSeat>& seats) {
  const float o = in.counter_offset, c = in.counter_line;
  pen.box(3, {o - 0.86f, 1.29f, c + 0.03f}, {0.65f, 0.44f, 0.54f});
  pen.box(4, {o - 0.86f, 1.45f, c + 0.31f}, {0.67f, 0.075f, 0.04f});
  pen.box(5, {o - 0.05f, 1.23f, c + 0.01f}, {0.77f, 0.27f, 0.52f});
  for (int k = 0; k < 5; ++k) pen.cylinder(8, {o + 1.5f - 0.12f * static_cast<float>(k), 1.1f, c + 0.31f}, {0.09f, 0.12f, 0.09f});
  // Each pair is a plank height and the height of the jars on it: the plank at 1.5 ends at 1.54
  // and its jars start at 1.69 - 0.13 = 1.56.
  for (auto [plank, jar] : {std::pair{1.5f, 1.69f}, std::pair{1.97f, 2.16f}}) {
    pen.box(0, {0, plank, -4.66f}, {3.65f, 0.08f, 0.38f});
    for (int k = 0; k < 9; ++k)
      pen.cylinder(k % 3 == 0 ? 7 : 8, {0.38f * static_cast<float>(k) - 1.54f, jar, -4.61f}, {0.18f, 0.26f, 0.18f});
  }
  const float px = 0.52f - in.half;
  for (float z : {2.45f, -2.8f}) {
    pen.cylinder(2, {px, 0.19f, z}, {0.42f, 0.38f, 0.42f});
    for (int j = 0; j < 5; ++j) {
      // Five flattened cylinders are spread 72 degrees apart around the pot, each 0.06 higher than
      // the last.
      const float theta = 72.0f * static_cast<float>(j) * PI / 180.0f;
      pen.cylinder(7, {px + 0.16f * std::cos(theta), 0.51f + 0.06f * static_cast<float>(j), z + 0.13f * std::sin(theta)},
                   {0.18f, 0.38f, 0.095f});
    }
  }
  // Kind 3 has a rail on three posts instead of tables, with one thin obstacle for its whole
  // length and no seats.
  if (in.kind == 3) {
    for (float z : {-1.05f, 0.06f, 1.21f}) {
      pen.cylinder(4, {-0.6f, 0.49f, z}, {0.065f, 0.94f, 0.065f});
      pen.cylinder(3, {-0.6f, 0.04f, z}, {0.32f, 0.08f, 0.32f});
    }
    pen.box(6, {-0.6f, 0.78f, 0.07f}, {0.04f, 0.105f, 2.38f});
    obstacles.push_back({-0.6f, 0.07f, 0.05f, 1.18f});
  } else {
    tables(pen, in, obstacles, seats);
  }
}

// Hangs three pictures on the -x wall. Frame, mount and picture end 0.125, 0.138 and 0.1575 from
// the wall's centre line, so each shows in front of the last.
void pictures(Pen& pen, const VenueContentInputs& in) {
  const float x = 0.095f - in.half;
  for (float z : {-2.05f, 0.45f, 2.91f}) {
    pen.box(0, {x, 2.18f, z}, {0.06f, 0.65f, 0.81f});
    pen.box(8, {x + 0.033f, 2.18f, z}, {0.02f, 0.54f, 0.7f});
    pen.box(in.panel, {x + 0.05f, 2.18f, z}, {0.025f, 0.3f, 0.47f});
  }
}

}  // namespace

// The scale acts before the rotation, so a turned piece is sized along its own axes: a cylinder's
// y is its length even when it lies on its side.
fw::Entity spawn_kit_piece(const VenueKit& kit, fw::Commands& commands, fw::Entity parent, std::uint8_t material,
                           fw::Vec3 translation, fw::Vec3 scale, KitMesh mesh, fw::Quat rotation, std::size_t layer) {
  // The check precedes the array access below, which would otherwise read past the thirteen
  // handles.
  if (material >= KIT_MATERIAL_COUNT)
    fw::fatal("venue kit material index " + std::to_string(material) + " is above 12");
  fw::Transform t = fw::Transform::from_translation(translation).with_rotation(rotation).with_scale(scale);
  return commands
      .spawn(fw::Mesh3d{mesh == KitMesh::Cube ? kit.cube : kit.cylinder},
             lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>{kit.materials[material]}, t,
             fw::RenderLayers::layer(layer), fw::ChildOf{parent})
      .id();
}

// Appends to both lists without clearing them, so a caller reusing lists must empty them first.
// The kit pointer must not be null, and the root must already be spawned because the pieces are
// attached to it as children.
std::size_t build_venue_content(fw::Commands& commands, const VenueContentInputs& in,
                                std::vector<VenueObstacle>& obstacles, std::vector<VenueSeat>& seats) {
  Pen pen{*in.kit, commands, in.root};
  shell(pen, in);
  if (!in.big) runner(pen, in);
  lamps(pen, in);
  counter(pen, in, obstacles);
  if (in.big) {
    big_room(pen, in, obstacles);
  } else {
    small_room(pen, in, obstacles, seats);
  }
  pictures(pen, in);
  return pen.pieces;
}

}  // namespace kelvo::game::venues
