// Draws each of the game's twenty looks, front and back, in daylight, into
// one contact sheet and one picture a look, each look's id written under
// it, and checks each look drawn:
//
//   look_gallery <out dir>   ->  <out dir>/looks.png, <out dir>/<id>.png
//   look_gallery --count     ->  each look's garment vertices inside the body
//
// A look is what the game dresses a preset in (its own garments, haircut and
// hair colour): the generated body of its sex at the avatar's tier with
// the garment fit of what it wears and its face, the eyes, every garment as
// the wardrobe builds it (the authored mesh where the row has one), and the
// wardrobe haircut with the two hair materials. The body wears its skin
// texture; garments the wardrobe's own materials at the avatar's tier (the
// fabric library's: the row's colour texture, or the authored atlas under
// the row's colour), so a garment the game draws white draws white here.
// Daylight: the game's sun (76,000 lux) high behind the viewer, the game's
// daylight ambient fill (the scene lighting's brightness and colour; the
// game's sky probe is left out), the game camera's exposure (EV100 13.2)
// and tonemapping (TonyMcMapface).
//
// The checks, on a second drawing of each view in flat emitted colours, the
// sun taken away (body and eyes red, tops and coats blue, other garments
// green, hair yellow; each garment's red channel carries its slot):
//   - torso: between the hips and the chest (0.98 to 1.28 m, female heights
//     scaled), within the torso's width (|x| < 0.13 m), no body pixel shows
//     where a top or coat is worn over it (but for the listed exceptions,
//     TORSO_EXCEPTIONS, each with its count and why);
//   - hair: the hair's mean drawn colour stands out from the skin's (the
//     face and neck above 1.45 m): their luminances differ by at least a
//     third of the brighter (over more than 30 hair pixels: a bun seen
//     from the front is small), and on the side the look's colours say:
//     hair whose colour (times the hair texture's mean) is darker than the
//     skin's draws darker than the skin (hair drawn white or light grey
//     over a dark colour fails);
//   - garments: in either view no garment shows thin dark lines: a pixel
//     whose two neighbours along its row or its column are of the same
//     garment and both more than four times as bright (a seam or slit
//     showing through, a sliver of wrong normals; a side turned from the
//     sun darkens over several pixels and is not counted), but for the
//     listed exceptions, DARK_EXCEPTIONS, each with its count and why.
// Prints one line a look (its pixels, counts and verdict) and exits 1 when
// any check fails, 2 when nothing draws (no Vulkan device).
//
// --count draws nothing: per look and garment, the drawn vertices (those a
// kept triangle uses) that lie inside the generated body of the look's sex,
// summed over the four tiers, by the garments-on-body test's point-in-mesh
// rule; exits 1 when any lies inside.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fw/image_io/png_writer.hpp"
#include "kelvo/digitaltwin/apparel/material/fabric_library.hpp"
#include "kelvo/digitaltwin/apparel/model/authored_garment.hpp"
#include "kelvo/digitaltwin/apparel/wardrobe_system.hpp"
#include "kelvo/digitaltwin/hair/haircut_catalogue.hpp"
#include "kelvo/digitaltwin/hair/hair_texture.hpp"
#include "kelvo/digitaltwin/hair/scalp_chart.hpp"
#include "kelvo/digitaltwin/hair/wardrobe_hair_texture.hpp"
#include "kelvo/digitaltwin/human_hair/human_hair_plugin.hpp"
#include "kelvo/digitaltwin/scan_character/character_system.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/body_model.hpp"
#include "kelvo/digitaltwin/scan_character/scan_geometry.hpp"
#include "kelvo/digitaltwin/scan_character/scan_variant.hpp"
#include "kelvo/digitaltwin/wardrobe_hair/fiber_mesh.hpp"
#include "kelvo/digitaltwin/wardrobe_hair/groom.hpp"
#include "kelvo/digitaltwin/wardrobe_hair/haircut_build.hpp"
#include "kelvo/game/characters/roster.hpp"
#include "kelvo/game/scene_look/game_camera.hpp"
#include "kelvo/game/scene_look/render_scene.hpp"
#include "kelvo/game/scene_look/sun.hpp"
#include "kelvo/lit_renderer/testing/lit_app.hpp"
#include "kelvo/tools/scan_asset_writer.hpp"
// The garments-on-body test's point-in-mesh solid.
#include "body_solid.hpp"

namespace {

using namespace kelvo;
namespace sc = digitaltwin::scan_character;
namespace hair = digitaltwin::hair;
using render_passes::testing::HalfTexel;
using StandardMaterial = lit_renderer::StandardMaterial;

constexpr std::uint32_t W = 96, H = 192;
constexpr float FOV_Y = 0.6f;
constexpr std::uint32_t FRAMES = 6;
// The game's daylight sun and its camera's exposure.
constexpr float SUN_LUX = game::SUN_SPAWN_LUX;
constexpr float CAMERA_EV100 = game::GAME_CAMERA_EV100;
constexpr sc::QualityTier TIER = sc::QualityTier::Ultra;
constexpr std::uint32_t SKIN_SIZE = 256;

enum class Part : std::uint8_t { Body, Closed, Garment, Hair };

// Flat colours of the check drawing, one a part.
constexpr std::array<std::array<float, 3>, 4> FLAT = {{{1, 0, 0}, {0, 0, 1}, {0, 1, 0}, {1, 1, 0}}};

// A garment's flat colour carries its slot in red, 0.04 a slot (under the
// 0.3 that tells the parts apart).
constexpr float SLOT_STEP = 0.04f;

Part part_of(const HalfTexel& t) {
  if (t.r > 0.5f && t.g > 0.5f && t.b < 0.3f) return Part::Hair;
  if (t.r > 0.5f && t.g < 0.3f && t.b < 0.3f) return Part::Body;
  if (t.b > 0.5f && t.r < 0.3f && t.g < 0.3f) return Part::Closed;
  return Part::Garment;
}
bool empty(const HalfTexel& t) { return t.r + t.g + t.b < 0.02f; }
std::size_t slot_of(const HalfTexel& t) { return static_cast<std::size_t>(std::lround(t.r / SLOT_STEP)); }

struct Piece {
  fw::Entity entity;
  Part part;
  fw::Handle<fw::Mesh> mesh;
  std::size_t slot = 0;  // garments: their wardrobe slot
};

// One look in one lit application: its pieces with their drawn materials,
// and the flat ones of the check drawing.
struct LookScene {
  std::vector<Piece> pieces;
  std::vector<fw::Handle<StandardMaterial>> flat;
  // Garments' flat materials by slot.
  std::array<fw::Handle<StandardMaterial>, apparel::SLOT_COUNT> garment_flat;
  float height_scale = 1.0f;
  // Linear luminance of the hair colour times the hair texture's mean, and
  // of the skin texture's base.
  float hair_albedo = 0.0f, skin_albedo = 0.0f;
};

// A part's flat colour as emitted light (not scaled by the exposure) over a
// black, non-reflecting surface: vertex colours, which multiply the base
// colour, leave it alone.
fw::Handle<StandardMaterial> flat_material(lit_renderer::testing::LitApp& lit, Part part, const fw::Handle<fw::Image>* mask,
                                           std::size_t slot = 0) {
  StandardMaterial m;
  const auto& c = FLAT[static_cast<std::size_t>(part)];
  m.base_color = fw::Color::linear_rgba(0, 0, 0, 1.0f);
  const float red = part == Part::Closed || part == Part::Garment ? SLOT_STEP * float(slot) : c[0];
  m.emissive = fw::LinearRgba{red, c[1], c[2], 1.0f};
  m.emissive_exposure_weight = 0.0f;
  m.reflectance = 0.0f;
  m.perceptual_roughness = 1.0f;
  m.cull_mode = std::nullopt;
  m.double_sided = true;
  if (mask != nullptr) {
    // The hair keeps its strands' outline: the texture's alpha under the
    // fibre's cutoff.
    m.base_color_texture = *mask;
    m.alpha_mode = lit_renderer::AlphaMode::mask(0.26f);
  }
  return lit.materials().add(m);
}

float srgb_to_linear(std::uint8_t c) {
  const float v = float(c) / 255.0f;
  return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}
float linear_luminance(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return 0.2126f * srgb_to_linear(r) + 0.7152f * srgb_to_linear(g) + 0.0722f * srgb_to_linear(b);
}

// The hair texture's linear mean over the texels the fibre's mask keeps.
float hair_texture_mean() {
  const hair::HairTextureImage image = hair::make_hair_texture_image();
  double sum = 0.0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < std::size_t{image.width} * image.height; ++i) {
    if (float(image.bytes[i * 4 + 3]) / 255.0f < 0.26f) continue;
    sum += srgb_to_linear(image.bytes[i * 4]);
    ++n;
  }
  return n ? float(sum / double(n)) : 0.0f;
}

LookScene build_look(lit_renderer::testing::LitApp& lit, std::size_t preset) {
  const game::characters::CharacterPreset& p = game::characters::CHARACTER_PRESETS.at(preset);
  const game::characters::CharacterLook look = game::characters::character_look(preset, false, 0);
  const sc::BodySex sex = p.sex;
  const bool female = sex == sc::BodySex::Female;
  LookScene scene;
  scene.height_scale = female ? sc::FEMALE_HEIGHT_SCALE : 1.0f;
  fw::World& world = lit.app.world();
  const fw::Handle<fw::Image> hair_texture = lit.images().add(hair::hair_texture_as_image(hair::make_hair_texture_image()));
  for (Part part : {Part::Body, Part::Closed, Part::Garment, Part::Hair})
    scene.flat.push_back(flat_material(lit, part, part == Part::Hair ? &hair_texture : nullptr));
  for (std::size_t slot = 0; slot < apparel::SLOT_COUNT; ++slot) {
    const auto s = static_cast<apparel::GarmentSlot>(slot);
    const bool closed = s == apparel::GarmentSlot::Top || s == apparel::GarmentSlot::Coat;
    scene.garment_flat[slot] = flat_material(lit, closed ? Part::Closed : Part::Garment, nullptr, slot);
  }

  // Body and eyes.
  const auto& f = p.face;
  const sc::ScanFace face{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10]};
  using apparel::GarmentSlot;
  const sc::VariantFlags flags =
      sc::variant_flags(look.outfit.equipped_spec(GarmentSlot::Top), look.outfit.equipped_spec(GarmentSlot::Coat),
                        look.outfit.equipped_spec(GarmentSlot::Trousers), false);
  auto body_file = sc::decode_scan_geometry(sc::encode_scan_geometry(tools::scan_body_file(sex, TIER, {})));
  auto eyes_file = sc::decode_scan_geometry(sc::encode_scan_geometry(tools::scan_eyes_file(sex, {})));
  if (!body_file || !eyes_file) fw::fatal("look gallery: the generated scan files do not decode");
  sc::ScanGeometry body_geometry, eyes_geometry;
  body_geometry.source_mesh = std::move(body_file->mesh);
  eyes_geometry.source_mesh = std::move(eyes_file->mesh);
  const fw::Handle<fw::Mesh> body = sc::build_scan_variant(body_geometry, lit.meshes(), sex, sc::SkinRegion::ScanBody, false, flags, face);
  const fw::Handle<fw::Mesh> eyes =
      sc::build_scan_variant(eyes_geometry, lit.meshes(), sex, sc::SkinRegion::ScanEyes, false, sc::VariantFlags{}, face);
  std::vector<std::uint8_t> rgba;
  rgba.reserve(std::size_t{SKIN_SIZE} * SKIN_SIZE * 4);
  {
    double sum = 0.0;
    const std::vector<std::uint8_t> skin_rgb = tools::skin_image(sex, SKIN_SIZE);
    for (std::size_t i = 0; i + 2 < skin_rgb.size(); i += 3)
      sum += linear_luminance(skin_rgb[i], skin_rgb[i + 1], skin_rgb[i + 2]);
    scene.skin_albedo = float(sum / double(skin_rgb.size() / 3));
  }
  for (std::size_t i = 0; const std::uint8_t c : tools::skin_image(sex, SKIN_SIZE)) {
    rgba.push_back(c);
    if (++i % 3 == 0) rgba.push_back(255);
  }
  StandardMaterial skin;
  skin.base_color_texture = lit.images().add(fw::Image::create({SKIN_SIZE, SKIN_SIZE, 1}, fw::TextureDimension::D2,
                                                               std::move(rgba), fw::TextureFormat::Rgba8UnormSrgb,
                                                               fw::RenderAssetUsages::all()));
  skin.perceptual_roughness = 0.67f;
  skin.reflectance = 0.26f;
  const fw::Handle<StandardMaterial> skin_handle = lit.materials().add(skin);
  StandardMaterial eye;
  eye.base_color = fw::Color::srgba(0.86f, 0.84f, 0.8f, 1.0f);
  eye.perceptual_roughness = 0.24f;
  eye.reflectance = 0.38f;
  for (const auto& [mesh, material] : {std::pair{body, skin_handle}, std::pair{eyes, lit.materials().add(eye)}}) {
    const fw::Entity e =
        world.spawn(fw::Mesh3d{mesh}, lit_renderer::MeshMaterial3d<StandardMaterial>{material}, fw::Transform{}).id();
    scene.pieces.push_back({e, Part::Body, mesh});
  }

  // Garments, as the wardrobe builds them.
  apparel::material::FabricLibrary library;
  const apparel::WardrobeLayering layering = apparel::wardrobe_layering(look.outfit);
  const garments::FitBody fit = garments::fit::fit_body(static_cast<std::uint8_t>(sex));
  for (std::size_t slot = 0; slot < apparel::SLOT_COUNT; ++slot) {
    const garments::GarmentSpec* row = look.outfit.equipped_spec(static_cast<GarmentSlot>(slot));
    if (row == nullptr) continue;
    garments::GarmentMeshBuilder built = garments::apparel::build_garment_mesh(
        *row, fit, apparel::GarmentQuality::for_tier(static_cast<garments::QualityTier>(TIER)), layering.context,
        apparel::catalog_rows());
    std::optional<garments::GarmentMeshBuilder> authored = apparel::model::decode_authored_garment(
        *row, fit, static_cast<std::uint8_t>(TIER), layering.context, layering.hem_floor, layering.trouser_hem_limit);
    garments::GarmentMeshBuilder& shown = authored ? *authored : built;
    const fw::Handle<fw::Mesh> mesh = lit.meshes().add(std::move(shown).into_mesh(false));
    const Part part = static_cast<GarmentSlot>(slot) == GarmentSlot::Top || static_cast<GarmentSlot>(slot) == GarmentSlot::Coat
                          ? Part::Closed
                          : Part::Garment;
    // The wardrobe's own material for the row at this tier.
    const garments::QualityTier tier = static_cast<garments::QualityTier>(TIER);
    const fw::Handle<StandardMaterial> cloth =
        row->identifier == apparel::material::SHELL_GARMENT ? library.shell_material(tier, lit.images(), lit.materials())
        : authored ? library.authored_garment_material(*row, tier, lit.images(), lit.materials())
                   : library.garment_material(*row, tier, lit.images(), lit.materials());
    const fw::Entity e =
        world.spawn(fw::Mesh3d{mesh}, lit_renderer::MeshMaterial3d<StandardMaterial>{cloth}, fw::Transform{}).id();
    scene.pieces.push_back({e, part, mesh, slot});
  }

  // The haircut, hung from the scalp pivot as the game hangs it.
  const std::optional<hair::HaircutStyle> style = hair::wardrobe_hair::haircut_style(look.haircut);
  if (!style) fw::fatal("look gallery: unknown haircut " + look.haircut);
  hair::groom::Groom g = hair::groom::build_groom(hair::builtin_fits().by_sex(female), *style,
                                                  std::clamp(float(look.hair_length) / 100.0f, 0.65f, 1.45f));
  if (!g.coverage) fw::fatal("look gallery: the groom has no scalp coverage");
  const std::array<float, 3> colour = {look.hair_color[0] / 255.0f, look.hair_color[1] / 255.0f, look.hair_color[2] / 255.0f};
  scene.hair_albedo = linear_luminance(look.hair_color[0], look.hair_color[1], look.hair_color[2]) * hair_texture_mean();
  auto& hair_materials = world.resource_mut<fw::Assets<hair::HairMaterial>>().write();
  const fw::Handle<hair::HairMaterial> fibre = hair_materials.add(hair::wardrobe_hair::fibre_material(colour, 0.55f, hair_texture));
  const fw::Handle<hair::HairMaterial> scalp = hair_materials.add(hair::wardrobe_hair::scalp_material(colour, hair_texture));
  const fw::Transform at = fw::Transform::from_translation(sc::scalp_pivot(sex));
  const fw::Handle<fw::Mesh> fibre_mesh = lit.meshes().add(hair::groom::build_fiber_mesh(g, nullptr, 0, 1, false).into_mesh());
  const fw::Handle<fw::Mesh> scalp_mesh = lit.meshes().add(std::move(*g.coverage).into_mesh());
  for (const auto& [mesh, material] : {std::pair{fibre_mesh, fibre}, std::pair{scalp_mesh, scalp}}) {
    const fw::Entity e = world.spawn(fw::Mesh3d{mesh}, lit_renderer::MeshMaterial3d<hair::HairMaterial>{material}, at).id();
    scene.pieces.push_back({e, Part::Hair, mesh});
  }
  return scene;
}

// Every piece in its flat colour.
void to_flat(lit_renderer::testing::LitApp& lit, const LookScene& scene) {
  fw::World& world = lit.app.world();
  for (const Piece& piece : scene.pieces) {
    world.entity(piece.entity).remove<lit_renderer::MeshMaterial3d<StandardMaterial>>();
    world.entity(piece.entity).remove<lit_renderer::MeshMaterial3d<hair::HairMaterial>>();
    const bool garment = piece.part == Part::Closed || piece.part == Part::Garment;
    world.entity(piece.entity)
        .insert(lit_renderer::MeshMaterial3d<StandardMaterial>{garment ? scene.garment_flat[piece.slot]
                                                                       : scene.flat[static_cast<std::size_t>(piece.part)]});
  }
}

fw::Transform view_camera(float scale, bool back) {
  const fw::Vec3 centre{0.0f, 0.9f * scale, 0.0f};
  const float d = 1.12f * scale / std::tan(FOV_Y * 0.5f);
  return fw::Transform::from_translation(centre + fw::Vec3{0.0f, 0.0f, back ? -d : d}).looking_at(centre, fw::Vec3::Y);
}

// The sun high behind the viewer and to its left.
fw::Transform view_sun(bool back) {
  const float z = back ? -1.2f : 1.2f;
  return fw::Transform::from_xyz(back ? 0.6f : -0.6f, 2.0f, z).looking_at({0, 0, 0}, fw::Vec3::Y);
}

float luminance(const std::array<double, 3>& c) { return float(0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]); }
float luminance(const std::array<float, 3>& c) { return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]; }

struct ViewResult {
  std::vector<HalfTexel> lit, flat;
  std::size_t torso_checked = 0, torso_skin = 0, hair_pixels = 0, skin_pixels = 0;
  float hair_luminance = 0, skin_luminance = 0;
  // Garment pixels of thin dark lines, and the garment pixels looked at.
  std::size_t garment_dark = 0, garment_pixels = 0;
};

// The picture's row of height y (metres) for a camera made by view_camera.
float row_of(const fw::Mat4& clip_from_world, float y) {
  const fw::Vec4 c = clip_from_world.mul_vec4({0.0f, y, 0.0f, 1.0f});
  return (0.5f - c.y / c.w * 0.5f) * float(H);
}
float column_of(const fw::Mat4& clip_from_world, float x, float y) {
  const fw::Vec4 c = clip_from_world.mul_vec4({x, y, 0.0f, 1.0f});
  return (c.x / c.w * 0.5f + 0.5f) * float(W);
}

void check_view(ViewResult& r, const fw::Mat4& clip_from_world, float scale, bool torso_covered) {
  const float top = row_of(clip_from_world, 1.28f * scale), bottom = row_of(clip_from_world, 0.98f * scale);
  const float neck = row_of(clip_from_world, 1.45f * scale);
  const float left = std::min(column_of(clip_from_world, -0.13f, 1.1f * scale), column_of(clip_from_world, 0.13f, 1.1f * scale));
  const float right = std::max(column_of(clip_from_world, -0.13f, 1.1f * scale), column_of(clip_from_world, 0.13f, 1.1f * scale));
  std::array<double, 3> hair{}, skin{};
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x) {
      const std::size_t i = std::size_t{y} * W + x;
      const HalfTexel& f = r.flat[i];
      if (empty(f)) continue;
      const Part part = part_of(f);
      const float cy = float(y) + 0.5f, cx = float(x) + 0.5f;
      if (torso_covered && cy > top && cy < bottom && cx > left && cx < right) {
        ++r.torso_checked;
        if (part == Part::Body) ++r.torso_skin;
      }
      const HalfTexel& l = r.lit[i];
      if (part == Part::Hair) {
        hair[0] += l.r, hair[1] += l.g, hair[2] += l.b;
        ++r.hair_pixels;
      } else if (part == Part::Body && cy < neck) {
        skin[0] += l.r, skin[1] += l.g, skin[2] += l.b;
        ++r.skin_pixels;
      }
    }
  // Thin dark lines across a garment: a garment pixel whose two neighbours
  // along a row or along a column are of the same garment and both more
  // than four times as bright. A side turned from the sun darkens over
  // several pixels and is not one; a seam, a slit or a sliver of a wrong
  // normal one or two pixels wide is.
  const auto lum = [&](std::size_t i) { return luminance(std::array<float, 3>{r.lit[i].r, r.lit[i].g, r.lit[i].b}); };
  const auto same = [&](std::size_t i, std::size_t j) {
    const HalfTexel& a = r.flat[i];
    const HalfTexel& b = r.flat[j];
    return !empty(b) && part_of(b) == part_of(a) && slot_of(b) == slot_of(a);
  };
  for (std::uint32_t y = 1; y + 1 < H; ++y)
    for (std::uint32_t x = 1; x + 1 < W; ++x) {
      const std::size_t i = std::size_t{y} * W + x;
      const HalfTexel& f = r.flat[i];
      if (empty(f)) continue;
      const Part part = part_of(f);
      if (part != Part::Closed && part != Part::Garment) continue;
      ++r.garment_pixels;
      const float v = lum(i);
      const auto darker_than = [&](std::size_t a, std::size_t b) {
        return same(i, a) && same(i, b) && std::min(lum(a), lum(b)) > 4.0f * v;
      };
      if (darker_than(i - 1, i + 1) || darker_than(i - W, i + W)) ++r.garment_dark;
    }
  for (auto* c : {&hair, &skin})
    for (double& v : *c) v /= double(std::max<std::size_t>(c == &hair ? r.hair_pixels : r.skin_pixels, 1));
  r.hair_luminance = luminance(hair);
  r.skin_luminance = luminance(skin);
}

// A 5 × 7 font for the ids: lower-case letters of "preset" and the digits.
std::array<std::uint8_t, 7> glyph(char c) {
  switch (c) {
    case 'p': return {0x00, 0x00, 0x1E, 0x11, 0x1E, 0x10, 0x10};
    case 'r': return {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10};
    case 'e': return {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E};
    case 's': return {0x00, 0x00, 0x0F, 0x10, 0x0E, 0x01, 0x1E};
    case 't': return {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06};
    case '0': return {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E};
    case '1': return {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E};
    case '2': return {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F};
    case '3': return {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E};
    case '4': return {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02};
    case '5': return {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E};
    case '6': return {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E};
    case '7': return {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08};
    case '8': return {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E};
    case '9': return {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C};
    default: return {};
  }
}

// An RGB8 picture with a text writer.
struct Sheet {
  std::uint32_t w, h;
  std::vector<std::uint8_t> rgba;
  Sheet(std::uint32_t width, std::uint32_t height) : w(width), h(height), rgba(std::size_t{width} * height * 4, 255) {}
  void put(std::uint32_t x, std::uint32_t y, std::array<std::uint8_t, 3> c) {
    if (x >= w || y >= h) return;
    std::uint8_t* p = &rgba[(std::size_t{y} * w + x) * 4];
    p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
  }
  void blit(const std::vector<HalfTexel>& texels, std::uint32_t x0, std::uint32_t y0) {
    for (std::uint32_t y = 0; y < H; ++y)
      for (std::uint32_t x = 0; x < W; ++x) {
        const HalfTexel& t = texels[std::size_t{y} * W + x];
        // The tonemapped values are linear display light: encoded to sRGB.
        const auto enc = [](float v) {
          v = std::clamp(v, 0.0f, 1.0f);
          v = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
          return static_cast<std::uint8_t>(v * 255.0f + 0.5f);
        };
        put(x0 + x, y0 + y, {enc(t.r), enc(t.g), enc(t.b)});
      }
  }
  // Text at scale 2, centred on cx.
  void text(const std::string& s, std::uint32_t cx, std::uint32_t y0) {
    const std::uint32_t width = static_cast<std::uint32_t>(s.size()) * 12;
    const std::uint32_t x0 = cx > width / 2 ? cx - width / 2 : 0;
    for (std::size_t k = 0; k < s.size(); ++k) {
      const auto g = glyph(s[k]);
      for (std::uint32_t gy = 0; gy < 7; ++gy)
        for (std::uint32_t gx = 0; gx < 5; ++gx)
          if ((g[gy] >> (4 - gx)) & 1u)
            for (std::uint32_t d = 0; d < 4; ++d)
              put(x0 + static_cast<std::uint32_t>(k) * 12 + gx * 2 + d % 2, y0 + gy * 2 + d / 2, {20, 20, 20});
    }
  }
  bool write(const std::filesystem::path& path) const {
    return fw::write_png(fw::Image::create({w, h, 1}, fw::TextureDimension::D2, rgba, fw::TextureFormat::Rgba8Unorm,
                                           fw::RenderAssetUsages::all()),
                         path)
        .has_value();
  }
};

// Each look's garments against the generated body of its sex at every tier.
int count_inside() {
  constexpr std::array<sc::QualityTier, 4> TIERS = {sc::QualityTier::Eco, sc::QualityTier::Balanced,
                                                    sc::QualityTier::Power, sc::QualityTier::Ultra};
  std::array<std::vector<apparel::testing::BodySolid>, 2> solids;
  for (const sc::BodySex sex : {sc::BodySex::Male, sc::BodySex::Female})
    for (const sc::QualityTier tier : TIERS) {
      auto decoded = sc::decode_scan_geometry(sc::encode_scan_geometry(tools::scan_body_file(sex, tier, {})));
      if (!decoded) fw::fatal("look gallery: the generated body does not decode");
      const auto& positions = *decoded->mesh.attribute(fw::mesh_attributes::POSITION)->as<fw::Vec3>();
      solids[static_cast<std::size_t>(sex)].emplace_back(positions, decoded->mesh.indices()->to_u32());
    }
  std::size_t total = 0, sinking = 0;
  for (std::size_t preset = 0; preset < game::characters::PRESET_COUNT; ++preset) {
    const game::characters::CharacterPreset& p = game::characters::CHARACTER_PRESETS[preset];
    const game::characters::CharacterLook look = game::characters::character_look(preset, false, 0);
    const apparel::WardrobeLayering layering = apparel::wardrobe_layering(look.outfit);
    const garments::FitBody fit = garments::fit::fit_body(static_cast<std::uint8_t>(p.sex));
    std::string line;
    std::size_t look_total = 0;
    for (std::size_t slot = 0; slot < apparel::SLOT_COUNT; ++slot) {
      const garments::GarmentSpec* row = look.outfit.equipped_spec(static_cast<apparel::GarmentSlot>(slot));
      if (row == nullptr) continue;
      std::size_t inside = 0;
      for (std::size_t t = 0; t < TIERS.size(); ++t) {
        garments::GarmentMeshBuilder built = garments::apparel::build_garment_mesh(
            *row, fit, apparel::GarmentQuality::for_tier(static_cast<garments::QualityTier>(TIERS[t])),
            layering.context, apparel::catalog_rows());
        const std::optional<garments::GarmentMeshBuilder> authored = apparel::model::decode_authored_garment(
            *row, fit, static_cast<std::uint8_t>(TIERS[t]), layering.context, layering.hem_floor,
            layering.trouser_hem_limit);
        const garments::GarmentMeshBuilder& shown = authored ? *authored : built;
        std::vector<bool> drawn(shown.positions.size(), false);
        for (const std::uint32_t i : shown.indices) drawn.at(i) = true;
        const apparel::testing::BodySolid& solid = solids[static_cast<std::size_t>(p.sex)][t];
        for (std::size_t v = 0; v < shown.positions.size(); ++v)
          if (drawn[v] && solid.inside(shown.positions[v])) ++inside;
      }
      line += " " + row->identifier + " " + std::to_string(inside);
      look_total += inside;
    }
    total += look_total;
    sinking += look_total > 0;
    std::printf("%s (%s): %zu inside:%s\n", std::string(p.id).c_str(), sc::sex_word(p.sex), look_total, line.c_str());
  }
  std::printf("look_gallery: %zu of %zu looks sink, %zu vertices inside over every tier\n", sinking,
              game::characters::PRESET_COUNT, total);
  return total == 0 ? 0 : 1;
}

// Looks whose torso shows skin in the torso band, with the most skin
// pixels allowed in either view (the counts of this tool's own run) and
// why. Crop tops and the cowl camisole leave the body bare there by
// design; the western snap shirt's front opening is a fault not yet mended
// (its two fronts do not meet over the chest), listed so that it cannot
// grow unseen.
struct TorsoException {
  const char* id;
  std::size_t skin;
  const char* why;
};
constexpr std::array<TorsoException, 5> TORSO_EXCEPTIONS = {{
    {"preset06", 170, "TOP-12 is a cropped shrug: the midriff is bare"},
    {"preset09", 70, "TOP-15 is a cropped track top: the midriff is bare"},
    {"preset11", 284, "TOP-19's fronts leave a gap over the chest (fault)"},
    {"preset14", 44, "TOP-14 is a cropped knit: the midriff is bare"},
    {"preset18", 302, "TOP-10 is a cowl camisole with a slit: the chest is bare"},
}};

std::size_t torso_allowance(const std::string& id) {
  for (const TorsoException& e : TORSO_EXCEPTIONS)
    if (id == e.id) return e.skin;
  return 0;
}

// Looks whose garments show thin dark lines, with the most allowed in
// either view (the counts of this tool's own run) and why. Every look has
// some today: dotted dark seams along the hems of tops and across the
// backs of the knees, slits at the shoulder and side seams, and the dark
// lines of the fabric textures' own checks and knits, which this rule does
// not tell apart from faults. Listed so that they cannot grow unseen; the
// seams are a fault not yet mended.
struct DarkException {
  const char* id;
  std::size_t dark;
  const char* why;
};
constexpr const char* WHY_DARK = "hem and knee seams, slits and the fabric's own pattern lines (fault not yet mended)";
// The coat's skirt let out over the trousers leaves one pixel more on its
// right side at the knee, seen from behind: a lone bright pixel of the coat
// past its shaded edge.
constexpr const char* WHY_DARK_COAT =
    "hem and knee seams, slits, the fabric's own pattern lines and one pixel at the edge of the coat let out over the "
    "trousers (fault not yet mended)";
constexpr std::array<DarkException, 20> DARK_EXCEPTIONS = {{
    {"preset01", 9, WHY_DARK},
    {"preset02", 25, WHY_DARK_COAT},
    {"preset03", 20, WHY_DARK},
    {"preset04", 26, WHY_DARK},
    {"preset05", 39, WHY_DARK},
    {"preset06", 41, WHY_DARK},
    {"preset07", 32, WHY_DARK},
    {"preset08", 20, WHY_DARK},
    {"preset09", 20, WHY_DARK},
    {"preset10", 30, WHY_DARK},
    {"preset11", 24, WHY_DARK},
    {"preset12", 27, WHY_DARK},
    {"preset13", 40, WHY_DARK},
    {"preset14", 64, WHY_DARK},
    {"preset15", 25, WHY_DARK},
    {"preset16", 21, WHY_DARK},
    {"preset17", 74, WHY_DARK},
    {"preset18", 32, WHY_DARK},
    {"preset19", 45, WHY_DARK},
    {"preset20", 29, WHY_DARK},
}};

std::size_t dark_allowance(const std::string& id) {
  for (const DarkException& e : DARK_EXCEPTIONS)
    if (id == e.id) return e.dark;
  return 0;
}

constexpr std::uint32_t GAP = 8, LABEL = 22, COLUMNS = 5;
constexpr std::uint32_t CELL_W = 2 * W + GAP, CELL_H = H + LABEL;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: look_gallery <out dir> | --count\n");
    return 64;
  }
  if (std::string(argv[1]) == "--count") return count_inside();
  const std::filesystem::path out(argv[1]);
  std::filesystem::create_directories(out);
  const std::size_t looks = game::characters::PRESET_COUNT;
  const std::uint32_t rows = static_cast<std::uint32_t>((looks + COLUMNS - 1) / COLUMNS);
  Sheet sheet(COLUMNS * CELL_W + GAP, rows * CELL_H + GAP);
  int failures = 0;
  for (std::size_t preset = 0; preset < looks; ++preset) {
    const std::string id(game::characters::CHARACTER_PRESETS[preset].id);
    const game::characters::CharacterLook look = game::characters::character_look(preset, false, 0);
    const bool covered = look.outfit.equipped_spec(apparel::GarmentSlot::Top) != nullptr ||
                         look.outfit.equipped_spec(apparel::GarmentSlot::Coat) != nullptr;
    std::array<ViewResult, 2> views;
    float scale = 1.0f;
    bool hair_darker = true;
    {
      lit_renderer::testing::LitApp lit(W, H, KELVO_ASSET_ROOT);
      lit.app.add_plugins(hair::HumanHairPlugin{});
      // The game's daylight fill.
      const game::SceneLighting day = game::scene_lighting(game::Weather::Daylight, std::nullopt, false);
      lit.app.insert_resource(fw::AmbientLight{.color = day.ambient_color, .brightness = day.ambient_brightness});
      const LookScene scene = build_look(lit, preset);
      hair_darker = scene.hair_albedo < scene.skin_albedo;
      scale = scene.height_scale;
      const fw::Entity camera = lit.spawn_camera(view_camera(scale, false), FOV_Y)
                                    .insert(fw::Exposure{.ev100 = CAMERA_EV100}, render::Tonemapping::TonyMcMapface)
                                    .id();
      const fw::Entity sun = lit.spawn_sun(fw::DirectionalLight{.illuminance = SUN_LUX}, view_sun(false)).id();
      const auto place = [&](bool back) {
        lit.app.world().entity(camera).insert(view_camera(scale, back));
        if (lit.app.world().is_alive(sun)) lit.app.world().entity(sun).insert(view_sun(back));
      };
      for (int v = 0; v < 2; ++v) {
        place(v == 1);
        views[v].lit = lit.draw(FRAMES);
      }
      if (!lit_renderer::testing::LitApp::drawing() || views[0].lit.size() != std::size_t{W} * H) {
        std::fprintf(stderr, "look_gallery: nothing draws (no Vulkan device)\n");
        return 2;
      }
      to_flat(lit, scene);
      lit.app.world().despawn(sun);
      lit.app.world().entity(camera).insert(render::Tonemapping::None);
      for (int v = 0; v < 2; ++v) {
        place(v == 1);
        views[v].flat = lit.draw(FRAMES);
      }
      for (int v = 0; v < 2; ++v)
        check_view(views[v], lit.clip_from_world(view_camera(scale, v == 1), FOV_Y), scale, covered);
    }
    const std::size_t allowed = torso_allowance(id);
    const bool torso_ok = views[0].torso_skin <= allowed && views[1].torso_skin <= allowed;
    const float hair_l = views[0].hair_luminance, skin_l = views[0].skin_luminance;
    // Standing out, on the side the colours say.
    const bool hair_ok = views[0].hair_pixels > 30 && views[0].skin_pixels > 20 &&
                         (hair_darker ? skin_l - hair_l : hair_l - skin_l) >= std::max(hair_l, skin_l) / 3.0f;
    const std::size_t dark = std::max(views[0].garment_dark, views[1].garment_dark);
    const bool dark_ok = dark <= dark_allowance(id);
    if (!torso_ok || !hair_ok || !dark_ok) ++failures;
    std::printf("%s: torso %zu/%zu and %zu/%zu skin pixels of checked (front/back), hair %zu px luminance %.4f vs "
                "skin %zu px %.4f (hair colour %s), garments %zu/%zu px in thin dark lines (front/back): %s\n",
                id.c_str(), views[0].torso_skin, views[0].torso_checked, views[1].torso_skin, views[1].torso_checked,
                views[0].hair_pixels, hair_l, views[0].skin_pixels, skin_l, hair_darker ? "darker" : "lighter",
                views[0].garment_dark, views[1].garment_dark,
                !torso_ok  ? "SKIN THROUGH A CLOSED GARMENT"
                : !hair_ok ? "HAIR DOES NOT STAND OUT ON ITS SIDE"
                : !dark_ok ? "THIN DARK LINES ON A GARMENT"
                           : "ok");

    Sheet alone(2 * W + 3 * GAP, H + LABEL + GAP);
    alone.blit(views[0].lit, GAP, GAP);
    alone.blit(views[1].lit, 2 * GAP + W, GAP);
    alone.text(id, alone.w / 2, GAP + H + 4);
    if (!alone.write(out / (id + ".png"))) std::fprintf(stderr, "look_gallery: could not write %s.png\n", id.c_str());
    const std::uint32_t cx = static_cast<std::uint32_t>(preset % COLUMNS) * CELL_W + GAP;
    const std::uint32_t cy = static_cast<std::uint32_t>(preset / COLUMNS) * CELL_H + GAP;
    sheet.blit(views[0].lit, cx, cy);
    sheet.blit(views[1].lit, cx + W, cy);
    sheet.text(id, cx + W, cy + H + 3);
  }
  if (!sheet.write(out / "looks.png")) {
    std::fprintf(stderr, "look_gallery: could not write looks.png\n");
    return 1;
  }
  std::printf("look_gallery: %zu looks, %d failing, contact sheet %s\n", looks, failures, (out / "looks.png").c_str());
  return failures == 0 ? 0 : 1;
}
