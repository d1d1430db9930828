/*
 * Keeps the body and eyes meshes of scanned characters in step with the tier, sex, outfit, face
 * and skinning each one asks for. For a character that is not hidden, update_characters picks a
 * tier from the request, the engine cap and the camera distance, then compares it with the
 * resident asset set. A mismatch starts a pending set, and the parts on screen stay until every
 * asset of the new set has loaded and its parts are spawned. A match rebuilds meshes only when the
 * variant flags or face changed. The target tier kept in the status feeds the next frame's choice,
 * which steadies it near a distance limit.
 */
#include "kelvo/digitaltwin/scan_character/character_system.hpp"

#include <algorithm>
#include <cmath>

#include "fw/ecs/hierarchy.hpp"
#include "fw/scene/mesh3d.hpp"
#include "kelvo/digitaltwin/garments/arm_cover.hpp"
#include "kelvo/digitaltwin/scan_character/scan_variant.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"

namespace kelvo::digitaltwin::scan_character {

namespace {

// Balanced and Power share the 1024 texture, so a switch between them changes the body geometry
// path but not the skin path.
const char* texture_resolution(QualityTier tier) {
  switch (tier) {
    case QualityTier::Eco: return "512";
    case QualityTier::Balanced: return "1024";
    case QualityTier::Power: return "1024";
    case QualityTier::Ultra: return "2048";
  }
  // Reached only by a value outside the enumerators, which then gets the smallest texture.
  return "512";
}

std::uint8_t byte(QualityTier t) { return static_cast<std::uint8_t>(t); }

ScanAssetSet request_set(const fw::AssetServer& server, BodySex sex, QualityTier tier) {
  ScanAssetSet set;
  set.body_geometry = server.load<ScanGeometry>(body_geometry_path(sex, tier));
  set.eyes_geometry = server.load<ScanGeometry>(eyes_geometry_path(sex));
  set.skin_texture = server.load<fw::Image>(skin_texture_path(sex, tier));
  set.eye_texture = server.load<fw::Image>(eye_texture_path());
  set.sex = sex;
  set.tier = tier;
  return set;
}

enum class PendingState : std::uint8_t { Waiting, Failed, Ready };

// Failures are looked for over the whole set before readiness, so one failed asset reports Failed
// even while others are still loading.
PendingState pending_state(const fw::AssetServer& server, const ScanAssetSet& set) {
  for (const fw::UntypedAssetId& id : set.ids())
    if (server.get_load_state(id).is_failed()) return PendingState::Failed;
  for (const fw::UntypedAssetId& id : set.ids())
    if (!server.is_loaded_with_dependencies(id)) return PendingState::Waiting;
  return PendingState::Ready;
}

void set_mesh(fw::Commands& commands, std::optional<fw::Entity> part, fw::Handle<fw::Mesh> mesh) {
  if (part) commands.entity(*part).try_insert(fw::Mesh3d{std::move(mesh)});
}

}  // namespace

std::string body_geometry_path(BodySex sex, QualityTier tier) {
  return std::string("scan-game/") + sex_word(sex) + "-" + tier_name(tier) + ".drscan";
}
std::string eyes_geometry_path(BodySex sex) { return std::string("scan-game/") + sex_word(sex) + "-eyes.drscan"; }
std::string skin_texture_path(BodySex sex, QualityTier tier) {
  return std::string("scan-game/") + sex_word(sex) + "-skin-" + texture_resolution(tier) + ".jpg";
}
std::string eye_texture_path() { return "scan-game/eye.jpg"; }

// Without a controller the cap is Eco, whatever a character requests. Auto names no tier of its
// own and caps at Balanced.
QualityTier engine_tier_cap(const engine::DynamicQualityController* controller) {
  if (controller == nullptr) return QualityTier::Eco;
  switch (controller->applied().profile) {
    case engine::QualityProfile::Eco: return QualityTier::Eco;
    case engine::QualityProfile::Balanced: return QualityTier::Balanced;
    case engine::QualityProfile::Power: return QualityTier::Power;
    case engine::QualityProfile::Ultra: return QualityTier::Ultra;
    case engine::QualityProfile::Auto: return QualityTier::Balanced;
  }
  return QualityTier::Eco;
}

// Picks a tier by distance and then limits it to the lower of request and cap. Each limit is
// nearer when the previous target was below it, so a character must come closer to gain a tier
// than it must go away to lose it. At 2.8 m a previous target of 3 stays 3 (limit 3.0), while a
// previous 2 stays 2 (limit 2.55). The numeric order of the tiers matters here, because they are
// compared and cast as bytes.
QualityTier choose_tier(QualityTier requested, QualityTier cap, float d, std::uint8_t previous_target) {
  const std::uint8_t r = std::min(byte(requested), byte(cap));
  // 255 means there is no earlier target; the capped request then stands in for it when the limits
  // are chosen.
  const std::uint8_t h = previous_target == 255 ? r : previous_target;
  std::uint8_t distance_tier = 3;
  if (d > (h == 0 ? 8.5f : 10.0f)) {
    distance_tier = 0;
  } else if (d > (h < 2 ? 4.25f : 5.0f)) {
    distance_tier = 1;
  } else if (d > (h < 3 ? 2.55f : 3.0f)) {
    distance_tier = 2;
  }
  // The minimum comes last, so standing close never lifts a character above its request or the
  // cap.
  return static_cast<QualityTier>(std::min(distance_tier, r));
}

VariantFlags variant_flags(const garments::GarmentSpec* top, const garments::GarmentSpec* coat,
                           const garments::GarmentSpec* trousers, bool first_person) {
  VariantFlags f;
  f.first_person = first_person;
  // The arm flags are set before the first return, so they hold in first person and without
  // trousers too. The hem class is worked out only for third-person trousers that are not of the
  // open-knit fabric.
  f.covers_arm_20 = garments::apparel::covers_arm(top, coat, 0.2f);
  f.covers_arm_30 = garments::apparel::covers_arm(top, coat, 0.3f);
  f.covers_arm_43 = garments::apparel::covers_arm(top, coat, 0.43f);
  if (first_person || trousers == nullptr) return f;
  if (trousers->kind != static_cast<std::uint8_t>(garments::GarmentKind::Trousers) ||
      trousers->fabric == garments::apparel::OPENKNIT_FABRIC)
    return f;
  const float hem_height = trousers->trousers().hem_height;
  // Written as a negated less-than so that a NaN hem height also leaves here.
  if (!(hem_height < 0.45f)) return f;
  // The margin above the hem moves the limit up the leg, further with a slit. A hem at 0.15 gives
  // 0.225 and class 2, but 0.29 and class 3 with a slit. A hem at 0.40 without a slit gives 0.475,
  // past the last limit, and so class 0.
  const float v = hem_height + (trousers->has_feature("slit") ? 0.14f : 0.075f);
  f.hem_class = v <= 0.16f ? 1 : v <= 0.24f ? 2 : v <= 0.34f ? 3 : v <= 0.45f ? 4 : 0;
  return f;
}

ScanPart body_part(fw::Handle<fw::Mesh> mesh, fw::Handle<fw::Image> texture) {
  return {ScanPartKind::Body, std::move(mesh), std::move(texture), 0.67f, 0.26f, "Scan body"};
}
// The name is more than a label: spawn_scan_part compares it to decide which part gets the view
// occluder, so both strings must change together.
ScanPart eyes_part(fw::Handle<fw::Mesh> mesh, fw::Handle<fw::Image> texture) {
  return {ScanPartKind::Eyes, std::move(mesh), std::move(texture), 0.24f, 0.38f, "Scan eyes"};
}

// Adds a fresh material for each part and spawns the part as a child of the character. Both morph
// weight components start with a single weight of zero.
fw::Entity spawn_scan_part(fw::Commands& commands, fw::Assets<lit_renderer::StandardMaterial>& materials,
                           const ScanPart& part, fw::Entity character, bool skinned, BodySex sex) {
  lit_renderer::StandardMaterial material;
  material.base_color_texture = part.texture;
  material.perceptual_roughness = part.perceptual_roughness;
  material.reflectance = part.reflectance;
  material.metallic = 0.0f;
  fw::Handle<lit_renderer::StandardMaterial> handle = materials.add(std::move(material));
  fw::EntityCommands entity =
      commands.spawn(fw::Name(part.name), fw::Mesh3d{part.mesh},
                     lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>{std::move(handle)},
                     fw::MorphWeights{{0.0f}, part.mesh}, fw::MeshMorphWeights{{0.0f}}, fw::ChildOf{character});
  if (std::string_view(part.name) == "Scan eyes") entity.insert(ScanViewOccluder{character});
  // Skinned parts start hidden and carry the sex in ScanSkin; unskinned parts get neither
  // component here.
  if (skinned) entity.insert(ScanSkin{sex}, fw::Visibility::Hidden);
  return entity.id();
}

void update_characters(fw::Commands commands, fw::Res<fw::AssetServer> server,
                       fw::ResMut<fw::Assets<ScanGeometry>> geometries, fw::ResMut<fw::Assets<fw::Mesh>> meshes,
                       fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> materials,
                       fw::Option<fw::Res<engine::DynamicQualityController>> controller, CharacterQuery characters,
                       CameraQuery cameras) {
  // Without a reference view point the distance below becomes zero, so only the request and the
  // cap limit the tier.
  const std::optional<fw::Vec3> view = reference_view_point(cameras);
  const QualityTier cap = engine_tier_cap(controller ? &(*controller).get() : nullptr);

  characters.for_each([&](fw::Entity entity, const ScanCharacter& character, const fw::Visibility& visibility,
                          const fw::GlobalTransform& transform, fw::Mut<CharacterResidency> residency_mut,
                          fw::Mut<CharacterAssetStatus> status_mut, bool has_locomotion,
                          fw::Option<const ScanFace&> face_opt, bool first_person,
                          fw::Option<const apparel::WardrobeOutfit&> outfit) {
    // The record is written through a copy-free view; its change tick is set
    // only when something observable changed.
    CharacterResidency& residency = residency_mut.bypass_change_detection();
    bool residency_changed = false;
    CharacterAssetStatus status = *status_mut;

    // Hiding drops a load in progress but keeps the resident set and its parts, so a character
    // that returns with the same needs has nothing to load. The status is left as it was.
    if (visibility == fw::Visibility::Hidden) {
      if (residency.pending) {
        residency.pending.reset();
        residency_mut.set_changed();
      }
      return;
    }

    // Measured to a point one unit above the character's origin, not to its feet.
    const float distance = view ? (*view - (transform.translation() + fw::Vec3{0.0f, 1.0f, 0.0f})).length() : 0.0f;
    const QualityTier tier = choose_tier(character.tier, cap, distance, status.target_tier);
    // Shoulders pull in under sleeves and leg triangles go under trousers;
    // a character without an outfit shows the whole body.
    const auto worn = [&](garments::GarmentSlot slot) { return outfit ? outfit->equipped_spec(slot) : nullptr; };
    const VariantFlags flags = variant_flags(worn(garments::GarmentSlot::Top), worn(garments::GarmentSlot::Coat),
                                             worn(garments::GarmentSlot::Trousers), first_person);
    const ScanFace face = face_opt ? *face_opt : ScanFace{};
    const BodySex sex = character.sex;
    const bool skinned = has_locomotion;

    // Skinning is part of the match: a character that gains or loses locomotion goes through the
    // load path again even when sex and tier are unchanged, because its parts must be spawned
    // differently.
    const bool matches = residency.resident && residency.skinned == skinned && residency.resident->sex == sex &&
                         residency.resident->tier == tier;
    if (!matches) {
      // A request goes out only when the wanted sex or tier differs from the pending one, so the
      // frames spent waiting merely poll. A failed set also stays pending and is not requested
      // again while the need is the same and the character stays visible.
      if (!residency.pending || residency.pending->sex != sex || residency.pending->tier != tier) {
        residency.pending = request_set(*server, sex, tier);
        residency_changed = true;
        status.target_tier = byte(tier);
        status.failed = false;
      }
      const PendingState state = pending_state(*server, *residency.pending);
      if (state == PendingState::Failed) status.failed = true;
      ScanGeometry* body = nullptr;
      ScanGeometry* eyes = nullptr;
      if (state == PendingState::Ready) {
        body = geometries.bypass_change_detection().get_mut_untracked(residency.pending->body_geometry.id());
        eyes = geometries.bypass_change_detection().get_mut_untracked(residency.pending->eyes_geometry.id());
      }
      // Both geometries must be there before anything is replaced. Otherwise the set stays
      // pending, the old parts stay up, and the next frame tries again.
      if (body != nullptr && eyes != nullptr) {
        status.resident_bytes = body->source_size + eyes->source_size;
        status.body_triangles = body->triangles;
        // The set is moved out before pending is cleared. It keeps the handles alive through the
        // build and becomes the resident set below.
        ScanAssetSet set = std::move(*residency.pending);
        residency.pending.reset();
        auto& mesh_store = meshes.write();
        fw::Handle<fw::Mesh> body_mesh =
            build_scan_variant(*body, mesh_store, sex, SkinRegion::ScanBody, skinned, flags, face);
        // The eyes take default flags, so clothing and first person change the body mesh only.
        fw::Handle<fw::Mesh> eyes_mesh =
            build_scan_variant(*eyes, mesh_store, sex, SkinRegion::ScanEyes, skinned, VariantFlags{}, face);
        auto& material_store = materials.write();
        const fw::Entity new_body = spawn_scan_part(commands, material_store, body_part(body_mesh, set.skin_texture),
                                                    entity, skinned, sex);
        const fw::Entity new_eyes = spawn_scan_part(commands, material_store, eyes_part(eyes_mesh, set.eye_texture),
                                                    entity, skinned, sex);
        // The old parts go only after the new ones have been queued in the same command list, so
        // the swap leaves no frame without a body. On a first load there is nothing to remove.
        if (residency.resident) {
          if (residency.body_part) commands.entity(*residency.body_part).try_despawn();
          if (residency.eyes_part) commands.entity(*residency.eyes_part).try_despawn();
        }
        residency.resident = std::move(set);
        residency.body_part = new_body;
        residency.eyes_part = new_eyes;
        residency.skinned = skinned;
        residency.flags = flags;
        residency.face = face;
        residency_changed = true;
        status.resident_tier = byte(tier);
        status.resident_sex = static_cast<std::uint8_t>(sex);
        status.resident_face = face;
      }
    } else {
      if (residency.flags != flags || residency.face != face) {
        ScanGeometry* body = geometries.bypass_change_detection().get_mut_untracked(residency.resident->body_geometry.id());
        auto& mesh_store = meshes.write();
        if (body != nullptr)
          set_mesh(commands, residency.body_part,
                   build_scan_variant(*body, mesh_store, sex, SkinRegion::ScanBody, skinned, flags, face));
        // The eyes depend on the face but not on the flags, so a change of clothes leaves their
        // mesh alone.
        if (residency.face != face) {
          ScanGeometry* eyes =
              geometries.bypass_change_detection().get_mut_untracked(residency.resident->eyes_geometry.id());
          if (eyes != nullptr)
            set_mesh(commands, residency.eyes_part,
                     build_scan_variant(*eyes, mesh_store, sex, SkinRegion::ScanEyes, skinned, VariantFlags{}, face));
        }
        residency.flags = flags;
        residency.face = face;
        status.resident_face = face;
        residency_changed = true;
      }
      // The character came back to its resident tier before the other set was ready, for instance
      // by stepping away and returning, so that load is no longer wanted.
      if (residency.pending) {
        residency.pending.reset();
        residency_changed = true;
      }
      // Puts the target back to the resident tier, since choose_tier reads it next frame to pick
      // its limits, and clears a failure that belonged to the abandoned set.
      if (status.target_tier != byte(tier) || status.failed) {
        status.target_tier = byte(tier);
        status.failed = false;
      }
    }
    // Edits made through the bypassed view do not mark the record, so the change is announced by
    // hand, once.
    if (residency_changed) residency_mut.set_changed();
    status_mut.set_if_neq(status);
  });
}

}  // namespace kelvo::digitaltwin::scan_character
