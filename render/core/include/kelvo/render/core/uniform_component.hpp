#pragma once
// Per-entity uniform records of one component type C: every frame, the C of
// every render-world entity is written through a staging writer into the
// one dynamic uniform buffer of ComponentUniforms<C>, and each such entity
// gets a DynamicUniformIndex<C> holding its record's dynamic offset.
//
// Threads: render-world systems only. Cost: one staging write of all records
// a frame and one batched insertion of the offsets; the GPU buffer is made
// anew only when the entity count outgrows it (exactly sized, never shrunk).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/ecs/type_name.hpp"
#include "fw/extract/extract.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/render_resource/uniform_buffer.hpp"

namespace kelvo::render {

// Render-world resource: the dynamic uniform buffer of C records. Its CPU
// copy stays empty; only the writer path fills the GPU buffer.
template <GpuRecord C>
struct ComponentUniforms {
  DynamicUniformBuffer<C> uniforms;

  // An empty buffer (alignment 256) labelled "{C} ComponentUniforms buffer";
  // the label marks it changed, so the first non-empty frame creates it.
  static ComponentUniforms create() {
    ComponentUniforms u;
    u.uniforms.set_label(fw::detail::type_name<C>() + " ComponentUniforms buffer");
    return u;
  }
};

// Render-world component: the entity's dynamic offset into the buffer of
// ComponentUniforms<C>.
template <class C>
struct DynamicUniformIndex {
  std::uint32_t index = 0;
  friend bool operator==(const DynamicUniformIndex&, const DynamicUniformIndex&) = default;
};

// "Render" schedule, set PrepareResources. Writes the C of every entity in
// query order; with no writer (no entities and no buffer yet, or the queue
// refused the staging view) nothing is written and no offset inserted.
template <GpuRecord C>
void prepare_uniform_components(fw::Commands commands, fw::Res<RenderDevice> device, fw::Res<RenderQueue> queue,
                                fw::ResMut<ComponentUniforms<C>> component_uniforms,
                                fw::Query<std::tuple<fw::Entity, const C&>> components) {
  const std::size_t count = components.count();
  auto writer = component_uniforms.write().uniforms.get_writer(count, *device, *queue);
  if (!writer) return;
  std::vector<std::pair<fw::Entity, DynamicUniformIndex<C>>> indices;
  indices.reserve(count);
  components.for_each([&](fw::Entity entity, const C& component) {
    indices.emplace_back(entity, DynamicUniformIndex<C>{writer->write(component)});
  });
  commands.queue([indices = std::move(indices)](fw::World& world) {
    for (const auto& [entity, index] : indices) {
      if (world.is_alive(entity)) world.insert(entity, index);
    }
  });
  // The writer goes here, handing the staged bytes to the queue.
}

template <GpuRecord C>
struct UniformComponentPlugin : fw::Plugin {
  void build(fw::App& app) override {
    fw::SubApp* render_app = app.get_sub_app(fw::label<fw::RenderApp>());
    if (!render_app) return;
    render_app->add_systems(RenderStartup{}, fw::system(fw::detail::type_name<C>() + " init ComponentUniforms",
                                                        [](fw::Commands commands) {
                                                          commands.insert_resource(ComponentUniforms<C>::create());
                                                        }));
    render_app->add_systems(Render{}, fw::SystemConfigs(fw::sys<&prepare_uniform_components<C>>)
                                          .in_set(RenderSystems::PrepareResources));
  }
};

}  // namespace kelvo::render
