/*
 * Computes each frame what lights can see and which clusters they fall in. Directional lights
 * first get cascades fitted to every active camera, and these, like point and spot lights, are
 * turned into frusta. The visibility pass tests mesh bounds against those frusta, fills the
 * per-light caster lists and corrects the visibility flags that the camera pass left behind.
 * Cluster assignment then reads those flags to hand each camera its visible lights, probes and
 * decals. The systems talk only through components, so the set order given in the plugin is what
 * keeps one from reading last frame's data.
 */
#include "fw/scene/light_systems.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fw/ecs/schedule.hpp"
#include "fw/scene/cluster.hpp"
#include "fw/scene/clustered_decal.hpp"
#include "fw/scene/light_probe.hpp"
#include "fw/scene/render_layers.hpp"
#include "fw/scene/visibility_systems.hpp"
#include "fw/transform/global_transform.hpp"
#include "fw/transform/propagation.hpp"

namespace fw {

namespace {

const RenderLayers& layers_or_default(Option<const RenderLayers&> layers) {
  // Static, so the returned reference outlives the call and CasterInfo can keep its address.
  static const RenderLayers DEFAULT_LAYERS;
  return layers ? *layers : DEFAULT_LAYERS;
}

// The eight corners of the camera frustum between view depths d0 and d1.
std::optional<std::array<Vec3, 8>> slice_corners(const Projection& projection, float d0, float d1) {
  // The four corners at d0 come first, then the four at d1. For a perspective view the half height
  // is d * tan(fov / 2): with a 90 degree fov, aspect 2 and d = 10, hh is 10 and hw is 20. View
  // space looks down -Z, hence the negated depth.
  std::array<Vec3, 8> out{};
  if (const auto* p = std::get_if<PerspectiveProjection>(&projection.value)) {
    const float t = std::tan(0.5f * p->fov);
    int k = 0;
    for (const float d : {d0, d1}) {
      const float hh = d * t, hw = hh * p->aspect_ratio;
      for (const float sy : {-1.0f, 1.0f})
        for (const float sx : {-1.0f, 1.0f}) out[k++] = {sx * hw, sy * hh, -d};
    }
    return out;
  }
  // An orthographic area is the same at every depth, so d0 and d1 change only z.
  if (const auto* o = std::get_if<OrthographicProjection>(&projection.value)) {
    int k = 0;
    for (const float d : {d0, d1})
      for (const float y : {o->area.min.y, o->area.max.y})
        for (const float x : {o->area.min.x, o->area.max.x}) out[k++] = {x, y, -d};
    return out;
  }
  // Other kinds of projection have no known slice shape; the caller then returns no cascades at
  // all.
  return std::nullopt;
}

struct CameraInfo {
  Entity entity;
  Mat4 world_from_view;
  const Projection* projection;
  const Frustum* frustum;
  const RenderLayers* layers;
};

// One shadow caster, gathered once and tested against many frusta. The pointers lead into
// component storage or to the static default layers, so an entry is good only for the run of
// check_light_visibility that made it.
struct CasterInfo {
  Entity entity;
  const Aabb* aabb;
  Affine3A world_from_local;
  const RenderLayers* layers;
  Sphere bound;  // obb_bounding_sphere, made once for every shadow frustum
};

// Sphere first, then the oriented box; the near plane only when asked.
bool caster_in(const Frustum& f, const CasterInfo& c, bool intersect_near) {
  return f.intersects_obb(*c.aabb, c.world_from_local, c.bound, intersect_near, true);
}

}  // namespace

// Fits one orthographic box per bound of config, each around a slice of the camera frustum as seen
// from the light. The result has the order of config.bounds, nearest first, or is empty when the
// projection can't be sliced.
std::vector<Cascade> build_directional_light_cascades(const CascadeShadowConfig& config,
                                                      const Mat4& world_from_camera, const Projection& projection,
                                                      const Affine3A& light_transform,
                                                      std::uint32_t shadow_map_size) {
  std::vector<Cascade> out;
  // At least 3, because half is divided by size - 2 below.
  const float size = static_cast<float>(std::max<std::uint32_t>(shadow_map_size, 3));
  // Only the rotation counts: a directional light has no place, and scale would distort the box.
  // Being a pure rotation, world_from_light can be inverted by transposing it.
  const Quat rotation = light_transform.to_scale_rotation_translation().rotation.normalize();
  const Mat4 world_from_light = Mat4::from_quat(rotation);
  const Mat4 light_from_world = world_from_light.transpose();
  const Mat4 light_from_camera = light_from_world * world_from_camera;
  float near = config.minimum_distance;
  for (const float far : config.bounds) {
    const auto corners = slice_corners(projection, near, far);
    if (!corners) return {};
    // Bounding sphere in light space: its radius depends only on the slice's
    // shape, so the cascade keeps its size as the camera turns.
    Vec3 centre{};
    std::array<Vec3, 8> light_corners{};
    for (std::size_t i = 0; i < 8; ++i) {
      const Vec4 p = light_from_camera * Vec4{(*corners)[i], 1.0f};
      light_corners[i] = {p.x, p.y, p.z};
      centre = centre + light_corners[i] * 0.125f;
    }
    float radius = 0.0f;
    for (const Vec3& p : light_corners) radius = std::max(radius, (p - centre).length());
    // One texel of slack on each side keeps the slice inside after snapping.
    const float half = radius * size / (size - 2.0f);
    // With radius 10 and size 102, half is 10 * 102 / 100 = 10.2 and texel is 20.4 / 102 = 0.2, so
    // the box reaches exactly one texel past the sphere.
    const float texel = 2.0f * half / size;
    // Snapping the centre to whole texels makes the shadow map move in whole texel steps as the
    // camera moves, so shadow edges don't shimmer. floor shifts the box by less than one texel,
    // which the slack absorbs.
    const float cx = std::floor(centre.x / texel) * texel;
    const float cy = std::floor(centre.y / texel) * texel;
    // Casters up to one cascade width towards the light still throw shadows in.
    const float z_near = -(centre.z + half) - 2.0f * half;
    // The light looks down -Z, so distances are negated z values. With centre.z = -50 and half =
    // 10, z_far is 60, and z_near is 40 less the extra 20 for casters, which makes 20.
    const float z_far = -(centre.z - half);
    const Mat4 clip_from_cascade = Mat4::orthographic_rh(cx - half, cx + half, cy - half, cy + half, z_near, z_far);
    out.push_back(Cascade{.world_from_cascade = world_from_light,
                          .clip_from_cascade = clip_from_cascade,
                          .clip_from_world = clip_from_cascade * light_from_world,
                          .texel_size = texel});
    // The next slice starts before this one ends, which leaves a band covered by both. A far of 10
    // and an overlap of 0.2 start the next slice at 8.
    near = far * (1.0f - config.overlap_proportion);
  }
  return out;
}

// Rebuilds the cascades of every directional light from scratch, with one entry per active camera,
// since each slice depends on the camera's pose and projection as well as on the light.
void update_directional_light_cascades(
    Option<Res<DirectionalLightShadowMap>> shadow_map,
    Query<std::tuple<Entity, const Camera&, const GlobalTransform&, const Projection&>> cameras,
    Query<std::tuple<const DirectionalLight&, const GlobalTransform&, Option<const CascadeShadowConfig&>,
                     Mut<Cascades>>>
        lights) {
  // Built once and shared by the lights that carry no config of their own.
  static const CascadeShadowConfig DEFAULT_CONFIG = CascadeShadowConfigBuilder{}.build();
  const std::uint32_t size = shadow_map ? shadow_map->size : DirectionalLightShadowMap{}.size;
  lights.for_each([&](const DirectionalLight& light, const GlobalTransform& g, Option<const CascadeShadowConfig&> config,
                      Mut<Cascades> cascades) {
    Cascades& out = cascades.write();
    // Cleared before the shadow test, so that a light whose shadows were switched off doesn't keep
    // old cascades.
    out.cascades.clear();
    if (!light.shadows_enabled) return;
    cameras.for_each([&](Entity e, const Camera& camera, const GlobalTransform& cg, const Projection& projection) {
      if (!camera.is_active) return;
      out.cascades.emplace_back(e, build_directional_light_cascades(config ? *config : DEFAULT_CONFIG, cg.to_matrix(),
                                                                    projection, g.affine(), size));
    });
  });
}

// Recomputes the six face frusta only when the light or its transform changed. The index f follows
// CUBE_MAP_FACES, and check_light_visibility files casters under the same index.
void update_point_light_frusta(Query<std::tuple<Ref<GlobalTransform>, Ref<PointLight>, Mut<CubemapFrusta>>> lights) {
  lights.for_each([](Ref<GlobalTransform> g, Ref<PointLight> light, Mut<CubemapFrusta> frusta) {
    if (!g.is_changed() && !light.is_changed()) return;
    CubemapFrusta& out = frusta.write();
    for (std::size_t f = 0; f < 6; ++f) {
      out.frusta[f] = point_light_face_frustum(g->translation(), f, light->shadow_map_near_z, light->range);
    }
  });
}

void update_spot_light_frusta(Query<std::tuple<Ref<GlobalTransform>, Ref<SpotLight>, Mut<Frustum>>> lights) {
  lights.for_each([](Ref<GlobalTransform> g, Ref<SpotLight> light, Mut<Frustum> frustum) {
    // Tested before write(), so the frustum of an unchanged light is left alone.
    if (!g.is_changed() && !light.is_changed()) return;
    frustum.write() = spot_light_frustum(g->affine(), light->outer_angle, light->shadow_map_near_z, light->range);
  });
}

// Turns each cascade's clip_from_world into a frustum. Cameras and cascades keep their order, so
// index i here, in Cascades and in the caster lists built later means the same cascade.
void update_cascade_frusta(Query<std::tuple<const Cascades&, Mut<CascadesFrusta>>> lights) {
  lights.for_each([](const Cascades& cascades, Mut<CascadesFrusta> frusta) {
    CascadesFrusta& out = frusta.write();
    out.frusta.clear();
    for (const auto& [camera, list] : cascades.cascades) {
      std::vector<Frustum> per_cascade;
      per_cascade.reserve(list.size());
      for (const Cascade& c : list) per_cascade.push_back(Frustum::from_clip_from_world(c.clip_from_world));
      out.frusta.emplace_back(camera, std::move(per_cascade));
    }
  });
}

// Works in three steps: gather the casters, fill each light's lists while hiding point and spot
// lights that no camera can see, then mark the listed casters visible. It needs the camera pass to
// have run, because it adjusts the ViewVisibility flags written there.
void check_light_visibility(
    Query<std::tuple<Entity, const Camera&, const Frustum&, Option<const RenderLayers&>>, Without<PointLight>,
          Without<SpotLight>>
        cameras,
    Query<std::tuple<Entity, const Aabb&, const GlobalTransform&, const InheritedVisibility&,
                     Option<const RenderLayers&>>,
          Without<NotShadowCaster>>
        casters,
    Query<std::tuple<const PointLight&, const GlobalTransform&, const CubemapFrusta&, Mut<CubemapVisibleEntities>,
                     Mut<ViewVisibility>, Option<const RenderLayers&>>,
          Without<SpotLight>>
        points,
    Query<std::tuple<const SpotLight&, const GlobalTransform&, const Frustum&, Mut<VisibleMeshEntities>,
                     Mut<ViewVisibility>, Option<const RenderLayers&>>,
          Without<PointLight>>
        spots,
    Query<std::tuple<const DirectionalLight&, const CascadesFrusta&, Mut<CascadesVisibleEntities>,
                     Option<const RenderLayers&>>>
        suns,
    Query<Mut<ViewVisibility>, std::tuple<Without<PointLight>, Without<SpotLight>, Without<DirectionalLight>>>
        caster_visibility,
    Local<std::vector<CasterInfo>> caster_list) {
  std::vector<const Frustum*> camera_frusta;
  cameras.for_each([&](Entity, const Camera& c, const Frustum& f, Option<const RenderLayers&>) {
    if (c.is_active) camera_frusta.push_back(&f);
  });
  std::vector<CasterInfo>& list = *caster_list;
  // The vector lives across runs to save allocations, but last run's entries hold pointers that
  // may no longer be valid.
  list.clear();
  casters.for_each([&](Entity e, const Aabb& aabb, const GlobalTransform& g, const InheritedVisibility& inherited,
                       Option<const RenderLayers&> layers) {
    // Inherited visibility is tested and not ViewVisibility, since a mesh outside every camera can
    // still throw a shadow into view.
    if (inherited.get()) {
      const Affine3A world_from_local = g.affine();
      list.push_back({e, &aabb, world_from_local, &layers_or_default(layers), obb_bounding_sphere(aabb, world_from_local)});
    }
  });
  // With no active camera the frustum list is empty and any_of gives false, so every point and
  // spot light that was still visible gets hidden.
  const auto seen_by_a_camera = [&](Vec3 centre, float radius) {
    const Sphere s{Vec3A(centre), radius};
    return std::any_of(camera_frusta.begin(), camera_frusta.end(),
                       [&](const Frustum* f) { return f->intersects_sphere(s, true); });
  };

  points.for_each([&](const PointLight& light, const GlobalTransform& g, const CubemapFrusta& frusta,
                      Mut<CubemapVisibleEntities> visible, Mut<ViewVisibility> view, Option<const RenderLayers&> l) {
    const bool was = view->get();
    // The flag only goes from true to false here: a light already hidden stays hidden. Writing
    // just on a change leaves the flags of the other lights untouched.
    if (was && !seen_by_a_camera(g.translation(), light.range)) view.write() = ViewVisibility{false};
    CubemapVisibleEntities& out = visible.write();
    // Emptied before the early return, so a hidden light or one without shadows ends with empty
    // lists instead of last frame's casters.
    for (auto& face : out.faces) face.clear();
    if (!view->get() || !light.shadows_enabled) return;
    // One test against the sphere of the light's range spares a distant caster the six face tests.
    const Sphere reach{g.translation_vec3a(), light.range};
    const RenderLayers& mine = layers_or_default(l);
    for (const CasterInfo& c : list) {
      if (!c.layers->intersects(mine) || !reach.intersects_obb(*c.aabb, c.world_from_local)) continue;
      // No break after a hit: a caster that straddles the edge between two faces must be drawn
      // into both.
      for (std::size_t f = 0; f < 6; ++f) {
        if (caster_in(frusta.frusta[f], c, true)) out.faces[f].push_back(c.entity);
      }
    }
  });
  spots.for_each([&](const SpotLight& light, const GlobalTransform& g, const Frustum& frustum,
                     Mut<VisibleMeshEntities> visible, Mut<ViewVisibility> view, Option<const RenderLayers&> l) {
    // The sphere around the light encloses its whole cone. The test can therefore keep a spot
    // light whose cone points out of view, but won't drop one whose cone is in view.
    if (view->get() && !seen_by_a_camera(g.translation(), light.range)) view.write() = ViewVisibility{false};
    VisibleMeshEntities& out = visible.write();
    out.entities.clear();
    if (!view->get() || !light.shadows_enabled) return;
    const RenderLayers& mine = layers_or_default(l);
    for (const CasterInfo& c : list) {
      if (c.layers->intersects(mine) && caster_in(frustum, c, true)) out.entities.push_back(c.entity);
    }
  });
  // A directional light has no position or range, so it gets no camera test; only shadows_enabled
  // decides.
  suns.for_each([&](const DirectionalLight& light, const CascadesFrusta& frusta, Mut<CascadesVisibleEntities> visible,
                    Option<const RenderLayers&> l) {
    CascadesVisibleEntities& out = visible.write();
    out.cascades.clear();
    if (!light.shadows_enabled) return;
    const RenderLayers& mine = layers_or_default(l);
    for (const auto& [camera, per_cascade] : frusta.frusta) {
      // Sized up front, so a cascade without casters keeps an empty list and the later ones keep
      // their index.
      std::vector<std::vector<Entity>> lists(per_cascade.size());
      for (std::size_t i = 0; i < per_cascade.size(); ++i) {
        // Casters between the light and the cascade still shadow it: no near test.
        for (const CasterInfo& c : list) {
          if (c.layers->intersects(mine) && caster_in(per_cascade[i], c, false)) lists[i].push_back(c.entity);
        }
      }
      out.cascades.emplace_back(camera, std::move(lists));
    }
  });

  // A caster a shadow view sees is visible: the render world extracts its
  // material and mesh instance only for visible entities, so one outside
  // every camera but inside a shadow frustum would otherwise cast nothing.
  // The camera pass wrote false for it this frame; only those writes are
  // undone here (one change a frame for each such caster).
  const auto mark = [&](Entity e) {
    // A caster found in several lists is written once, as the next call already sees true. The
    // query leaves out entities that carry a light, which keeps it apart from the point and spot
    // queries that write the same flag; for such an entity get_mut yields nothing.
    if (auto v = caster_visibility.get_mut(e); v && !(*v)->get()) (*v).write() = ViewVisibility{true};
  };
  // Reads back the lists just filled. Hidden lights left theirs empty, so they make no caster
  // visible.
  points.for_each([&](const PointLight&, const GlobalTransform&, const CubemapFrusta&, Mut<CubemapVisibleEntities> visible,
                      Mut<ViewVisibility>, Option<const RenderLayers&>) {
    for (const auto& face : visible->faces)
      for (Entity e : face) mark(e);
  });
  spots.for_each([&](const SpotLight&, const GlobalTransform&, const Frustum&, Mut<VisibleMeshEntities> visible,
                     Mut<ViewVisibility>, Option<const RenderLayers&>) {
    for (Entity e : visible->entities) mark(e);
  });
  suns.for_each([&](const DirectionalLight&, const CascadesFrusta&, Mut<CascadesVisibleEntities> visible,
                    Option<const RenderLayers&>) {
    for (const auto& [camera, per_cascade] : visible->cascades)
      for (const auto& list : per_cascade)
        for (Entity e : list) mark(e);
  });
}

// Collects, for each active camera, a bounding sphere for every visible object that shares a
// render layer with it, then passes the spheres on to be sorted into that camera's clusters. Point
// and spot lights that check_light_visibility hid are dropped here through their ViewVisibility.
void assign_lights_to_clusters(
    Query<std::tuple<const Camera&, const GlobalTransform&, const Projection&, const ClusterConfig&, Mut<Clusters>,
                     Option<const RenderLayers&>>>
        cameras,
    Query<std::tuple<Entity, const PointLight&, const GlobalTransform&, const ViewVisibility&,
                     Option<const RenderLayers&>>>
        points,
    Query<std::tuple<Entity, const SpotLight&, const GlobalTransform&, const ViewVisibility&,
                     Option<const RenderLayers&>>>
        spots,
    Query<std::tuple<Entity, const RectLight&, const GlobalTransform&, const ViewVisibility&,
                     Option<const RenderLayers&>>>
        rects,
    Query<std::tuple<Entity, const GlobalTransform&, const ViewVisibility&, Option<const RenderLayers&>>,
          std::tuple<With<LightProbe>, With<EnvironmentMapLight>>>
        reflection_probes,
    Query<std::tuple<Entity, const GlobalTransform&, const ViewVisibility&, Option<const RenderLayers&>>,
          std::tuple<With<LightProbe>, With<IrradianceVolume>>>
        irradiance_volumes,
    Query<std::tuple<Entity, const GlobalTransform&, const ViewVisibility&, Option<const RenderLayers&>>,
          With<ClusteredDecal>>
        decals,
    Option<Res<GlobalClusterSettings>> settings, Local<std::vector<ClusterableSphere>> spheres_local) {
  std::vector<ClusterableSphere>& spheres = *spheres_local;
  // Probes, volumes and decals only where the cluster lists are storage
  // buffers: the uniform form keeps 8-bit indices and the counts of point
  // and spot lights only, so they would spend index space nothing reads.
  const bool boxes = settings && (*settings)->supports_storage_buffers;
  cameras.for_each([&](const Camera& camera, const GlobalTransform& g, const Projection& projection,
                       const ClusterConfig& config, Mut<Clusters> clusters, Option<const RenderLayers&> cl) {
    // The clusters of an inactive camera are left as they were.
    if (!camera.is_active) return;
    const RenderLayers& camera_layers = layers_or_default(cl);
    // Started afresh for each camera, because the layers it shares with the lights can differ; the
    // storage is reused.
    spheres.clear();
    // Makes the visitor for one kind of light. kind is captured by value because it is a parameter
    // of this lambda and is gone once the visitor is returned.
    const auto add = [&](ClusterableKind kind) {
      return [&, kind](Entity e, const auto& light, const GlobalTransform& lg, const ViewVisibility& v,
                       Option<const RenderLayers&> l) {
        if (v.get() && layers_or_default(l).intersects(camera_layers)) {
          spheres.push_back({.entity = e, .kind = kind, .center = lg.translation(), .radius = light.range});
        }
      };
    };
    points.for_each(add(ClusterableKind::PointLight));
    spots.for_each(add(ClusterableKind::SpotLight));
    rects.for_each(add(ClusterableKind::RectLight));
    if (boxes) {
      // A unit box placed by the transform. Probes and volumes reach as far
      // as their records tell the shaders (the length of the sum of the
      // basis axes), decals as far as theirs (the length of the scale).
      const auto add_box = [&](ClusterableKind kind) {
        return [&, kind](Entity e, const GlobalTransform& g, const ViewVisibility& v, Option<const RenderLayers&> l) {
          if (!v.get() || !layers_or_default(l).intersects(camera_layers)) return;
          const Vec3 x(g.value.matrix3.x_axis), y(g.value.matrix3.y_axis), z(g.value.matrix3.z_axis);
          // For perpendicular axes both formulas agree: lengths 2, 3 and 6 give sqrt(4 + 9 + 36) =
          // 7 either way. They can differ only when the transform is sheared, and then each kind
          // has to match its own record.
          const float radius = kind == ClusterableKind::Decal
                                   ? std::sqrt(x.length_squared() + y.length_squared() + z.length_squared())
                                   : (x + y + z).length();
          spheres.push_back({.entity = e, .kind = kind, .center = g.translation(), .radius = radius});
        };
      };
      reflection_probes.for_each(add_box(ClusterableKind::ReflectionProbe));
      irradiance_volumes.for_each(add_box(ClusterableKind::IrradianceVolume));
      decals.for_each(add_box(ClusterableKind::Decal));
    }
    // The viewport wins over the size of the whole target. If neither is known yet, 1 by 1 keeps
    // the size from being zero.
    UVec2 size{1u, 1u};
    if (camera.viewport) {
      size = camera.viewport->physical_size;
    } else if (camera.computed.target_info) {
      size = camera.computed.target_info->physical_size;
    }
    // Stays 0 for projections that aren't orthographic.
    float ortho_near = 0.0f;
    if (const auto* o = std::get_if<OrthographicProjection>(&projection.value)) ortho_near = o->near;
    const ClusterView view{.world_from_view = g.to_matrix(),
                           .clip_from_view = projection.clip_from_view(),
                           .viewport_size = size,
                           .orthographic_near = ortho_near};
    assign_objects_to_clusters(spheres, view, config, clusters.write());
  });
}

// Registers the resources the systems read and fixes their order within PostUpdate.
void LightPlugin::build(App& app) {
  app.init_resource<PointLightShadowMap>().init_resource<DirectionalLightShadowMap>();
  app.init_resource<GlobalClusterSettings>();
  // Cascades come before frusta because update_cascade_frusta reads the matrices that the cascade
  // system writes in the same frame.
  app.configure_sets(PostUpdate{},
                     chain_sets(LightSystems::UpdateDirectionalLightCascades, LightSystems::UpdateLightFrusta)
                         .after(VisibilitySystems::UpdateFrusta));
  // The light check must follow the camera's CheckVisibility, whose writes would otherwise undo
  // its marks. Clusters come last, since they read the corrected flags.
  app.configure_sets(PostUpdate{},
                     chain_sets(LightSystems::CheckLightVisibility, LightSystems::AssignLightsToClusters)
                         .after(VisibilitySystems::CheckVisibility)
                         .after(LightSystems::UpdateLightFrusta));
  app.add_systems(PostUpdate{},
                  SystemConfigs(system("fw::update_directional_light_cascades", &update_directional_light_cascades))
                      .in_set(LightSystems::UpdateDirectionalLightCascades));
  // The three systems in this set have no order among themselves and need none: each writes a
  // different component type.
  app.add_systems(PostUpdate{}, SystemConfigs(system("fw::update_point_light_frusta", &update_point_light_frusta))
                                    .in_set(LightSystems::UpdateLightFrusta));
  app.add_systems(PostUpdate{}, SystemConfigs(system("fw::update_spot_light_frusta", &update_spot_light_frusta))
                                    .in_set(LightSystems::UpdateLightFrusta));
  app.add_systems(PostUpdate{}, SystemConfigs(system("fw::update_cascade_frusta", &update_cascade_frusta))
                                    .in_set(LightSystems::UpdateLightFrusta));
  app.add_systems(PostUpdate{}, SystemConfigs(system("fw::check_light_visibility", &check_light_visibility))
                                    .in_set(LightSystems::CheckLightVisibility));
  app.add_systems(PostUpdate{}, SystemConfigs(system("fw::assign_lights_to_clusters", &assign_lights_to_clusters))
                                    .in_set(LightSystems::AssignLightsToClusters));
}

}  // namespace fw
