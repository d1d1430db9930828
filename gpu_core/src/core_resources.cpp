// Creation of the core's resources: buffers, textures and views, samplers, bind group
// layouts and groups, pipeline layouts and shader modules.

#include <algorithm>
#include <cstring>

#include "global_state.hpp"
#include "kelvo/gpu_core/wgsl/overrides.hpp"
#include "pipeline_layouts.hpp"
#include "software_backend.hpp"

#include "core_creation.hpp"

namespace kelvo::gpu_core {

// The lambda validates the descriptor and fills the new object; it returns nullopt on success and
// an error otherwise. The checks run before the allocation, so a refused descriptor costs no
// memory.
Created<BufferId> Core::device_create_buffer_unrecorded(DeviceId device, const BufferDescriptor& desc) {
  Global& g = *g_;
  return create_object<BufferObj, ObjectKind::Buffer>(
      g, g.buffers, device, desc.label, "device_create_buffer", [&](DeviceObj& dev, BufferObj& b) -> std::optional<CoreError> {
        using namespace buffer_usage;
        if (desc.usage == 0) return validation_error("Buffer usages must not be empty");
        if (desc.size > dev.limits.max_buffer_size) {
          return validation_error("Buffer size " + std::to_string(desc.size) + " is greater than the maximum buffer size (" +
                                  std::to_string(dev.limits.max_buffer_size) + ")");
        }
        // The mask strips the permitted bits and refuses if anything is left. MAP_READ with
        // COPY_DST leaves zero and passes, while MAP_READ with COPY_SRC leaves COPY_SRC and fails.
        // MAP_WRITE is handled the same way below, with COPY_SRC as its partner.
        if ((desc.usage & MAP_READ) != 0 && (desc.usage & ~(MAP_READ | COPY_DST)) != 0) {
          return validation_error("MAP_READ may only be combined with COPY_DST");
        }
        if ((desc.usage & MAP_WRITE) != 0 && (desc.usage & ~(MAP_WRITE | COPY_SRC)) != 0) {
          return validation_error("MAP_WRITE may only be combined with COPY_SRC");
        }
        if (desc.mapped_at_creation && desc.size % COPY_BUFFER_ALIGNMENT != 0) {
          return validation_error("Buffers that are mapped at creation have to be aligned to 4 bytes");
        }
        // Rounds the allocation up to a multiple of four: 10 becomes 12, 12 stays 12 and 0 stays
        // 0. Only the memory is rounded; b.desc keeps the size that was asked for, and later range
        // checks use that one.
        const std::uint64_t bytes = (desc.size + 3) & ~std::uint64_t{3};
        b.memory = g.backend->allocate_buffer(desc, bytes);
        if (!b.memory) return out_of_memory_error("Not enough memory left for a buffer of " + std::to_string(bytes) + " bytes");
        b.desc = desc;
        // The buffer starts out mapped for writing over its whole size, with no map call before
        // it. The alignment check above has already made that size a multiple of four.
        if (desc.mapped_at_creation) {
          b.map_state = MapState::MappedAtCreation;
          b.map_mode = MapMode::Write;
          b.map_offset = 0;
          b.map_size = desc.size;
        }
        return std::nullopt;
      });
}

Created<TextureId> Core::device_create_texture_unrecorded(DeviceId device, const TextureDescriptor& desc) {
  Global& g = *g_;
  return create_object<TextureObj, ObjectKind::Texture>(
      g, g.textures, device, desc.label, "device_create_texture", [&](DeviceObj& dev, TextureObj& t) -> std::optional<CoreError> {
        const FormatFacts f = format_facts(desc.format);
        if (desc.usage == 0) return validation_error("Texture usages must not be empty");
        if (desc.size.width == 0 || desc.size.height == 0 || desc.size.depth_or_array_layers == 0) {
          return validation_error("Texture dimensions must not be zero");
        }
        // The dimension picks the limit for width and height. The third size is judged
        // differently: for a 3D texture it is a depth held to the same limit, for a 2D texture it
        // counts layers and has a limit of its own.
        const std::uint32_t max_dim = desc.dimension == TextureDimension::D1   ? dev.limits.max_texture_dimension_1d
                                      : desc.dimension == TextureDimension::D2 ? dev.limits.max_texture_dimension_2d
                                                                               : dev.limits.max_texture_dimension_3d;
        if (desc.size.width > max_dim || desc.size.height > max_dim ||
            (desc.dimension == TextureDimension::D3 && desc.size.depth_or_array_layers > max_dim) ||
            (desc.dimension == TextureDimension::D2 && desc.size.depth_or_array_layers > dev.limits.max_texture_array_layers)) {
          return validation_error("Texture dimensions exceed the device limits");
        }
        // A required feature of zero means the format needs none, so the device's features are
        // consulted just for formats that name one.
        if (f.required_webgpu_feature != 0 && (dev.features.webgpu & f.required_webgpu_feature) == 0) {
          return validation_error(std::string("Texture format ") + texture_format_name(desc.format) +
                                  " can't be used due to missing features");
        }
        // With blocks of 4 by 4, a size of 12 by 8 passes and 10 by 8 is refused, because 10
        // leaves a remainder of 2.
        if (f.compressed && (desc.size.width % f.block_width != 0 || desc.size.height % f.block_height != 0)) {
          return validation_error("Width and height of a compressed texture must be multiples of the block size");
        }
        // Counts the levels down to a size of one by halving and rounding down. A 2D texture of
        // 1024 by 512 starts at 1024, is halved ten times and so allows 11 levels; a size of 5
        // goes 5, 2, 1 and allows 3.
        std::uint32_t max_mips = 1;
        for (std::uint32_t d = std::max(desc.size.width, desc.dimension == TextureDimension::D1 ? 1u : desc.size.height); d > 1; d >>= 1) ++max_mips;
        if (desc.mip_level_count == 0 || desc.mip_level_count > max_mips) {
          return validation_error("Texture mip level count " + std::to_string(desc.mip_level_count) + " is invalid");
        }
        if (desc.sample_count != 1 && desc.sample_count != 4) return validation_error("Sample count must be 1 or 4");
        t.desc = desc;
        // The stored descriptor drops its copy of the label; the label has already been passed to
        // create_object on its own.
        t.desc.label.clear();
        t.facts = f;
        // The layout must be worked out before the allocation, which takes its sizes from it. The
        // same layout is used again when views of this texture are created.
        t.layout = host_texture_layout(desc);
        t.mip_offsets = t.layout.mip_offsets;
        const std::uint64_t total = t.layout.total_bytes;
        t.memory = g.backend->allocate_texture(t.layout);
        if (!t.memory) return out_of_memory_error("Not enough memory left for a texture of " + std::to_string(total) + " bytes");
        return std::nullopt;
      });
}

// Views start from a texture instead of a device, so this method takes the lock, looks up,
// validates and registers by itself rather than through create_object. The first error found is
// kept and the later steps are skipped. The caller gets an id in either case, paired with the
// error if there was one.
Created<TextureViewId> Core::texture_create_view_unrecorded(TextureId texture, const TextureViewDescriptor& desc) {
  Global& g = *g_;
  std::lock_guard<std::mutex> lock(g.mutex);
  std::optional<CoreError> err;
  auto tex = g.lookup(g.textures, texture, err);
  if (tex && tex->destroyed && !err) err = validation_error(to_string(texture) + " has been destroyed");
  if (!err) err = g.take_fault("texture_create_view");
  TextureViewId id;
  std::shared_ptr<TextureViewObj> v;
  if (!err) {
    // The id is assigned here, before the ranges are checked, so a failure further down has to
    // deal with an id that is already taken.
    v = g.make(g.views, id, desc.label);
    v->texture = tex;
    v->device = tex->device;
    v->format = desc.format.value_or(tex->desc.format);
    v->base_mip = desc.base_mip_level;
    // Without a count, the view covers the levels from its base to the last one. The min keeps the
    // unsigned subtraction from wrapping: base 5 on a texture of 3 levels gives 3 - 3 = 0, which
    // the check for a zero count then refuses.
    v->mip_count = desc.mip_level_count.value_or(tex->desc.mip_level_count - std::min(desc.base_mip_level, tex->desc.mip_level_count));
    // Only 2D textures have layers here. The depth of a 3D texture is not a layer count, so such a
    // texture counts as having one layer.
    const std::uint32_t layers = tex->desc.dimension == TextureDimension::D2 ? tex->desc.size.depth_or_array_layers : 1;
    v->base_layer = desc.base_array_layer;
    v->layer_count = desc.array_layer_count.value_or(layers - std::min(desc.base_array_layer, layers));
    // The default follows the layers of the texture, not those of the view: a view of one layer in
    // a six-layer 2D texture becomes D2Array unless the descriptor names a dimension.
    v->dimension = desc.dimension.value_or(tex->desc.dimension == TextureDimension::D1   ? TextureViewDimension::D1
                                           : tex->desc.dimension == TextureDimension::D3 ? TextureViewDimension::D3
                                           : layers > 1                                  ? TextureViewDimension::D2Array
                                                                                         : TextureViewDimension::D2);
    // The checks read the resolved fields of the view, not the descriptor, so defaults and
    // explicit values pass through the same tests.
    if (v->mip_count == 0 || v->base_mip + v->mip_count > tex->desc.mip_level_count) {
      err = validation_error("Texture view mip range is out of the texture's range");
    } else if (v->layer_count == 0 || v->base_layer + v->layer_count > layers) {
      err = validation_error("Texture view array-layer range is out of the texture's range");
    } else if (v->format != tex->desc.format && std::find(tex->desc.view_formats.begin(), tex->desc.view_formats.end(), v->format) == tex->desc.view_formats.end()) {
      // The texture's own format is accepted without being listed; a different one has to appear
      // in view_formats.
      err = validation_error(std::string("Texture view format ") + texture_format_name(v->format) + " is not allowed");
    } else if ((desc.aspect == TextureAspect::DepthOnly && !fw::has_depth_aspect(v->format)) ||
               (desc.aspect == TextureAspect::StencilOnly && !fw::has_stencil_aspect(v->format))) {
      err = validation_error(std::string("Texture view aspect is not present in format ") + texture_format_name(v->format));
    }
    v->aspect = desc.aspect;
  }
  if (err) {
    // If the view object was already made, its id gets an entry with a null object and the label.
    // Otherwise no id exists yet and register_invalid supplies one. Code that looks at entries
    // must therefore test the object as well as the presence of the id.
    if (v) g.views.entries[id.raw] = {nullptr, desc.label};
    else id = g.register_invalid<TextureViewObj, ObjectKind::TextureView>(g.views, desc.label);
    g.write_log("texture_create_view " + to_string(texture) + " '" + desc.label + "' -> " + to_string(id) + " invalid: " + err->message);
    return {id, err};
  }
  // The backend is asked for a native view only when the texture has memory; the view is
  // registered either way.
  if (tex->memory) {
    v->native = g.backend->create_view(*tex->memory, tex->layout,
                                       NativeViewDesc{v->format, v->dimension, v->base_mip, v->mip_count, v->base_layer,
                                                      v->layer_count, v->aspect});
  }
  g.register_object(g.views, id, v, desc.label);
  g.write_log_with([&](LogText& t) { t << "texture_create_view " << texture << " '" << desc.label << "' -> " << id; });
  return {id, std::nullopt};
}

Created<SamplerId> Core::device_create_sampler_unrecorded(DeviceId device, const SamplerDescriptor& desc) {
  Global& g = *g_;
  return create_object<SamplerObj, ObjectKind::Sampler>(
      g, g.samplers, device, desc.label, "device_create_sampler", [&](DeviceObj&, SamplerObj& s) -> std::optional<CoreError> {
        // Written as negated comparisons so a NaN clamp fails them too.
        if (!(desc.lod_min_clamp >= 0.0f) || !(desc.lod_max_clamp >= desc.lod_min_clamp)) {
          return validation_error("Invalid level-of-detail clamp");
        }
        // A clamp of 1 means no anisotropy and puts no demand on the filters. From 2 upwards the
        // magnifying, minifying and mipmap filters must each be linear.
        if (desc.anisotropy_clamp == 0 || desc.anisotropy_clamp > 16) return validation_error("Anisotropy clamp must be in 1..=16");
        if (desc.anisotropy_clamp > 1 && (desc.mag_filter != FilterMode::Linear || desc.min_filter != FilterMode::Linear ||
                                          desc.mipmap_filter != FilterMode::Linear)) {
          return validation_error("Anisotropic filtering needs linear filters");
        }
        s.desc = desc;
        s.native = g.backend->create_sampler(desc);
        return std::nullopt;
      });
}

// Entries are checked one after another, and the native layout is created after the last has
// passed. The layout keeps a copy of the descriptor, which build_bind_group later searches by
// binding number.
Created<BindGroupLayoutId> Core::device_create_bind_group_layout_unrecorded(DeviceId device, const BindGroupLayoutDescriptor& desc) {
  Global& g = *g_;
  return create_object<BindGroupLayoutObj, ObjectKind::BindGroupLayout>(
      g, g.bind_group_layouts, device, desc.label, "device_create_bind_group_layout",
      [&](DeviceObj& dev, BindGroupLayoutObj& l) -> std::optional<CoreError> {
        std::vector<std::uint32_t> seen;
        for (const auto& e : desc.entries) {
          // Binding numbers may come in any order and with gaps, so duplicates are found by
          // searching the numbers seen so far. Bindings 0, 3, 0 fail at the third entry.
          if (std::find(seen.begin(), seen.end(), e.binding) != seen.end()) {
            return validation_error("Conflicting binding at index " + std::to_string(e.binding));
          }
          seen.push_back(e.binding);
          if (e.binding >= dev.limits.max_bindings_per_bind_group) return validation_error("Binding index out of range");
          // The mere presence of a count marks a binding array, whatever its value, and requires
          // the feature.
          if (e.count && (dev.features.native & feature::TEXTURE_BINDING_ARRAY) == 0) {
            return validation_error("Binding arrays need the TEXTURE_BINDING_ARRAY feature");
          }
          if (e.has_dynamic_offset) ++l.dynamic_count;
        }
        l.desc = desc;
        l.native = g.backend->create_bind_group_layout(desc);
        return std::nullopt;
      });
}

namespace {

// A kept group equal to `desc`, registered under a new id, when the cache
// has one whose objects are all still alive; nullopt otherwise (the group
// is then made as usual, and the checks name any fault). Under the lock.
std::optional<Created<BindGroupId>> reuse_bind_group(Global& g, DeviceId device, const BindGroupDescriptor& desc) {
  // An injected fault must reach the creation it was meant for.
  if (!g.faults.empty()) return std::nullopt;
  std::optional<CoreError> err;
  // The error is dropped on purpose: nullopt sends the caller on to the ordinary creation, which
  // looks up the device again and reports the problem.
  if (!device_of(g, device, err)) return std::nullopt;
  std::shared_ptr<BindGroupObj> bg = g.bind_group_cache.take(desc);
  // The cache is asked by descriptor alone, so the device has to be compared here; an equal
  // descriptor on another device must not yield this group.
  if (!bg || bg->device != device) return std::nullopt;
  // Ids are never reused: an id still registered names the object the
  // group was made with.
  auto registered = [](auto& registry, std::uint64_t raw) {
    // An id can be present with a null object, as happens for a view that failed its checks, so
    // finding the entry is not enough.
    auto it = registry.entries.find(raw);
    return it != registry.entries.end() && it->second.object;
  };
  if (!registered(g.bind_group_layouts, desc.layout.raw)) return std::nullopt;
  for (const BindGroupEntry& e : desc.entries) {
    for (const BufferBinding& b : e.resource.buffers) {
      if (!registered(g.buffers, b.buffer.raw)) return std::nullopt;
    }
    for (SamplerId s : e.resource.samplers) {
      if (!registered(g.samplers, s.raw)) return std::nullopt;
    }
    for (TextureViewId v : e.resource.views) {
      if (!registered(g.views, v.raw)) return std::nullopt;
    }
    for (TlasId t : e.resource.acceleration_structures) {
      if (!registered(g.tlases, t.raw)) return std::nullopt;
    }
  }
  // The caller gets a fresh id as for any creation, although the object behind it is an old one.
  // The group's raw field must follow, or it would still carry the earlier id.
  BindGroupId id = BindGroupId::from_serial(g.bind_groups.next_serial++);
  // Nothing else holds the group, so nothing names it by its old id.
  bg->raw = id.raw;
  g.register_object(g.bind_groups, id, bg, desc.label);
  g.write_log_with([&](LogText& t) { t << "device_create_bind_group " << device << " '" << desc.label << "' -> " << id; });
  return Created<BindGroupId>{id, std::nullopt};
}

}  // namespace

namespace {

// Checks `desc` against its layout and makes `bg` the group it describes:
// the objects it binds and the device's group. `bg` may be a group made
// before that nothing uses any more; its lists keep their storage, and a
// device group of the same layout is written over. Under the lock.
std::optional<CoreError> build_bind_group(Global& g, DeviceObj& dev, BindGroupObj& bg, const BindGroupDescriptor& desc) {
  // Works in two passes. The first looks up each bound object, checks it and stores it in the
  // group; the second turns the result into the native form for the backend. An error can leave
  // the group partly filled, so a caller must discard it when an error is returned.
  std::optional<CoreError> err;
  auto layout = g.lookup(g.bind_group_layouts, desc.layout, err);
  if (err) return err;
  // A group made before for this layout keeps its device group, written anew.
  const bool same_layout = bg.layout == layout;
  // The comparison above has to come first, since this line overwrites the layout it compares
  // with.
  bg.layout = layout;
  bg.buffers.clear();
  bg.resources.clear();
  if (desc.entries.size() != layout->desc.entries.size()) {
    return validation_error("Number of bindings in bind group descriptor (" + std::to_string(desc.entries.size()) +
                            ") does not match the number of bindings defined in the bind group layout (" +
                            std::to_string(layout->desc.entries.size()) + ")");
  }
  for (const auto& entry : desc.entries) {
    // Entries are matched by binding number, not by position, so the descriptor may list them in
    // another order than the layout.
    auto le = std::find_if(layout->desc.entries.begin(), layout->desc.entries.end(),
                           [&](const BindGroupLayoutEntry& x) { return x.binding == entry.binding; });
    if (le == layout->desc.entries.end()) return validation_error("Binding " + std::to_string(entry.binding) + " is not in the layout");
    const auto& r = entry.resource;
    // One entry may hold several buffers, and each passes the full set of checks for kind, usage,
    // alignment and range.
    for (const auto& bb : r.buffers) {
      auto buf = g.lookup(g.buffers, bb.buffer, err);
      if (err) return err;
      const bool uniform = le->kind == BindingKind::UniformBuffer;
      const bool storage = le->kind == BindingKind::StorageBuffer || le->kind == BindingKind::ReadOnlyStorageBuffer;
      if (!uniform && !storage) return validation_error("Binding " + std::to_string(entry.binding) + " is not a buffer binding");
      const std::uint32_t need = uniform ? buffer_usage::UNIFORM : buffer_usage::STORAGE;
      if ((buf->desc.usage & need) == 0) return validation_error(to_string(bb.buffer) + " lacks the usage its binding needs");
      const std::uint32_t align = uniform ? dev.limits.min_uniform_buffer_offset_alignment
                                          : dev.limits.min_storage_buffer_offset_alignment;
      // With an alignment of 256, an offset of 512 passes and 300 is refused with a remainder of
      // 44.
      if (bb.offset % align != 0) {
        return validation_error("Buffer offset " + std::to_string(bb.offset) + " does not respect device's requested `" +
                                std::string(uniform ? "min_uniform_buffer_offset_alignment" : "min_storage_buffer_offset_alignment") +
                                "` limit " + std::to_string(align));
      }
      // Without a size, the binding runs to the end of the buffer: 1024 bytes at offset 256 give
      // 768. An offset past the end gives 0 instead of a wrapped value, and the next line refuses
      // it because the offset alone exceeds the buffer.
      const std::uint64_t size = bb.size.value_or(buf->desc.size > bb.offset ? buf->desc.size - bb.offset : 0);
      if (bb.offset + size > buf->desc.size) return validation_error("Buffer binding range is out of the buffer's bounds");
      const std::uint64_t max = uniform ? dev.limits.max_uniform_buffer_binding_size : dev.limits.max_storage_buffer_binding_size;
      if (size > max) return validation_error("Buffer binding size " + std::to_string(size) + " exceeds the binding size limit");
      // The buffer goes into two lists: buffers keeps the offset and the resolved size for the
      // native pass below, while resources gathers the bound objects of all kinds.
      bg.buffers.push_back(BoundBuffer{entry.binding, buf, bb.offset, size});
      bg.resources.push_back(buf);
    }
    for (auto s : r.samplers) {
      auto o = g.lookup(g.samplers, s, err);
      if (err) return err;
      bg.resources.push_back(o);
    }
    for (auto v : r.views) {
      auto o = g.lookup(g.views, v, err);
      if (err) return err;
      bg.resources.push_back(o);
    }
    for (auto t : r.acceleration_structures) {
      auto o = g.lookup(g.tlases, t, err);
      if (err) return err;
      // An acceleration structure that exists but has not been built is refused at creation of the
      // group, not at its first use.
      if (!o->built) return validation_error(to_string(t) + " is used in a bind group before it was built");
      bg.resources.push_back(o);
    }
  }
  if (layout->native) {
    // The device's view of the entries, in lists kept between creations.
    std::vector<NativeBinding>& bindings = g.native_bindings;
    // The shared list grows but does not shrink, which keeps the storage of its inner lists. After
    // a group of five entries, a group of three finds five elements and fills the first three; the
    // span below hides the leftovers from the backend.
    if (bindings.size() < desc.entries.size()) bindings.resize(desc.entries.size());
    for (std::size_t i = 0; i < desc.entries.size(); ++i) {
      const BindGroupEntry& entry = desc.entries[i];
      auto le = std::find_if(layout->desc.entries.begin(), layout->desc.entries.end(),
                             [&](const BindGroupLayoutEntry& x) { return x.binding == entry.binding; });
      NativeBinding& nb = bindings[i];
      nb.binding = entry.binding;
      nb.kind = le->kind;
      nb.buffers.clear();
      nb.buffer_sizes.clear();
      nb.samplers.clear();
      nb.views.clear();
      // bg.buffers is one flat list over all entries, so the ones of this binding are picked out
      // by number. It holds resolved sizes, which the descriptor may have left open.
      for (const auto& bb : bg.buffers) {
        if (bb.binding != entry.binding) continue;
        nb.buffers.push_back(BufferTarget{bb.buffer->memory.get(), bb.offset});
        nb.buffer_sizes.push_back(bb.size);
      }
      // The results are used without a null check because the first pass has looked up the same
      // ids and returned on any error, and the lock is still held.
      for (auto s : entry.resource.samplers) nb.samplers.push_back(g.find(g.samplers, s)->native.get());
      for (auto v : entry.resource.views) nb.views.push_back(g.find(g.views, v)->native.get());
    }
    const std::span<const NativeBinding> used(bindings.data(), desc.entries.size());
    // The existing native group is rewritten only if the layout is unchanged, a native group
    // exists and the backend accepts. If any of these fails, a new one is created and replaces it.
    if (!(same_layout && bg.native && g.backend->rewrite_bind_group(bg.native.get(), layout->native.get(), used))) {
      bg.native = g.backend->create_bind_group(layout->native.get(), used);
    }
  } else {
    // A group that is being rebuilt may still hold a native object from its earlier use, which
    // must not outlive the change.
    bg.native.reset();
  }
  bg.desc = desc;
  return std::nullopt;
}

// A kept group of `desc`'s layout that sat idle a submission, made the
// group `desc` describes and registered under a new id; nullopt when there
// is none or `desc` is refused (the usual creation then names the fault).
// A renderer's groups that bind objects it made this frame never equal an
// earlier descriptor; this spares their allocations and device sets.
std::optional<Created<BindGroupId>> rebuild_idle_group(Global& g, DeviceId device, const BindGroupDescriptor& desc) {
  if (!g.faults.empty()) return std::nullopt;
  std::optional<CoreError> err;
  std::shared_ptr<DeviceObj> dev = device_of(g, device, err);
  if (!dev) return std::nullopt;
  // The search goes by layout and device, not by the full descriptor, because the contents are
  // about to be replaced anyway.
  std::shared_ptr<BindGroupObj> bg = g.bind_group_cache.take_idle(desc.layout, device);
  if (!bg) return std::nullopt;
  if (build_bind_group(g, *dev, *bg, desc)) return std::nullopt;  // the half-made group goes
  // The serial is taken after the build has succeeded, so a refused descriptor uses up no id here.
  BindGroupId id = BindGroupId::from_serial(g.bind_groups.next_serial++);
  bg->raw = id.raw;
  bg->label = desc.label;
  g.register_object(g.bind_groups, id, bg, desc.label);
  g.write_log_with([&](LogText& t) { t << "device_create_bind_group " << device << " '" << desc.label << "' -> " << id; });
  return Created<BindGroupId>{id, std::nullopt};
}

}  // namespace

// Tries the cheapest way first: an equal kept group, then an idle group of the same layout written
// over, then a new one. The first two answer nullopt instead of reporting errors, so the errors a
// caller sees come from create_object.
Created<BindGroupId> Core::device_create_bind_group_unrecorded(DeviceId device, const BindGroupDescriptor& desc) {
  Global& g = *g_;
  {
    // The block ends the lock before create_object is called. build_bind_group needs the lock
    // there as well, and a std::mutex must not be locked twice by one thread.
    std::lock_guard<std::mutex> lock(g.mutex);
    if (auto reused = reuse_bind_group(g, device, desc)) return *reused;
    if (auto rebuilt = rebuild_idle_group(g, device, desc)) return *rebuilt;
  }
  return create_object<BindGroupObj, ObjectKind::BindGroup>(
      g, g.bind_groups, device, desc.label, "device_create_bind_group",
      [&](DeviceObj& dev, BindGroupObj& bg) { return build_bind_group(g, dev, bg, desc); });
}

Created<PipelineLayoutId> Core::device_create_pipeline_layout_unrecorded(DeviceId device, const PipelineLayoutDescriptor& desc) {
  Global& g = *g_;
  return create_object<PipelineLayoutObj, ObjectKind::PipelineLayout>(
      g, g.pipeline_layouts, device, desc.label, "device_create_pipeline_layout",
      [&](DeviceObj& dev, PipelineLayoutObj& pl) -> std::optional<CoreError> {
        if (desc.bind_group_layouts.size() > dev.limits.max_bind_groups) return validation_error("Too many bind group layouts");
        if (desc.immediate_size > dev.limits.max_immediate_size) return validation_error("Immediate data size exceeds the device limit");
        std::optional<CoreError> err;
        for (const auto& slot : desc.bind_group_layouts) {
          // An empty slot is kept as a null entry so that the position in groups stays equal to
          // the group index. Slots of A, none, B put B at index 2.
          if (!slot) {
            pl.groups.push_back(nullptr);
            continue;
          }
          auto l = g.lookup(g.bind_group_layouts, *slot, err);
          if (err) return err;
          pl.groups.push_back(l);
        }
        pl.immediate_size = desc.immediate_size;
        std::vector<NativeObject*> natives;
        // An empty slot passes a null pointer on and does not count as incomplete. A layout that
        // exists but has no native object does, and the pipeline layout is then created without a
        // native one, which is not an error.
        bool complete = true;
        for (const auto& l : pl.groups) {
          natives.push_back(l ? l->native.get() : nullptr);
          if (l && !l->native) complete = false;
        }
        if (complete) pl.native = g.backend->create_pipeline_layout(natives, pl.immediate_size);
        return std::nullopt;
      });
}

Created<ShaderModuleId> Core::device_create_shader_module_unrecorded(DeviceId device, const ShaderModuleDescriptor& desc) {
  Global& g = *g_;
  return create_object<ShaderModuleObj, ObjectKind::ShaderModule>(
      g, g.shader_modules, device, desc.label, "device_create_shader_module",
      [&](DeviceObj& dev, ShaderModuleObj& m) -> std::optional<CoreError> {
        // Compiling comes first because it checks the source against the device's features and
        // limits and yields the info that create_shader needs. On failure its error is returned
        // and nothing is stored in the module.
        auto r = g.backend->compile_shader(desc.wgsl, dev.features, dev.limits);
        if (!r) return r.error();
        m.info = *r;
        m.source = desc.wgsl;
        m.native = g.backend->create_shader(desc.wgsl, m.info);
        return std::nullopt;
      });
}


}  // namespace kelvo::gpu_core
