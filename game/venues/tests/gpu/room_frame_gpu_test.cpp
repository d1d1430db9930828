// A kind 2 room drawn on the test GPU from the room camera's own place: the
// kit's pieces with their materials made unlit, so every pixel inside a
// face is the material's colour, or for the three pictures a colour of its
// texture, where a C++ ray cast against the pieces' boxes puts that piece.
// The frame is written as a PNG under the build tree.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <vector>

#include "fw/color/color.hpp"
#include "fw/ecs/function_system.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/scene/render_layers.hpp"
#include "fw/transform/global_transform.hpp"
#include "kelvo/game/venues/venue_camera.hpp"
#include "kelvo/game/venues/venue_content.hpp"
#include "kelvo/game/venues/venue_interior.hpp"
#include "kelvo/game/venues/venue_kit.hpp"
#include "kelvo/lit_renderer/testing/lit_app.hpp"
#include "kelvo/render_passes/testing/post_process_gpu.hpp"

namespace kelvo::game::venues {
namespace {

using fw::Vec3;
using render_passes::testing::HalfTexel;

constexpr std::uint32_t W = 160, H = 120;
constexpr float FOV_Y = 1.0f;
// The half-float target and the texture filter: a pixel may stand this far
// outside its colour (or its picture's colour range) per channel.
constexpr float TOLERANCE = 2.5f / 255.0f;

struct Piece {
  fw::Affine3A local_from_world;
  bool cube = true;
  std::size_t material = 0;
};

// The nearest piece a ray meets, as piece index and entered face (axis and
// side, 0..5); a cylinder counts by its box and is never checked.
struct Hit {
  std::size_t piece = 0;
  int face = -1;
  float t = std::numeric_limits<float>::infinity();
};

std::optional<Hit> nearest(const std::vector<Piece>& pieces, Vec3 origin, Vec3 direction) {
  std::optional<Hit> best;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Vec3 o = pieces[i].local_from_world.transform_point3(origin);
    const Vec3 d = pieces[i].local_from_world.transform_vector3(direction);
    float enter = 0.0f, leave = std::numeric_limits<float>::infinity();
    int face = -1;
    bool miss = false;
    for (int a = 0; a < 3 && !miss; ++a) {
      const float oa = o[a], da = d[a];
      if (std::fabs(da) < 1e-12f) {
        miss = oa < -0.5f || oa > 0.5f;
        continue;
      }
      float t0 = (-0.5f - oa) / da, t1 = (0.5f - oa) / da;
      int f = 2 * a;
      if (t0 > t1) {
        std::swap(t0, t1);
        f = 2 * a + 1;
      }
      if (t0 > enter) {
        enter = t0;
        face = f;
      }
      leave = std::min(leave, t1);
      miss = enter > leave;
    }
    if (miss || face < 0) continue;  // no hit, or the camera inside the box
    if (!best || enter < best->t) best = Hit{i, face, enter};
  }
  return best;
}

fw::LinearRgba linear_of(const fw::Color& c) { return c.to_linear(); }

// The colour range a textured material's pixels lie in: its base colour
// times the darkest and the brightest texel of its picture, per channel.
struct Range {
  std::array<float, 3> lo{}, hi{};
};

Range picture_range(const fw::LinearRgba& base, const std::vector<std::uint8_t>& rgba) {
  Range r;
  r.lo = {1, 1, 1};
  r.hi = {0, 0, 0};
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
    for (int c = 0; c < 3; ++c) {
      const float v = fw::srgb_to_linear(static_cast<float>(rgba[i + c]) / 255.0f);
      r.lo[c] = std::min(r.lo[c], v);
      r.hi[c] = std::max(r.hi[c], v);
    }
  const std::array<float, 3> b = {base.red, base.green, base.blue};
  for (int c = 0; c < 3; ++c) {
    r.lo[c] *= b[c];
    r.hi[c] *= b[c];
  }
  return r;
}

TEST(VenueRoomGpu, a_kind_two_room_shows_each_pieces_colour_or_picture_where_a_ray_cast_puts_the_piece) {
  lit_renderer::testing::LitApp lit(W, H);
  fw::World& w = lit.app.world();
  fw::run_system_once(w, fw::system("kit", &setup_venue_kit));
  w.flush_commands();
  const VenueKit kit = w.resource<VenueKit>();
  // Unlit, a pixel is the base colour times the texture: no light to model.
  std::array<fw::LinearRgba, KIT_MATERIAL_COUNT> colours{};
  for (std::size_t i = 0; i < KIT_MATERIAL_COUNT; ++i) {
    lit_renderer::StandardMaterial* m = lit.materials().get_mut(kit.materials[i].id());
    ASSERT_NE(m, nullptr);
    m->unlit = true;
    colours[i] = linear_of(m->base_color);
  }
  std::array<std::optional<Range>, KIT_MATERIAL_COUNT> pictures{};
  pictures[KIT_TILES] = picture_range(colours[KIT_TILES], draw_kit_texture(0));
  pictures[KIT_PLANKS] = picture_range(colours[KIT_PLANKS], draw_kit_texture(1));
  pictures[KIT_CHECKOUT] = picture_range(colours[KIT_CHECKOUT], draw_checkout_sign());

  const VenueSetup s = derive_venue(2, 0);
  const fw::Entity root =
      w.spawn(fw::Transform::from_xyz(0.0f, VENUE_HEIGHT, 0.0f), fw::Visibility::Inherited).id();
  std::vector<VenueObstacle> obstacles;
  std::vector<VenueSeat> seats;
  {
    fw::Commands c = w.commands();
    build_venue_content(c,
                        VenueContentInputs{.kit = &kit, .big = s.big, .width = s.width, .half = s.width / 2.0f,
                                           .panel = s.panel, .layout = s.layout, .kind = s.kind,
                                           .counter_offset = s.counter_offset, .counter_line = s.counter_line,
                                           .cashier_x = s.cashier_x, .block = s.block, .variant = s.variant,
                                           .root = root},
                        obstacles, seats);
  }
  w.flush_commands();
  // The room camera as the game places it on entry: at the door, looking in.
  VenueRoom room;
  room.interior = root;
  room.position = {0.0f, 3.18f};
  room.heading = 3.14159265f;
  room.width = s.width;
  const std::optional<fw::Transform> camera = venue_camera_transform(room, 0.0f, 0.19f, 0, fw::Transform{});
  ASSERT_TRUE(camera);
  lit.spawn_camera(*camera, FOV_Y).insert(fw::RenderLayers::layer(VENUE_LAYER));

  const std::vector<HalfTexel> got = lit.draw(4);
  if (!lit_renderer::testing::LitApp::drawing()) GTEST_SKIP() << "the software back end draws nothing";
  ASSERT_EQ(got.size(), std::size_t{W} * H);
  render_passes::testing::write_half_texels_png(got, W, H,
                                                std::filesystem::path(KELVO_TEST_PNG_DIR) / "venue_room_kind2.png");

  std::vector<Piece> pieces;
  fw::run_system_once(
      w, fw::system("pieces", [&](fw::Query<std::tuple<const fw::Mesh3d&,
                                                         const lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>&,
                                                         const fw::GlobalTransform&>> q) {
        for (auto [mesh, material, global] : q) {
          Piece p{global.value.inverse(), mesh.handle.id() == kit.cube.id(), KIT_MATERIAL_COUNT};
          for (std::size_t i = 0; i < KIT_MATERIAL_COUNT; ++i)
            if (kit.materials[i].id() == material.handle.id()) p.material = i;
          pieces.push_back(p);
        }
      }));
  ASSERT_GT(pieces.size(), 20u);

  const float aspect = float(W) / float(H), k = std::tan(FOV_Y * 0.5f);
  const auto ray = [&](float x, float y) {
    const float nx = (x + 0.5f) / float(W) * 2.0f - 1.0f, ny = 1.0f - (y + 0.5f) / float(H) * 2.0f;
    return (camera->rotation * Vec3{nx * aspect * k, ny * k, -1.0f}).normalize();
  };
  std::size_t checked = 0, failed = 0;
  std::array<std::size_t, KIT_MATERIAL_COUNT> per_material{};
  float plank_lo = 1e9f, plank_hi = -1e9f;
  for (std::uint32_t y = 1; y + 1 < H; ++y) {
    for (std::uint32_t x = 1; x + 1 < W; ++x) {
      const auto hit = nearest(pieces, camera->translation, ray(float(x), float(y)));
      if (!hit) continue;
      // Inside a face: the pixel's neighbours, a pixel further each way,
      // meet the same face of the same piece.
      bool inside = true;
      for (const auto& [dx, dy] : std::array<std::pair<float, float>, 4>{{{-1, 0}, {1, 0}, {0, -1}, {0, 1}}}) {
        const auto n = nearest(pieces, camera->translation, ray(float(x) + dx, float(y) + dy));
        inside = inside && n && n->piece == hit->piece && n->face == hit->face;
      }
      const Piece& p = pieces[hit->piece];
      if (!inside || !p.cube || p.material >= KIT_MATERIAL_COUNT || p.material == KIT_GLOW) continue;
      const HalfTexel& t = got[std::size_t{y} * W + x];
      const std::array<float, 3> px = {t.r, t.g, t.b};
      Range want;
      if (pictures[p.material]) {
        want = *pictures[p.material];
      } else {
        const fw::LinearRgba& c = colours[p.material];
        want.lo = want.hi = {c.red, c.green, c.blue};
      }
      bool ok = true;
      for (int c = 0; c < 3; ++c) ok = ok && px[c] >= want.lo[c] - TOLERANCE && px[c] <= want.hi[c] + TOLERANCE;
      ++checked;
      ++per_material[p.material];
      if (p.material == KIT_PLANKS) {
        plank_lo = std::min(plank_lo, t.g);
        plank_hi = std::max(plank_hi, t.g);
      }
      if (!ok && ++failed <= 8)
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") on a piece of kit material " << p.material << " is (" << t.r
                      << ", " << t.g << ", " << t.b << "), outside (" << want.lo[0] << ".." << want.hi[0] << ", "
                      << want.lo[1] << ".." << want.hi[1] << ", " << want.lo[2] << ".." << want.hi[2] << ")";
    }
  }
  EXPECT_EQ(failed, 0u) << "of " << checked << " pixels inside faces";
  EXPECT_GT(checked, std::size_t{W} * H / 4) << "the ray cast finds too few face pixels";
  std::size_t materials_seen = 0;
  for (std::size_t n : per_material) materials_seen += n > 20;
  EXPECT_GE(materials_seen, 3u);
  // The plank floor shows its picture, not one flat colour: boards and
  // their joints; the CHECKOUT sign above the counter is in view too.
  ASSERT_GT(per_material[KIT_PLANKS], 500u) << "the plank floor is not in view";
  EXPECT_GT(plank_hi - plank_lo, 0.02f);
  EXPECT_GT(per_material[KIT_CHECKOUT], 0u);
}

}  // namespace
}  // namespace kelvo::game::venues
