/*
 * Places each character's weapon model and its hands every frame, and derives the local player's
 * pose from the HUD, the camera and the range. update_player_view writes the pose that
 * update_combat_pose reads; the latter spawns the model, advances the animation, then feeds
 * weapon_placement and hand_pose. collect_attachment_points runs when a model's scene is ready and
 * stores its named points in CombatProp, which the per-frame code then uses. Spawns and inserts go
 * through deferred commands, so a new model is placed from a later frame.
 */
#include "kelvo/game/characters/combat_pose.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "fw/core/fatal.hpp"
#include "fw/ecs/hierarchy_query.hpp"
#include "fw/scene/light.hpp"
#include "kelvo/game/hud/json_value.hpp"
#include "kelvo/game/scene_look/hierarchy_bounds.hpp"
#include "kelvo/game/state/slots.hpp"
#include "kelvo/game/weapons/roster.hpp"

namespace kelvo::game::combat_pose {
namespace {

namespace sc = digitaltwin::scan_character;

constexpr std::string_view PROP_CATALOG_TEXT =
    R"(["willow","mist","lantern","spark","reed","rain","gust","ripple","caspian","cedar","storm","north","ember",)"
    R"("cloud","thunder","ridge","heron","moon","echo","watchtower","blade","karambit","kukri","machete","baton"])";

// Where a new model sits in the character's space until weapon_placement first moves it.
constexpr fw::Vec3 PROP_REST{-0.15f, 1.26f, 0.3f};
// These two stand in when a model has no "aim-sight" or "support-hand" node, or its points have
// not been collected yet.
constexpr fw::Vec3 DEFAULT_AIM_SIGHT{0.0f, 0.1f, 0.0f};
constexpr fw::Vec3 DEFAULT_SUPPORT_HAND{0.026f, 0.015f, 0.17f};

// Grips, supports and directions are in the weapon's own frame; hand_pose turns them by the
// weapon's rotation, and adds its translation to positions only.
struct ClassHands {
  fw::Vec3 grip;
  fw::Vec3 grip_direction;
  fw::Vec3 support;
  fw::Vec3 support_direction;
  float curl_right;
  float curl_left;
};

const ClassHands& hands_of(WeaponClass kind) {
  // The support values stay zero because hand_pose sets no left-hand target for a melee weapon.
  static constexpr ClassHands MELEE{{-0.045f, -0.054f, -0.096f}, {0.14f, -0.04f, 0.99f}, {}, {}, 1.04f, 1.04f};
  static constexpr ClassHands HANDGUN{{-0.038f, -0.061f, -0.077f}, {0.27f, 0.04f, 0.96f},
                                      {0.025f, -0.038f, -0.054f},  {-0.29f, 0.44f, 0.85f},
                                      1.18f,                       0.98f};
  static constexpr ClassHands LONG_GUN{{-0.036f, -0.054f, -0.081f}, {0.2f, -0.12f, 0.97f},
                                       {0.02f, -0.031f, -0.053f},   {-0.44f, 0.14f, 0.88f},
                                       1.28f,                       1.36f};
  switch (kind) {
    case WeaponClass::Melee: return MELEE;
    case WeaponClass::Handgun: return HANDGUN;
    case WeaponClass::LongGun: return LONG_GUN;
  }
  return LONG_GUN;
}

// The text is checked at run time, on the first prop_catalog call, so a typing error in it ends
// the program there and not at build time.
std::vector<std::string> parse_catalog() {
  const std::optional<hud::JsonValue> doc = hud::parse_json(PROP_CATALOG_TEXT);
  if (!doc || !doc->is_array()) fw::fatal("Kelvo prop catalog");
  std::vector<std::string> ids;
  for (const hud::JsonValue& v : doc->as_array()) {
    if (!v.is_string()) fw::fatal("Kelvo prop catalog");
    ids.push_back(v.as_string());
  }
  return ids;
}

// The comparison is exact on purpose: it only decides whether a write is needed, and a tolerance
// would swallow slow movement.
bool same_transform(const fw::Transform& a, const fw::Transform& b) {
  return a.translation == b.translation && a.rotation == b.rotation && a.scale == b.scale;
}

// Reads first and calls write() only on a difference, so an unchanged visibility is not marked as
// changed.
void show(fw::Mut<fw::Visibility>& v, fw::Visibility wanted) {
  if (*v != wanted) v.write() = wanted;
}

// Without an asset server the entity is still spawned, with an empty scene handle, so callers get
// a valid id either way. Being a child of the character, its transform is in the character's
// space.
fw::Entity spawn_model(fw::Commands& commands, fw::AssetServer* server, const std::string& file, fw::Entity parent,
                       fw::Transform at, fw::Visibility visibility) {
  fw::Handle<fw::Scene> scene;
  if (server) scene = server->load<fw::Scene>(fw::AssetPath(file + "#Scene0"));
  return commands.spawn(CombatProp{}, fw::SceneRoot{scene}, at, visibility, fw::ChildOf{parent}).id();
}

}  // namespace

std::span<const std::string> prop_catalog() {
  // Parsed once and kept for the life of the program, which is what keeps the returned span valid.
  static const std::vector<std::string> ids = parse_catalog();
  return ids;
}

bool in_prop_catalog(std::string_view id) {
  const auto ids = prop_catalog();
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Melee ids are matched by name before the roster is asked. Whatever matches neither test, unknown
// ids included, counts as a handgun.
WeaponClass weapon_class(std::string_view id) {
  if (id == "blade" || id == "kukri" || id == "baton" || id == "machete" || id == "karambit") return WeaponClass::Melee;
  const std::uint8_t i = weapons::weapon_index(id);
  if (i == 0 || i == 2 || i == 3 || id == "mist") return WeaponClass::LongGun;
  return WeaponClass::Handgun;
}

void advance_animation(CombatAnimation& a, const AnimationStep& s) {
  constexpr float TWO_PI = 2.0f * std::numbers::pi_v<float>;
  const float walk = std::clamp(s.walk_speed * 0.25f, 0.0f, 1.0f);
  // The sway runs at 2.5 rad/s when standing and reaches 11.5 rad/s at a speed of 4 or more; a
  // speed of 2 gives 0.5 * 9 + 2.5 = 7.
  a.phase = std::fmod(a.phase + (9.0f * walk + 2.5f) * s.dt, TWO_PI);
  // fmod keeps the sign of its input, so a negative phase is moved up into one turn.
  if (a.phase < 0.0f) a.phase += TWO_PI;
  // Exponential factors make the easing independent of frame rate: two steps of 10 ms decay as
  // much as one of 20 ms. At dt = 0.1, k15 is about 0.22, so aim covers some 78% of the way to its
  // goal.
  const float k15 = std::exp(-15.0f * s.dt), k17 = std::exp(-17.0f * s.dt);
  a.aim = a.aim + ((s.aiming ? 1.0f : 0.0f) - a.aim) * (1.0f - k15);
  // Old recoil decays before new shots are added, and the cap stops rapid fire from piling up: 1.0
  // after 1/60 s is about 0.75, one shot makes 1.75, and 1.35 is kept.
  a.recoil = std::min(1.35f, a.recoil * k17 + static_cast<float>(s.shots));
  // Times are in milliseconds, dt in seconds. Progress is the larger of the local clock and the
  // reported value, so it neither stalls nor runs back when the remaining time is not refreshed
  // each frame. With 1500 of 2000 ms left the report says 0.25; if it still says so 16 ms later,
  // the clock gives 0.258.
  if (s.reload_remaining > 0.0f && s.reload_time > 0.0f)
    a.reload = std::min(1.0f, std::max(a.reload + 1000.0f * s.dt / s.reload_time,
                                       1.0f - s.reload_remaining / s.reload_time));
  else
    a.reload = 0.0f;
  // Must stay last: on the range this value replaces the recoil computed from shots.
  if (s.range_recoil) a.recoil = *s.range_recoil;
}

fw::Transform weapon_placement(const PlacementInputs& in) {
  // Melee weapons ignore aim, pitch, sway and recoil; only sitting lowers them, from 1.03 to 0.5
  // at full seat.
  if (in.kind == WeaponClass::Melee)
    return fw::Transform::from_translation({-0.25f, 1.03f - 0.53f * in.seat, 0.19f});
  const bool fp = in.first_person;
  // The seat drop applies to the third-person base only, since the eye comes from the camera and
  // already has its real height.
  const fw::Vec3 base = fp ? in.eye : fw::Vec3{0.0f, 1.55f - 0.53f * in.seat, 0.025f};
  const fw::Vec3 pa = in.aim_sight.value_or(DEFAULT_AIM_SIGHT);
  const fw::Vec3 ps = in.support_hand.value_or(DEFAULT_SUPPORT_HAND);
  const bool long_gun = in.kind == WeaponClass::LongGun;
  const float r0 = in.lowered;
  // Lowering the weapon for a reload takes the aim away in proportion: full aim with lowered at
  // 0.25 leaves 0.75.
  const float a = (1.0f - r0) * in.aim;
  const float r = in.recoil * (long_gun ? 0.93f : 0.64f);
  // A handgun's distance depends on how far forward its support point lies: at the default z of
  // 0.17 it is 0.32 - 0.025 = 0.295.
  const float ze = long_gun ? 0.395f : std::clamp((ps.z - 0.17f) * -0.55f + 0.32f, 0.2f, 0.34f) - 0.025f;
  const float sway = std::clamp(in.walk_speed * 0.25f, 0.0f, 1.0f) * 0.018f + 0.008f;
  const float wave = std::sin(in.phase);
  const float h = fp ? in.hip_fp : -0.146f;
  const float fb = fp ? 0.29f : 0.42f, y0 = fp ? -0.192f : -0.211f;
  const float d = fp ? 0.012f : 0.05f, yr = fp ? 0.052f : -0.037f;
  // Blends the hip position (a = 0) into the sighted one (a = 1). Fully aimed, with no recoil and
  // not lowered, subtracting the sight point puts the sight at x = 0, d below the base and ze in
  // front of it, whatever the model's shape. Sway fades out with aim.
  const fw::Vec3 offset{0.047f * r0 - pa.x * a + h * (1.0f - a),
                        (sway * wave * fb + y0) * (1.0f - a) + (-pa.y - d) * a + yr * r0,
                        -0.015f * r0 - 0.034f * r + (ze - pa.z) * a + ze * (1.0f - a)};
  // The weapon points along +z, so a negative turn about x raises it for a positive pitch. The
  // clamp stops it just short of straight up or down.
  const fw::Quat qp = fw::Quat::from_rotation_x(-std::clamp(in.pitch, -1.36f, 1.36f));
  // Tilts the weapon about its own origin. All three turns vanish at full aim without recoil or
  // lowering, which keeps the sight line straight.
  const fw::Quat qk = fw::Quat::from_rotation_y(0.18f * r0 + 0.058f * (1.0f - a)) *
                      fw::Quat::from_rotation_x(-0.15f * r - 0.16f * r0 + 0.044f * (1.0f - a)) *
                      fw::Quat::from_rotation_z(-0.03f * r - 0.48f * r0);
  // Rotating the offset by the pitch alone swings the weapon around the eye or shoulder point; qk
  // must not enter here, or recoil would also move the weapon sideways.
  fw::Transform t = fw::Transform::from_translation(base + qp * offset);
  t.rotation = qp * qk;
  return t;
}

HandPose hand_pose(WeaponClass kind, const fw::Transform& pose, std::optional<fw::Vec3> support_hand, float reach,
                   std::optional<std::pair<fw::Vec3, fw::Vec3>> magazine, fw::Entity held) {
  const ClassHands& k = hands_of(kind);
  HandPose out;
  out.targets.frame = pose;
  out.targets.held = held;
  out.targets.right = {1, pose.translation + pose.rotation * k.grip, pose.rotation * k.grip_direction};
  out.curl.right = k.curl_right;
  // At reach 1 every class closes the left hand to 1.16, the curl for holding a magazine; a
  // handgun at reach 0.5 gets 0.98 + 0.09 = 1.07.
  out.curl.left = k.curl_left + (1.16f - k.curl_left) * reach;
  if (kind != WeaponClass::Melee) {
    const fw::Vec3 target = support_hand.value_or(DEFAULT_SUPPORT_HAND) + k.support;
    // Without a magazine both ends of the blend are the support point, so the left hand stays
    // there whatever the reach.
    const auto [m, dm] = magazine.value_or(std::pair{target, k.support_direction});
    out.targets.left = {1, pose.translation + pose.rotation * (target * (1.0f - reach) + m * reach),
                        pose.rotation * (k.support_direction * (1.0f - reach) + dm * reach)};
  }
  return out;
}

void update_combat_pose(fw::Res<fw::Time<>> time, fw::Option<fw::Res<fw::AssetServer>> server,
                        fw::Option<fw::Res<engine::DynamicQualityController>> quality,
                        fw::Option<fw::Res<weapons::WeaponRange>> range, CameraQuery camera,
                        fw::Option<fw::ResMut<ShotList>> shots, fw::Commands commands, PoseQuery characters,
                        PropQuery props, MagazineQuery magazines) {
  // The cap keeps a long stall from jumping the animation ahead in one step.
  const float dt = std::min(time->delta_secs(), 0.1f);
  std::vector<std::string> fired;
  // Taking the names out empties the list, so a shot kicks once. Names that match no character are
  // dropped as well.
  if (shots) fired = std::exchange((*shots).write().names, {});
  fw::Vec3 eye{};
  float hip_fp = -0.119f;
  for (auto [t, projection] : camera) {
    // A narrower view pulls the hip weapon toward the centre: a fov of 0.8 gives -0.095, and the
    // clamp limits this to fov 0.55 to 1.0.
    if (const auto* p = std::get_if<fw::PerspectiveProjection>(&projection.value))
      hip_fp = std::clamp(p->fov, 0.55f, 1.0f) * -0.119f;
    // The eye point lies 0.105 ahead of the first camera, along its -z; other cameras are ignored.
    eye = t.translation + (t.rotation * fw::Vec3{0.0f, 0.0f, -1.0f}) * 0.105f;
    break;
  }
  // Without a quality controller the tier is 1, which is below the level that loads detailed
  // models.
  const std::uint8_t tier = quality ? (*quality)->tier() : 1;
  const bool range_active = range && (*range)->active;
  const std::uint8_t view_mode = COMBAT_VIEW_MODE.get();
  fw::AssetServer* assets = server ? const_cast<fw::AssetServer*>(&**server) : nullptr;
  for (auto [entity, pose, anim, transform, locomotion, seated] : characters) {
    // 1. A changed weapon replaces the prop.
    if (anim->weapon != pose.weapon) {
      // Both models belong to the old weapon and go together. Aim and phase carry over, so a
      // switch while aiming does not drop the arms' motion to zero.
      CombatAnimation& a = anim.write();
      if (a.prop) commands.entity(*a.prop).despawn();
      if (a.detail) commands.entity(*a.detail).despawn();
      a.prop.reset();
      a.detail.reset();
      a.detail_in_use = false;
      a.weapon = pose.weapon;
      a.reload = 0.0f;
      a.recoil = 0.0f;
      // The hand targets name the old model as held; if they stayed, a character left without a
      // weapon would keep gripping nothing.
      commands.entity(entity).try_remove<sc::ScanHandTargets, sc::ScanFingerCurl>();
      if (in_prop_catalog(pose.weapon))
        a.prop = spawn_model(commands, assets, weapons::model_file(pose.weapon), entity,
                             fw::Transform::from_translation(PROP_REST), fw::Visibility::Inherited);
    }
    if (!anim->prop) continue;
    // 3. The detailed model: the local player's roster weapon on the two
    // highest tiers.
    const std::uint8_t index = weapons::weapon_index(pose.weapon);
    // Spawned hidden, as it has neither a placement nor, usually, a loaded scene yet. Losing any
    // of the three conditions, such as a drop in tier, removes it again.
    if (pose.name == "self" && index != weapons::NO_WEAPON && tier >= 2) {
      if (!anim->detail)
        anim.write().detail = spawn_model(commands, assets, weapons::detail_model_file(weapons::WEAPON_IDS[index]),
                                          entity, fw::Transform{}, fw::Visibility::Hidden);
    } else if (anim->detail) {
      commands.entity(*anim->detail).despawn();
      anim.write().detail.reset();
    }
    // 4. The target model.
    std::optional<fw::Entity> target = anim->prop;
    // The simple model remains the target until the detailed one has all its attachment points, so
    // the weapon does not vanish while loading.
    if (anim->detail) {
      if (auto d = props.get(*anim->detail); d && std::get<0>(*d).ready) target = anim->detail;
    }
    const bool detailed = target != anim->prop;
    if (anim->detail_in_use != detailed) anim.write().detail_in_use = detailed;
    if (auto p = props.get(*anim->prop)) show(std::get<2>(*p), detailed ? fw::Visibility::Hidden : fw::Visibility::Inherited);
    auto item = props.get(*target);
    // 5. Animation.
    const float walk = locomotion ? locomotion->speed_mps : 0.0f;
    std::uint32_t count = 0;
    for (const std::string& n : fired) count += n == pose.name ? 1 : 0;
    AnimationStep step{.dt = dt,
                       .walk_speed = walk,
                       .aiming = pose.aiming,
                       .shots = count,
                       .reload_time = pose.reload_time,
                       .reload_remaining = pose.reload_remaining,
                       .range_recoil = std::nullopt};
    if (pose.name == "self" && range_active) step.range_recoil = (*range)->flash;
    // Advanced on a copy before the check for a placeable model, so aim and reload keep running
    // while the model is still on its way.
    CombatAnimation next = *anim;
    advance_animation(next, step);
    anim.write() = next;
    if (!item) continue;  // spawned this frame: placed from the next one
    auto& [prop, model_transform, model_visibility] = *item;
    show(model_visibility, fw::Visibility::Inherited);
    // 6-8. Reload curve, sway and the placement in the character's space.
    const weapons::ReloadPose curve = weapons::reload_pose(next.reload, index == weapons::NO_WEAPON ? 1 : index);
    const WeaponClass kind = weapon_class(pose.weapon);
    const bool first_person = pose.name == "self" && (view_mode == 2 || range_active);
    // Undoes the character's transform in reverse order, translation, rotation, then scale,
    // because weapon_placement works in the character's space.
    const fw::Vec3 eye_local =
        transform.rotation.inverse() * (eye - transform.translation) / transform.scale;
    const fw::Transform placed = weapon_placement(PlacementInputs{.kind = kind,
                                                                  .first_person = first_person,
                                                                  .eye = eye_local,
                                                                  .hip_fp = hip_fp,
                                                                  .seat = seated ? seated->amount : 0.0f,
                                                                  .pitch = pose.pitch,
                                                                  .walk_speed = walk,
                                                                  .phase = next.phase,
                                                                  .aim = next.aim,
                                                                  .recoil = next.recoil,
                                                                  .lowered = curve.phase_a,
                                                                  .aim_sight = prop.aim_sight,
                                                                  .support_hand = prop.support_hand});
    if (!same_transform(*model_transform, placed)) model_transform.write() = placed;
    // 9. The magazine during a reload.
    std::optional<std::pair<fw::Vec3, fw::Vec3>> magazine_target;
    if (prop.magazine) {
      // The reload curve's x and z axes point opposite to the model's, so both are flipped.
      const fw::Vec3 d{-curve.offset.x, curve.offset.y, -curve.offset.z};
      const fw::Mat4& pi = prop.parent_inverse;
      // The tilt turns about the model's -z axis, expressed in the frame of the magazine's parent.
      // A scaled parent changes the length, hence the normalising, and a degenerate length falls
      // back to +z.
      fw::Vec3 axis = pi.transform_vector3({0.0f, 0.0f, -1.0f});
      const float len = axis.length();
      axis = std::isfinite(len) && len > 0.0f ? axis / len : fw::Vec3{0.0f, 0.0f, 1.0f};
      fw::Transform m = prop.magazine_rest;
      // Built from the rest transform each frame and not from the last one, so errors do not add
      // up and a finished reload ends at rest.
      m.translation = prop.magazine_rest.translation + pi.transform_vector3(d);
      m.rotation = fw::Quat::from_axis_angle(axis, curve.tilt) * prop.magazine_rest.rotation;
      if (auto node = magazines.get(*prop.magazine)) {
        auto& [mt, mv] = *node;
        if (!same_transform(*mt, m)) mt.write() = m;
        show(mv, curve.in_window ? fw::Visibility::Hidden : fw::Visibility::Inherited);
      }
      // The same tilt in the prop's frame: turning by -tilt about z equals turning by tilt about
      // -z. This keeps the hand on the magazine as it swings.
      const fw::Quat turn = fw::Quat::from_rotation_z(-curve.tilt);
      magazine_target = std::pair{
          prop.magazine_position + d +
              turn * (prop.magazine_centre - prop.magazine_position + fw::Vec3{0.043f, -0.029f, -0.035f}),
          turn * fw::Vec3{-0.63f, 0.17f, 0.76f}};
    }
    // 10. Where the hands go.
    const HandPose hands = hand_pose(kind, placed, prop.support_hand, curve.phase_b, magazine_target, *target);
    commands.entity(entity).insert(hands.targets, hands.curl);
  }
}

void collect_attachment_points(fw::On<fw::SceneInstanceReady> ready, fw::Commands commands,
                               fw::Query<fw::Mut<CombatProp>> props, fw::Query<const fw::Children&> children,
                               fw::Query<const fw::ChildOf&> parents, fw::Query<const fw::Transform&> transforms,
                               fw::Query<const fw::Name&> names, fw::Query<const fw::Aabb&> boxes,
                               fw::Query<fw::Entity, fw::With<fw::Mesh3d>> meshes) {
  const fw::Entity root = ready.event().entity;
  // Every scene that finishes loading arrives here; those whose root is not a CombatProp are left
  // alone.
  auto slot = props.get(root);
  if (!slot) return;
  CombatProp found;
  for (const fw::Entity e : fw::descendants(children, root)) {
    // Must come before the name check, since meshes without a name also need the shadow marker.
    if (meshes.contains(e)) commands.entity(e).insert(fw::NotShadowCaster{});
    auto name = names.get(e);
    if (!name) continue;
    const std::string& n = name->get().as_str();
    const auto point = [&]() -> std::optional<fw::Vec3> {
      const auto t = transform_to_ancestor(e, root, false, parents, transforms);
      if (!t) return std::nullopt;
      return t->translation;
    };
    if (n == "muzzle") found.muzzle = point();
    else if (n == "aim-sight") found.aim_sight = point();
    else if (n == "support-hand") found.support_hand = point();
    else if (n == "magazine") {
      auto own = transforms.get(e);
      auto parent = parents.get(e);
      if (!own || !parent) continue;
      // Maps the frame of the magazine's parent into the prop's. Its inverse is stored because the
      // reload motion is computed in the prop's frame but written to the node's local transform.
      const auto a = transform_to_ancestor(parent->get().parent, root, false, parents, transforms);
      if (!a) continue;
      found.magazine = e;
      found.magazine_rest = own->get();
      found.parent_inverse = fw::Mat4::from_scale_rotation_translation(a->scale, a->rotation, a->translation).inverse();
      found.magazine_position = a->transform_point(own->get().translation);
      if (const auto box = hierarchy_bounds(e, true, children, boxes, parents, transforms)) {
        // The node's box in its parent's frame, brought into the prop's.
        found.magazine_centre = a->transform_point((box->min + box->max) * 0.5f);
      } else {
        found.magazine_centre = found.magazine_position;
      }
    }
  }
  // One missing point keeps ready false, which holds back a detailed model for good. The points
  // that were found are stored all the same, and the simple model uses them.
  found.ready = found.muzzle && found.aim_sight && found.support_hand && found.magazine;
  slot->write() = found;
}

PlayerView player_view(const std::optional<CombatView>& view, fw::Quat camera, const vehicle::Drive& drive,
                       const weapons::WeaponRange* range, bool survival, std::uint8_t combat_view_mode) {
  PlayerView out;
  if (view) {
    out.pose.weapon = view->weapon;
    out.pose.pitch = view->pitch;
    out.pose.reload_time = view->reload_duration_ms;
    out.pose.reload_remaining = view->reload_remaining_ms;
    out.pose.aiming = view->armed;
  }
  out.pose.name = "self";
  // Takes the pitch out of the camera's rotation. The clamp matters because rounding can push the
  // value slightly past 1, where asin returns NaN.
  out.pose.pitch =
      std::asin(std::clamp(2.0f * (camera.w * camera.x - camera.y * camera.z), -1.0f, 1.0f));
  const bool on_foot = !drive.driving();
  const bool range_active = range && range->active;
  // The range supplies the weapon only on foot, outside survival and with the inspect view nearly
  // closed. Otherwise survival on foot keeps the HUD's weapon, and all other cases clear it, which
  // makes update_combat_pose remove the model.
  if (range_active && !survival && on_foot && range->inspect_blend <= 0.02f) {
    weapons::view_from_range(*range, out.pose);
  } else if (!(on_foot && survival)) {
    out.pose.weapon.clear();
  }
  if (!on_foot) out.first_person = false;
  else if (range_active) out.first_person = true;
  else out.first_person = survival && combat_view_mode == 2;
  return out;
}

void update_player_view(fw::Commands commands,
                        fw::Query<std::tuple<fw::Entity, const characters::Character&,
                                             fw::Has<digitaltwin::scan_character::ScanFirstPerson>>>
                            characters,
                        fw::Query<const fw::Transform&, fw::With<GameCamera>> camera, fw::Res<vehicle::Drive> drive,
                        fw::Option<fw::Res<weapons::WeaponRange>> range) {
  for (auto [entity, character, marked] : characters) {
    if (character.kind != characters::CharacterKind::Avatar) continue;
    // Without a camera the identity rotation gives a pitch of zero.
    fw::Quat rotation = fw::Quat::IDENTITY;
    for (const fw::Transform& t : camera) {
      rotation = t.rotation;
      break;
    }
    const PlayerView view = player_view(COMBAT_VIEW.get(), rotation, *drive, range ? &**range : nullptr,
                                        SURVIVAL_MODE.get(), COMBAT_VIEW_MODE.get());
    // The marker is touched only when the mode changes, while the pose is inserted on every run.
    // Only the first avatar is served.
    if (view.first_person && !marked) commands.entity(entity).insert(sc::ScanFirstPerson{});
    if (!view.first_person && marked) commands.entity(entity).remove<sc::ScanFirstPerson>();
    commands.entity(entity).insert(view.pose);
    return;
  }
}

}  // namespace kelvo::game::combat_pose
