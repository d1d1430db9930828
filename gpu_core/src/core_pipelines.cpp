// Creation of render and compute pipelines (with their constant, blend and
// workgroup checks), pipeline caches and their data, and shader entry points.

#include <algorithm>
#include <cstring>

#include "global_state.hpp"
#include "kelvo/gpu_core/wgsl/overrides.hpp"
#include "pipeline_layouts.hpp"
#include "software_backend.hpp"

#include "core_creation.hpp"

namespace kelvo::gpu_core {

namespace {
// Yields nullopt on success and the error otherwise, so callers write "if (auto e = ...) return
// e". name is written only on success. A named entry point must match in both name and stage, so
// asking for a fragment function as the vertex stage fails even though the module has it.
std::optional<CoreError> resolve_entry(const ShaderModuleObj& m, const ProgrammableStage& stage, ShaderStage kind,
                                       std::string& name) {
  std::vector<const EntryPointInfo*> of_kind;
  for (const auto& e : m.info.entry_points) {
    if (e.stage == kind) of_kind.push_back(&e);
  }
  if (stage.entry_point) {
    for (auto* e : of_kind) {
      if (e->name == *stage.entry_point) {
        name = e->name;
        return std::nullopt;
      }
    }
    return validation_error(std::string("Unable to find entry point '") + *stage.entry_point + "' for the " + shader_stage_name(kind) + " stage");
  }
  // Without a name the choice must be unambiguous: a module with one vertex and two fragment entry
  // points resolves for the vertex stage but is refused for the fragment stage with "found 2".
  if (of_kind.size() != 1) {
    return validation_error(std::string("Exactly one ") + shader_stage_name(kind) + " entry point is needed when none is named, found " +
                            std::to_string(of_kind.size()));
  }
  name = of_kind[0]->name;
  return std::nullopt;
}
}  // namespace

namespace {

// Pipeline constants must name overrides of the module and fit them, and
// every override the entry point reads needs a value: one without an
// initialiser must come from the pipeline (a device would otherwise run
// with whatever its specialisation left there).
std::optional<CoreError> check_constants(const ShaderModuleObj& m, const std::string& entry,
                                         const std::vector<std::pair<std::string, double>>& constants) {
  // With no parsed WGSL module there are no override declarations to compare with, so the
  // constants go on unchecked.
  if (!m.info.module) return std::nullopt;
  const wgsl::Module& module = *m.info.module;
  // The first pass looks at the constants against the whole module; the loop below then asks only
  // about the chosen entry point, so an override without a value that just another entry point
  // reads is no error here.
  auto values = wgsl::resolve_overrides(module, constants, false);
  if (!values) return validation_error("Invalid pipeline constants: " + values.error().message);
  for (const wgsl::Function& f : module.functions) {
    // Plain helper functions have stage None and can't be an entry point, so they are skipped
    // before the name is compared.
    if (f.stage == wgsl::Stage::None || f.name != entry) continue;
    auto complete = wgsl::require_entry_overrides(module, f, *values);
    if (!complete) return validation_error("Invalid pipeline constants: " + complete.error().message);
  }
  return std::nullopt;
}

// Min and max compare source and destination themselves: factors other than
// One are undefined on some devices, so no target may ask for them. The
// second blend source exists only with dual-source blending, and only for
// the first target.
std::optional<CoreError> check_blend_states(const std::vector<std::optional<ColorTargetState>>& targets,
                                            bool dual_source_blending) {
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const auto& t = targets[i];
    // Slots may be empty and a target may have no blending; neither has factors to check, but both
    // still count for the index i used below.
    if (!t || !t->blend) continue;
    // Colour and alpha are judged separately: with Add for colour and Max for alpha, only the
    // alpha factors have to be One.
    for (const BlendComponent& c : {t->blend->color, t->blend->alpha}) {
      const bool min_max = c.operation == BlendOperation::Min || c.operation == BlendOperation::Max;
      if (min_max && (c.src_factor != BlendFactor::One || c.dst_factor != BlendFactor::One)) {
        return validation_error("Blend factors of a min or max operation must be One");
      }
      if (fw::is_dual_source_factor(c.src_factor) || fw::is_dual_source_factor(c.dst_factor)) {
        if (!dual_source_blending) return validation_error("Blend factors of the second source need the DUAL_SOURCE_BLENDING feature");
        if (i != 0) return validation_error("Blend factors of the second source are for the first colour target only");
      }
    }
  }
  return std::nullopt;
}

// The workgroup size of a compute entry point with the pipeline's
// override values (the reflected size when they change nothing).
std::array<std::uint32_t, 3> pipeline_workgroup_size(const ShaderModuleObj& m, const EntryPointInfo& entry,
                                                     const std::vector<std::pair<std::string, double>>& constants) {
  // Each failure in this function falls back to the reflected size instead of reporting an error,
  // so constants have to pass check_constants before the result is relied on.
  if (!m.info.module) return entry.workgroup_size;
  auto values = wgsl::resolve_overrides(*m.info.module, constants, false);
  if (!values) return entry.workgroup_size;
  for (const wgsl::Function& f : m.info.module->functions) {
    if (f.name != entry.name) continue;
    auto size = wgsl::workgroup_size(*m.info.module, f, *values);
    if (size) return *size;
  }
  return entry.workgroup_size;
}

}  // namespace

// The lambda fills p step by step and stops at the first error. The back end is called only after
// the descriptor has passed the checks, and the cache's counters change last, so a refused
// pipeline is not counted in its cache.
Created<RenderPipelineId> Core::device_create_render_pipeline_unrecorded(DeviceId device, const RenderPipelineDescriptor& desc) {
  Global& g = *g_;
  return create_object<RenderPipelineObj, ObjectKind::RenderPipeline>(
      g, g.render_pipelines, device, desc.label, "device_create_render_pipeline",
      [&](DeviceObj& dev, RenderPipelineObj& p) -> std::optional<CoreError> {
        // Shared by the lookups below, which report failure through it; it must be tested after
        // each one, before the returned object is used.
        std::optional<CoreError> err;
        if (desc.layout) {
          p.layout = g.lookup(g.pipeline_layouts, *desc.layout, err);
          if (err) return err;
        }
        p.module = g.lookup(g.shader_modules, desc.vertex.module, err);
        if (err) return err;
        std::string name;
        // A mesh pipeline resolves no vertex entry point, so name and then p.vertex_entry stay
        // empty. That is why the constant checks, the layout settling and the native pipeline
        // further down are all skipped for it.
        if (desc.is_mesh_pipeline) {
          if ((dev.features.native & feature::EXPERIMENTAL_MESH_SHADER) == 0) return validation_error("Mesh pipelines need the EXPERIMENTAL_MESH_SHADER feature");
        } else if (auto e = resolve_entry(*p.module, desc.vertex, ShaderStage::Vertex, name)) {
          return e;
        }
        // Copied now because the fragment stage reuses name.
        p.vertex_entry = name;
        if (desc.fragment) {
          auto fm = g.lookup(g.shader_modules, desc.fragment->module, err);
          if (err) return err;
          if (auto e = resolve_entry(*fm, *desc.fragment, ShaderStage::Fragment, name)) return e;
          // Stored only once the entry point is resolved. From here on a set p.fragment_module
          // means both that desc.fragment exists and that p.fragment_entry is valid, which the
          // later steps rely on when they dereference desc.fragment.
          p.fragment_module = fm;
          p.fragment_entry = name;
        }
        // The size counts empty slots too, since the limit concerns slot numbers and not how many
        // slots are filled.
        if (desc.vertex_buffers.size() > dev.limits.max_vertex_buffers) {
          return validation_error("Too many vertex buffers: " + std::to_string(desc.vertex_buffers.size()) + " > " +
                                  std::to_string(dev.limits.max_vertex_buffers));
        }
        for (std::size_t i = 0; i < desc.vertex_buffers.size(); ++i) {
          if (!desc.vertex_buffers[i]) continue;
          // Ends as the highest filled slot plus one, not the number of filled slots: {A, empty,
          // B, empty} gives 3.
          p.vertex_buffer_count = static_cast<std::uint32_t>(i + 1);
          if (desc.vertex_buffers[i]->array_stride > dev.limits.max_vertex_buffer_array_stride) return validation_error("Vertex buffer stride exceeds the limit");
        }
        if (desc.targets.size() > dev.limits.max_color_attachments) return validation_error("Too many colour targets");
        // Feature bits live in two separate masks, webgpu and native; a flag tested against the
        // wrong mask would hit an unrelated bit.
        if (auto e = check_blend_states(desc.targets, (dev.features.webgpu & feature::DUAL_SOURCE_BLENDING) != 0)) return e;
        if (desc.multiview != 0 && (dev.features.native & feature::MULTIVIEW) == 0) return validation_error("Multiview needs the MULTIVIEW feature");
        if (desc.unclipped_depth && (dev.features.webgpu & feature::DEPTH_CLIP_CONTROL) == 0)
          return validation_error("Unclipped depth needs the DEPTH_CLIP_CONTROL feature");
        // Only a strip can restart (topologies 2 and 4: line and triangle strips).
        if (desc.strip_index_format && desc.primitive_topology != 2 && desc.primitive_topology != 4)
          return validation_error("A strip index format needs a strip topology");
        if (!desc.is_mesh_pipeline) {
          if (auto e = check_constants(*p.module, p.vertex_entry, desc.vertex.constants)) return e;
          if (p.fragment_module) {
            if (auto e = check_constants(*p.fragment_module, p.fragment_entry, desc.fragment->constants)) return e;
          }
          std::vector<StageUse> stages{StageUse{&p.module->info, p.vertex_entry, ShaderStage::Vertex}};
          if (p.fragment_module) stages.push_back(StageUse{&p.fragment_module->info, p.fragment_entry, ShaderStage::Fragment});
          // Without a layout in the descriptor p.layout is still null at this point, so this has
          // to run before p.layout is read for the native pipeline below.
          if (auto e = settle_pipeline_layout(g, dev, p.layout, stages)) return e;
        }
        // The device pipeline, when the back end has the layout and the
        // shader code.
        std::shared_ptr<PipelineCacheObj> cache;
        // Looked up outside the native branch, so a bad cache id is an error even when no device
        // pipeline gets made.
        if (desc.cache) {
          cache = g.lookup(g.pipeline_caches, *desc.cache, err);
          if (err) return err;
        }
        // If any of these native parts is missing, creation still succeeds and p.native is simply
        // left unset.
        if (!desc.is_mesh_pipeline && p.layout && p.layout->native && p.module->native &&
            (!p.fragment_module || p.fragment_module->native)) {
          // n only borrows: the raw pointers belong to objects held by p and the local cache, and
          // desc belongs to the caller, so n must not outlive this call.
          NativeRenderPipeline n{p.layout->native.get(), &desc,
                                 NativeStage{p.module->native.get(), p.vertex_entry, desc.vertex.constants}, std::nullopt,
                                 cache ? cache->native.get() : nullptr};
          if (p.fragment_module) n.fragment = NativeStage{p.fragment_module->native.get(), p.fragment_entry, desc.fragment->constants};
          auto made = g.backend->create_render_pipeline(n);
          if (!made) return made.error();
          p.native = *made;
        }
        if (cache) {
          // Counted whether or not a native pipeline was made. The digest continues from its
          // previous value, so it depends on the order in which pipelines are added.
          ++cache->pipelines;
          cache->digest = fnv1a(fnv1a(cache->digest, desc.label), p.module->source);
        }
        return std::nullopt;
      });
}

// Follows the order of the render version with a single stage, so the entry point name can be
// resolved straight into p.entry_point.
Created<ComputePipelineId> Core::device_create_compute_pipeline_unrecorded(DeviceId device, const ComputePipelineDescriptor& desc) {
  Global& g = *g_;
  return create_object<ComputePipelineObj, ObjectKind::ComputePipeline>(
      g, g.compute_pipelines, device, desc.label, "device_create_compute_pipeline",
      [&](DeviceObj& dev, ComputePipelineObj& p) -> std::optional<CoreError> {
        std::optional<CoreError> err;
        if (desc.layout) {
          p.layout = g.lookup(g.pipeline_layouts, *desc.layout, err);
          if (err) return err;
        }
        p.module = g.lookup(g.shader_modules, desc.stage.module, err);
        if (err) return err;
        if (auto e = resolve_entry(*p.module, desc.stage, ShaderStage::Compute, p.entry_point)) return e;
        // Must come before the workgroup size is worked out, as pipeline_workgroup_size hides bad
        // constants behind the reflected size.
        if (auto e = check_constants(*p.module, p.entry_point, desc.stage.constants)) return e;
        for (const auto& ep : p.module->info.entry_points) {
          if (ep.name != p.entry_point) continue;
          const auto ws = pipeline_workgroup_size(*p.module, ep, desc.stage.constants);
          // The product is widened to 64 bits first: 65536 x 65536 x 1 would wrap to 0 in 32 bits
          // and slip under the invocation limit.
          if (ws[0] > dev.limits.max_compute_workgroup_size_x || ws[1] > dev.limits.max_compute_workgroup_size_y ||
              ws[2] > dev.limits.max_compute_workgroup_size_z ||
              static_cast<std::uint64_t>(ws[0]) * ws[1] * ws[2] > dev.limits.max_compute_invocations_per_workgroup) {
            return validation_error("Workgroup size exceeds the device limits");
          }
        }
        const StageUse stage{&p.module->info, p.entry_point, ShaderStage::Compute};
        if (auto e = settle_pipeline_layout(g, dev, p.layout, std::span(&stage, 1))) return e;
        std::shared_ptr<PipelineCacheObj> cache;
        if (desc.cache) {
          cache = g.lookup(g.pipeline_caches, *desc.cache, err);
          if (err) return err;
        }
        // As for render pipelines, a missing native layout or module leaves p.native unset without
        // failing.
        if (p.layout && p.layout->native && p.module->native) {
          auto made = g.backend->create_compute_pipeline(
              NativeComputePipeline{p.layout->native.get(), NativeStage{p.module->native.get(), p.entry_point, desc.stage.constants},
                                    cache ? cache->native.get() : nullptr});
          if (!made) return made.error();
          p.native = *made;
        }
        if (cache) {
          ++cache->pipelines;
          cache->digest = fnv1a(fnv1a(cache->digest, desc.label), p.module->source);
        }
        return std::nullopt;
      });
}

namespace {
// Cache data: magic, vendor, device, pipeline count, digest of the
// pipelines' labels and sources, then the device cache's own bytes (none on
// the software back end) with their FNV-1a hash, so bytes damaged on disk
// never reach the driver.
constexpr char CACHE_MAGIC[8] = {'K', 'G', 'P', 'U', 'C', 'A', 'C', '2'};
// Offsets that follow from this sum: magic 0, vendor 8, device 12, count 16, digest 20, hash 28,
// device bytes from 36. The reads in cache creation use these as literals and
// pipeline_cache_get_data writes in the same order, so all three must change together.
constexpr std::size_t CACHE_DATA_SIZE = 8 + 4 + 4 + 4 + 8 + 8;
std::uint64_t bytes_hash(const std::uint8_t* p, std::size_t n) {
  return fnv1a(0xcbf29ce484222325ull, std::string_view(reinterpret_cast<const char*>(p), n));
}
// Lowest byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}
// Reverses put32, and also reads a 64-bit value written as two put32 calls with the low half
// first. It does no bounds check, so the caller must ensure at + bytes fits in v. The cast
// precedes the shift because shifts here reach 56 bits, too far for an int.
std::uint64_t get(const std::vector<std::uint8_t>& v, std::size_t at, int bytes) {
  std::uint64_t x = 0;
  for (int i = 0; i < bytes; ++i) x |= static_cast<std::uint64_t>(v[at + i]) << (8 * i);
  return x;
}
}  // namespace

Created<PipelineCacheId> Core::device_create_pipeline_cache_unrecorded(DeviceId device, const PipelineCacheDescriptor& desc) {
  Global& g = *g_;
  return create_object<PipelineCacheObj, ObjectKind::PipelineCache>(
      g, g.pipeline_caches, device, desc.label, "device_create_pipeline_cache",
      [&](DeviceObj& dev, PipelineCacheObj& c) -> std::optional<CoreError> {
        if ((dev.features.native & feature::PIPELINE_CACHE) == 0) return validation_error("Pipeline caches need the PIPELINE_CACHE feature");
        // Kept in the object because they are compared with the header of supplied data below and
        // written into the header when the data is exported.
        c.vendor = dev.adapter->config.info.vendor;
        c.device_id = dev.adapter->config.info.device;
        if (!desc.data) {
          c.native = g.backend->create_pipeline_cache({});
          return std::nullopt;
        }
        const auto& d = *desc.data;
        // The size test must stay first: the comparisons after it read the 36 header bytes, and
        // d.size() - CACHE_DATA_SIZE would wrap around for shorter input.
        const bool usable = d.size() >= CACHE_DATA_SIZE && std::memcmp(d.data(), CACHE_MAGIC, 8) == 0 &&
                            get(d, 8, 4) == c.vendor && get(d, 12, 4) == c.device_id &&
                            get(d, 28, 8) == bytes_hash(d.data() + CACHE_DATA_SIZE, d.size() - CACHE_DATA_SIZE);
        if (usable) {
          // Count and digest carry on from the saved cache: data saved with 3 pipelines reports 4
          // after one more is created with it.
          c.pipelines = static_cast<std::uint32_t>(get(d, 16, 4));
          c.digest = get(d, 20, 8);
          // For data of exactly 36 bytes this span is empty, the same input a new cache gets.
          c.native = g.backend->create_pipeline_cache(std::span(d).subspan(CACHE_DATA_SIZE));
          return std::nullopt;
        }
        // With fallback set, unusable data gives an empty cache, its count and digest untouched by
        // the rejected header, instead of an error.
        if (desc.fallback) {
          c.native = g.backend->create_pipeline_cache({});
          return std::nullopt;
        }
        return validation_error("Pipeline cache data is invalid or was made by another adapter");
      });
}

// Gives nullopt when the id finds no cache. The lock is held to the end, so count, digest and
// device bytes come from one state of the cache.
std::optional<std::vector<std::uint8_t>> Core::pipeline_cache_get_data(PipelineCacheId id) {
  std::lock_guard<std::mutex> lock(g_->mutex);
  auto c = g_->find(g_->pipeline_caches, id);
  if (!c) return std::nullopt;
  std::vector<std::uint8_t> out(CACHE_MAGIC, CACHE_MAGIC + 8);
  put32(out, c->vendor);
  put32(out, c->device_id);
  put32(out, c->pipelines);
  // Low half before high half, which lets get read all 8 bytes as one number.
  put32(out, static_cast<std::uint32_t>(c->digest));
  put32(out, static_cast<std::uint32_t>(c->digest >> 32));
  // A cache without a native object contributes no bytes, so the result is just the 36-byte
  // header.
  const std::vector<std::uint8_t> device_bytes = c->native ? g_->backend->pipeline_cache_data(c->native.get()) : std::vector<std::uint8_t>{};
  // The hash precedes the bytes it covers in the output, so they have to be fetched before the
  // header can be finished.
  const std::uint64_t h = bytes_hash(device_bytes.data(), device_bytes.size());
  put32(out, static_cast<std::uint32_t>(h));
  put32(out, static_cast<std::uint32_t>(h >> 32));
  out.insert(out.end(), device_bytes.begin(), device_bytes.end());
  return out;
}

std::vector<EntryPointInfo> Core::shader_module_entry_points(ShaderModuleId id) {
  std::lock_guard<std::mutex> lock(g_->mutex);
  auto m = g_->find(g_->shader_modules, id);
  // Returns a copy, which stays valid after the lock is released. An unknown id gives an empty
  // list, just as a module without entry points does.
  return m ? m->info.entry_points : std::vector<EntryPointInfo>{};
}


}  // namespace kelvo::gpu_core
