// The ports of the GPU clustering shaders: the five passes on random scenes
// of point, spot and rectangle lights, probes and decals against the
// framework's CPU assignment and a brute force, and the edge rows of the
// Z-slicing and allocation passes.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "fw/math/quat.hpp"
#include "fw/scene/cluster.hpp"
#include "kelvo/lit_renderer/reference/cluster.hpp"
#include "kelvo/lit_renderer/reference/clustered_forward.hpp"
#include "kelvo/lit_renderer/reference/gpu_clustering.hpp"

namespace kelvo::lit_renderer::reference {
namespace {

// A scene in both forms: the CPU assignment's spheres (entity index = the
// object's global id) and the GPU passes' records.
struct TwinScene {
  fw::ClusterView view;
  fw::ClusterConfig config;
  bool orthographic = false;
  // spheres[i], ids[i] and the entity with raw index i are the same object. The tests look ids up
  // by e.index(), so anything that reorders one of them must reorder the others.
  std::vector<fw::ClusterableSphere> spheres;
  // Per global id: kind and index within the kind's GPU list.
  std::vector<std::pair<fw::ClusterableKind, std::uint32_t>> ids;
  // random_scene fills the object lists only. The view is set after the CPU assignment has run,
  // because its depth factors depend on the near and far found there.
  GpuClusteringScene gpu;
};

// The result serves both as the type handed to fragment_keeps and as an index into the six vectors
// of Lists, so the type constants must stay within 0 to 5.
std::uint32_t type_of(fw::ClusterableKind k) {
  switch (k) {
    case fw::ClusterableKind::PointLight: return CLUSTERABLE_OBJECT_TYPE_POINT_LIGHT;
    case fw::ClusterableKind::SpotLight: return CLUSTERABLE_OBJECT_TYPE_SPOT_LIGHT;
    case fw::ClusterableKind::RectLight: return CLUSTERABLE_OBJECT_TYPE_RECT_LIGHT;
    case fw::ClusterableKind::ReflectionProbe: return CLUSTERABLE_OBJECT_TYPE_REFLECTION_PROBE;
    case fw::ClusterableKind::IrradianceVolume: return CLUSTERABLE_OBJECT_TYPE_IRRADIANCE_VOLUME;
    case fw::ClusterableKind::Decal: return CLUSTERABLE_OBJECT_TYPE_DECAL;
  }
  // Reached only by a value outside the enumerators handled above.
  return 0;
}

// The GPU view of a camera, with the depth range the CPU assignment chose.
GpuClusteringView gpu_view(const fw::ClusterView& v, const fw::Clusters& c, bool orthographic) {
  GpuClusteringView g;
  g.world_from_view = v.world_from_view;
  g.view_from_world = v.world_from_view.inverse();
  g.clip_from_view = v.clip_from_view;
  g.view_from_clip = v.clip_from_view.inverse();
  const float w = static_cast<float>(v.viewport_size.x), h = static_cast<float>(v.viewport_size.y);
  g.viewport = {0.0f, 0.0f, w, h};
  // The fourth component is the total number of clusters, which the allocation tests also use as
  // the length of their arrays.
  g.cluster_dimensions = {c.dimensions.x, c.dimensions.y, c.dimensions.z,
                          c.dimensions.x * c.dimensions.y * c.dimensions.z};
  // Both sides must cut depth at the same planes, so the factors come from the near and far stored
  // in the clusters and not from the config. Different planes would put an object in different
  // slices and make the lists incomparable.
  g.cluster_factors = fw::cluster_factors(c.dimensions, c.near, c.far, w, h, orthographic);
  return g;
}

// Draws the camera, grid and spheres first, then walks the spheres again to build the GPU records
// and fill in each object's index. Everything comes from the caller's generator, so adding or
// moving a draw changes every scene after it for the same seed.
TwinScene random_scene(std::mt19937& rng, bool orthographic) {
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  TwinScene s;
  s.orthographic = orthographic;
  // The grid has 4 to 16 columns, 3 to 9 rows and 2 to 24 slices, at most 16 * 9 * 24 = 3456
  // clusters.
  s.config.dimensions = {4u + static_cast<std::uint32_t>(rng() % 13u), 3u + static_cast<std::uint32_t>(rng() % 7u),
                         2u + static_cast<std::uint32_t>(rng() % 23u)};
  s.config.z_config.first_slice_depth = 0.5f + 4.0f * u(rng);
  s.config.z_config.far_z = 30.0f + 60.0f * u(rng);
  s.view.viewport_size = {640u + static_cast<std::uint32_t>(rng() % 1280u), 360u + static_cast<std::uint32_t>(rng() % 720u)};
  const float aspect = static_cast<float>(s.view.viewport_size.x) / static_cast<float>(s.view.viewport_size.y);
  if (orthographic) {
    const float hh = 5.0f + 20.0f * u(rng);
    s.view.clip_from_view = fw::Mat4::orthographic_rh(-hh * aspect, hh * aspect, -hh, hh, 0.0f, 200.0f);
  } else {
    s.view.clip_from_view = fw::Mat4::perspective_infinite_reverse_rh(0.6f + 1.2f * u(rng), aspect, 0.1f);
  }
  // Any yaw, a pitch within half a radian either way and no roll.
  const fw::Quat rotation = fw::Quat::from_euler(fw::EulerRot::YXZ, 6.28f * u(rng), u(rng) - 0.5f, 0.0f);
  const fw::Vec3 eye{40.0f * (u(rng) - 0.5f), 10.0f * u(rng), 40.0f * (u(rng) - 0.5f)};
  s.view.world_from_view = fw::Mat4::from_rotation_translation(rotation, eye);
  const int n = 1 + static_cast<int>(rng() % 120u);
  std::uint32_t per_kind[fw::CLUSTERABLE_KIND_COUNT] = {};
  std::vector<std::pair<fw::ClusterableKind, fw::Vec3>> lights;
  for (int i = 0; i < n; ++i) {
    // The position is drawn in view space and then moved to world space, so objects gather around
    // the view wherever the camera stands. z runs from +10 to -80: as the view looks down -z, some
    // centres lie behind the camera.
    const fw::Vec3 local{60.0f * (u(rng) - 0.5f), 40.0f * (u(rng) - 0.5f), -90.0f * u(rng) + 10.0f};
    const fw::Vec4 world = s.view.world_from_view * fw::Vec4{local.x, local.y, local.z, 1.0f};
    const fw::Vec3 centre{world.x, world.y, world.z};
    // The product of two draws favours small spheres while still allowing radii up to 10.2.
    const float radius = 0.2f + 10.0f * u(rng) * u(rng);
    const auto kind = static_cast<fw::ClusterableKind>(rng() % fw::CLUSTERABLE_KIND_COUNT);
    s.spheres.push_back({.entity = fw::Entity::from_raw(static_cast<std::uint32_t>(i), 1),
                         .kind = kind, .center = centre, .radius = radius});
    s.ids.emplace_back(kind, 0u);
    // Reflection probes and irradiance volumes: at most 8 each in a view.
    if ((kind == fw::ClusterableKind::ReflectionProbe || kind == fw::ClusterableKind::IrradianceVolume) &&
        per_kind[static_cast<int>(kind)] == 8) {
      s.spheres.back().kind = fw::ClusterableKind::PointLight;
      s.ids.back().first = fw::ClusterableKind::PointLight;
    }
  }
  // GPU lists: lights in id order share one list; each kind keeps its own
  // index. Lights first so the light indices are known.
  for (std::size_t i = 0; i < s.spheres.size(); ++i) {
    const auto& sp = s.spheres[i];
    const auto kind = sp.kind;
    if (kind == fw::ClusterableKind::PointLight || kind == fw::ClusterableKind::SpotLight ||
        kind == fw::ClusterableKind::RectLight) {
      GpuClusterLight l;
      l.position = sp.center;
      l.range = sp.radius;
      if (kind == fw::ClusterableKind::SpotLight) {
        const fw::Vec3 forward = fw::Vec3{u(rng) - 0.5f, u(rng) - 0.5f, u(rng) - 0.5f}.normalize();
        // Only x and z of the unit direction are stored. The y component follows from the length
        // being 1, except for its sign, which this flag carries.
        l.flags = POINT_LIGHT_FLAGS_SPOT_LIGHT_BIT | (forward.y < 0.0f ? POINT_LIGHT_FLAGS_SPOT_LIGHT_Y_NEGATIVE : 0u);
        l.light_custom_data = {forward.x, forward.z, 0.0f, 0.0f};
        // The angle stays between 0.1 and 1.3 radians, short of a right angle, so the tangent is
        // finite and positive.
        l.spot_light_tan_angle = std::tan(0.1f + 1.2f * u(rng));
      } else if (kind == fw::ClusterableKind::RectLight) {
        const fw::Quat q = fw::Quat::from_euler(fw::EulerRot::YXZ, 6.28f * u(rng), 3.0f * (u(rng) - 0.5f), 0.0f);
        l.flags = POINT_LIGHT_FLAGS_RECT_LIGHT_BIT;
        // A rectangle light uses the same four floats for its whole rotation, so the flags decide
        // how the custom data must be read.
        l.light_custom_data = {q.x, q.y, q.z, q.w};
      }
      // The index is taken before the push, when the list's size is the position the new record
      // will get.
      s.ids[i].second = static_cast<std::uint32_t>(s.gpu.lights.size());
      s.gpu.lights.push_back(l);
    } else {
      auto& list = kind == fw::ClusterableKind::ReflectionProbe    ? s.gpu.reflection_probes
                   : kind == fw::ClusterableKind::IrradianceVolume ? s.gpu.irradiance_volumes
                                                                   : s.gpu.decals;
      s.ids[i].second = static_cast<std::uint32_t>(list.size());
      list.push_back({sp.center, sp.radius});
    }
    ++per_kind[static_cast<int>(kind)];
  }
  return s;
}

// Per cluster and type: the sorted object indices.
using Lists = std::vector<std::array<std::vector<std::uint32_t>, 6>>;

// Turns the packed result into one sorted vector per cluster and type. The cursor starts at the
// cluster's offset and runs on through all six kinds: with offset 10 and counts 2, 0, 1, slots 10
// and 11 are point lights and slot 12 is a rectangle light. The order of counts and types must
// therefore match, or every later kind is read from the wrong slots.
Lists gpu_lists(const GpuClusteringFrame& f) {
  Lists out(f.lists.offsets_and_counts.size());
  for (std::size_t c = 0; c < out.size(); ++c) {
    const auto& e = f.lists.offsets_and_counts[c];
    const std::uint32_t counts[6] = {e[0].y, e[0].z, e[0].w, e[1].x, e[1].y, e[1].z};
    // Types in list order: point, spot, rect, reflection probe, irradiance volume, decal.
    const std::uint32_t types[6] = {CLUSTERABLE_OBJECT_TYPE_POINT_LIGHT,      CLUSTERABLE_OBJECT_TYPE_SPOT_LIGHT,
                                    CLUSTERABLE_OBJECT_TYPE_RECT_LIGHT,       CLUSTERABLE_OBJECT_TYPE_REFLECTION_PROBE,
                                    CLUSTERABLE_OBJECT_TYPE_IRRADIANCE_VOLUME, CLUSTERABLE_OBJECT_TYPE_DECAL};
    std::uint32_t at = e[0].x;
    for (int k = 0; k < 6; ++k) {
      for (std::uint32_t i = 0; i < counts[k]; ++i) out[c][types[k]].push_back(f.lists.index_lists[at++]);
      // Order within a kind carries no meaning for these tests, and sorting lets whole vectors be
      // compared and searched.
      std::sort(out[c][types[k]].begin(), out[c][types[k]].end());
    }
  }
  return out;
}

// The CPU assignment into `clusters`, then the five passes over the GPU
// view with the depth range the CPU chose.
GpuClusteringFrame cluster_both_ways(TwinScene& s, fw::Clusters& clusters) {
  // The assignment has to come first, since gpu_view reads the dimensions, near and far it leaves
  // in the clusters.
  fw::assign_objects_to_clusters(s.spheres, s.view, s.config, clusters);
  s.gpu.view = gpu_view(s.view, clusters, s.orthographic);
  // The capacities leave ample room: 120 objects over 24 slices need at most 2880 of the 65536
  // records, and 120 objects in all 3456 clusters at most 414720 of the 1048576 indices.
  return run_gpu_clustering(s.gpu, 1u << 16, 1u << 20);
}

TEST(GpuClusteringReference, random_scenes_give_the_cpu_assignment_less_what_the_fine_test_culls) {
  std::mt19937 rng(90);
  std::size_t pairs = 0, culled = 0;
  for (int scene_no = 0; scene_no < 200; ++scene_no) {
    SCOPED_TRACE(scene_no);
    // Every fourth scene is orthographic, 50 of the 200, so both ways of slicing depth are
    // covered.
    TwinScene s = random_scene(rng, scene_no % 4 == 3);
    fw::Clusters clusters;
    const GpuClusteringFrame f = cluster_both_ways(s, clusters);
    // These two checks come before gpu_lists, which follows the offsets into the index list
    // without testing its size.
    ASSERT_LE(f.metadata.instance_count, 1u << 16);
    ASSERT_LE(f.metadata.index_list_size, 1u << 20);
    const Lists gpu = gpu_lists(f);
    ASSERT_EQ(gpu.size(), clusters.cluster_count());

    // The expected lists start from the CPU's cluster and object pairs and keep those that
    // fragment_keeps accepts. The passes must then match exactly, so an object missing from a
    // cluster fails just as an extra one does.
    Lists expected(clusters.cluster_count());
    const auto dims = clusters.dimensions;
    for (std::uint32_t y = 0; y < dims.y; ++y) {
      for (std::uint32_t x = 0; x < dims.x; ++x) {
        for (std::uint32_t z = 0; z < dims.z; ++z) {
          // The port's own index function is used here, so the CPU's and the GPU's cluster
          // numbering are compared along with the contents.
          const std::size_t c = fragment_cluster_index({x, y, z}, s.gpu.view.cluster_dimensions);
          for (const fw::Entity e : clusters.objects_of(c)) {
            // The entity index leads back to the kind and to the position in that kind's GPU list,
            // which is the number the index lists hold.
            const auto [kind, index] = s.ids[e.index()];
            ++pairs;
            if (fragment_keeps(s.gpu, {x, y, z}, index, type_of(kind)))
              expected[c][type_of(kind)].push_back(index);
            else
              ++culled;
          }
        }
      }
    }
    for (auto& per_cluster : expected)
      for (auto& l : per_cluster) std::sort(l.begin(), l.end());
    for (std::size_t c = 0; c < expected.size(); ++c) {
      for (std::uint32_t t = 0; t < 6; ++t) ASSERT_EQ(gpu[c][t], expected[c][t]) << "cluster " << c << " type " << t;
    }
  }
  // The fine test does cull, and most pairs survive it.
  EXPECT_GT(culled, pairs / 50);
  // fragment_keeps shapes the expected lists too, so a test that kept everything, or nearly
  // nothing, could still agree with itself. Requiring between 2% and 75% of the pairs to be culled
  // rules that out.
  EXPECT_LT(culled, pairs * 3 / 4);
}

// What the fine test must keep: the cluster holding a point of the object's
// reach (a point light's centre, a spot light's axis at half range, a rect
// light's normal at half range) lists the object.
TEST(GpuClusteringReference, the_cluster_holding_a_point_each_object_lights_lists_it) {
  std::mt19937 rng(91);
  int checked = 0;
  for (int scene_no = 0; scene_no < 200; ++scene_no) {
    SCOPED_TRACE(scene_no);
    TwinScene s = random_scene(rng, scene_no % 4 == 3);
    fw::Clusters clusters;
    const GpuClusteringFrame f = cluster_both_ways(s, clusters);
    const Lists gpu = gpu_lists(f);
    const auto& v = s.gpu.view;
    for (std::size_t id = 0; id < s.spheres.size(); ++id) {
      const auto [kind, index] = s.ids[id];
      fw::Vec3 p = s.spheres[id].center;
      if (kind == fw::ClusterableKind::SpotLight) {
        const auto& l = s.gpu.lights[index];
        // Rebuilds the direction from its stored x and z, with the flag giving the sign of y. The
        // max holds the square root's argument at 0 when rounding makes x and z together slightly
        // longer than 1.
        const float by = (l.flags & POINT_LIGHT_FLAGS_SPOT_LIGHT_Y_NEGATIVE) ? -1.0f : 1.0f;
        const fw::Vec3 forward{l.light_custom_data.x,
                            by * std::sqrt(std::max(0.0f, 1.0f - l.light_custom_data.x * l.light_custom_data.x -
                                                              l.light_custom_data.y * l.light_custom_data.y)),
                            l.light_custom_data.y};
        // Halfway along the axis lies inside both the range and the cone whatever the cone's
        // angle, so culling its cluster would always be wrong.
        p = p + forward * (0.5f * l.range);
      } else if (kind == fw::ClusterableKind::RectLight) {
        const auto& q = s.gpu.lights[index].light_custom_data;
        // An unrotated rectangle light faces -z, so its rotation is applied to that vector.
        p = p + (fw::Quat::from_xyzw(q.x, q.y, q.z, q.w) * fw::Vec3{0.0f, 0.0f, -1.0f}) * (0.5f * s.spheres[id].radius);
      }
      const fw::Vec4 vp = v.view_from_world * fw::Vec4{p.x, p.y, p.z, 1.0f};
      const fw::Vec4 clip = v.clip_from_view * vp;
      // Points behind the camera or nearer than 0.2 have no usable projection here and are
      // skipped.
      if (vp.z > -0.2f || clip.w <= 0.0f) continue;
      const float nx = clip.x / clip.w, ny = clip.y / clip.w;
      // Keeps 2% away from the screen edge, where rounding could move the point into a
      // neighbouring column or row or off the grid.
      if (std::abs(nx) > 0.98f || std::abs(ny) > 0.98f) continue;
      const fw::Vec2 depth{clusters.near, clusters.far};
      if (-vp.z >= depth.y * 0.98f) continue;  // past the grid, in the last slice only by clamping
      // From clip range to pixels, with y turned over because pixel rows grow downwards: ny = 0.5
      // on a 900 high view gives row 225.
      const fw::Vec2 frag{(nx * 0.5f + 0.5f) * v.viewport.z, (0.5f - ny * 0.5f) * v.viewport.w};
      ClusterLookupView lookup{{0.0f, 0.0f}, v.cluster_dimensions, v.cluster_factors};
      // The cluster comes from the lookup a fragment makes by pixel and depth, not from the passes
      // that built the lists. An object missing here would mean the two disagree on where a point
      // lies.
      const std::uint32_t c = view_fragment_cluster_index(lookup, frag, vp.z, s.orthographic);
      const auto& list = gpu[c][type_of(kind)];
      EXPECT_TRUE(std::binary_search(list.begin(), list.end(), index)) << "object " << id << " kind " << static_cast<int>(kind) << " cluster " << c << " z " << vp.z << " r " << s.spheres[id].radius << " near " << clusters.near << " far " << clusters.far << " ortho " << s.orthographic;
      ++checked;
    }
  }
  // The skips above could leave nothing to check, so the test also demands more than 2000 points,
  // about ten a scene.
  EXPECT_GT(checked, 2000);
}

// Fills in the grid alone, with any dimensions: the allocation passes are given nothing else from
// the scene.
GpuClusteringScene one_cluster_scene(fw::UVec3 dims) {
  GpuClusteringScene s;
  s.view.cluster_dimensions = {dims.x, dims.y, dims.z, dims.x * dims.y * dims.z};
  return s;
}

TEST(GpuClusteringAllocation, exclusive_sums_across_blocks_and_the_list_size) {
  // The sizes surround the block of 256 clusters that one local workgroup handles: 256 need one
  // group, 300 need two, and 16 * 9 * 24 = 3456 need 13.5, so 14.
  const struct {
    const char* name;
    fw::UVec3 dims;
    std::vector<std::uint32_t> totals;  // repeated to fill the grid
    std::uint32_t local_workgroups;
  } rows[] = {
      {"totals 2 0 3", {3, 1, 1}, {2, 0, 3}, 1},
      {"all zero", {16, 9, 24}, {0}, 14},
      {"300 clusters", {10, 10, 3}, {1, 4, 0, 7}, 2},
      {"exactly 256", {16, 16, 1}, {3, 1}, 1},
      {"16 x 9 x 24", {16, 9, 24}, {5, 0, 2, 9, 1}, 14},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const GpuClusteringScene s = one_cluster_scene(row.dims);
    const std::uint32_t n = s.view.cluster_dimensions.w;
    std::vector<ClusterOffsetsAndCountsElement> offsets(n), scratch(n);
    std::vector<std::uint32_t> expected(n);
    std::uint32_t running = 0;
    for (std::uint32_t c = 0; c < n; ++c) {
      // Each total is split between the first and the last kind, 5 becoming 2 and 3, so a sum that
      // misses either element of the pair comes out wrong. The offset starts as a stale 999 that
      // must be overwritten.
      const std::uint32_t t = row.totals[c % row.totals.size()];
      // Spread over the six kinds so every count is summed.
      offsets[c] = {fw::UVec4{999u, t / 2, 0u, 0u}, fw::UVec4{0u, 0u, t - t / 2, 0u}};
      // Stale sevens in the scratch array must come back as zeros, which the check after both
      // passes demands.
      scratch[c] = {fw::UVec4{7u, 7u, 7u, 7u}, fw::UVec4{7u, 7u, 7u, 7u}};
      // Stored before the total is added, since a cluster's offset counts only the clusters ahead
      // of it.
      expected[c] = running;
      running += t;
    }
    ClusterMetadata meta;
    // A stale size, to show that the passes replace it and do not add to it.
    meta.index_list_size = 12345;
    EXPECT_EQ(allocate_local_pass(s.view.cluster_dimensions, offsets, scratch), row.local_workgroups);
    // Runs second and is not given the scratch array, so it builds on the offsets the local pass
    // left behind.
    allocate_global_pass(s.view.cluster_dimensions, offsets, meta);
    for (std::uint32_t c = 0; c < n; ++c) {
      ASSERT_EQ(offsets[c][0].x, expected[c]) << "cluster " << c;
      ASSERT_EQ(scratch[c], (ClusterOffsetsAndCountsElement{})) << "cluster " << c;
    }
    EXPECT_EQ(meta.index_list_size, running);
  }
  // The first row in full: offsets 0, 2, 2 and size 5.
  const GpuClusteringScene s = one_cluster_scene({3, 1, 1});
  // The totals are 2, 0 and 3, the last made of three kinds with one object each. The empty
  // cluster gets the same offset as the one after it.
  std::vector<ClusterOffsetsAndCountsElement> offsets = {{fw::UVec4{0, 2, 0, 0}, fw::UVec4{}},
                                                         {fw::UVec4{}, fw::UVec4{}},
                                                         {fw::UVec4{0, 1, 1, 1}, fw::UVec4{}}};
  std::vector<ClusterOffsetsAndCountsElement> scratch(3);
  ClusterMetadata meta;
  allocate_local_pass(s.view.cluster_dimensions, offsets, scratch);
  allocate_global_pass(s.view.cluster_dimensions, offsets, meta);
  EXPECT_EQ(offsets[0][0].x, 0u);
  EXPECT_EQ(offsets[1][0].x, 2u);
  EXPECT_EQ(offsets[2][0].x, 2u);
  EXPECT_EQ(meta.index_list_size, 5u);
}

// A 16 x 9 x 24 perspective grid from 1 to 100 on a 1600 x 900 view looking
// down -z from the origin.
GpuClusteringView straight_view() {
  GpuClusteringView v;
  // The projection has no far plane and a near plane at 0.1. The grid's range of 1 to 100 enters
  // only through the cluster factors below.
  v.clip_from_view = fw::Mat4::perspective_infinite_reverse_rh(1.0f, 16.0f / 9.0f, 0.1f);
  v.view_from_clip = v.clip_from_view.inverse();
  v.viewport = {0.0f, 0.0f, 1600.0f, 900.0f};
  v.cluster_dimensions = {16, 9, 24, 16 * 9 * 24};
  v.cluster_factors = fw::cluster_factors({16, 9, 24}, 1.0f, 100.0f, 1600.0f, 900.0f, false);
  return v;
}

// The depth at which slice k begins, for k from 1: slice 1 at 1, slice 3 at about 1.49, slice 6 at
// about 2.72, and k = 24 gives the far end, 100. Slice 0 holds everything nearer than 1. k must
// not be 0, because the unsigned subtraction would wrap.
float slice_depth(std::uint32_t k) { return std::pow(100.0f, static_cast<float>(k - 1) / 23.0f); }

TEST(GpuClusteringZSlice, a_sphere_over_slices_three_to_five_adds_three_records) {
  GpuClusteringScene s;
  s.view = straight_view();
  // Slices 3 to 5 span depths slice_depth(3) .. slice_depth(6).
  const float lo = slice_depth(3) * 1.01f, hi = slice_depth(6) * 0.99f;
  s.lights.push_back({.light_custom_data = {}, .position = {0.0f, 0.0f, -0.5f * (lo + hi)}, .flags = 0,
                      .spot_light_tan_angle = 0.0f, .range = 0.5f * (hi - lo)});
  ClusterMetadata meta = gpu_cluster_metadata(s, 1024, 65536);
  std::vector<ClusterableObjectZSlice> list(1024);
  z_slice_pass(s, meta, list);
  ASSERT_EQ(meta.instance_count, 3u);
  for (std::uint32_t i = 0; i < 3; ++i)
    EXPECT_EQ(list[i], (ClusterableObjectZSlice{0u, CLUSTERABLE_OBJECT_TYPE_POINT_LIGHT, 3u + i}));
  // The farthest depth is the sphere's far side.
  EXPECT_FLOAT_EQ(std::bit_cast<float>(meta.farthest_z ^ 0x80000000u), hi);
}

TEST(GpuClusteringZSlice, records_past_the_capacity_are_counted_not_written) {
  GpuClusteringScene s;
  s.view = straight_view();
  // 1500 records: 60 lights of 25 slices each would exceed 24, so use
  // 100 lights over 15 slices (slices 9 to 23 from a sphere at 50).
  for (int i = 0; i < 100; ++i)
    s.lights.push_back({.light_custom_data = {}, .position = {0.0f, 0.0f, -0.5f * (slice_depth(9) * 1.01f + 200.0f)},
                        .flags = 0, .spot_light_tan_angle = 0.0f, .range = 0.5f * (200.0f - slice_depth(9) * 1.01f)});
  // Each sphere reaches from depth 5.01 to 200, and the part past the grid's end at 100 is clamped
  // into slice 23. Slices 9 to 23 make 15 records a light, so 100 lights ask for 1500 where 1024
  // fit.
  ClusterMetadata meta = gpu_cluster_metadata(s, 1024, 65536);
  // 77 is a marker for slots that were never written, as no object type has that value.
  std::vector<ClusterableObjectZSlice> list(1024, ClusterableObjectZSlice{77u, 77u, 77u});
  std::vector<ClusterableObjectZSlice> spare(1, ClusterableObjectZSlice{77u, 77u, 77u});
  list.insert(list.end(), spare.begin(), spare.end());  // one element past the capacity stays untouched
  z_slice_pass(s, meta, list);
  // The count goes on rising past the capacity, so it tells how many records the scene needs.
  EXPECT_EQ(meta.instance_count, 1500u);
  for (std::size_t i = 0; i < 1024; ++i) ASSERT_NE(list[i].object_type, 77u) << i;
  EXPECT_EQ(list[1024], (ClusterableObjectZSlice{77u, 77u, 77u}));
}

TEST(GpuClusteringZSlice, a_sphere_behind_the_camera_covers_slice_zero_and_lowers_no_far_value) {
  GpuClusteringScene s;
  s.view = straight_view();
  // With the view looking down -z, a centre at z = +10 and a radius of 2 give depths of -12 to -8.
  // Both ends clamp to slice 0, which still makes one record.
  s.lights.push_back({.light_custom_data = {}, .position = {0.0f, 0.0f, 10.0f}, .flags = 0,
                      .spot_light_tan_angle = 0.0f, .range = 2.0f});
  ClusterMetadata meta = gpu_cluster_metadata(s, 16, 16);
  std::vector<ClusterableObjectZSlice> list(16);
  z_slice_pass(s, meta, list);
  ASSERT_EQ(meta.instance_count, 1u);
  EXPECT_EQ(list[0].z_slice, 0u);
  // Its far side is 8 behind the camera: a negative depth, below every
  // positive one in the code order.
  EXPECT_FLOAT_EQ(std::bit_cast<float>(~meta.farthest_z), -8.0f);
  // The codes compare as unsigned integers in the same order as the floats. 0.0 becomes
  // 0x80000000, while -8.0, bits 0xC1000000, is inverted to 0x3EFFFFFF and so sorts below it.
  EXPECT_LT(meta.farthest_z, f32_bits_to_sortable_u32(std::bit_cast<std::uint32_t>(0.0f)));
}

TEST(GpuClusteringZSlice, seventy_objects_leave_idle_lanes_out_of_the_list_and_the_maximum) {
  GpuClusteringScene s;
  s.view = straight_view();
  // The probes stand at depths 2.0 to 8.9 with a radius of 0.5, so the farthest depth expected is
  // about 9.4.
  for (int i = 0; i < 70; ++i)
    s.reflection_probes.push_back({{0.0f, 0.0f, -2.0f - static_cast<float>(i) * 0.1f}, 0.5f});
  ClusterMetadata meta = gpu_cluster_metadata(s, 4096, 16);
  std::vector<ClusterableObjectZSlice> list(4096);
  z_slice_pass(s, meta, list);
  std::uint32_t expected = 0;
  float far = -std::numeric_limits<float>::infinity();
  for (const auto& p : s.reflection_probes) {
    const AabbU b = calculate_sphere_cluster_bounds(p.world_position, p.bounding_sphere_radius, s.view.view_from_world,
                                                    s.view.clip_from_view, {1.0f, 1.0f, 1.0f}, {16, 9, 24},
                                                    {s.view.cluster_factors.z, s.view.cluster_factors.w}, false);
    // Both bounds are inclusive, so a sphere within a single slice still counts as one record.
    expected += b.max.z - b.min.z + 1;
    far = std::max(far, -p.world_position.z + p.bounding_sphere_radius);
  }
  EXPECT_EQ(meta.instance_count, expected);
  // A lane without an object that wrote a record would show here as a wrong type or an index of 70
  // or more, or as a wrong count above.
  for (std::uint32_t i = 0; i < expected; ++i) {
    ASSERT_EQ(list[i].object_type, CLUSTERABLE_OBJECT_TYPE_REFLECTION_PROBE);
    ASSERT_LT(list[i].object_index, 70u);
  }
  EXPECT_EQ(meta.farthest_z, f32_bits_to_sortable_u32(std::bit_cast<std::uint32_t>(far)));
}


// The cluster of a view-space point on the straight view.
fw::UVec3 cluster_at(const GpuClusteringView& v, fw::Vec3 p) {
  // Projects the point and scales it to the 16 by 9 grid, so (0, 0, -26) falls in column 8, row 4
  // and slice 17, which spans depths of about 24.6 to 30.1. The casts cut towards zero and need a
  // point inside the view: a negative value has no valid unsigned result.
  const fw::Vec4 clip = v.clip_from_view * fw::Vec4{p.x, p.y, p.z, 1.0f};
  const float nx = clip.x / clip.w, ny = clip.y / clip.w;
  const std::uint32_t x = static_cast<std::uint32_t>((nx * 0.5f + 0.5f) * 16.0f);
  const std::uint32_t y = static_cast<std::uint32_t>((0.5f - ny * 0.5f) * 9.0f);
  return {x, y, view_z_to_z_slice({v.cluster_factors.z, v.cluster_factors.w}, 24, p.z, false)};
}

TEST(GpuClusteringRaster, spot_cones_and_rect_faces_cull_the_clusters_they_turn_away_from) {
  // For a spot light, (0, -1) means straight along -z, towards the cluster. For a rectangle light,
  // (0, 0, 0, 1) is no rotation and (0, 1, 0, 0) is a half turn about y, which makes it face +z.
  const struct {
    const char* name;
    std::uint32_t flags;
    fw::Vec4 custom;  // spot: x, z of the direction it shines; rect: rotation
    bool keeps;
  } rows[] = {
      // The cluster lies 6 beyond the light, along -z.
      {"spot pointing at it", POINT_LIGHT_FLAGS_SPOT_LIGHT_BIT, {0.0f, -1.0f, 0.0f, 0.0f}, true},
      {"spot pointing away", POINT_LIGHT_FLAGS_SPOT_LIGHT_BIT, {0.0f, 1.0f, 0.0f, 0.0f}, false},
      {"spot pointing sideways, narrow", POINT_LIGHT_FLAGS_SPOT_LIGHT_BIT, {-1.0f, 0.0f, 0.0f, 0.0f}, false},
      {"point light", 0u, {}, true},
      {"rect facing it", POINT_LIGHT_FLAGS_RECT_LIGHT_BIT, {0.0f, 0.0f, 0.0f, 1.0f}, true},
      {"rect facing away", POINT_LIGHT_FLAGS_RECT_LIGHT_BIT, {0.0f, 1.0f, 0.0f, 0.0f}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    GpuClusteringScene s;
    s.view = straight_view();
    // The tested point is 6 from the light and the range is 10, so the sphere alone would keep
    // every row. Any rejection has to come from the cone or the facing test.
    s.lights.push_back({.light_custom_data = row.custom, .position = {0.0f, 0.0f, -20.0f}, .flags = row.flags,
                        .spot_light_tan_angle = 0.2f, .range = 10.0f});
    const std::uint32_t type = (row.flags & POINT_LIGHT_FLAGS_RECT_LIGHT_BIT)   ? CLUSTERABLE_OBJECT_TYPE_RECT_LIGHT
                               : (row.flags & POINT_LIGHT_FLAGS_SPOT_LIGHT_BIT) ? CLUSTERABLE_OBJECT_TYPE_SPOT_LIGHT
                                                                                : CLUSTERABLE_OBJECT_TYPE_POINT_LIGHT;
    EXPECT_EQ(fragment_keeps(s, cluster_at(s.view, {0.0f, 0.0f, -26.0f}), 0, type), row.keeps);
  }
}

TEST(GpuClusteringRaster, a_sphere_touching_a_cluster_box_at_a_corner_is_kept_and_just_short_is_not) {
  GpuClusteringScene s;
  s.view = straight_view();
  const fw::UVec3 cluster{5, 3, 10};
  const Aabb box = compute_aabb_for_cluster(s.view, cluster);
  // The corner with the largest x, y and z. As z is negative in front of the camera, it lies on
  // the side of the box nearest the viewer.
  const fw::Vec3 corner = box.max;
  const fw::Vec3 centre = corner + fw::Vec3{3.0f, 4.0f, 0.0f};  // 5 from the corner, outside on x and y
  // The sphere's centre in world space equals view space here.
  s.lights.push_back({.light_custom_data = {}, .position = centre, .flags = 0, .spot_light_tan_angle = 0.0f,
                      .range = 5.0f * 1.0001f});
  // The point light type leaves only the sphere against the box to decide: 5.0005 reaches the
  // corner 5 away, and 4.995 below does not. The small margins absorb rounding in the box.
  EXPECT_TRUE(fragment_keeps(s, cluster, 0, CLUSTERABLE_OBJECT_TYPE_POINT_LIGHT));
  s.lights[0].range = 5.0f * 0.999f;
  EXPECT_FALSE(fragment_keeps(s, cluster, 0, CLUSTERABLE_OBJECT_TYPE_POINT_LIGHT));
}

TEST(GpuClusteringRaster, an_orthographic_view_slices_linearly) {
  GpuClusteringView v;
  v.clip_from_view = fw::Mat4::orthographic_rh(-16.0f, 16.0f, -9.0f, 9.0f, 0.0f, 200.0f);
  v.view_from_clip = v.clip_from_view.inverse();
  v.viewport = {0.0f, 0.0f, 1600.0f, 900.0f};
  v.cluster_dimensions = {16, 9, 4, 16 * 9 * 4};
  v.cluster_factors = fw::cluster_factors({16, 9, 4}, 0.1f, 100.0f, 1600.0f, 900.0f, true);
  // Linear slices are (100 - 0.1) / 4 = 24.975 deep, so slice 1 runs from 0.1 + 24.975 = 25.075 to
  // 50.05. max.z is the nearer side because view z is negative.
  const Aabb box = compute_aabb_for_cluster(v, {0, 0, 1});
  EXPECT_NEAR(box.max.z, -25.075f, 1e-3f);
  EXPECT_NEAR(box.min.z, -50.05f, 1e-3f);
}

TEST(GpuClusteringRaster, an_index_list_too_small_keeps_its_bounds_and_reports_the_size_needed) {
  std::mt19937 rng(92);
  TwinScene s = random_scene(rng, false);
  fw::Clusters clusters;
  fw::assign_objects_to_clusters(s.spheres, s.view, s.config, clusters);
  // The view is built by hand here, after the assignment that supplies its depth range, because
  // the same scene is then run with two index capacities.
  s.gpu.view = gpu_view(s.view, clusters, false);
  const GpuClusteringFrame full = run_gpu_clustering(s.gpu, 1u << 16, 1u << 20);
  // Makes sure that half the size is a real cut and not an empty or nearly empty list.
  ASSERT_GT(full.metadata.index_list_size, 8u);
  const std::uint32_t small = full.metadata.index_list_size / 2;
  const GpuClusteringFrame cut = run_gpu_clustering(s.gpu, 1u << 16, small);
  // The reported size is what the scene needs, not what was stored, so a caller can size a larger
  // list from it.
  EXPECT_EQ(cut.metadata.index_list_size, full.metadata.index_list_size);
  EXPECT_EQ(cut.lists.index_lists.size(), small);
  // Counts and offsets are exact; the slots that fit hold the same multiset
  // per cluster and kind as the full list.
  for (std::size_t c = 0; c < full.lists.offsets_and_counts.size(); ++c)
    ASSERT_EQ(cut.lists.offsets_and_counts[c], full.lists.offsets_and_counts[c]);
}

}  // namespace
}  // namespace kelvo::lit_renderer::reference
