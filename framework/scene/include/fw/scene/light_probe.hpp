#pragma once
// Light probes: boxes of indirect light placed in the scene.
//
// A light-probe entity covers the unit cube of its global transform (-0.5
// to +0.5 on every local axis) and carries one of two kinds of light:
//
//   commands.spawn(fw::LightProbe{}, fw::EnvironmentMapLight{diffuse, specular, 1000.0f},
//                  fw::Transform::from_scale({20, 8, 20}));        // a reflection probe
//   commands.spawn(fw::LightProbe{}, fw::IrradianceVolume{voxels, 500.0f}, ...);
//
// An environment-map light on a camera lights everything that no probe
// covers. A generated environment-map light names one plain cube map that
// the renderer filters into the two images of an environment-map light
// every frame (the renderer then adds that light to the entity).
//
// Probes are found through the cameras' visibility lists under the
// `LightProbe` class; `register_light_probe_hooks` makes a probe list itself
// there and gives it the unit-cube bounds when it has none.

#include <algorithm>
#include <cstdint>

#include "fw/asset/handle.hpp"
#include "fw/core/type_path.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/component.hpp"
#include "fw/ecs/deferred_world.hpp"
#include "fw/ecs/world.hpp"
#include "fw/math/quat.hpp"
#include "fw/math/vec3.hpp"
#include "fw/reflect/math_types.hpp"
#include "fw/reflect/reflect.hpp"
#include "fw/scene/bounds.hpp"
#include "fw/scene/image.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/transform/global_transform.hpp"
#include "fw/transform/transform.hpp"

namespace fw {

struct LightProbe {
  // Per axis, the width of the band inside the box's faces over which the
  // probe's weight falls from 1 to 0, as a fraction of the box.
  Vec3 falloff{0.1f, 0.1f, 0.1f};
  using Required = Require<Transform, Visibility, VisibilityClass>;
};

// Two prefiltered cube maps: diffuse irradiance and specular radiance (the
// specular one with a mip chain from sharp to rough).
struct EnvironmentMapLight {
  Handle<Image> diffuse_map;
  Handle<Image> specular_map;
  float intensity = 1.0f;
  Quat rotation = Quat::IDENTITY;
  // Whether lightmapped meshes take their diffuse light from this map too.
  bool affects_lightmapped_mesh_diffuse = true;
};

// A 3D image of ambient cubes (see the lit renderer's irradiance-volume
// module for the atlas layout).
struct IrradianceVolume {
  Handle<Image> voxels;
  float intensity = 1.0f;
  bool affects_lightmaps = false;
};

enum class ParallaxCorrectionKind : std::uint8_t {
  None,    // the map is sampled as if infinitely far away
  Auto,    // the probe's own box (half extents 0.5 in probe space)
  Custom,  // `half_extents`, in probe space
};

struct ParallaxCorrection {
  ParallaxCorrectionKind kind = ParallaxCorrectionKind::Auto;
  Vec3 half_extents{0.5f, 0.5f, 0.5f};  // read for Custom only
};

// A source cube map (six layers +X, -X, +Y, -Y, +Z, -Z, square, a power of
// two) to be filtered into an environment-map light every frame.
struct GeneratedEnvironmentMapLight {
  Handle<Image> environment_map;
  float intensity = 1.0f;
  Quat rotation = Quat::IDENTITY;
  bool affects_lightmapped_mesh_diffuse = true;
};

FW_REFLECT_STRUCT(LightProbe, "fw::LightProbe", falloff);
FW_REFLECT_STRUCT(EnvironmentMapLight, "fw::EnvironmentMapLight", diffuse_map, specular_map, intensity, rotation,
                  affects_lightmapped_mesh_diffuse);
FW_REFLECT_STRUCT(IrradianceVolume, "fw::IrradianceVolume", voxels, intensity, affects_lightmaps);
FW_REFLECT_ENUM(ParallaxCorrectionKind, "fw::ParallaxCorrectionKind", None, Auto, Custom);
FW_REFLECT_STRUCT(ParallaxCorrection, "fw::ParallaxCorrection", kind, half_extents);
FW_REFLECT_STRUCT(GeneratedEnvironmentMapLight, "fw::GeneratedEnvironmentMapLight", environment_map, intensity,
                  rotation, affects_lightmapped_mesh_diffuse);

// The box a probe covers, as a culling box.
inline Aabb light_probe_bounds() { return Aabb{Vec3A(0.0f, 0.0f, 0.0f), Vec3A(0.5f, 0.5f, 0.5f)}; }

// On adding LightProbe: the entity joins the LightProbe visibility class and
// gets the unit-cube bounds when it has none, so cameras list it when its
// box is in view.
inline void register_light_probe_hooks(World& world) {
  world.register_component_hooks<LightProbe>().on_add = [](DeferredWorld& w, HookContext ctx) {
    if (auto cls = w.get_mut<VisibilityClass>(ctx.entity)) {
      auto& list = cls->write().classes;
      const TypeId id = TypeId::of<LightProbe>();
      if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
    }
    if (!w.get<Aabb>(ctx.entity)) w.commands().entity(ctx.entity).insert(light_probe_bounds());
  };
}

}  // namespace fw
