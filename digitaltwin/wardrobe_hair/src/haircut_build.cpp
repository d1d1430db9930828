/*
 * Builds a character's hair from the chosen haircut and creates its materials, meshes and
 * entities. Each character is first compared with the instance it already wears: if just colour or
 * sheen can differ, the materials are rewritten, otherwise the old instance is released and a new
 * groom is built. The result is a root entity under the head with fibre and scalp children, plus
 * components on the character that hold the groom, the rest guides and the status. The cleanup
 * system releases the instance and removes those same components. The level and sheen functions
 * are shared with the system that adjusts levels later.
 */
#include "kelvo/digitaltwin/wardrobe_hair/haircut_build.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/scene/light.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/scene/visibility.hpp"
#include "kelvo/digitaltwin/hair/haircut_catalogue.hpp"
#include "kelvo/digitaltwin/hair/scalp_chart.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"

namespace kelvo::digitaltwin::hair::wardrobe_hair {

namespace {

constexpr std::string_view LOG_TARGET = "kelvo::wardrobe_hair";

// Everything the two hair materials share.
HairMaterial base_material(const std::array<float, 3>& color, const fw::Handle<fw::Image>& texture) {
  // Alpha mode, roughness, reflectance and sheen are left to fibre_material and scalp_material,
  // which set them on the returned copy.
  HairMaterial m;
  lit_renderer::StandardMaterial& s = m.base;
  s.base_color = fw::Color::srgba(color[0], color[1], color[2], 1.0f);
  s.base_color_texture = texture;
  // Ribbons are a single sheet of triangles and can be seen from either side.
  s.double_sided = true;
  s.fog_enabled = true;
  s.metallic = 0.0f;
  s.diffuse_transmission = 0.001f;
  s.specular_transmission = 0.0f;
  s.thickness = 0.0f;
  s.ior = 1.5f;
  s.attenuation_distance = std::numeric_limits<float>::infinity();
  s.clearcoat = 0.0f;
  s.clearcoat_perceptual_roughness = 0.5f;
  s.anisotropy_strength = 0.001f;
  s.anisotropy_rotation = 0.0f;
  s.depth_bias = 0.0f;
  s.parallax_depth_scale = 0.1f;
  s.max_parallax_layer_count = 16.0f;
  s.lightmap_exposure = 1.0f;
  s.specular_tint = fw::Color::linear_rgba(1.0f, 1.0f, 1.0f, 1.0f);
  s.attenuation_color = fw::Color::linear_rgba(1.0f, 1.0f, 1.0f, 1.0f);
  return m;
}

// More sheen means a smoother fibre: 0.82 at sheen 0, 0.65 at sheen 1.
float fibre_roughness(float sheen) { return 0.82f - 0.17f * sheen; }

// Upper limit for the detail level, 0 to 3. A missing attachment or Auto gives 3, which sets no
// limit, since hair_level takes the minimum.
std::uint8_t attachment_term(const hair_physics::HairAttachment* a) {
  if (a == nullptr) return 3;
  switch (a->quality) {
    case hair_physics::HairQuality::Auto: return 3;
    case hair_physics::HairQuality::Eco: return 0;
    case hair_physics::HairQuality::Balanced: return 1;
    case hair_physics::HairQuality::Power: return 2;
    case hair_physics::HairQuality::Ultra: return 3;
  }
  return 3;
}

// Same scale as attachment_term, but Auto counts as 1 here, while a missing controller sets no
// limit.
std::uint8_t controller_term(const engine::DynamicQualityController* c) {
  if (c == nullptr) return 3;
  switch (c->applied().profile) {
    case engine::QualityProfile::Eco: return 0;
    case engine::QualityProfile::Balanced: return 1;
    case engine::QualityProfile::Power: return 2;
    case engine::QualityProfile::Ultra: return 3;
    case engine::QualityProfile::Auto: return 1;
  }
  return 3;
}

// Only colour or sheen differ from what was built: rewrite the materials.
void recolour(const WardrobeInstance& instance, const WardrobeHair& hair, fw::Assets<HairMaterial>& materials) {
  const std::array<float, 3> c = hair.used_color();
  const float sheen = hair.used_sheen();
  const fw::Color colour = fw::Color::srgba(c[0], c[1], c[2], 1.0f);
  // The materials were added for this instance by build_haircuts, so the edit does not recolour
  // other characters. A handle without an asset is skipped.
  if (HairMaterial* fibre = materials.get_mut(instance.fibre_material.id())) {
    fibre->base.base_color = colour;
    fibre->base.perceptual_roughness = fibre_roughness(sheen);
    fibre->extension.sheen = fibre_sheen(sheen);
  }
  // The scalp follows the colour alone; its roughness and sheen are fixed in scalp_material.
  if (HairMaterial* scalp = materials.get_mut(instance.scalp_material.id())) scalp->base.base_color = colour;
}

// The scalp-coverage positions as three-float points; the groom always
// carries them, anything else is a programming error.
std::vector<fw::Vec3> coverage_positions(const fw::Mesh& mesh) {
  const fw::VertexAttributeValues* values = mesh.attribute(fw::mesh_attributes::POSITION);
  const std::vector<fw::Vec3>* points = values ? values->as<fw::Vec3>() : nullptr;
  if (points == nullptr || values->format() != fw::VertexFormat::Float32x3)
    fw::fatal("wardrobe scalp coverage has 3D positions");
  // Returns a copy, because the mesh itself is about to be moved into the assets.
  return *points;
}

}  // namespace

// The strictest of the three limits wins: attachment Ultra (3), controller Balanced (1) and scan
// tier 2 give level 1. With all three missing the result is 3.
std::uint8_t hair_level(const hair_physics::HairAttachment* attachment,
                        const engine::DynamicQualityController* controller,
                        const scan_character::ScanCharacter* character) {
  const std::uint8_t scan = character ? std::min<std::uint8_t>(static_cast<std::uint8_t>(character->tier), 3) : 3;
  return std::min({attachment_term(attachment), controller_term(controller), scan});
}

fw::Vec4 fibre_sheen(float sheen, bool full) {
  // Without `full` the second and third components are zero and the first is unchanged. Sheen 0.5
  // gives 0.54, 0.075, 0.045 in full, and 0.54, 0, 0 otherwise.
  return full ? fw::Vec4(0.48f * sheen + 0.3f, 0.15f * sheen, 0.09f * sheen, 1.0f)
              : fw::Vec4(0.48f * sheen + 0.3f, 0.0f, 0.0f, 1.0f);
}

HairMaterial fibre_material(const std::array<float, 3>& color, float sheen, const fw::Handle<fw::Image>& texture) {
  HairMaterial m = base_material(color, texture);
  // Masking cuts texels out by an alpha threshold instead of blending them, so the many
  // overlapping ribbons need no sorting by depth.
  m.base.alpha_mode = lit_renderer::AlphaMode::mask(0.26f);
  m.base.perceptual_roughness = fibre_roughness(sheen);
  m.base.reflectance = 0.21f;
  m.extension.sheen = fibre_sheen(sheen);
  return m;
}

HairMaterial scalp_material(const std::array<float, 3>& color, const fw::Handle<fw::Image>& texture) {
  HairMaterial m = base_material(color, texture);
  m.base.alpha_mode = lit_renderer::AlphaMode::mask(0.23f);
  m.base.perceptual_roughness = 0.96f;
  m.base.reflectance = 0.055f;
  m.extension.sheen = fw::Vec4(0.09f, 0.0f, 0.0f, 1.0f);
  return m;
}

void release_orphans(fw::Commands commands, fw::ResMut<fw::Assets<fw::Mesh>> meshes,
                     fw::ResMut<fw::Assets<HairMaterial>> materials, OrphanQuery orphans) {
  orphans.for_each([&](fw::Entity character, const WardrobeInstance& instance) {
    // Release comes first, while the instance with its handles and entities can still be read.
    instance.release(commands, meshes.write(), materials.write());
    // The list matches what build_haircuts inserts on the character; a component added there has
    // to be added here too.
    commands.entity(character)
        .try_remove<WardrobeInstance, hair_physics::HairGuideRest, hair_physics::HairGuideBudget, WardrobePerfStatus,
                    hair_physics::ScanHairContact>();
  });
}

void build_haircuts(fw::Commands commands, fw::Query<const fw::Transform&> transforms,
                    fw::Option<fw::Res<engine::DynamicQualityController>> controller,
                    fw::Res<WardrobeHairTexture> texture, fw::ResMut<fw::Assets<fw::Mesh>> meshes,
                    fw::ResMut<fw::Assets<HairMaterial>> materials, HaircutQuery characters) {
  const engine::DynamicQualityController* quality = controller ? &(*controller).get() : nullptr;
  characters.for_each([&](fw::Entity character, const WardrobeHair& hair, const hair_physics::HairPhysicsRig& rig,
                          fw::Option<const hair_physics::HairAttachment&> attachment,
                          fw::Option<const scan_character::ScanCharacter&> scan,
                          fw::Option<const WardrobeInstance&> existing) {
    // A head that does not exist (yet) has nothing to hang hair from; the
    // rig's next change tries again.
    if (!rig.head || !transforms.get(*rig.head)) return;
    const fw::Entity anchor = *rig.head;
    const std::optional<HaircutStyle> style = haircut_style(hair.haircut);
    if (!style) {
      // Returning before the release means that hair already worn stays when the new name is
      // unknown.
      FW_WARN_F(LOG_TARGET, {{"haircut", hair.haircut}}, "Unknown wardrobe haircut");
      return;
    }
    const float length = hair.used_length();
    const std::array<float, 3> colour = hair.used_color();
    const float sheen = hair.used_sheen();
    // Everything that shapes the geometry is compared here. The anchor belongs to it because the
    // hair entities are children of the old head. Colour and sheen are left out, as recolour can
    // change them without a rebuild.
    if (existing && existing->haircut == hair.haircut && existing->length_scale == length &&
        existing->female == hair.female && existing->anchor == anchor) {
      recolour(*existing, hair, materials.write());
      return;
    }
    // Starts at 1 and grows by one with each rebuild; the rest guides carry it as their revision,
    // so a new set of guides is distinguishable from the previous one.
    std::uint64_t generation = 1;
    if (existing) {
      // Must happen before the new instance is inserted below, because that replaces the component
      // holding the old handles and entities.
      existing->release(commands, meshes.write(), materials.write());
      generation = existing->generation + 1;
    }

    groom::Groom g = groom::build_groom(builtin_fits().by_sex(hair.female), *style, length);
    const std::uint8_t level = hair_level(attachment ? &*attachment : nullptr, quality, scan ? &*scan : nullptr);
    const std::uint64_t stride = card_stride_for(level);
    // The card stride doubles as the fibre detail level, so it has to lie within 1 to 4 or the
    // build stops with a fatal error. Null guides give the rest shape, and the full buffers supply
    // the indices and texture coordinates that later updates leave alone.
    fw::Handle<fw::Mesh> fibre_mesh = meshes.write().add(
        groom::build_fiber_mesh(g, nullptr, 0, static_cast<std::uint32_t>(stride), false).into_mesh());
    if (!g.coverage) fw::fatal("scalp coverage is built with the groom");
    fw::Mesh scalp = std::move(*g.coverage).into_mesh();
    // The conversion has emptied these buffers, so the groom stored in the instance drops them.
    g.coverage.reset();
    // Taken before the mesh moves into the assets on the next step.
    std::vector<fw::Vec3> scalp_rest = coverage_positions(scalp);
    fw::Handle<fw::Mesh> scalp_mesh = meshes.write().add(std::move(scalp));
    fw::Handle<HairMaterial> scalp_mat = materials.write().add(scalp_material(colour, texture->handle));
    fw::Handle<HairMaterial> fibre_mat = materials.write().add(fibre_material(colour, sheen, texture->handle));

    const fw::Entity root = commands
                                .spawn(fw::Name(std::string(style->label)), fw::Transform::IDENTITY,
                                       fw::Visibility::Inherited, fw::ChildOf{anchor})
                                .id();
    // The fibres are spawned without shadows at every level; update_levels switches shadows on the
    // scalp entity.
    commands.spawn(fw::Mesh3d{fibre_mesh}, lit_renderer::MeshMaterial3d<HairMaterial>{fibre_mat}, fw::ChildOf{root},
                   fw::NotShadowCaster{}, fw::Name("Hair fibers"), scan_character::ScanViewOccluder{character});
    const fw::Entity scalp_entity =
        commands
            .spawn(fw::Mesh3d{scalp_mesh}, lit_renderer::MeshMaterial3d<HairMaterial>{scalp_mat}, fw::ChildOf{root},
                   fw::Name("Scalp coverage and hairline"), scan_character::ScanViewOccluder{character})
            .id();
    // Has to agree with the rule in update_levels, which touches this marker when the level
    // changes or the stored stride is 0. A wrong start would persist until then.
    if (level < 2) commands.entity(scalp_entity).insert(fw::NotShadowCaster{});

    // Copies the strands while `g` still owns them; the next statement moves the groom into the
    // instance.
    hair_physics::HairGuideRest rest{.guides = g.strands, .revision = generation};
    WardrobeInstance instance{.groom = std::move(g),
                              .scalp_rest_positions = std::move(scalp_rest),
                              .guide_snapshot = {},
                              .fibre_mesh = std::move(fibre_mesh),
                              .scalp_mesh = std::move(scalp_mesh),
                              .scalp_material = std::move(scalp_mat),
                              .fibre_material = std::move(fibre_mat),
                              .root = root,
                              .scalp_entity = scalp_entity,
                              .anchor = anchor,
                              .haircut = hair.haircut,
                              .length_scale = length,
                              .female = hair.female,
                              .generation = generation,
                              .card_stride = stride,
                              .next_update_s = 0.0,
                              .had_motion = false,
                              .hat_covered = false};
    // The guide budget starts at 0 and is raised by update_levels, while stride and level already
    // describe the mesh just built.
    commands.entity(character)
        .insert(std::move(rest), hair_physics::ScanHairContact{.body = static_cast<std::uint8_t>(hair.female)},
                std::move(instance), hair_physics::HairGuideBudget{0},
                WardrobePerfStatus{.guide_budget = 0,
                                   .card_stride = stride,
                                   .update_rate_hz = update_rate_for(level),
                                   .level = level});
  });
}

}  // namespace kelvo::digitaltwin::hair::wardrobe_hair
