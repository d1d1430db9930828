#include <algorithm>
#include <cstring>

#include "global_state.hpp"
#include "kelvo/gpu_core/wgsl/overrides.hpp"
#include "pipeline_layouts.hpp"
#include "software_backend.hpp"

namespace kelvo::gpu_core {

std::shared_ptr<DeviceObj> device_of(Global& g, DeviceId id, std::optional<CoreError>& err) {
  auto dev = g.lookup(g.devices, id, err);
  if (dev && dev->lost && !err) err = device_lost_error("Parent device is lost: " + dev->lost_message);
  return (err ? nullptr : dev);
}

Core::Core(std::unique_ptr<Backend> backend, InstanceDescriptor descriptor) : g_(std::make_unique<Global>()) {
  g_->backend = std::move(backend);
  g_->descriptor = descriptor;
}

Core::~Core() = default;

std::shared_ptr<Core> Core::create_software(std::vector<AdapterConfig> adapters, std::uint64_t budget,
                                            InstanceDescriptor descriptor) {
  if (adapters.empty()) adapters.push_back(default_adapter_config());
  return create(std::make_unique<SoftwareBackend>(std::move(adapters), budget), descriptor);
}

std::shared_ptr<Core> Core::create(std::unique_ptr<Backend> backend, InstanceDescriptor descriptor) {
  std::shared_ptr<Core> core(new Core(std::move(backend), descriptor));
  core->g_->write_log("create_global webvane backend=" + core->g_->backend->name());
  return core;
}

// ---------------------------------------------------------------- adapters

fw::Expected<AdapterId, RequestAdapterError> Core::request_adapter(const RequestAdapterOptions& options,
                                                                   std::uint32_t backends) {
  Global& g = *g_;
  std::lock_guard<std::mutex> lock(g.mutex);
  std::string surface = options.compatible_surface ? to_string(*options.compatible_surface) : "none";
  std::shared_ptr<SurfaceObj> want_surface;
  if (options.compatible_surface) want_surface = g.find(g.surfaces, *options.compatible_surface);
  if (auto f = g.take_fault("request_adapter")) {
    g.write_log("request_adapter surface=" + surface + " -> error");
    return fw::unexpected(RequestAdapterError{f->message});
  }
  const auto configs = g.backend->adapters();
  const AdapterConfig* chosen = nullptr;
  for (const AdapterConfig& c : configs) {
    if ((backends & g.descriptor.backends & backend_bit(c.info.backend)) == 0) continue;
    if (options.force_fallback_adapter != c.is_fallback) continue;
    if (options.compatible_surface && (!want_surface || !c.can_present)) continue;
    if (want_surface && want_surface->native && !surface_capabilities(g, *want_surface, c)) continue;
    if (chosen == nullptr) chosen = &c;
    if (options.power_preference == PowerPreference::HighPerformance && c.info.device_type == DeviceType::DiscreteGpu &&
        chosen->info.device_type != DeviceType::DiscreteGpu) {
      chosen = &c;
    }
    if (options.power_preference == PowerPreference::LowPower && c.info.device_type == DeviceType::IntegratedGpu &&
        chosen->info.device_type != DeviceType::IntegratedGpu) {
      chosen = &c;
    }
  }
  if (chosen == nullptr) {
    g.write_log("request_adapter surface=" + surface + " -> error");
    return fw::unexpected(RequestAdapterError{"No suitable graphics adapter found"});
  }
  AdapterId id;
  auto obj = g.make(g.adapters, id, chosen->info.name);
  obj->config = *chosen;
  g.register_object(g.adapters, id, obj, chosen->info.name);
  g.write_log("request_adapter surface=" + surface + " -> " + to_string(id));
  return id;
}

std::vector<AdapterId> Core::enumerate_adapters(std::uint32_t backends) {
  Global& g = *g_;
  std::lock_guard<std::mutex> lock(g.mutex);
  std::vector<AdapterId> out;
  for (const AdapterConfig& c : g.backend->adapters()) {
    if ((backends & g.descriptor.backends & backend_bit(c.info.backend)) == 0) continue;
    AdapterId id;
    auto obj = g.make(g.adapters, id, c.info.name);
    obj->config = c;
    g.register_object(g.adapters, id, obj, c.info.name);
    out.push_back(id);
  }
  g.write_log("enumerate_adapters mask=" + std::to_string(backends) + " -> " + std::to_string(out.size()));
  return out;
}

namespace {
template <class F>
auto with_adapter(Global& g, AdapterId id, F f) {
  std::lock_guard<std::mutex> lock(g.mutex);
  auto a = g.find(g.adapters, id);
  AdapterConfig c = a ? a->config : AdapterConfig{};
  return f(c);
}
}  // namespace

AdapterInfo Core::adapter_get_info(AdapterId id) {
  return with_adapter(*g_, id, [](const AdapterConfig& c) { return c.info; });
}
Features Core::adapter_features(AdapterId id) {
  return with_adapter(*g_, id, [](const AdapterConfig& c) { return c.features; });
}
Limits Core::adapter_limits(AdapterId id) {
  return with_adapter(*g_, id, [](const AdapterConfig& c) { return c.limits; });
}
DownlevelCapabilities Core::adapter_downlevel_capabilities(AdapterId id) {
  return with_adapter(*g_, id, [](const AdapterConfig& c) { return c.downlevel; });
}
std::pair<std::uint32_t, std::uint32_t> Core::adapter_texture_format_features(AdapterId id, TextureFormat format) {
  return with_adapter(*g_, id, [format](const AdapterConfig& c) {
    const FormatFacts f = format_facts(format);
    if (f.required_webgpu_feature != 0 && (c.features.webgpu & f.required_webgpu_feature) == 0) {
      return std::pair<std::uint32_t, std::uint32_t>{0, 0};
    }
    std::uint32_t usages = texture_usage::COPY_SRC | texture_usage::COPY_DST | texture_usage::TEXTURE_BINDING;
    if (!f.compressed) usages |= texture_usage::RENDER_ATTACHMENT | texture_usage::STORAGE_BINDING;
    return std::pair<std::uint32_t, std::uint32_t>{usages, f.compressed ? 1u : 3u};  // 1 filterable, 2 multisample
  });
}

bool Core::adapter_is_surface_supported(AdapterId adapter, SurfaceId surface) {
  Global& g = *g_;
  std::lock_guard<std::mutex> lock(g.mutex);
  auto a = g.find(g.adapters, adapter);
  auto s = g.find(g.surfaces, surface);
  return a && s && surface_capabilities(g, *s, a->config).has_value();
}

fw::Expected<std::pair<DeviceId, QueueId>, RequestDeviceError> Core::adapter_request_device(AdapterId id,
                                                                                            const DeviceDescriptor& desc) {
  Global& g = *g_;
  std::lock_guard<std::mutex> lock(g.mutex);
  std::optional<CoreError> err;
  auto adapter = g.lookup(g.adapters, id, err);
  if (!err) err = g.take_fault("adapter_request_device");
  if (!err && !adapter->config.features.contains(desc.required_features)) {
    err = validation_error("Unsupported features were requested");
  }
  if (!err && !limits_satisfied(adapter->config.limits, desc.required_limits)) {
    err = validation_error("Limits requested exceed the adapter's limits");
  }
  if (!err) err = g.backend->open_device(adapter->config);
  if (err) {
    g.write_log("adapter_request_device " + to_string(id) + " -> error");
    return fw::unexpected(RequestDeviceError{*err});
  }
  DeviceId dev_id;
  auto dev = g.make(g.devices, dev_id, desc.label);
  dev->adapter = adapter;
  dev->features = desc.required_features;
  dev->limits = desc.required_limits;
  QueueId queue_id;
  auto queue = g.make(g.queues, queue_id, desc.label);
  queue->dev = dev;
  queue->device = dev_id;
  dev->device = dev_id;
  dev->queue = queue_id;
  g.register_object(g.devices, dev_id, dev, desc.label);
  g.register_object(g.queues, queue_id, queue, desc.label);
  g.write_log("adapter_request_device " + to_string(id) + " -> " + to_string(dev_id) + " " + to_string(queue_id));
  return std::pair{dev_id, queue_id};
}

Features Core::device_features(DeviceId id) {
  std::lock_guard<std::mutex> lock(g_->mutex);
  auto d = g_->find(g_->devices, id);
  return d ? d->features : Features{};
}
Limits Core::device_limits(DeviceId id) {
  std::lock_guard<std::mutex> lock(g_->mutex);
  auto d = g_->find(g_->devices, id);
  return d ? d->limits : Limits{};
}
std::string Core::backend_name() const { return g_->backend->name(); }

AdapterInfo Core::device_adapter_info(DeviceId id) {
  std::lock_guard<std::mutex> lock(g_->mutex);
  auto d = g_->find(g_->devices, id);
  return d ? d->adapter->config.info : AdapterInfo{};
}

void Core::device_set_device_lost_callback(DeviceId id, DeviceLostCallback callback) {
  DeviceLostCallback previous;
  {
    std::lock_guard<std::mutex> lock(g_->mutex);
    auto d = g_->find(g_->devices, id);
    if (!d) return;
    previous = std::move(d->lost_callback);  // dropped uncalled
    d->lost_callback = std::move(callback);
  }
  g_->write_log("device_set_device_lost_callback " + to_string(id));
}

void Core::device_lose(DeviceId id, DeviceLostReason reason, std::string message) {
  DeviceLostCallback cb;
  std::vector<std::function<void()>> completions;
  {
    std::lock_guard<std::mutex> lock(g_->mutex);
    auto d = g_->find(g_->devices, id);
    if (!d || d->lost) return;
    d->lost = true;
    d->lost_message = message;
    cb = std::move(d->lost_callback);
    d->lost_callback = nullptr;
    completions = maintain(*g_, *d, true);  // pending mappings now fail
  }
  g_->write_log("device_lose " + to_string(id) + " '" + message + "'");
  for (auto& c : completions) c();
  if (cb) cb(reason, std::move(message));
}

// ---------------------------------------------------------------- creation

namespace {

// Common shape of every creation: look the device up, take an injected
// fault, validate, and register either the object or an invalid entry.
template <class T, ObjectKind K, class Build>
Created<Id<K>> create_object(Global& g, Registry<T>& reg, DeviceId device, const std::string& label, const char* op,
                             Build build) {
  std::lock_guard<std::mutex> lock(g.mutex);
  std::optional<CoreError> err;
  auto dev = device_of(g, device, err);
  if (!err) err = g.take_fault(op);
  Id<K> id;
  std::shared_ptr<T> obj;
  if (!err) {
    obj = g.make(reg, id, label);
    obj->device = device;
    err = build(*dev, *obj);
  }
  if (err) {
    if (obj) {
      reg.entries[id.raw] = typename Registry<T>::Entry{nullptr, label};
    } else {
      id = g.register_invalid<T, K>(reg, label);
    }
    g.write_log(std::string(op) + " " + to_string(device) + " '" + label + "' -> " + to_string(id) + " invalid: " +
                err->message);
    return Created<Id<K>>{id, err};
  }
  g.register_object(reg, id, obj, label);
  g.write_log_with([&](LogText& t) { t << op << ' ' << device << " '" << label << "' -> " << id; });
  return Created<Id<K>>{id, std::nullopt};
}

std::uint64_t fnv1a(std::uint64_t h, std::string_view s) {
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

}  // namespace

Created<BufferId> Core::device_create_buffer(DeviceId device, const BufferDescriptor& desc) {
  Global& g = *g_;
  return create_object<BufferObj, ObjectKind::Buffer>(
      g, g.buffers, device, desc.label, "device_create_buffer", [&](DeviceObj& dev, BufferObj& b) -> std::optional<CoreError> {
        using namespace buffer_usage;
        if (desc.usage == 0) return validation_error("Buffer usages must not be empty");
        if (desc.size > dev.limits.max_buffer_size) {
          return validation_error("Buffer size " + std::to_string(desc.size) + " is greater than the maximum buffer size (" +
                                  std::to_string(dev.limits.max_buffer_size) + ")");
        }
        if ((desc.usage & MAP_READ) != 0 && (desc.usage & ~(MAP_READ | COPY_DST)) != 0) {
          return validation_error("MAP_READ may only be combined with COPY_DST");
        }
        if ((desc.usage & MAP_WRITE) != 0 && (desc.usage & ~(MAP_WRITE | COPY_SRC)) != 0) {
          return validation_error("MAP_WRITE may only be combined with COPY_SRC");
        }
        if (desc.mapped_at_creation && desc.size % COPY_BUFFER_ALIGNMENT != 0) {
          return validation_error("Buffers that are mapped at creation have to be aligned to 4 bytes");
        }
        const std::uint64_t bytes = (desc.size + 3) & ~std::uint64_t{3};
        b.memory = g.backend->allocate_buffer(desc, bytes);
        if (!b.memory) return out_of_memory_error("Not enough memory left for a buffer of " + std::to_string(bytes) + " bytes");
        b.desc = desc;
        if (desc.mapped_at_creation) {
          b.map_state = MapState::MappedAtCreation;
          b.map_mode = MapMode::Write;
          b.map_offset = 0;
          b.map_size = desc.size;
        }
        return std::nullopt;
      });
}

Created<TextureId> Core::device_create_texture(DeviceId device, const TextureDescriptor& desc) {
  Global& g = *g_;
  return create_object<TextureObj, ObjectKind::Texture>(
      g, g.textures, device, desc.label, "device_create_texture", [&](DeviceObj& dev, TextureObj& t) -> std::optional<CoreError> {
        const FormatFacts f = format_facts(desc.format);
        if (desc.usage == 0) return validation_error("Texture usages must not be empty");
        if (desc.size.width == 0 || desc.size.height == 0 || desc.size.depth_or_array_layers == 0) {
          return validation_error("Texture dimensions must not be zero");
        }
        const std::uint32_t max_dim = desc.dimension == TextureDimension::D1   ? dev.limits.max_texture_dimension_1d
                                      : desc.dimension == TextureDimension::D2 ? dev.limits.max_texture_dimension_2d
                                                                               : dev.limits.max_texture_dimension_3d;
        if (desc.size.width > max_dim || desc.size.height > max_dim ||
            (desc.dimension == TextureDimension::D3 && desc.size.depth_or_array_layers > max_dim) ||
            (desc.dimension == TextureDimension::D2 && desc.size.depth_or_array_layers > dev.limits.max_texture_array_layers)) {
          return validation_error("Texture dimensions exceed the device limits");
        }
        if (f.required_webgpu_feature != 0 && (dev.features.webgpu & f.required_webgpu_feature) == 0) {
          return validation_error(std::string("Texture format ") + texture_format_name(desc.format) +
                                  " can't be used due to missing features");
        }
        if (f.compressed && (desc.size.width % f.block_width != 0 || desc.size.height % f.block_height != 0)) {
          return validation_error("Width and height of a compressed texture must be multiples of the block size");
        }
        std::uint32_t max_mips = 1;
        for (std::uint32_t d = std::max(desc.size.width, desc.dimension == TextureDimension::D1 ? 1u : desc.size.height); d > 1; d >>= 1) ++max_mips;
        if (desc.mip_level_count == 0 || desc.mip_level_count > max_mips) {
          return validation_error("Texture mip level count " + std::to_string(desc.mip_level_count) + " is invalid");
        }
        if (desc.sample_count != 1 && desc.sample_count != 4) return validation_error("Sample count must be 1 or 4");
        t.desc = desc;
        t.desc.label.clear();
        t.facts = f;
        t.layout = host_texture_layout(desc);
        t.mip_offsets = t.layout.mip_offsets;
        const std::uint64_t total = t.layout.total_bytes;
        t.memory = g.backend->allocate_texture(t.layout);
        if (!t.memory) return out_of_memory_error("Not enough memory left for a texture of " + std::to_string(total) + " bytes");
        return std::nullopt;
      });
}

Created<TextureViewId> Core::texture_create_view(TextureId texture, const TextureViewDescriptor& desc) {
  Global& g = *g_;
  std::lock_guard<std::mutex> lock(g.mutex);
  std::optional<CoreError> err;
  auto tex = g.lookup(g.textures, texture, err);
  if (tex && tex->destroyed && !err) err = validation_error(to_string(texture) + " has been destroyed");
  if (!err) err = g.take_fault("texture_create_view");
  TextureViewId id;
  std::shared_ptr<TextureViewObj> v;
  if (!err) {
    v = g.make(g.views, id, desc.label);
    v->texture = tex;
    v->device = tex->device;
    v->format = desc.format.value_or(tex->desc.format);
    v->base_mip = desc.base_mip_level;
    v->mip_count = desc.mip_level_count.value_or(tex->desc.mip_level_count - std::min(desc.base_mip_level, tex->desc.mip_level_count));
    const std::uint32_t layers = tex->desc.dimension == TextureDimension::D2 ? tex->desc.size.depth_or_array_layers : 1;
    v->base_layer = desc.base_array_layer;
    v->layer_count = desc.array_layer_count.value_or(layers - std::min(desc.base_array_layer, layers));
    v->dimension = desc.dimension.value_or(tex->desc.dimension == TextureDimension::D1   ? TextureViewDimension::D1
                                           : tex->desc.dimension == TextureDimension::D3 ? TextureViewDimension::D3
                                           : layers > 1                                  ? TextureViewDimension::D2Array
                                                                                         : TextureViewDimension::D2);
    if (v->mip_count == 0 || v->base_mip + v->mip_count > tex->desc.mip_level_count) {
      err = validation_error("Texture view mip range is out of the texture's range");
    } else if (v->layer_count == 0 || v->base_layer + v->layer_count > layers) {
      err = validation_error("Texture view array-layer range is out of the texture's range");
    } else if (v->format != tex->desc.format && std::find(tex->desc.view_formats.begin(), tex->desc.view_formats.end(), v->format) == tex->desc.view_formats.end()) {
      err = validation_error(std::string("Texture view format ") + texture_format_name(v->format) + " is not allowed");
    } else if ((desc.aspect == TextureAspect::DepthOnly && !fw::has_depth_aspect(v->format)) ||
               (desc.aspect == TextureAspect::StencilOnly && !fw::has_stencil_aspect(v->format))) {
      err = validation_error(std::string("Texture view aspect is not present in format ") + texture_format_name(v->format));
    }
    v->aspect = desc.aspect;
  }
  if (err) {
    if (v) g.views.entries[id.raw] = {nullptr, desc.label};
    else id = g.register_invalid<TextureViewObj, ObjectKind::TextureView>(g.views, desc.label);
    g.write_log("texture_create_view " + to_string(texture) + " '" + desc.label + "' -> " + to_string(id) + " invalid: " + err->message);
    return {id, err};
  }
  if (tex->memory) {
    v->native = g.backend->create_view(*tex->memory, tex->layout,
                                       NativeViewDesc{v->format, v->dimension, v->base_mip, v->mip_count, v->base_layer,
                                                      v->layer_count, v->aspect});
  }
  g.register_object(g.views, id, v, desc.label);
  g.write_log_with([&](LogText& t) { t << "texture_create_view " << texture << " '" << desc.label << "' -> " << id; });
  return {id, std::nullopt};
}

Created<SamplerId> Core::device_create_sampler(DeviceId device, const SamplerDescriptor& desc) {
  Global& g = *g_;
  return create_object<SamplerObj, ObjectKind::Sampler>(
      g, g.samplers, device, desc.label, "device_create_sampler", [&](DeviceObj&, SamplerObj& s) -> std::optional<CoreError> {
        // Written as negated comparisons so a NaN clamp fails them too.
        if (!(desc.lod_min_clamp >= 0.0f) || !(desc.lod_max_clamp >= desc.lod_min_clamp)) {
          return validation_error("Invalid level-of-detail clamp");
        }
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

Created<BindGroupLayoutId> Core::device_create_bind_group_layout(DeviceId device, const BindGroupLayoutDescriptor& desc) {
  Global& g = *g_;
  return create_object<BindGroupLayoutObj, ObjectKind::BindGroupLayout>(
      g, g.bind_group_layouts, device, desc.label, "device_create_bind_group_layout",
      [&](DeviceObj& dev, BindGroupLayoutObj& l) -> std::optional<CoreError> {
        std::vector<std::uint32_t> seen;
        for (const auto& e : desc.entries) {
          if (std::find(seen.begin(), seen.end(), e.binding) != seen.end()) {
            return validation_error("Conflicting binding at index " + std::to_string(e.binding));
          }
          seen.push_back(e.binding);
          if (e.binding >= dev.limits.max_bindings_per_bind_group) return validation_error("Binding index out of range");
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

Created<BindGroupId> Core::device_create_bind_group(DeviceId device, const BindGroupDescriptor& desc) {
  Global& g = *g_;
  return create_object<BindGroupObj, ObjectKind::BindGroup>(
      g, g.bind_groups, device, desc.label, "device_create_bind_group",
      [&](DeviceObj& dev, BindGroupObj& bg) -> std::optional<CoreError> {
        std::optional<CoreError> err;
        auto layout = g.lookup(g.bind_group_layouts, desc.layout, err);
        if (err) return err;
        bg.layout = layout;
        if (desc.entries.size() != layout->desc.entries.size()) {
          return validation_error("Number of bindings in bind group descriptor (" + std::to_string(desc.entries.size()) +
                                  ") does not match the number of bindings defined in the bind group layout (" +
                                  std::to_string(layout->desc.entries.size()) + ")");
        }
        for (const auto& entry : desc.entries) {
          auto le = std::find_if(layout->desc.entries.begin(), layout->desc.entries.end(),
                                 [&](const BindGroupLayoutEntry& x) { return x.binding == entry.binding; });
          if (le == layout->desc.entries.end()) return validation_error("Binding " + std::to_string(entry.binding) + " is not in the layout");
          const auto& r = entry.resource;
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
            if (bb.offset % align != 0) {
              return validation_error("Buffer offset " + std::to_string(bb.offset) + " does not respect device's requested `" +
                                      std::string(uniform ? "min_uniform_buffer_offset_alignment" : "min_storage_buffer_offset_alignment") +
                                      "` limit " + std::to_string(align));
            }
            const std::uint64_t size = bb.size.value_or(buf->desc.size > bb.offset ? buf->desc.size - bb.offset : 0);
            if (bb.offset + size > buf->desc.size) return validation_error("Buffer binding range is out of the buffer's bounds");
            const std::uint64_t max = uniform ? dev.limits.max_uniform_buffer_binding_size : dev.limits.max_storage_buffer_binding_size;
            if (size > max) return validation_error("Buffer binding size " + std::to_string(size) + " exceeds the binding size limit");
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
            if (!o->built) return validation_error(to_string(t) + " is used in a bind group before it was built");
            bg.resources.push_back(o);
          }
        }
        if (layout->native) {
          std::vector<NativeBinding> bindings;
          for (const auto& entry : desc.entries) {
            auto le = std::find_if(layout->desc.entries.begin(), layout->desc.entries.end(),
                                   [&](const BindGroupLayoutEntry& x) { return x.binding == entry.binding; });
            NativeBinding nb;
            nb.binding = entry.binding;
            nb.kind = le->kind;
            for (const auto& bb : bg.buffers) {
              if (bb.binding != entry.binding) continue;
              nb.buffers.push_back(BufferTarget{bb.buffer->memory.get(), bb.offset});
              nb.buffer_sizes.push_back(bb.size);
            }
            for (auto s : entry.resource.samplers) nb.samplers.push_back(g.find(g.samplers, s)->native.get());
            for (auto v : entry.resource.views) nb.views.push_back(g.find(g.views, v)->native.get());
            bindings.push_back(std::move(nb));
          }
          bg.native = g.backend->create_bind_group(layout->native.get(), bindings);
        }
        return std::nullopt;
      });
}

Created<PipelineLayoutId> Core::device_create_pipeline_layout(DeviceId device, const PipelineLayoutDescriptor& desc) {
  Global& g = *g_;
  return create_object<PipelineLayoutObj, ObjectKind::PipelineLayout>(
      g, g.pipeline_layouts, device, desc.label, "device_create_pipeline_layout",
      [&](DeviceObj& dev, PipelineLayoutObj& pl) -> std::optional<CoreError> {
        if (desc.bind_group_layouts.size() > dev.limits.max_bind_groups) return validation_error("Too many bind group layouts");
        if (desc.immediate_size > dev.limits.max_immediate_size) return validation_error("Immediate data size exceeds the device limit");
        std::optional<CoreError> err;
        for (const auto& slot : desc.bind_group_layouts) {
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
        bool complete = true;
        for (const auto& l : pl.groups) {
          natives.push_back(l ? l->native.get() : nullptr);
          if (l && !l->native) complete = false;
        }
        if (complete) pl.native = g.backend->create_pipeline_layout(natives, pl.immediate_size);
        return std::nullopt;
      });
}

Created<ShaderModuleId> Core::device_create_shader_module(DeviceId device, const ShaderModuleDescriptor& desc) {
  Global& g = *g_;
  return create_object<ShaderModuleObj, ObjectKind::ShaderModule>(
      g, g.shader_modules, device, desc.label, "device_create_shader_module",
      [&](DeviceObj& dev, ShaderModuleObj& m) -> std::optional<CoreError> {
        auto r = g.backend->compile_shader(desc.wgsl, dev.features, dev.limits);
        if (!r) return r.error();
        m.info = *r;
        m.source = desc.wgsl;
        m.native = g.backend->create_shader(desc.wgsl, m.info);
        return std::nullopt;
      });
}

namespace {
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
  if (!m.info.module) return std::nullopt;
  const wgsl::Module& module = *m.info.module;
  auto values = wgsl::resolve_overrides(module, constants, false);
  if (!values) return validation_error("Invalid pipeline constants: " + values.error().message);
  for (const wgsl::Function& f : module.functions) {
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
    if (!t || !t->blend) continue;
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

Created<RenderPipelineId> Core::device_create_render_pipeline(DeviceId device, const RenderPipelineDescriptor& desc) {
  Global& g = *g_;
  return create_object<RenderPipelineObj, ObjectKind::RenderPipeline>(
      g, g.render_pipelines, device, desc.label, "device_create_render_pipeline",
      [&](DeviceObj& dev, RenderPipelineObj& p) -> std::optional<CoreError> {
        std::optional<CoreError> err;
        if (desc.layout) {
          p.layout = g.lookup(g.pipeline_layouts, *desc.layout, err);
          if (err) return err;
        }
        p.module = g.lookup(g.shader_modules, desc.vertex.module, err);
        if (err) return err;
        std::string name;
        if (desc.is_mesh_pipeline) {
          if ((dev.features.native & feature::EXPERIMENTAL_MESH_SHADER) == 0) return validation_error("Mesh pipelines need the EXPERIMENTAL_MESH_SHADER feature");
        } else if (auto e = resolve_entry(*p.module, desc.vertex, ShaderStage::Vertex, name)) {
          return e;
        }
        p.vertex_entry = name;
        if (desc.fragment) {
          auto fm = g.lookup(g.shader_modules, desc.fragment->module, err);
          if (err) return err;
          if (auto e = resolve_entry(*fm, *desc.fragment, ShaderStage::Fragment, name)) return e;
          p.fragment_module = fm;
          p.fragment_entry = name;
        }
        if (desc.vertex_buffers.size() > dev.limits.max_vertex_buffers) {
          return validation_error("Too many vertex buffers: " + std::to_string(desc.vertex_buffers.size()) + " > " +
                                  std::to_string(dev.limits.max_vertex_buffers));
        }
        for (std::size_t i = 0; i < desc.vertex_buffers.size(); ++i) {
          if (!desc.vertex_buffers[i]) continue;
          p.vertex_buffer_count = static_cast<std::uint32_t>(i + 1);
          if (desc.vertex_buffers[i]->array_stride > dev.limits.max_vertex_buffer_array_stride) return validation_error("Vertex buffer stride exceeds the limit");
        }
        if (desc.targets.size() > dev.limits.max_color_attachments) return validation_error("Too many colour targets");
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
          if (auto e = settle_pipeline_layout(g, dev, p.layout, stages)) return e;
        }
        // The device pipeline, when the back end has the layout and the
        // shader code.
        std::shared_ptr<PipelineCacheObj> cache;
        if (desc.cache) {
          cache = g.lookup(g.pipeline_caches, *desc.cache, err);
          if (err) return err;
        }
        if (!desc.is_mesh_pipeline && p.layout && p.layout->native && p.module->native &&
            (!p.fragment_module || p.fragment_module->native)) {
          NativeRenderPipeline n{p.layout->native.get(), &desc,
                                 NativeStage{p.module->native.get(), p.vertex_entry, desc.vertex.constants}, std::nullopt,
                                 cache ? cache->native.get() : nullptr};
          if (p.fragment_module) n.fragment = NativeStage{p.fragment_module->native.get(), p.fragment_entry, desc.fragment->constants};
          auto made = g.backend->create_render_pipeline(n);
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

Created<ComputePipelineId> Core::device_create_compute_pipeline(DeviceId device, const ComputePipelineDescriptor& desc) {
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
        if (auto e = check_constants(*p.module, p.entry_point, desc.stage.constants)) return e;
        for (const auto& ep : p.module->info.entry_points) {
          if (ep.name != p.entry_point) continue;
          const auto ws = pipeline_workgroup_size(*p.module, ep, desc.stage.constants);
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
constexpr std::size_t CACHE_DATA_SIZE = 8 + 4 + 4 + 4 + 8 + 8;
std::uint64_t bytes_hash(const std::uint8_t* p, std::size_t n) {
  return fnv1a(0xcbf29ce484222325ull, std::string_view(reinterpret_cast<const char*>(p), n));
}
void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}
std::uint64_t get(const std::vector<std::uint8_t>& v, std::size_t at, int bytes) {
  std::uint64_t x = 0;
  for (int i = 0; i < bytes; ++i) x |= static_cast<std::uint64_t>(v[at + i]) << (8 * i);
  return x;
}
}  // namespace

Created<PipelineCacheId> Core::device_create_pipeline_cache(DeviceId device, const PipelineCacheDescriptor& desc) {
  Global& g = *g_;
  return create_object<PipelineCacheObj, ObjectKind::PipelineCache>(
      g, g.pipeline_caches, device, desc.label, "device_create_pipeline_cache",
      [&](DeviceObj& dev, PipelineCacheObj& c) -> std::optional<CoreError> {
        if ((dev.features.native & feature::PIPELINE_CACHE) == 0) return validation_error("Pipeline caches need the PIPELINE_CACHE feature");
        c.vendor = dev.adapter->config.info.vendor;
        c.device_id = dev.adapter->config.info.device;
        if (!desc.data) {
          c.native = g.backend->create_pipeline_cache({});
          return std::nullopt;
        }
        const auto& d = *desc.data;
        const bool usable = d.size() >= CACHE_DATA_SIZE && std::memcmp(d.data(), CACHE_MAGIC, 8) == 0 &&
                            get(d, 8, 4) == c.vendor && get(d, 12, 4) == c.device_id &&
                            get(d, 28, 8) == bytes_hash(d.data() + CACHE_DATA_SIZE, d.size() - CACHE_DATA_SIZE);
        if (usable) {
          c.pipelines = static_cast<std::uint32_t>(get(d, 16, 4));
          c.digest = get(d, 20, 8);
          c.native = g.backend->create_pipeline_cache(std::span(d).subspan(CACHE_DATA_SIZE));
          return std::nullopt;
        }
        if (desc.fallback) {
          c.native = g.backend->create_pipeline_cache({});
          return std::nullopt;
        }
        return validation_error("Pipeline cache data is invalid or was made by another adapter");
      });
}

std::optional<std::vector<std::uint8_t>> Core::pipeline_cache_get_data(PipelineCacheId id) {
  std::lock_guard<std::mutex> lock(g_->mutex);
  auto c = g_->find(g_->pipeline_caches, id);
  if (!c) return std::nullopt;
  std::vector<std::uint8_t> out(CACHE_MAGIC, CACHE_MAGIC + 8);
  put32(out, c->vendor);
  put32(out, c->device_id);
  put32(out, c->pipelines);
  put32(out, static_cast<std::uint32_t>(c->digest));
  put32(out, static_cast<std::uint32_t>(c->digest >> 32));
  const std::vector<std::uint8_t> device_bytes = c->native ? g_->backend->pipeline_cache_data(c->native.get()) : std::vector<std::uint8_t>{};
  const std::uint64_t h = bytes_hash(device_bytes.data(), device_bytes.size());
  put32(out, static_cast<std::uint32_t>(h));
  put32(out, static_cast<std::uint32_t>(h >> 32));
  out.insert(out.end(), device_bytes.begin(), device_bytes.end());
  return out;
}

std::vector<EntryPointInfo> Core::shader_module_entry_points(ShaderModuleId id) {
  std::lock_guard<std::mutex> lock(g_->mutex);
  auto m = g_->find(g_->shader_modules, id);
  return m ? m->info.entry_points : std::vector<EntryPointInfo>{};
}

Created<QuerySetId> Core::device_create_query_set(DeviceId device, const QuerySetDescriptor& desc) {
  Global& g = *g_;
  return create_object<QuerySetObj, ObjectKind::QuerySet>(
      g, g.query_sets, device, desc.label, "device_create_query_set", [&](DeviceObj& dev, QuerySetObj& q) -> std::optional<CoreError> {
        if (desc.count == 0 || desc.count > 4096) return validation_error("Query set count must be in 1..=4096");
        if (desc.type == QueryType::Timestamp && (dev.features.webgpu & feature::TIMESTAMP_QUERY) == 0) {
          return validation_error("Timestamp queries need the TIMESTAMP_QUERY feature");
        }
        if (desc.type == QueryType::PipelineStatistics && (dev.features.native & feature::PIPELINE_STATISTICS_QUERY) == 0) {
          return validation_error("Pipeline statistics queries need the PIPELINE_STATISTICS_QUERY feature");
        }
        if (desc.type == QueryType::PipelineStatistics &&
            (desc.pipeline_statistics == 0 || (desc.pipeline_statistics & ~pipeline_statistic::ALL) != 0)) {
          return validation_error("Pipeline statistics must name at least one known statistic");
        }
        q.desc = desc;
        q.values.assign(static_cast<std::size_t>(desc.count) * query_result_words(desc), 0);
        q.native = g.backend->create_query_set(desc);
        return std::nullopt;
      });
}

Created<CommandEncoderId> Core::device_create_command_encoder(DeviceId device, const CommandEncoderDescriptor& desc) {
  Global& g = *g_;
  return create_object<CommandEncoderObj, ObjectKind::CommandEncoder>(
      g, g.encoders, device, desc.label, "device_create_command_encoder",
      [&](DeviceObj&, CommandEncoderObj&) -> std::optional<CoreError> { return std::nullopt; });
}

Core::CreatedBlas Core::device_create_blas(DeviceId device, const BlasDescriptor& desc) {
  Global& g = *g_;
  auto r = create_object<BlasObj, ObjectKind::Blas>(
      g, g.blases, device, desc.label, "device_create_blas", [&](DeviceObj& dev, BlasObj& b) -> std::optional<CoreError> {
        if ((dev.features.native & feature::EXPERIMENTAL_RAY_QUERY) == 0) return validation_error("Acceleration structures need the EXPERIMENTAL_RAY_QUERY feature");
        if (!desc.triangles.empty() && !desc.aabbs.empty()) return validation_error("A bottom-level structure holds triangles or boxes, not both");
        if (desc.triangles.size() + desc.aabbs.size() > dev.limits.max_blas_geometry_count) return validation_error("Too many geometries");
        b.desc = desc;
        b.handle = 0x1000'0000ull + b.raw % (1ull << 32) * 0x100;
        return std::nullopt;
      });
  CreatedBlas out{r.id, std::nullopt, r.error};
  if (!r.error) out.handle = 0x1000'0000ull + r.id.raw % (1ull << 32) * 0x100;
  return out;
}

Created<TlasId> Core::device_create_tlas(DeviceId device, const TlasDescriptor& desc) {
  Global& g = *g_;
  return create_object<TlasObj, ObjectKind::Tlas>(
      g, g.tlases, device, desc.label, "device_create_tlas", [&](DeviceObj& dev, TlasObj& t) -> std::optional<CoreError> {
        if ((dev.features.native & feature::EXPERIMENTAL_RAY_QUERY) == 0) return validation_error("Acceleration structures need the EXPERIMENTAL_RAY_QUERY feature");
        if (desc.max_instances > dev.limits.max_tlas_instance_count) return validation_error("Too many instances");
        t.desc = desc;
        return std::nullopt;
      });
}

// ---------------------------------------------------------------- drops

void Core::adapter_drop(AdapterId id) { g_->drop(g_->adapters, id, "adapter_drop"); }
void Core::device_drop(DeviceId id) {
  // The device's last submissions keep objects alive until they have run.
  {
    std::lock_guard<std::mutex> lock(g_->mutex);
    (void)g_->backend->work_progress(Backend::ALL_WORK);
  }
  g_->drop(g_->devices, id, "device_drop");
}
void Core::queue_drop(QueueId id) { g_->drop(g_->queues, id, "queue_drop"); }
void Core::buffer_drop(BufferId id) {
  {
    // A pending mapping of a dropped buffer fails at the next poll.
    std::lock_guard<std::mutex> lock(g_->mutex);
    if (auto b = g_->find(g_->buffers, id)) b->destroyed = true;
  }
  g_->drop(g_->buffers, id, "buffer_drop");
}
void Core::texture_drop(TextureId id) { g_->drop(g_->textures, id, "texture_drop"); }
void Core::texture_view_drop(TextureViewId id) { g_->drop(g_->views, id, "texture_view_drop"); }
void Core::sampler_drop(SamplerId id) { g_->drop(g_->samplers, id, "sampler_drop"); }
void Core::bind_group_layout_drop(BindGroupLayoutId id) { g_->drop(g_->bind_group_layouts, id, "bind_group_layout_drop"); }
void Core::bind_group_drop(BindGroupId id) { g_->drop(g_->bind_groups, id, "bind_group_drop"); }
void Core::pipeline_layout_drop(PipelineLayoutId id) { g_->drop(g_->pipeline_layouts, id, "pipeline_layout_drop"); }
void Core::shader_module_drop(ShaderModuleId id) { g_->drop(g_->shader_modules, id, "shader_module_drop"); }
void Core::render_pipeline_drop(RenderPipelineId id) { g_->drop(g_->render_pipelines, id, "render_pipeline_drop"); }
void Core::compute_pipeline_drop(ComputePipelineId id) { g_->drop(g_->compute_pipelines, id, "compute_pipeline_drop"); }
void Core::pipeline_cache_drop(PipelineCacheId id) { g_->drop(g_->pipeline_caches, id, "pipeline_cache_drop"); }
void Core::query_set_drop(QuerySetId id) { g_->drop(g_->query_sets, id, "query_set_drop"); }
void Core::command_encoder_drop(CommandEncoderId id) { g_->drop(g_->encoders, id, "command_encoder_drop"); }
void Core::command_buffer_drop(CommandBufferId id) { g_->drop(g_->command_buffers, id, "command_buffer_drop"); }
void Core::blas_drop(BlasId id) { g_->drop(g_->blases, id, "blas_drop"); }
void Core::tlas_drop(TlasId id) { g_->drop(g_->tlases, id, "tlas_drop"); }
void Core::surface_drop(SurfaceId id) { g_->drop(g_->surfaces, id, "surface_drop"); }
void Core::staging_buffer_drop(StagingBufferId id) { g_->drop(g_->staging, id, "staging_buffer_drop"); }

// ---------------------------------------------------------------- inspection

void Core::inject_fault(const std::string& operation, CoreError error, std::uint32_t times) {
  std::lock_guard<std::mutex> lock(g_->mutex);
  g_->faults[operation] = Fault{std::move(error), times};
}

void Core::fail_next_mapping(BufferId id) {
  std::lock_guard<std::mutex> lock(g_->mutex);
  if (auto b = g_->find(g_->buffers, id)) b->fail_next_map = true;
}

std::string Global::LogLine::to_text(const std::string& text) const {
  if (!pass_command) return text;
  using Op = PassCommand::Op;
  auto n = [&](int i) { return std::to_string(args[i]); };
  switch (op) {
    case Op::DrawIndexed:
      return "draw_indexed indices=" + n(0) + " instances=" + n(1) + " first_index=" + n(2) +
             " base_vertex=" + std::to_string(static_cast<std::int32_t>(args[3])) + " first_instance=" + n(4);
    case Op::Dispatch: return "dispatch " + n(0) + "x" + n(1) + "x" + n(2);
    default: return "draw vertices=" + n(0) + " instances=" + n(1) + " first_vertex=" + n(2) + " first_instance=" + n(3);
  }
}

std::vector<std::string> Core::call_log() const {
  std::lock_guard<std::mutex> lock(g_->log_mutex);
  std::vector<std::string> out;
  out.reserve(g_->log.size());
  g_->log.for_each([&](const Global::LogLine& l, const std::string& text) { out.push_back(l.to_text(text)); });
  return out;
}

void Core::set_call_log_limit(std::size_t lines) {
  std::lock_guard<std::mutex> lock(g_->log_mutex);
  g_->log_limit = lines;
  g_->log.trim(lines);
}

void Core::clear_call_log() {
  std::lock_guard<std::mutex> lock(g_->log_mutex);
  g_->log.clear();
}

std::size_t Core::live_objects(ObjectKind kind) const {
  return static_cast<std::size_t>(g_->live->counts[static_cast<int>(kind)].load());
}

std::uint64_t Core::memory_in_use() const { return g_->backend->bytes_in_use(); }

bool Core::is_valid(ObjectKind kind, std::uint64_t raw) const {
  std::lock_guard<std::mutex> lock(g_->mutex);
  auto check = [raw](auto& reg) {
    auto it = reg.entries.find(raw);
    return it != reg.entries.end() && it->second.object != nullptr;
  };
  switch (kind) {
    case ObjectKind::Adapter: return check(g_->adapters);
    case ObjectKind::Device: return check(g_->devices);
    case ObjectKind::Queue: return check(g_->queues);
    case ObjectKind::Buffer: return check(g_->buffers);
    case ObjectKind::Texture: return check(g_->textures);
    case ObjectKind::TextureView: return check(g_->views);
    case ObjectKind::Sampler: return check(g_->samplers);
    case ObjectKind::BindGroupLayout: return check(g_->bind_group_layouts);
    case ObjectKind::BindGroup: return check(g_->bind_groups);
    case ObjectKind::PipelineLayout: return check(g_->pipeline_layouts);
    case ObjectKind::ShaderModule: return check(g_->shader_modules);
    case ObjectKind::RenderPipeline: return check(g_->render_pipelines);
    case ObjectKind::ComputePipeline: return check(g_->compute_pipelines);
    case ObjectKind::PipelineCache: return check(g_->pipeline_caches);
    case ObjectKind::QuerySet: return check(g_->query_sets);
    case ObjectKind::CommandEncoder: return check(g_->encoders);
    case ObjectKind::CommandBuffer: return check(g_->command_buffers);
    case ObjectKind::Blas: return check(g_->blases);
    case ObjectKind::Tlas: return check(g_->tlases);
    case ObjectKind::Surface: return check(g_->surfaces);
    case ObjectKind::StagingBuffer: return check(g_->staging);
  }
  return false;
}

SubmissionIndex Core::last_successful_submission(QueueId queue) const {
  std::lock_guard<std::mutex> lock(g_->mutex);
  auto q = g_->find(g_->queues, queue);
  return q ? q->dev->last_successful : 0;
}

void Core::register_host_kernel(ShaderModuleId module, const std::string& entry_point, HostKernel kernel) {
  std::lock_guard<std::mutex> lock(g_->mutex);
  g_->kernels[{module.raw, entry_point}] = std::move(kernel);
}

}  // namespace kelvo::gpu_core
