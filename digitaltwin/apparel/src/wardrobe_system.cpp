/*
 * Turns a character's outfit into garment entities and keeps the two matched. For each slot the
 * update removes the garment, leaves it, swaps its view or dye, or rebuilds it, which runs from
 * geometry through cloth, skin weights and material to a spawned child entity. What decides
 * between these is a key of the layering values that the slot depends on, compared with the copy
 * stored when the garment was built. A change to one garment therefore rebuilds only the slots
 * whose key it alters. Stored key, key builder and comparison have to be changed together.
 */
#include "kelvo/digitaltwin/apparel/wardrobe_system.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "fw/color/color.hpp"
#include "fw/core/fatal.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/scene/bounds.hpp"
#include "fw/scene/light.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/scene/visibility.hpp"
#include "kelvo/digitaltwin/apparel/model/authored_garment.hpp"
#include "kelvo/digitaltwin/garments/outfit_context.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/skin_weights.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"

namespace kelvo::apparel {

namespace sc = digitaltwin::scan_character;
using Material = lit_renderer::StandardMaterial;

namespace {

constexpr float HEM_LIMIT_ABOVE_FLOOR = 0.055f;
constexpr float FIRST_PERSON_MIN_LIMB = 0.43f;
constexpr float FIRST_PERSON_ARM_T = 0.28f;
// A floor for the garment's linear colour, so that a nearly black garment does not divide the dye
// by almost nothing.
constexpr float MIN_TINT_DIVISOR = 0.018f;
constexpr float MAX_TINT_QUOTIENT = 30.0f;
// Margins are added to the half extents, so the box grows by this much on both sides of each axis
// while its centre stays.
constexpr fw::Vec3 RIGGED_COLLIDING_MARGIN{0.61f, 0.13f, 0.65f};
constexpr float RIGGED_MARGIN = 0.3f;
constexpr float CLOTH_MARGIN = 0.11f;

// The fourth byte is a flag: 0 means undyed, whatever the colour bytes hold.
bool dye_set(const std::array<std::uint8_t, 4>& word) noexcept { return word[3] != 0; }

// Colour bytes count only while a dye is set, so going from {10, 20, 30, 0} to {0, 0, 0, 0} is no
// change. Two different nonzero flags count as the same.
bool dye_changed(const std::array<std::uint8_t, 4>& stored, const std::array<std::uint8_t, 4>& now) noexcept {
  if (dye_set(stored) != dye_set(now)) return true;
  return dye_set(now) && (stored[0] != now[0] || stored[1] != now[1] || stored[2] != now[2]);
}

GarmentDye dye_of(const std::array<std::uint8_t, 4>& word) noexcept { return {word[0], word[1], word[2]}; }

// Keeps the triangles of `mesh` whose three vertices are kept.
fw::Mesh sleeves_only(const fw::Mesh& mesh, const std::vector<bool>& kept) {
  // Only the indices are filtered. The vertices keep their numbers, so the attributes copied with
  // them, skin weights included, still fit.
  fw::Mesh copy = mesh;
  const fw::Indices* indices = mesh.indices();
  // Without indices there are no triangles to pick from, and the whole copy is returned.
  if (indices == nullptr) return copy;
  std::vector<std::uint32_t> out;
  const std::size_t triangles = indices->len() / 3;
  // The list can be shorter than the vertex count, as it is sized to the shorter of two arrays; a
  // vertex beyond its end counts as not kept.
  auto keep = [&](std::uint32_t v) { return v < kept.size() && kept[v]; };
  for (std::size_t t = 0; t < triangles; ++t) {
    const std::uint32_t a = (*indices)[3 * t], b = (*indices)[3 * t + 1], c = (*indices)[3 * t + 2];
    if (keep(a) && keep(b) && keep(c)) out.insert(out.end(), {a, b, c});
  }
  // The index format stays the same. Narrowing to 16 bits loses nothing, because the values came
  // out of a 16-bit buffer.
  if (indices->format() == fw::IndexFormat::Uint16) {
    copy.insert_indices(fw::Indices::u16(std::vector<std::uint16_t>(out.begin(), out.end())));
  } else {
    copy.insert_indices(fw::Indices::u32(std::move(out)));
  }
  return copy;
}

// Borrows the outfit, so a view must not outlive the query callback that creates it.
struct CharacterView {
  fw::Entity entity;
  const WardrobeOutfit& outfit;
  std::uint8_t sex = 0;
  std::uint8_t tier = 0;
  bool skinned = false;
};

// Passes the stores on unopened, so that one is marked changed only when rebuild_slot calls write
// on it.
struct SystemAssets {
  fw::Commands& commands;
  fw::ResMut<fw::Assets<fw::Mesh>>& meshes;
  fw::ResMut<fw::Assets<Material>>& materials;
  fw::ResMut<fw::Assets<fw::Image>>& images;
  fw::ResMut<material::FabricLibrary>& library;
};

// Despawns nothing, so the caller has to remove the slot's old entry first. The key passed in must
// be the one for this slot and layering, since it is stored for later comparisons.
WardrobeSlotMesh rebuild_slot(SystemAssets& a, const CharacterView& c, GarmentSlot slot, const GarmentSpec& row,
                              const WardrobeLayering& layering, const SlotKey& key, bool first_person_wanted) {
  const garments::FitBody body = garments::fit::fit_body(c.sex);
  const QualityTier tier = static_cast<QualityTier>(c.tier);
  const GarmentQuality quality = GarmentQuality::for_tier(tier);
  // Built even when an authored geometry is drawn in the end, because the cloth is made from this
  // one.
  garments::GarmentMeshBuilder geometry =
      garments::apparel::build_garment_mesh(row, body, quality, layering.context, catalog_rows());
  // Empty when there is no authored geometry to use; the row's procedural geometry is then drawn.
  std::optional<garments::GarmentMeshBuilder> authored = model::decode_authored_garment(
      row, body, c.tier, layering.context, layering.hem_floor, layering.trouser_hem_limit);

  std::optional<GarmentCloth> cloth = GarmentCloth::build(geometry, slot, tier, material::cloth_response(row));
  // A cloth without particles is dropped on an unskinned character. On a skinned one it is kept,
  // since its body bindings can still be pushed out of the legs.
  if (cloth && !c.skinned && cloth->particles.empty()) cloth.reset();
  if (cloth) {
    // The cloth was built on the procedural vertices, so it has to be fitted to the authored ones
    // before it can write to their mesh.
    if (authored) cloth->refit(*authored, slot);
    // A cloth pushed out of the legs clears the trousers as they are drawn:
    // an authored pair reaches past its row's model (the cost: decoding
    // the trousers once more).
    std::optional<garments::GarmentMeshBuilder> drawn_trousers;
    const garments::GarmentCatalog rows = catalog_rows();
    // The context gives a row number only; the row's own slot is checked below before it is
    // decoded as trousers.
    const garments::GarmentSpec* trousers_row =
        layering.context.trousers ? rows.row(*layering.context.trousers) : nullptr;
    if (cloth->body_link && cloth->body_link->collide_body && trousers_row != nullptr &&
        trousers_row->slot == static_cast<std::uint8_t>(GarmentSlot::Trousers))
      drawn_trousers = model::decode_authored_garment(*trousers_row, body, c.tier, layering.context,
                                                      layering.hem_floor, layering.trouser_hem_limit);
    cloth = GarmentCloth::fit_to_body(std::move(*cloth), body, slot, layering.context,
                                      drawn_trousers ? &*drawn_trousers : nullptr);
  }
  // From here on one name stands for the geometry that is drawn. Bounds, sleeve selection and mesh
  // have to come from the same one, or vertex numbers would not match.
  garments::GarmentMeshBuilder& final_geometry = authored ? *authored : geometry;

  const fw::Aabb bounds = garment_bounds(final_geometry.positions, cloth ? &*cloth : nullptr);

  std::vector<bool> sleeve_kept;
  if (first_person_wanted) {
    const float height = garments::fit::arm_section_at(body, FIRST_PERSON_ARM_T, 1.0f).centre_y;
    // Limited to the shorter array, so that both lookups in the loop stay in range.
    const std::size_t n = std::min(final_geometry.positions.size(), final_geometry.sway_aux.size());
    sleeve_kept.assign(n, false);
    // Both tests are strict: below the arm height a vertex with a limb value of 0.50 is kept,
    // while one with exactly 0.43 is dropped.
    for (std::size_t v = 0; v < n; ++v)
      sleeve_kept[v] = final_geometry.sway_aux[v] > FIRST_PERSON_MIN_LIMB && final_geometry.positions[v].y < height;
  }

  const std::uint64_t detail_parts = final_geometry.detail_parts();
  fw::Mesh mesh = std::move(final_geometry).into_mesh(cloth.has_value());
  if (c.skinned) {
    std::optional<std::span<const float>> limb;
    if (slot == GarmentSlot::Top || slot == GarmentSlot::Coat) limb = std::span<const float>(final_geometry.sway_aux);
    // The casts rely on the sex byte and the slot having the same numbering as BodySex and
    // SkinRegion.
    sc::generate_skin_weights(mesh, static_cast<sc::BodySex>(c.sex), static_cast<sc::SkinRegion>(slot), limb);
  }
  // Counted now, because the mesh is moved into the store further down.
  const fw::Indices* indices = mesh.indices();
  const std::uint64_t triangles = indices != nullptr ? indices->len() / 3 : 0;

  WardrobeSlotMesh entry;
  // Copied after the skin weights were generated, so the sleeves carry them too, and before the
  // full mesh is moved away.
  if (first_person_wanted) entry.first_person_mesh = a.meshes.write().add(sleeves_only(mesh, sleeve_kept));
  entry.mesh = a.meshes.write().reserve_handle();
  a.meshes.write().insert(entry.mesh.id(), std::move(mesh));

  material::FabricLibrary& library = a.library.write();
  // Tested first, so the shell garment gets its shell material even when its geometry is authored.
  if (row.identifier == material::SHELL_GARMENT) {
    entry.material = library.shell_material(tier, a.images.write(), a.materials.write());
  } else if (authored) {
    entry.material = library.authored_garment_material(row, tier, a.images.write(), a.materials.write());
  } else {
    entry.material = library.garment_material(row, tier, a.images.write(), a.materials.write());
  }
  // The undyed material stays in the entry beside the tinted one, so a later dye starts from the
  // base again and does not pile up on the earlier tint.
  const std::array<std::uint8_t, 4> dye = c.outfit.dye_word(slot);
  if (dye_set(dye)) entry.tinted_material = tint_garment_material(a.materials.write(), entry.material, row.color, dye_of(dye));

  fw::EntityCommands spawned = a.commands.spawn(
      fw::Name(row.name),
      fw::Mesh3d{first_person_wanted ? *entry.first_person_mesh : entry.mesh},
      lit_renderer::MeshMaterial3d<Material>{entry.tinted_material ? *entry.tinted_material : entry.material}, bounds,
      fw::ChildOf{c.entity});
  if (slot == GarmentSlot::Trousers || slot == GarmentSlot::Shoes || slot == GarmentSlot::Hat ||
      slot == GarmentSlot::Backpack)
    spawned.insert(sc::ScanViewOccluder{c.entity});
  if (c.skinned) spawned.insert(sc::ScanSkin{static_cast<sc::BodySex>(c.sex)}, fw::Visibility::Hidden);
  if (row.identifier == material::SHELL_GARMENT || tier == QualityTier::Eco) spawned.insert(fw::NotShadowCaster{});

  entry.cloth = std::move(cloth);
  // These fields are what slot_key_changed reads. One left out here would keep its default, differ
  // from the current key and have the garment rebuilt on each update.
  entry.trousers_equipped = key.trousers_equipped;
  entry.trousers_row = key.trousers_row;
  entry.has_top = key.has_top;
  entry.top_hem = key.top_hem;
  entry.top_ease = key.top_ease;
  entry.top_sleeve = key.top_sleeve;
  entry.layer_key = key.layer_key;
  entry.layer_flag = key.layer_flag;
  entry.garment_id = row.identifier;
  entry.sex = c.sex;
  entry.skinned = c.skinned;
  entry.tier = c.tier;
  entry.entity = spawned.id();
  entry.triangles = triangles;
  entry.detail_parts = detail_parts;
  entry.dye = dye;
  entry.first_person = first_person_wanted;
  return entry;
}

}  // namespace

// The box covers the rest positions, and the margin leaves room for the cloth to move. With
// heights from 0.9 to 1.5 and a cloth without a body link, the centre is 1.2 and the half extent
// 0.3 + 0.11 = 0.41.
fw::Aabb garment_bounds(std::span<const fw::Vec3> positions, const GarmentCloth* cloth) noexcept {
  constexpr float INF = std::numeric_limits<float>::infinity();
  fw::Vec3 lo{INF, INF, INF}, hi{-INF, -INF, -INF};
  for (const fw::Vec3& p : positions) {
    lo = lo.min(p);
    hi = hi.max(p);
  }
  // No vertices would leave an infinite box (and a NaN centre) that no
  // culling test handles: the margin around the origin instead.
  if (positions.empty()) lo = hi = fw::Vec3{};
  // Without cloth the margin stays 0 and the box is tight.
  fw::Vec3 margin{};
  if (cloth != nullptr) {
    // body_link records the procedural geometry's follows-the-rig flag (an
    // authored geometry carries neither flag).
    if (cloth->body_link && cloth->body_link->collide_body) margin = RIGGED_COLLIDING_MARGIN;
    else if (cloth->body_link) margin = fw::Vec3::splat(RIGGED_MARGIN);
    else margin = fw::Vec3::splat(CLOTH_MARGIN);
  }
  fw::Aabb bounds;
  bounds.center = fw::Vec3A((lo + hi) * 0.5f);
  bounds.half_extents = fw::Vec3A((hi - lo) * 0.5f + margin);
  return bounds;
}

WardrobeLayering wardrobe_layering(const WardrobeOutfit& outfit) {
  garments::apparel::WornRows worn;
  worn.top = outfit.equipped_spec(GarmentSlot::Top);
  worn.coat = outfit.equipped_spec(GarmentSlot::Coat);
  worn.trousers = outfit.equipped_spec(GarmentSlot::Trousers);
  worn.shoes = outfit.equipped_spec(GarmentSlot::Shoes);
  worn.hat = outfit.equipped_spec(GarmentSlot::Hat);
  worn.backpack = outfit.equipped_spec(GarmentSlot::Backpack);
  return wardrobe_layering(worn);
}

WardrobeLayering wardrobe_layering(const garments::apparel::WornRows& worn) {
  WardrobeLayering l;
  l.context = garments::apparel::outfit_context(worn);
  const float cuff = l.context.shoe_collar, boot = l.context.boot_top;
  // An unordered comparison keeps the cuff.
  l.hem_floor = boot > cuff ? boot : cuff;
  // With a shoe collar at 0.08 and a boot top at 0.30 the floor is 0.30 and the limit 0.355.
  l.trouser_hem_limit = l.hem_floor + HEM_LIMIT_ABOVE_FLOOR;
  return l;
}

// A value that is not set for a slot keeps its default and compares equal, so it cannot cause a
// rebuild. If a slot's geometry comes to depend on another layering value, it has to be added
// here, or the garment keeps its old shape when that value changes.
SlotKey slot_key(GarmentSlot slot, const GarmentLayering& layering) {
  SlotKey k;
  auto trousers = [&] {
    // The flag tells row 0 apart from no trousers, as both store a row of 0.
    k.trousers_equipped = layering.trousers ? 1 : 0;
    k.trousers_row = layering.trousers ? *layering.trousers : 0;
  };
  switch (slot) {
    case GarmentSlot::Top:
      trousers();
      // The five places have the same meaning for all slots: top layer, coat third, coat layer,
      // boot top and shoe collar. A place the slot does not depend on stays 0.
      k.layer_key = {0.0f, layering.coat_third, 0.0f, 0.0f, 0.0f};
      k.layer_flag = layering.double_tailored_coat ? 1 : 0;
      break;
    case GarmentSlot::Coat:
      trousers();
      // Without a top the three measurements keep their defaults, and the flag tells the
      // comparison to ignore them.
      if (layering.top) {
        k.has_top = 1;
        k.top_hem = (*layering.top)[0];
        k.top_ease = (*layering.top)[1];
        k.top_sleeve = (*layering.top)[2];
      }
      k.layer_key = {layering.top_layer, 0.0f, 0.0f, layering.boot_top, layering.shoe_collar};
      break;
    case GarmentSlot::Trousers: k.layer_key = {0.0f, 0.0f, 0.0f, layering.boot_top, layering.shoe_collar}; break;
    case GarmentSlot::Shoes:
      // Shoes depend on the trousers only when they have a boot top; a low shoe is not rebuilt
      // when the trousers change.
      if (layering.boot_top > 0.0f) trousers();
      break;
    // The key stays at its defaults, so layering alone does not rebuild a hat.
    case GarmentSlot::Hat: break;
    case GarmentSlot::Backpack: k.layer_key = {0.0f, 0.0f, layering.coat_layer, 0.0f, 0.0f}; break;
  }
  return k;
}

// Tells whether the garment has to be rebuilt. The floats are compared exactly, so the smallest
// difference counts, and a NaN counts as a change on each call.
bool slot_key_changed(const WardrobeSlotMesh& built, const SlotKey& now) noexcept {
  for (std::size_t i = 0; i < 5; ++i)
    if (!(built.layer_key[i] == now.layer_key[i])) return true;
  if (built.layer_flag != now.layer_flag) return true;
  // Gaining or losing a top is a change in itself; the measurements are compared only when there
  // is a top on both sides.
  if (built.has_top == 1) {
    if (now.has_top != 1 || !(built.top_hem == now.top_hem) || !(built.top_ease == now.top_ease) ||
        !(built.top_sleeve == now.top_sleeve))
      return true;
  } else if (now.has_top == 1) {
    return true;
  }
  if (built.trousers_equipped != now.trousers_equipped) return true;
  // The row matters only while trousers are worn; with none on either side, a differing row number
  // is ignored.
  return built.trousers_equipped == 1 && built.trousers_row != now.trousers_row;
}

fw::Handle<Material> tint_garment_material(fw::Assets<Material>& materials, const fw::Handle<Material>& base,
                                           fw::Vec3 garment_color, GarmentDye dye) {
  const Material* found = materials.get(base);
  // There is no fallback material: the caller has to pass a handle whose material is in the store.
  if (found == nullptr) fw::fatal("resident fabric");
  Material tinted = *found;
  // The dye bytes are sRGB and are made linear first, since the quotient multiplies a linear
  // colour.
  const float dyed[3] = {fw::srgb_to_linear(static_cast<float>(dye[0]) / 255.0f),
                         fw::srgb_to_linear(static_cast<float>(dye[1]) / 255.0f),
                         fw::srgb_to_linear(static_cast<float>(dye[2]) / 255.0f)};
  const float garment[3] = {garment_color.x, garment_color.y, garment_color.z};
  float q[3];
  // A dye byte of 255 is 1.0 in linear terms. Over a garment channel of 0.5 it gives 2; over 0.001
  // the floor makes it 1 / 0.018, about 55.6, and the cap brings that down to 30.
  for (int i = 0; i < 3; ++i) q[i] = std::min(dyed[i] / std::max(garment[i], MIN_TINT_DIVISOR), MAX_TINT_QUOTIENT);
  // The quotient scales what the base already carries: white where the
  // colour is in the texture or the vertex colours, the row's colour on the
  // authored garments above eco, whose atlas is near white.
  const fw::LinearRgba own = found->base_color.to_linear();
  tinted.base_color = fw::Color::linear_rgba(own.red * q[0], own.green * q[1], own.blue * q[2], own.alpha);
  // Each call adds a new material and leaves the base as it was; changing the base would recolour
  // whatever else uses the same handle.
  return materials.add(std::move(tinted));
}

// Does nothing on an empty slot. The slot is emptied before the entity goes, so the record keeps
// no entry for a despawned entity. Only the main mesh is removed by id; the handles to the
// first-person mesh and the materials are dropped with the local entry.
void remove_slot_entry(std::optional<WardrobeSlotMesh>& slot, fw::Commands& commands, fw::Assets<fw::Mesh>& meshes) {
  if (!slot) return;
  WardrobeSlotMesh entry = std::move(*slot);
  slot.reset();
  commands.entity(entry.entity).try_despawn();
  meshes.remove(entry.mesh.id());
}

void update_wardrobe_meshes(fw::Commands commands, fw::ResMut<fw::Assets<fw::Mesh>> meshes,
                            fw::ResMut<fw::Assets<Material>> materials, fw::ResMut<fw::Assets<fw::Image>> images,
                            fw::ResMut<material::FabricLibrary> library, WardrobeQuery characters) {
  SystemAssets assets{commands, meshes, materials, images, library};
  characters.for_each([&](fw::Entity entity, const WardrobeOutfit& outfit, const sc::CharacterAssetStatus& status,
                          fw::Mut<WardrobeStatus> wardrobe_status, fw::Mut<WardrobeMeshes> record, bool has_locomotion,
                          bool first_person) {
    // With either value the character is skipped and the garments it has stay as they are. Further
    // down the tier and sex are cast to enums and must not hold these values.
    if (status.resident_tier == 255 || status.resident_sex == 2) return;
    const CharacterView c{entity, outfit, status.resident_sex, status.resident_tier, has_locomotion};
    const WardrobeLayering layering = wardrobe_layering(outfit);
    // A differing tier alone forces a status write, so the status follows the tier even when no
    // slot holds a garment.
    bool dirty = wardrobe_status->tier != c.tier;
    // The record is written through a view that marks nothing; a write
    // below marks it.
    WardrobeMeshes& slots = record.bypass_change_detection();

    for (std::size_t s = 0; s < SLOT_COUNT; ++s) {
      const GarmentSlot slot = static_cast<GarmentSlot>(s);
      const GarmentSpec* row = outfit.equipped_spec(slot);
      std::optional<WardrobeSlotMesh>& entry = slots.slots[s];
      const bool first_person_wanted = first_person && (slot == GarmentSlot::Top || slot == GarmentSlot::Coat);
      if (row == nullptr) {
        if (entry) {
          remove_slot_entry(entry, commands, meshes.write());
          record.set_changed();
          dirty = true;
        }
        continue;
      }
      const SlotKey key = slot_key(slot, layering.context);
      if (entry) {
        // The first-person mesh is made on demand: an entry built without one is rebuilt the first
        // time it is wanted. After that both meshes exist, and a change of view only swaps the
        // handle. Identifiers are compared by their text, not by pointer.
        const bool rebuild = (first_person_wanted && !entry->first_person_mesh) || entry->skinned != c.skinned ||
                             std::string_view(entry->garment_id) != std::string_view(row->identifier) ||
                             entry->sex != c.sex || entry->tier != c.tier || slot_key_changed(*entry, key);
        if (!rebuild) {
          if (first_person_wanted != entry->first_person) {
            const fw::Handle<fw::Mesh>& shown =
                first_person_wanted && entry->first_person_mesh ? *entry->first_person_mesh : entry->mesh;
            commands.entity(entry->entity).insert(fw::Mesh3d{shown});
            entry->first_person = first_person_wanted;
            record.set_changed();
          }
          const std::array<std::uint8_t, 4> dye = outfit.dye_word(slot);
          if (dye_changed(entry->dye, dye)) {
            entry->dye = dye;
            // Cleared first, so that a removed dye falls through to the undyed material below.
            entry->tinted_material.reset();
            if (dye_set(dye))
              entry->tinted_material = tint_garment_material(materials.write(), entry->material, row->color, dye_of(dye));
            commands.entity(entry->entity)
                .insert(lit_renderer::MeshMaterial3d<Material>{entry->tinted_material ? *entry->tinted_material
                                                                                      : entry->material});
            record.set_changed();
          }
          // A swap of view or dye leaves dirty alone, as the triangle and particle totals in the
          // status do not change.
          continue;
        }
        // Has to come before the rebuild: the assignment below overwrites the entry, and with it
        // the entity id needed for the despawn.
        remove_slot_entry(entry, commands, meshes.write());
      }
      entry = rebuild_slot(assets, c, slot, *row, layering, key, first_person_wanted);
      record.set_changed();
      dirty = true;
    }
    // Done once, after the loop, so that the totals cover the slots as they now stand.
    if (dirty) wardrobe_status.write() = status_of(slots, c.tier);
  });
}

}  // namespace kelvo::apparel
