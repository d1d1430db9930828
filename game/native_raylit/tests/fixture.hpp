#pragma once
// A main-world app for the path's systems: task pools, assets (meshes,
// images, standard and extended materials) and a system under test added
// to Update.

#include <gtest/gtest.h>

#include "fw/app/main_schedule.hpp"
#include "fw/app/task_pool_plugin.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/scene/image.hpp"
#include "fw/scene/mesh.hpp"
#include "fw/testing/task_pools.hpp"
#include "kelvo/game/materials/interior.hpp"
#include "kelvo/game/materials/material_bindings.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"
#include "kelvo/render/shader/shader.hpp"

namespace kelvo::game::testing {

inline fw::App asset_app() {
  fw::testing::init_task_pools();
  fw::App app;
  app.add_plugins(fw::TaskPoolPlugin{}, fw::AssetPlugin{});
  fw::init_asset<fw::Mesh>(app);
  fw::init_asset<fw::Image>(app);
  fw::init_asset<lit_renderer::StandardMaterial>(app);
  fw::init_asset<materials::ReflectionsMaterial>(app);
  fw::init_asset<windows::InteriorMaterial>(app);
  render::init_shader_assets(app);
  return app;
}

// A small triangle list with positions, normals and indices.
inline fw::Mesh triangle_mesh(fw::PrimitiveTopology topology = fw::PrimitiveTopology::TriangleList) {
  namespace attr = fw::mesh_attributes;
  fw::Mesh m(topology);
  m.insert_attribute(attr::POSITION, fw::VertexAttributeValues::float32x3({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
  m.insert_attribute(attr::NORMAL, fw::VertexAttributeValues::float32x3({{0, 0, 1}, {0, 0, 1}, {0, 0, 1}}));
  m.insert_indices(fw::Indices::u32({0, 1, 2}));
  return m;
}

}  // namespace kelvo::game::testing
