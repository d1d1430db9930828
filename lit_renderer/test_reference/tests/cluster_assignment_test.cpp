// The framework's CPU cluster assignment against brute force and against
// the ported shader lookups: random scenes, perspective and orthographic.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <unordered_map>
#include <vector>

#include "fw/scene/cluster.hpp"
#include "kelvo/lit_renderer/lights/cluster_bindings.hpp"
#include "kelvo/lit_renderer/reference/cluster.hpp"
#include "kelvo/lit_renderer/reference/clustered_forward.hpp"

namespace kelvo::lit_renderer::reference {
namespace {

// Input for one assignment run. The projection parameters repeat what clip_from_view encodes, so
// cell_corners can rebuild the cells without going through that matrix. fov is set only for
// perspective scenes and half_height only for orthographic ones.
struct Scene {
  fw::ClusterView view;
  fw::ClusterConfig config;
  bool orthographic = false;
  float fov = 1.0f, aspect = 1.0f, half_height = 10.0f;  // projection parameters, for the brute force
  std::vector<fw::ClusterableSphere> spheres;
};

// Draws everything from the caller's generator, so a scene depends on the draws before it. Adding
// or removing a draw here changes the scenes that follow.
Scene random_scene(std::mt19937& rng, bool orthographic) {
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  Scene s;
  s.orthographic = orthographic;
  // Gives 4 to 9 columns, 3 to 7 rows and 6 to 15 slices. More than one slice is required, because
  // cell_corners divides by the slice count minus one.
  s.config.dimensions = {4u + static_cast<std::uint32_t>(rng() % 6u), 3u + static_cast<std::uint32_t>(rng() % 5u),
                         6u + static_cast<std::uint32_t>(rng() % 10u)};
  s.config.z_config.first_slice_depth = 0.5f + 4.0f * u(rng);
  if (u(rng) < 0.5f) s.config.z_config.far_z = 30.0f + 60.0f * u(rng);
  s.view.viewport_size = {800u + static_cast<std::uint32_t>(rng() % 1200u), 600u + static_cast<std::uint32_t>(rng() % 600u)};
  s.aspect = static_cast<float>(s.view.viewport_size.x) / static_cast<float>(s.view.viewport_size.y);
  if (orthographic) {
    s.half_height = 5.0f + 20.0f * u(rng);
    const float hw = s.half_height * s.aspect;
    // Has to agree with the near plane of 0 passed to the matrix below.
    s.view.orthographic_near = 0.0f;
    s.view.clip_from_view = fw::Mat4::orthographic_rh(-hw, hw, -s.half_height, s.half_height, 0.0f, 200.0f);
  } else {
    s.fov = 0.6f + 1.2f * u(rng);
    s.view.clip_from_view = fw::Mat4::perspective_infinite_reverse_rh(s.fov, s.aspect, 0.1f);
  }
  const fw::Quat rotation = fw::Quat::from_euler(fw::EulerRot::YXZ, 6.28f * u(rng), 1.0f * (u(rng) - 0.5f), 0.0f);
  const fw::Vec3 eye{40.0f * (u(rng) - 0.5f), 10.0f * u(rng), 40.0f * (u(rng) - 0.5f)};
  s.view.world_from_view = fw::Mat4::from_rotation_translation(rotation, eye);
  const int n = 1 + static_cast<int>(rng() % 300u);
  for (int i = 0; i < n; ++i) {
    // Place spheres around the view, many in front, some behind or straddling.
    const fw::Vec3 local{60.0f * (u(rng) - 0.5f), 40.0f * (u(rng) - 0.5f), -90.0f * u(rng) + 10.0f};
    // The camera looks down -z, so a local z between -80 and 10 puts roughly one centre in nine
    // behind it.
    const fw::Vec4 world = s.view.world_from_view * fw::Vec4{local.x, local.y, local.z, 1.0f};
    // The entity index equals the position in spheres. Both tests rely on this when they use
    // e.index() as a sphere number.
    s.spheres.push_back({.entity = fw::Entity::from_raw(static_cast<std::uint32_t>(i), 1),
                         .kind = i % 3 == 0 ? fw::ClusterableKind::SpotLight : fw::ClusterableKind::PointLight,
                         .center = {world.x, world.y, world.z},
                         .radius = 0.2f + 8.0f * u(rng) * u(rng)});
  }
  return s;
}

// View-space corners of cluster (x, y, z): ndc tile by depth range.
std::array<fw::Vec3, 8> cell_corners(const Scene& s, const fw::Clusters& c, std::uint32_t x, std::uint32_t y,
                                     std::uint32_t z) {
  const auto dims = c.dimensions;
  const float n = static_cast<float>(dims.z);
  float d0, d1;
  if (s.orthographic) {
    // Orthographic slices have equal thickness between near and far.
    d0 = c.near + (c.far - c.near) * static_cast<float>(z) / n;
    d1 = c.near + (c.far - c.near) * static_cast<float>(z + 1) / n;
  } else {
    // In perspective, slice 0 covers everything before near and the other n - 1 slices grow by a
    // constant ratio. With near 5, far 100 and n 24, depth(1) is 5, depth(24) is 100, and each
    // slice ends about 1.139 times deeper than it starts.
    const auto depth = [&](float k) { return c.near * std::pow(c.far / c.near, (k - 1.0f) / (n - 1.0f)); };
    // Starting slice 0 at exactly 0 would collapse its front quad to a point, leaving
    // cell_distance no normal to compute.
    d0 = z == 0 ? 1e-4f : depth(static_cast<float>(z));
    d1 = depth(static_cast<float>(z + 1));
  }
  std::array<fw::Vec3, 8> out{};
  // Corners come out as k = 4 * iz + 2 * iy + ix. The FACES table in cell_distance depends on this
  // order.
  int k = 0;
  for (int iz = 0; iz < 2; ++iz) {
    const float d = iz == 0 ? d0 : d1;
    for (int iy = 0; iy < 2; ++iy) {
      // Row 0 is the top of the screen, so y runs from ndc +1 downwards.
      const float ndc_y = 1.0f - 2.0f * static_cast<float>(y + iy) / static_cast<float>(dims.y);
      for (int ix = 0; ix < 2; ++ix) {
        const float ndc_x = -1.0f + 2.0f * static_cast<float>(x + ix) / static_cast<float>(dims.x);
        if (s.orthographic) {
          out[k++] = {ndc_x * s.half_height * s.aspect, ndc_y * s.half_height, -d};
        } else {
          const float t = std::tan(0.5f * s.fov);
          // At depth d the view reaches d * tan(fov / 2) up and down, and aspect times that
          // sideways.
          out[k++] = {ndc_x * d * t * s.aspect, ndc_y * d * t, -d};
        }
      }
    }
  }
  return out;
}

// Projects p onto the line and clamps to the ends. For p (4, 4, 0) and the segment from the origin
// to (1, 0, 0), t is 4, clamps to 1, and the distance is 5. The ends must differ, since their
// squared distance is the divisor.
double segment_distance(fw::Vec3 p, fw::Vec3 a, fw::Vec3 b) {
  const fw::Vec3 ab = b - a;
  const float t = std::clamp((p - a).dot(ab) / ab.dot(ab), 0.0f, 1.0f);
  return (p - (a + ab * t)).length();
}

// Distance from p to the convex cell (0 inside), through its six quads.
double cell_distance(fw::Vec3 p, const std::array<fw::Vec3, 8>& v) {
  // Each row walks round its quad, so neighbouring entries share an edge. The loops below take
  // f[e] and f[e + 1] as edges, and a row in plain numeric order would give diagonals.
  static constexpr int FACES[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
  fw::Vec3 centroid{};
  for (const auto& c : v) centroid = centroid + c * 0.125f;
  bool inside = true;
  double best = 1e30;
  for (const auto& f : FACES) {
    fw::Vec3 normal = (v[f[1]] - v[f[0]]).cross(v[f[2]] - v[f[0]]).normalize();
    // The rows' winding is not relied on: a normal that points towards the centroid is flipped.
    if (normal.dot(centroid - v[f[0]]) > 0.0f) normal = -normal;  // outward
    const float d = normal.dot(p - v[f[0]]);
    // A point is inside only if it lies behind all six planes.
    if (d > 0.0f) inside = false;
    // Projection inside the quad: distance to the plane; else to its edges.
    const fw::Vec3 q = p - normal * d;
    const fw::Vec3 face_centre = (v[f[0]] + v[f[1]] + v[f[2]] + v[f[3]]) * 0.25f;
    bool in_quad = true;
    for (int e = 0; e < 4; ++e) {
      const fw::Vec3 a = v[f[e]], b = v[f[(e + 1) % 4]];
      const float side_q = (b - a).cross(q - a).dot(normal);
      const float side_c = (b - a).cross(face_centre - a).dot(normal);
      // q is in the quad when it lies on the same side of each edge as the face centre. The normal
      // enters both factors, so its direction cancels out, and a point exactly on an edge counts
      // as in.
      if (side_q * side_c < 0.0f) in_quad = false;
    }
    if (in_quad) best = std::min(best, static_cast<double>(std::abs(d)));
    // Edge distances are taken even when q is in the quad. They cannot undercut the true distance,
    // because the edges belong to the cell.
    for (int e = 0; e < 4; ++e) best = std::min(best, segment_distance(p, v[f[e]], v[f[(e + 1) % 4]]));
  }
  return inside ? 0.0 : best;
}

// Drops w without dividing, which is enough for the inverse of a rotation and translation.
fw::Vec3 to_view(const fw::Mat4& view_from_world, fw::Vec3 p) {
  const fw::Vec4 r = view_from_world * fw::Vec4{p.x, p.y, p.z, 1.0f};
  return {r.x, r.y, r.z};
}

// The assignment may list a sphere in a cluster it does not touch, but must not miss one it does.
// So a listed cluster has to lie in the ported bounds, an unlisted one has to be out of the
// sphere's reach, and a lit fragment's cluster has to list its lights.
TEST(ClusterAssignment, random_scenes_match_brute_force_the_ported_bounds_and_the_ported_lookup) {
  std::mt19937 rng(41);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  int fragments_checked = 0;
  for (int scene_no = 0; scene_no < 200; ++scene_no) {
    const Scene s = random_scene(rng, scene_no % 2 == 1);
    fw::Clusters clusters;
    fw::assign_objects_to_clusters(s.spheres, s.view, s.config, clusters);
    const auto dims = clusters.dimensions;
    const fw::Mat4 view_from_world = s.view.world_from_view.inverse();
    const float width = static_cast<float>(s.view.viewport_size.x), height = static_cast<float>(s.view.viewport_size.y);
    const fw::Vec4 factors = fw::cluster_factors(dims, clusters.near, clusters.far, width, height, s.orthographic);
    const fw::Vec3 scale = compute_view_from_world_scale(s.view.world_from_view);

    // Membership by cluster.
    std::vector<std::vector<std::uint32_t>> members(clusters.cluster_count());
    for (std::size_t c = 0; c < clusters.cluster_count(); ++c) {
      for (const fw::Entity e : clusters.objects_of(c)) members[c].push_back(e.index());
      // Grouped by kind: point lights before spot lights.
      const auto objs = clusters.objects_of(c);
      for (std::size_t i = 0; i < objs.size(); ++i) {
        const bool spot = s.spheres[objs[i].index()].kind == fw::ClusterableKind::SpotLight;
        // The first counts[c][0] entries must be point lights and the rest spot lights. With a
        // count of 2 and five objects, entries 0 and 1 are points and 2 to 4 are spots.
        ASSERT_EQ(spot, i >= clusters.counts[c][0]) << "scene " << scene_no;
      }
    }
    // One byte per sphere and cluster, so the nested loops below look membership up directly
    // instead of searching the lists.
    std::vector<std::uint8_t> listed_flags(s.spheres.size() * clusters.cluster_count(), 0);
    for (std::size_t c = 0; c < members.size(); ++c) {
      for (const std::uint32_t id : members[c]) listed_flags[id * clusters.cluster_count() + c] = 1;
    }
    const auto lists = [&](std::size_t c, std::uint32_t id) {
      return listed_flags[id * clusters.cluster_count() + c] != 0;
    };

    // A cell with a ball around it: reach is the distance from mid to the farthest corner. It is
    // computed once per scene and lets most of the exact distance work be skipped.
    struct Cell {
      std::array<fw::Vec3, 8> corners;
      fw::Vec3 mid;
      float reach;
    };
    std::vector<Cell> cells(clusters.cluster_count());
    for (std::uint32_t y = 0; y < dims.y; ++y) {
      for (std::uint32_t x = 0; x < dims.x; ++x) {
        for (std::uint32_t z = 0; z < dims.z; ++z) {
          // z varies fastest, then x, then y. In a 4 x 3 x 6 grid, cell (1, 2, 3) is (2 * 4 + 1) *
          // 6 + 3 = 57. The loop over spheres must use the same formula.
          Cell& cell = cells[(std::size_t{y} * dims.x + x) * dims.z + z];
          cell.corners = cell_corners(s, clusters, x, y, z);
          cell.mid = {};
          for (const auto& k : cell.corners) cell.mid = cell.mid + k * 0.125f;
          cell.reach = 0.0f;
          for (const auto& k : cell.corners) cell.reach = std::max(cell.reach, (k - cell.mid).length());
        }
      }
    }
    for (std::uint32_t id = 0; id < s.spheres.size(); ++id) {
      const auto& sp = s.spheres[id];
      const AabbU box = calculate_sphere_cluster_bounds(sp.center, sp.radius, view_from_world, s.view.clip_from_view,
                                                        scale, dims, {factors.z, factors.w}, s.orthographic);
      const fw::Vec3 center = to_view(view_from_world, sp.center);
      for (std::uint32_t y = 0; y < dims.y; ++y) {
        for (std::uint32_t x = 0; x < dims.x; ++x) {
          for (std::uint32_t z = 0; z < dims.z; ++z) {
            const std::size_t c = (std::size_t{y} * dims.x + x) * dims.z + z;
            // Both ends of the ported box are inclusive.
            const bool in_box = x >= box.min.x && x <= box.max.x && y >= box.min.y && y <= box.max.y &&
                                z >= box.min.z && z <= box.max.z;
            const bool listed = lists(c, id);
            ASSERT_FALSE(listed && !in_box) << "scene " << scene_no << " sphere " << id;
            if (!listed) {
              const Cell& cell = cells[c];
              // The cell lies within its ball, so a sphere that misses the ball misses the cell.
              // The margin leaves near touches to the exact test.
              if ((center - cell.mid).length() > cell.reach + sp.radius + 1e-3f) continue;  // cannot touch
              const double d = cell_distance(center, cell.corners);
              // Allows for float rounding at grazing contact: a sphere of radius 2 may be left out
              // once the cell is more than 1.9979 away.
              ASSERT_GT(d, sp.radius * 0.999 - 1e-4) << "scene " << scene_no << " sphere " << id << " cluster " << c;
            }
          }
        }
      }
    }

    // Random fragments in view: the ported lookup's cluster lists every light covering them.
    const ClusterLookupView lookup{.viewport_origin = {0, 0},
                                   .cluster_dimensions = {dims.x, dims.y, dims.z, dims.x * dims.y * dims.z},
                                   .cluster_factors = factors};
    for (int f = 0; f < 200; ++f) {
      const auto& sp = s.spheres[rng() % s.spheres.size()];
      fw::Vec3 dir{u(rng) - 0.5f, u(rng) - 0.5f, u(rng) - 0.5f};
      // Starts from a point inside a chosen sphere, so the fragment has at least one light to
      // find.
      const fw::Vec3 world = sp.center + dir.normalize_or_zero() * (sp.radius * 0.99f * u(rng));
      const fw::Vec3 v = to_view(view_from_world, world);
      const fw::Vec4 clip = s.view.clip_from_view * fw::Vec4{v.x, v.y, v.z, 1.0f};
      // Drops points behind or almost at the eye. Points beyond clusters.far stay in, so the last
      // slice has to list their lights too.
      if (v.z >= -1e-3f || clip.w <= 0.0f) continue;
      const float nx = clip.x / clip.w, ny = clip.y / clip.w;
      if (std::abs(nx) >= 1.0f || std::abs(ny) >= 1.0f) continue;
      // Pixel rows grow downwards while ndc y grows upwards, hence the sign change.
      const fw::Vec2 frag{(nx * 0.5f + 0.5f) * width, (-ny * 0.5f + 0.5f) * height};
      const std::uint32_t c = view_fragment_cluster_index(lookup, frag, v.z, s.orthographic);
      for (std::uint32_t id = 0; id < s.spheres.size(); ++id) {
        // The outer hundredth of the radius is left out, because rounding could decide those
        // points either way.
        if ((s.spheres[id].center - world).length() < s.spheres[id].radius * 0.99f) {
          ASSERT_TRUE(lists(c, id)) << "scene " << scene_no << " sphere " << id;
        }
      }
      ++fragments_checked;
    }
  }
  // Keeps the test from passing on skipped fragments: more than a quarter of the 40000 candidates
  // must reach the lookup.
  EXPECT_GT(fragments_checked, 10000);
}

// Follows the lists from assignment through extraction and packing to the ported reader, which
// must return the same entities in the same order.
TEST(ClusterAssignment, storage_buffers_read_back_through_the_ported_unpacking) {
  std::mt19937 rng(7);
  const Scene s = random_scene(rng, false);
  fw::Clusters clusters;
  fw::assign_objects_to_clusters(s.spheres, s.view, s.config, clusters);
  std::unordered_map<fw::Entity, std::uint32_t> entity_to_index;
  for (std::uint32_t i = 0; i < s.spheres.size(); ++i) entity_to_index[s.spheres[i].entity] = i;
  ExtractedClusterableObjects elements;
  extract_clusterable_objects(
      clusters, [](fw::Entity e) { return std::optional<ClusteredObjectInfo>({.render_entity = e, .is_light = true}); },
      elements);
  ViewClusterBindings bindings;
  pack_cluster_bindings(elements, entity_to_index, {}, ClusterBufferMode::Storage, bindings);
  std::vector<std::uint32_t> offsets;
  // Flattens each record into the words the reader expects: the offset, the counts, then a zero
  // that fills the record up to its stride of eight.
  for (const auto& r : bindings.storage_offsets) {
    offsets.push_back(r.offset);
    for (auto c : r.counts) offsets.push_back(c);
    offsets.push_back(0);
  }
  for (std::uint32_t c = 0; c < clusters.cluster_count(); ++c) {
    const auto ranges = unpack_clusterable_object_index_ranges_storage(offsets, c);
    std::vector<std::uint32_t> got;
    // This range runs from the first point light to the end of the last kind, so it covers the
    // cluster's whole list.
    for (std::uint32_t i = ranges.first_point_light_index_offset; i < ranges.last_clusterable_object_index_offset; ++i) {
      got.push_back(get_clusterable_object_id_storage(bindings.storage_indices, i));
    }
    std::vector<std::uint32_t> want;
    for (const fw::Entity e : clusters.objects_of(c)) want.push_back(e.index());
    ASSERT_EQ(got, want) << c;
    EXPECT_EQ(ranges.first_spot_light_index_offset - ranges.first_point_light_index_offset, clusters.counts[c][0]);
  }
}

}  // namespace
}  // namespace kelvo::lit_renderer::reference
