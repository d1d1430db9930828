#include "kelvo/game/uploads/stream_budget.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/testing/fatal.hpp"

namespace kelvo::game::uploads {
namespace {

namespace attr = fw::mesh_attributes;
using Usage = fw::RenderAssetUsages;

// A streamed mesh of exactly `bytes` upload bytes (a multiple of 4): 12-byte
// positions plus u32 indices for the remainder.
fw::Mesh streamed(std::uint64_t bytes, Usage usage = Usage::MAIN_WORLD) {
  const std::size_t vertices = static_cast<std::size_t>(bytes / 12);
  const std::size_t indices = static_cast<std::size_t>((bytes % 12) / 4);
  fw::Mesh m(fw::PrimitiveTopology::TriangleList, usage);
  m.insert_attribute(attr::POSITION, fw::VertexAttributeValues::float32x3(std::vector<fw::Vec3>(vertices)));
  if (indices > 0) m.insert_indices(fw::Indices::u32(std::vector<std::uint32_t>(indices, 0)));
  return m;
}

// A triangle with normals: the ray-tracing copy can be made from it.
fw::Mesh triangle() {
  fw::Mesh m(fw::PrimitiveTopology::TriangleList, Usage::MAIN_WORLD);
  m.insert_attribute(attr::POSITION, fw::VertexAttributeValues::float32x3({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
  m.insert_attribute(attr::NORMAL, fw::VertexAttributeValues::float32x3({{0, 0, 1}, {0, 0, 1}, {0, 0, 1}}));
  m.insert_indices(fw::Indices::u16({0, 1, 2}));
  return m;
}

// The upload sizes a streaming list keeps beside its handles.
std::vector<std::uint64_t> sizes_of(const fw::Assets<fw::Mesh>& meshes, const std::vector<fw::Handle<fw::Mesh>>& list) {
  std::vector<std::uint64_t> out;
  for (const auto& h : list) out.push_back(upload_size(*meshes.get(h)));
  return out;
}

Usage usage_of(const fw::Assets<fw::Mesh>& meshes, const fw::Handle<fw::Mesh>& h) {
  return meshes.get(h)->asset_usage;
}

TEST(StreamBudget, upload_size_counts_every_attribute_and_the_indices) {
  EXPECT_EQ(upload_size(streamed(5u << 20)), 5u << 20);
  EXPECT_EQ(upload_size(streamed(600'000)), 600'000u);
  // 3 × (12 + 12) + 3 × 2.
  EXPECT_EQ(upload_size(triangle()), 78u);
  EXPECT_EQ(upload_size(fw::Mesh{}), 0u);
}

TEST(StreamBudget, admission_cases) {
  fw::Assets<fw::Mesh> meshes;
  StreamMeshBudget budget;
  {
    // The first mesh of a frame goes whatever its size; the next waits.
    std::vector<fw::Handle<fw::Mesh>> list = {meshes.add(streamed(5u << 20)), meshes.add(streamed(12))};
    std::size_t cursor = 0;
    EXPECT_FALSE(admit_streamed_mesh(budget, meshes, list, sizes_of(meshes, list), cursor));
    EXPECT_EQ(cursor, 1u);
    EXPECT_EQ(budget.admitted_bytes, 5u << 20);
    EXPECT_EQ(usage_of(meshes, list[0]), Usage::RENDER_WORLD);
    EXPECT_EQ(usage_of(meshes, list[1]), Usage::MAIN_WORLD);
  }
  {
    // Two of 600,000 bytes: one per frame.
    budget.admitted_bytes = 0;
    std::vector<fw::Handle<fw::Mesh>> list = {meshes.add(streamed(600'000)), meshes.add(streamed(600'000))};
    std::size_t cursor = 0;
    EXPECT_FALSE(admit_streamed_mesh(budget, meshes, list, sizes_of(meshes, list), cursor));
    EXPECT_EQ(cursor, 1u);
    EXPECT_EQ(budget.admitted_bytes, 600'000u);
    budget.admitted_bytes = 0;
    EXPECT_TRUE(admit_streamed_mesh(budget, meshes, list, sizes_of(meshes, list), cursor));
    EXPECT_EQ(cursor, 2u);
    EXPECT_EQ(budget.admitted_bytes, 600'000u);
    // Exactly at the limit still fits.
    budget.admitted_bytes = 0;
    std::vector<fw::Handle<fw::Mesh>> exact = {meshes.add(streamed(MAX_STREAM_BYTES_PER_FRAME - 12)),
                                               meshes.add(streamed(12)), meshes.add(streamed(4))};
    cursor = 0;
    EXPECT_FALSE(admit_streamed_mesh(budget, meshes, exact, sizes_of(meshes, exact), cursor));
    EXPECT_EQ(cursor, 2u);
    EXPECT_EQ(budget.admitted_bytes, MAX_STREAM_BYTES_PER_FRAME);
  }
  {
    // Everything admitted already: true at once, cursor at the end, nothing counted.
    budget.admitted_bytes = 0;
    std::vector<fw::Handle<fw::Mesh>> list = {meshes.add(streamed(24, Usage::all())),
                                              meshes.add(streamed(48, Usage::RENDER_WORLD))};
    std::size_t cursor = 0;
    EXPECT_TRUE(admit_streamed_mesh(budget, meshes, list, sizes_of(meshes, list), cursor));
    EXPECT_EQ(cursor, 2u);
    EXPECT_EQ(budget.admitted_bytes, 0u);
  }
  {
    // A mesh still loading stops the walk there; later ones wait for it.
    budget.admitted_bytes = 0;
    const fw::Handle<fw::Mesh> loading = meshes.reserve_handle();
    std::vector<fw::Handle<fw::Mesh>> list = {meshes.add(streamed(12)), loading, meshes.add(streamed(12))};
    // The list knows the size the loading mesh will have.
    const std::vector<std::uint64_t> sizes = {12, 12, 12};
    std::size_t cursor = 0;
    EXPECT_FALSE(admit_streamed_mesh(budget, meshes, list, sizes, cursor));
    EXPECT_EQ(cursor, 1u);
    EXPECT_EQ(usage_of(meshes, list[2]), Usage::MAIN_WORLD);
    meshes.insert(loading.id(), streamed(12));
    EXPECT_TRUE(admit_streamed_mesh(budget, meshes, list, sizes, cursor));
    EXPECT_EQ(cursor, 3u);
    EXPECT_EQ(budget.admitted_bytes, 36u);
  }
}

TEST(StreamBudget, an_admitted_mesh_goes_to_the_render_world_with_a_modified_event) {
  fw::Assets<fw::Mesh> meshes;
  StreamMeshBudget budget;
  std::vector<fw::Handle<fw::Mesh>> list = {meshes.add(triangle())};
  meshes.queued_events().clear();
  std::size_t cursor = 0;
  EXPECT_TRUE(admit_streamed_mesh(budget, meshes, list, sizes_of(meshes, list), cursor));
  EXPECT_EQ(usage_of(meshes, list[0]).bits, 2u);
  ASSERT_EQ(meshes.queued_events().size(), 1u);
  EXPECT_TRUE(meshes.queued_events()[0].is_modified(list[0].id()));
  // Without a ray-copy map no copy is made.
  EXPECT_EQ(meshes.len(), 1u);
}

TEST(StreamBudget, ray_copies_are_added_and_recorded_by_source) {
  fw::Assets<fw::Mesh> meshes;
  StreamMeshBudget budget;
  budget.ray_copies.emplace();
  const fw::Handle<fw::Mesh> stale = meshes.add(fw::Mesh{});
  std::vector<fw::Handle<fw::Mesh>> list = {meshes.add(triangle()), meshes.add(streamed(12))};
  (*budget.ray_copies)[list[0].id()] = stale;
  std::size_t cursor = 0;
  EXPECT_TRUE(admit_streamed_mesh(budget, meshes, list, sizes_of(meshes, list), cursor));
  // A copy for the triangle (replacing the earlier entry); none for a mesh
  // without normals.
  ASSERT_EQ(budget.ray_copies->size(), 1u);
  const fw::Handle<fw::Mesh>& copy = budget.ray_copies->at(list[0].id());
  EXPECT_NE(copy.id(), stale.id());
  const fw::Mesh* made = meshes.get(copy);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->count_vertices(), 3u);
  EXPECT_EQ(meshes.len(), 4u);
  // The copy is not counted against the budget.
  EXPECT_EQ(budget.admitted_bytes, 78u + 12u);
}

// A plain model of the budget: per frame, walk from the cursor; stop at a
// missing mesh or at one that does not fit a non-empty frame.
struct ModelMesh {
  std::uint64_t bytes = 0;
  bool present = true;
  bool admitted = false;
};
bool model_admit(std::vector<ModelMesh>& list, std::size_t& cursor, std::uint64_t& total) {
  for (; cursor < list.size(); ++cursor) {
    ModelMesh& m = list[cursor];
    if (!m.present) return false;
    if (m.admitted) continue;
    if (total != 0 && total + m.bytes > 1'048'576) return false;
    m.admitted = true;
    total += m.bytes;
  }
  return true;
}

TEST(StreamBudget, random_lists_match_a_plain_model) {
  std::mt19937 rng(0x5eed);
  for (int round = 0; round < 200; ++round) {
    fw::Assets<fw::Mesh> meshes;
    StreamMeshBudget budget;
    std::vector<ModelMesh> model;
    std::vector<fw::Handle<fw::Mesh>> list;
    std::vector<std::uint64_t> sizes;
    const std::size_t n = 1 + rng() % 24;
    for (std::size_t i = 0; i < n; ++i) {
      // Sizes around the budget: many small, some near or above 1 MiB.
      const std::uint64_t bytes = 4 * (rng() % 4 == 0 ? rng() % 400'000 : rng() % 40'000);
      const bool admitted = rng() % 6 == 0;
      const bool present = rng() % 8 != 0;
      model.push_back({bytes, present, admitted});
      sizes.push_back(bytes);
      if (present) {
        list.push_back(meshes.add(streamed(bytes, admitted ? Usage::all() : Usage::MAIN_WORLD)));
      } else {
        list.push_back(meshes.reserve_handle());
      }
    }
    std::size_t cursor = 0, model_cursor = 0;
    for (int frame = 0; frame < 30; ++frame) {
      budget.admitted_bytes = 0;
      std::uint64_t model_total = 0;
      const bool done = admit_streamed_mesh(budget, meshes, list, sizes, cursor);
      ASSERT_EQ(done, model_admit(model, model_cursor, model_total)) << round << "/" << frame;
      ASSERT_EQ(cursor, model_cursor);
      ASSERT_EQ(budget.admitted_bytes, model_total);
      // Missing meshes arrive now and then.
      for (std::size_t i = 0; i < n; ++i) {
        if (!model[i].present && rng() % 3 == 0) {
          model[i].present = true;
          meshes.insert(list[i].id(), streamed(model[i].bytes, model[i].admitted ? Usage::all() : Usage::MAIN_WORLD));
        }
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (!model[i].present) continue;
      EXPECT_EQ(meshes.get(list[i])->asset_usage.contains(Usage::RENDER_WORLD), model[i].admitted);
    }
  }
}

TEST(StreamBudget, a_size_list_of_another_length_stops_the_program) {
  fw::Assets<fw::Mesh> meshes;
  StreamMeshBudget budget;
  const std::vector<fw::Handle<fw::Mesh>> list = {meshes.add(streamed(12)), meshes.add(streamed(12))};
  const std::vector<std::uint64_t> one = {12};
  std::size_t cursor = 0;
  EXPECT_FATAL(admit_streamed_mesh(budget, meshes, list, one, cursor),
               "admit_streamed_mesh: 2 meshes but 1 upload sizes");
  EXPECT_EQ(usage_of(meshes, list[0]), Usage::MAIN_WORLD);
}

TEST(StreamBudget, reset_runs_on_the_resource_and_needs_it) {
  fw::World world;
  EXPECT_FATAL(fw::run_system_once(world, fw::system("reset", &reset_stream_budget)),
               "System reset: parameter fw::ResMut<kelvo::game::uploads::StreamMeshBudget>: Resource does not exist");
  world.insert_resource(StreamMeshBudget{.ray_copies = {}, .admitted_bytes = 900});
  fw::run_system_once(world, fw::system("reset", &reset_stream_budget));
  EXPECT_EQ(world.resource<StreamMeshBudget>().admitted_bytes, 0u);
}

}  // namespace
}  // namespace kelvo::game::uploads
