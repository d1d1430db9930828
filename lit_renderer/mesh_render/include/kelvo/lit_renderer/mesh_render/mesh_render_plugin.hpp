#pragma once
// MeshRenderPlugin makes meshes drawable by the lit renderer. Build stores
// and loads the mesh shader library and registers the skin and morph
// systems; finish (once the device exists) decides whether per-mesh records
// are built on the GPU or the CPU and whether they are bound as one storage
// array or as uniform batches, and adds the start-up initialisers, the mesh
// extraction of that building mode (mesh_extraction.hpp) and the mesh
// pipeline.
//
// Build also adds the phase plugins that sort and batch the seven binned
// and two sorted mesh phases over the mesh pipeline's records; finish adds
// the per-frame mesh and mesh-view bind groups (mesh_bind_group_systems.hpp,
// mesh_view_bind_groups.hpp) and the views' light-probe records. The GPU
// instance buffers are not made here; finish names them in one log line.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/ecs/world.hpp"
#include "fw/scene/mesh3d.hpp"
#include "kelvo/render/view/no_automatic_batching.hpp"
#include "kelvo/lit_renderer/mesh/mesh_instance.hpp"
#include "kelvo/lit_renderer/mesh/mesh_pipeline.hpp"
#include "kelvo/lit_renderer/mesh/morph_buffers.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/mesh/mesh_allocator.hpp"
#include "kelvo/render/mesh/render_mesh.hpp"
#include "kelvo/lit_renderer/mesh/mesh_view_layout.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/shader/embedded_shader.hpp"
#include "fw/scene/light.hpp"
#include "fw/scene/projection.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_records.hpp"
#include "kelvo/lit_renderer/contact_shadows/contact_shadows.hpp"
#include "kelvo/lit_renderer/light_probe/view_light_probes.hpp"
#include "kelvo/lit_renderer/mesh/view_key_cache.hpp"
#include "kelvo/lit_renderer/settings/lit_settings.hpp"
#include "kelvo/lit_renderer/ssao/ssao.hpp"
#include "kelvo/lit_renderer/ssr/ssr.hpp"
#include "kelvo/render/view/camera_records.hpp"
#include "kelvo/render/view/camera_settings.hpp"
#include "kelvo/render/view/extracted_view.hpp"
#include "kelvo/render/view/msaa.hpp"
#include "kelvo/render/view/specialization_bookkeeping.hpp"
#include "kelvo/render/view/tonemapping.hpp"
#include "kelvo/render_passes/oit/oit_settings.hpp"
#include "kelvo/render_passes/prepass/prepass.hpp"

namespace kelvo::lit_renderer {

// The shader sources build stores, in loading order (mesh.wesl last: stored
// only, loaded by the mesh pipeline).
inline constexpr std::string_view MESH_LIBRARY_MODULES[] = {
    "volmar_pbr/render/forward_io.wesl",      "volmar_pbr/render/mesh_view_types.wesl",
    "volmar_pbr/render/mesh_view_bindings.wesl", "volmar_pbr/render/mesh_types.wesl",
    "volmar_pbr/render/mesh_functions.wesl",  "volmar_pbr/render/skinning.wesl",
    "volmar_pbr/render/morph.wesl",           "volmar_pbr/render/occlusion_culling.wesl",
    "volmar_pbr/render/mesh.wesl"};
inline constexpr std::string_view MESH_SHADER_PATH = "volmar_pbr/render/mesh.wesl";
inline constexpr std::string_view MESH_BINDINGS_PATH = "volmar_pbr/render/mesh_bindings.wesl";

// MeshPipelineSystems, the start-up set of the mesh pipeline's initialisers:
// mesh/mesh_pipeline.hpp.

// Render-world resource: the view layouts' device parameters, shared with
// every pipeline that builds mesh view layouts.
struct MeshViewLayoutParamsHandle {
  std::shared_ptr<const MeshViewLayoutParams> params;
};

enum class MeshBuildingMode : std::uint8_t { Cpu, Gpu };

// Render-world resource: what finish decided, fixed for the run. GPU
// building needs gpu_mesh_building and a GpuPreprocessingSupport above none
// (finish decides it from the device's adapter unless one is on record; a
// world without an adapter has none); it then inserts MeshInstanceBuffers
// (the GPU-driven batching) instead of the CPU path's instance buffer.
struct MeshRenderSettings {
  MeshBuildingMode building = MeshBuildingMode::Cpu;
  bool storage_buffers = true;  // mesh records, joints and weights in storage form
  std::optional<std::uint32_t> per_object_buffer_batch_size;
  // Definitions mesh_bindings.wesl is loaded with.
  std::vector<std::string> mesh_bindings_defs;
};

// What the mesh renderer did, for the program's summary: kept in both
// worlds through one shared record, because the render world may run on its
// own thread and is not reachable from the main one at exit.
struct MeshRenderReport {
  MeshRenderSettings settings;
  std::size_t modules = 0;            // shader modules registered
  std::size_t skins = 0;              // skins with joints this frame
  std::size_t largest_skin_joints = 0;
  std::uint64_t joint_buffer_bytes = 0;
  std::size_t morphed_meshes = 0;
  std::size_t morph_weights = 0;      // weights extracted this frame
  std::size_t morph_descriptors = 0;  // descriptor slots held after this frame's write (storage form)
  std::size_t mesh_instances = 0;     // extracted this frame
  std::size_t materials_found = 0;    // instances whose material is prepared
  std::size_t materials_missing = 0;  // instances with no or an unprepared material
  // Material specialisation of the last frame: per view with main-pass
  // phases, its cached pipelines and pending pairs; and what is missing
  // while nothing can be specialised.
  std::vector<std::pair<std::size_t, std::size_t>> view_pipelines;  // (specialised, pending)
  std::size_t prepared_materials = 0;
  std::vector<std::string> specialization_missing;
  // Bind groups of the last frame: views given a MeshViewBindGroup, views
  // skipped (a key feature without its resource), mesh groups made.
  std::size_t views_bound = 0;
  std::size_t views_skipped = 0;
  std::size_t mesh_bind_groups = 0;
  // Mesh draws issued last frame, per phase item type (type name, draws).
  std::vector<std::pair<std::string, std::uint64_t>> draws_per_phase;
};
struct MeshRenderSummary {
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
  std::shared_ptr<MeshRenderReport> report = std::make_shared<MeshRenderReport>();
  MeshRenderReport read() const {
    std::lock_guard guard(*lock);
    return *report;
  }
};

// Main world, PostUpdate: every entity with morph weights and without
// NoAutomaticBatching gets it (through commands), on every device: a morphed
// instance reads its own weights and descriptor, so it is never batched.
void exclude_morphed_from_batching(
    fw::Query<fw::Entity, std::tuple<fw::With<fw::MeshMorphWeights>, fw::Without<render::NoAutomaticBatching>>> meshes,
    fw::Commands commands);

// Where each morphed instance's targets lie: its mesh (by main entity, in
// the mesh instances), that mesh's vertex count (its render asset) and the
// start of its morph-target range in the mesh allocator's slab. None while
// any of the three is missing; an empty lookup when a store is absent.
MorphTargetLookup morph_target_lookup(const RenderMeshInstances* instances,
                                      const render::RenderAssets<render::RenderMesh>* meshes,
                                      const render::MeshAllocator* allocator);

// Render world, PrepareMeshes (storage form): the morph descriptors over
// morph_target_lookup; the summary's descriptor count follows.
void write_morph_descriptors_system(fw::Option<fw::ResMut<MorphIndexMaps>> maps,
                                    fw::Option<fw::ResMut<MorphWeightBuffers>> buffers,
                                    fw::Option<fw::Res<RenderMeshInstances>> instances,
                                    fw::Option<fw::Res<render::RenderAssets<render::RenderMesh>>> meshes,
                                    fw::Option<fw::Res<render::MeshAllocator>> allocator,
                                    fw::Option<fw::Res<MeshRenderSummary>> summary);

// Render world, PrepareAssets: every view's part of the mesh pipeline key
// from the view's components (view_key_cache.hpp for the bits), into
// MeshViewKeyCache; a view whose key is new or changed is added to the
// views to wipe of DirtySpecializations. A view with no ExtractedCamera
// tonemaps in the shader whenever it has a method, and reads as HDR when
// its main texture is Rgba16Float.
// What the system reads of every view.
using ViewKeyViews =
    fw::Query<std::tuple<const render::ExtractedView&, const render::Msaa&, fw::Option<const render::ExtractedCamera&>,
                     fw::Option<const render::Tonemapping&>, fw::Option<const render::DebandDither&>,
                     fw::Has<render_passes::DepthPrepass>, fw::Has<render_passes::NormalPrepass>,
                     fw::Has<render_passes::MotionVectorPrepass>, fw::Has<render_passes::DeferredPrepass>,
                     fw::Has<RenderViewEnvironmentMaps>, fw::Has<RenderViewIrradianceVolumes>, fw::Has<DistanceFog>,
                     fw::Has<ContactShadows>, fw::Option<const ScreenSpaceTransmission&>,
                     fw::Has<ssao::ScreenSpaceAmbientOcclusionResources>,
                     fw::Has<ssr::ViewScreenSpaceReflectionsUniformOffset>,
                     fw::Option<const fw::ShadowFilteringMethod&>, fw::Has<render::TemporalJitter>,
                     fw::Option<const fw::Projection&>, fw::Has<render_passes::OrderIndependentTransparencySettings>,
                     fw::Has<ExtractedAtmosphere>>>;
void check_view_keys_system(fw::Option<fw::ResMut<MeshViewKeyCache>> cache,
                            fw::Option<fw::ResMut<render::DirtySpecializations>> dirty, ViewKeyViews views);

// The registrations finish leaves to their owners, as logged.
std::vector<std::string> mesh_render_absent_registrations();

class MeshRenderPlugin : public fw::Plugin {
public:
  bool gpu_mesh_building = false;
  std::uint8_t phase_debug_flags = 0;

  void build(fw::App& app) override;
  void finish(fw::App& app) override;
  std::string name() const override { return "volmar_pbr::render::mesh::MeshRenderPlugin"; }
};

// The shared shape of the start-up initialisers: an exclusive system of
// RenderStartup that computes the value from the render world and inserts it.
template <class T, class F>
void add_render_initialiser(fw::SubApp& render_app, std::string name, F make) {
  render_app.add_systems(render::RenderStartup{},
                         fw::system(std::move(name), [make](fw::World& world) { world.insert_resource(T(make(world))); }));
}

}  // namespace kelvo::lit_renderer
