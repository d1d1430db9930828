/*
 * Supplies the previous frame's camera matrices and mesh transforms that motion vectors are
 * measured against. In the main world, camera records and mesh transforms are copied into
 * components; extraction then carries the records of active cameras to their render world twins.
 * The upload step writes one record per 3D camera or shadow view into the uniform buffer and
 * stores its offset on the entity. It also stores the current jitter there, to be applied to the
 * record on the next call.
 */
#include "kelvo/lit_renderer/prepass/previous_frame.hpp"

#include <atomic>
#include <vector>

#include "fw/core/fatal.hpp"
#include "fw/ecs/query.hpp"
#include "fw/extract/extract.hpp"
#include "fw/scene/camera.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/transform/global_transform.hpp"
#include "fw/transform/previous_global_transform.hpp"
#include "kelvo/lit_renderer/grass_history/history_state.hpp"
#include "kelvo/lit_renderer/shadow/shadow_pass.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/view/camera_settings.hpp"
#include "kelvo/render/view/extracted_view.hpp"

namespace kelvo::lit_renderer {

using render_passes::PreviousViewData;

namespace {

constexpr std::size_t TRACK_BATCH = 1024;

}  // namespace

PreviousViewData previous_view_data_of(const fw::Mat4& world_from_view, const fw::Mat4& clip_from_view) {
  PreviousViewData d;
  d.view_from_world = world_from_view.inverse();
  d.clip_from_view = clip_from_view;
  d.view_from_clip = clip_from_view.inverse();
  // The grass history compares this record bit for bit with the clip it
  // computed a frame earlier: both come from one function.
  d.clip_from_world = grass_history::view_clip_from_world(world_from_view, clip_from_view);
  // No jitter has been applied at this point, so the two matrices are equal; only
  // jittered_previous_view_data makes them differ.
  d.unjittered_clip_from_world = d.clip_from_world;
  d.world_from_clip = world_from_view * d.view_from_clip;
  return d;
}

PreviousViewData jittered_previous_view_data(const PreviousViewData& data, const PreviousTemporalJitter& jitter) {
  PreviousViewData d = data;
  fw::Mat4& p = d.clip_from_view;
  // Turns an offset in pixels into clip units, where the screen is 2 wide and y points up. An
  // offset of (0.25, 0.25) at 1000 by 500 gives (0.0005, -0.001). Both sizes must be non-zero.
  fw::Vec2 j{jitter.offset.x * 2.0f / jitter.size.x, jitter.offset.y * -2.0f / jitter.size.y};
  // A 1 in the last diagonal element marks an orthographic projection, whose shift is scaled by
  // half the projection's own scale: 0.0005 with a scale of 0.1 becomes 0.000025.
  if (p.at(3, 3) == 1.0f) j = fw::Vec2{j.x * p.at(0, 0) * 0.5f, j.y * p.at(1, 1) * 0.5f};
  p.z_axis.x += j.x;
  p.z_axis.y += j.y;
  // Everything that depends on the projection is derived again from the shifted matrix. The
  // unjittered matrix keeps the value copied from the input.
  d.view_from_clip = p.inverse();
  d.clip_from_world = p * d.view_from_world;
  d.world_from_clip = d.view_from_world.inverse() * d.view_from_clip;
  return d;
}

void record_previous_view_data(fw::World& main) {
  auto state = main.query<std::tuple<fw::Entity, const fw::Camera&, const fw::GlobalTransform&>, fw::With<fw::Camera3d>>();
  fw::Query<std::tuple<fw::Entity, const fw::Camera&, const fw::GlobalTransform&>, fw::With<fw::Camera3d>> cameras(
      main, state, {}, main.change_tick());
  // Inserting a component can move an entity in storage, so the records are collected first and
  // inserted once the query loop is over. Each holds the camera as it stands at the call, and so
  // serves as the previous view only if the call comes before the camera moves for the new frame.
  std::vector<std::pair<fw::Entity, PreviousViewData>> records;
  for (auto [entity, camera, transform] : cameras)
    records.emplace_back(entity, previous_view_data_of(transform.to_matrix(), camera.computed.clip_from_view));
  for (auto& [entity, data] : records) main.entity(entity).insert(data);
}

void track_mesh_previous_transforms(fw::World& main) {
  const fw::Tick now = main.change_tick();
  PreviousTransformCounts counts;
  bool any_active = false;
  {
    auto state = main.query<const fw::Camera&, fw::With<fw::Camera3d>>();
    fw::Query<const fw::Camera&, fw::With<fw::Camera3d>> cameras(main, state, {}, now);
    for (const fw::Camera& camera : cameras) any_active = any_active || camera.is_active;
  }
  if (any_active) {
    // New meshes start with their current transform: no motion yet.
    std::vector<std::pair<fw::Entity, fw::Affine3A>> fresh;
    {
      auto state = main.query<std::tuple<fw::Entity, const fw::GlobalTransform&>,
                              std::tuple<fw::With<fw::Mesh3d>, fw::Without<fw::PreviousGlobalTransform>>>();
      fw::Query<std::tuple<fw::Entity, const fw::GlobalTransform&>,
                std::tuple<fw::With<fw::Mesh3d>, fw::Without<fw::PreviousGlobalTransform>>>
          meshes(main, state, {}, now);
      for (auto [entity, transform] : meshes) fresh.emplace_back(entity, transform.affine());
    }
    // Batches may run in parallel, hence the atomics. Relaxed order is enough because the totals
    // are read only after par_for_each has returned.
    std::atomic<std::size_t> moved{0}, held{0};
    {
      auto state = main.query<std::tuple<fw::Ref<fw::GlobalTransform>, fw::Mut<fw::PreviousGlobalTransform>>,
                              fw::With<fw::Mesh3d>>();
      fw::Query<std::tuple<fw::Ref<fw::GlobalTransform>, fw::Mut<fw::PreviousGlobalTransform>>, fw::With<fw::Mesh3d>>
          meshes(main, state, {}, now);
      meshes.par_for_each(TRACK_BATCH, [&](fw::Ref<fw::GlobalTransform> current, fw::Mut<fw::PreviousGlobalTransform> previous) {
        held.fetch_add(1, std::memory_order_relaxed);
        // Ages from now, clamped: a transform written after the last copy.
        if (!current.last_changed().is_newer_than(previous.last_changed(), now)) return;
        previous.write().value = current->affine();
        moved.fetch_add(1, std::memory_order_relaxed);
      });
    }
    // Inserted after the parallel pass, so new meshes aren't in held and are added to the total
    // separately: 10 held, 3 moved and 2 fresh give {12, 3, 2}.
    for (auto& [entity, affine] : fresh) main.entity(entity).insert(fw::PreviousGlobalTransform{affine});
    counts = PreviousTransformCounts{held.load() + fresh.size(), moved.load(), fresh.size()};
  } else if (const auto* last = main.get_resource<PreviousTransformCounts>()) {
    // With no active 3D camera nothing is copied: the last mesh total is carried over and the
    // other two counts are zero. Transforms written meanwhile are still newer than their copies
    // and are picked up once a camera is active.
    counts = PreviousTransformCounts{last->meshes, 0, 0};
  }
  main.insert_resource(counts);
}

void extract_previous_view_data(fw::World& render) {
  fw::World& main = render.resource<fw::MainWorld>().get();
  using Data = std::tuple<const fw::SubEntity&, const fw::Camera&, fw::Option<const PreviousViewData&>>;
  auto state = main.query<Data, fw::With<fw::Camera3d>>();
  fw::Query<Data, fw::With<fw::Camera3d>> cameras(main, state, {}, main.change_tick());
  for (auto [twin, camera, previous] : cameras) {
    if (!render.is_alive(twin.entity)) fw::fatal("Camera entity wasn't synced.");
    // An inactive camera loses its record, so it can't come back with a stale one. An active
    // camera without a record leaves its twin untouched.
    if (!camera.is_active) {
      render.entity(twin.entity).remove<PreviousViewData>();
    } else if (previous) {
      render.entity(twin.entity).insert(PreviousViewData(*previous));
    }
  }
}

void upload_previous_view_uniforms(fw::World& render) {
  using Data = std::tuple<fw::Entity, const render::ExtractedView&, fw::Option<const PreviousViewData&>,
                          fw::Option<const PreviousTemporalJitter&>, fw::Option<const render::TemporalJitter&>,
                          fw::Option<const fw::MainPassResolutionOverride&>>;
  using Filter = fw::Or<fw::With<fw::Camera3d>, fw::With<ShadowView>>;
  // Holds each view's result until the query has ended, since the second loop adds and removes
  // components on the same entities.
  struct Pending {
    fw::Entity entity;
    PreviousViewData data;
    std::optional<PreviousTemporalJitter> next_jitter;
  };
  std::vector<Pending> views;
  {
    auto state = render.query<Data, Filter>();
    fw::Query<Data, Filter> query(render, state, {}, render.change_tick());
    for (auto [entity, view, previous, previous_jitter, jitter, resolution] : query) {
      PreviousViewData data =
          previous ? PreviousViewData(*previous) : previous_view_data_of(view.world_from_view.to_matrix(), view.clip_from_view);
      // This is the jitter stored by the previous call. It must be read before the second loop
      // replaces it with the current one.
      if (previous_jitter) data = jittered_previous_view_data(data, *previous_jitter);
      std::optional<PreviousTemporalJitter> next;
      if (jitter) {
        const fw::Vec2 size = resolution ? fw::Vec2{static_cast<float>(resolution->size.x), static_cast<float>(resolution->size.y)}
                                         : fw::Vec2{static_cast<float>(view.viewport.width),
                                                    static_cast<float>(view.viewport.height)};
        next = PreviousTemporalJitter{jitter->offset, size};
      }
      views.push_back({entity, data, next});
    }
  }
  auto& uniforms = render.resource_mut<render_passes::PreviousViewUniforms>().write().uniforms;
  const auto& device = render.resource<render::RenderDevice>();
  const auto& queue = render.resource<render::RenderQueue>();
  // The writer needs the number of views up front, another reason to collect them first. If there
  // is no writer, offsets and stored jitters stay as they were.
  auto writer = uniforms.get_writer(views.size(), device, queue);
  if (!writer) return;
  for (const Pending& v : views) {
    const std::uint32_t offset = writer->write(v.data);
    auto entity = render.entity(v.entity);
    entity.insert(render_passes::PreviousViewUniformOffset{offset});
    if (v.next_jitter) {
      entity.insert(*v.next_jitter);
    } else {
      // Without this, a view that stops jittering would have its last offset applied again on each
      // later call.
      entity.remove<PreviousTemporalJitter>();
    }
  }
}

}  // namespace kelvo::lit_renderer
