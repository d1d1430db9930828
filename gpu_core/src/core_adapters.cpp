// The core's adapters: request, enumeration, their capabilities and the devices they open.

#include <algorithm>
#include <cstring>

#include "global_state.hpp"
#include "kelvo/gpu_core/wgsl/overrides.hpp"
#include "pipeline_layouts.hpp"
#include "software_backend.hpp"

#include "core_creation.hpp"

namespace kelvo::gpu_core {

// Walks the backend's adapters in order, filters out the unsuitable ones and lets the power
// preference replace the first match. The chosen configuration is then copied into a newly
// registered adapter, so two equal requests give two ids.
fw::Expected<AdapterId, RequestAdapterError> Core::request_adapter_unrecorded(const RequestAdapterOptions& options,
                                                                   std::uint32_t backends) {
  Global& g = *g_;
  std::lock_guard<std::mutex> lock(g.mutex);
  std::string surface = options.compatible_surface ? to_string(*options.compatible_surface) : "none";
  std::shared_ptr<SurfaceObj> want_surface;
  // An id that finds no surface leaves this null. The loop then skips all adapters, and the caller
  // gets the ordinary "no suitable adapter" error.
  if (options.compatible_surface) want_surface = g.find(g.surfaces, *options.compatible_surface);
  if (auto f = g.take_fault("request_adapter")) {
    g.write_log("request_adapter surface=" + surface + " -> error");
    return fw::unexpected(RequestAdapterError{f->message});
  }
  // `chosen` points at an element of this list, so the list must live until the configuration has
  // been copied below.
  const auto configs = g.backend->adapters();
  const AdapterConfig* chosen = nullptr;
  for (const AdapterConfig& c : configs) {
    // A backend has to be allowed by the request and by the instance, so an instance that enables
    // one backend limits each request to it.
    if ((backends & g.descriptor.backends & backend_bit(c.info.backend)) == 0) continue;
    // The flags must be equal, so a fallback adapter is returned only when it is asked for, and an
    // ordinary request fails if nothing else exists.
    if (options.force_fallback_adapter != c.is_fallback) continue;
    if (options.compatible_surface && (!want_surface || !c.can_present)) continue;
    // The finer capability query runs only for a surface with a native part; for others
    // can_present decides.
    if (want_surface && want_surface->native && !surface_capabilities(g, *want_surface, c)) continue;
    if (chosen == nullptr) chosen = &c;
    // The test on `chosen` makes the first discrete adapter win. With an integrated adapter
    // followed by discrete A and discrete B, the choice goes from integrated to A and stays there.
    // Without a discrete adapter the first match stands, so a preference alone doesn't make the
    // request fail.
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

// Fallback adapters are listed as well, and no surface is considered. Each call registers new
// adapter objects, so the caller has ids to drop after every enumeration.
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
// Runs `f` on a copy of the adapter's configuration under the global lock. An unknown id gives `f`
// a default AdapterConfig, so the getters below return default values and not an error. `f` must
// return by value, because the copy ends with this call, and must not take the mutex again.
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
    // A format whose feature the adapter lacks reports no usages and no flags, which a caller can
    // read as unsupported.
    if (f.required_webgpu_feature != 0 && (c.features.webgpu & f.required_webgpu_feature) == 0) {
      return std::pair<std::uint32_t, std::uint32_t>{0, 0};
    }
    std::uint32_t usages = texture_usage::COPY_SRC | texture_usage::COPY_DST | texture_usage::TEXTURE_BINDING;
    // Block-compressed formats stay limited to copying and sampling, with flags 1; the others add
    // rendering and storage, with flags 3.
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

// The checks end with the backend's open_device, so a refused request opens nothing. On success
// the device and its queue are made and registered under one lock, and no other thread can find
// one without the other.
fw::Expected<std::pair<DeviceId, QueueId>, RequestDeviceError> Core::adapter_request_device_unrecorded(AdapterId id,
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
  // The shared reference keeps the adapter's configuration readable through device_adapter_info
  // after the adapter's id is dropped.
  dev->adapter = adapter;
  // The device gets what was requested, not what the adapter offers. Later validation thus refuses
  // a feature the adapter has but the request left out.
  dev->features = desc.required_features;
  dev->limits = desc.required_limits;
  QueueId queue_id;
  auto queue = g.make(g.queues, queue_id, desc.label);
  // The queue owns a reference to the device, while the device stores just the queue's id. A
  // pointer in both directions would be a cycle that keeps both alive.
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
  // Declared outside the locked block so that the old callback is destroyed after the mutex is
  // released. Its captures may run code of their own when destroyed, and that code could call back
  // into the core.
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

// Marks the device lost and gathers the callbacks under the lock, then runs them after it is
// released, because a callback may call the core and would otherwise wait for a mutex its own
// thread holds.
void Core::device_lose(DeviceId id, DeviceLostReason reason, std::string message) {
  DeviceLostCallback cb;
  std::vector<std::function<void()>> completions;
  {
    std::lock_guard<std::mutex> lock(g_->mutex);
    auto d = g_->find(g_->devices, id);
    // A device that is already lost is left alone, so the first reason and message stand and the
    // callback is not called a second time.
    if (!d || d->lost) return;
    d->lost = true;
    // Copied and not moved, as the log line and the callback below still need the text.
    d->lost_message = message;
    cb = std::move(d->lost_callback);
    d->lost_callback = nullptr;
    completions = maintain(*g_, *d, true);  // pending mappings now fail
  }
  g_->write_log("device_lose " + to_string(id) + " '" + message + "'");
  // Completions run before the lost callback, so the failed mappings are reported by the time the
  // application hears of the loss.
  for (auto& c : completions) c();
  if (cb) cb(reason, std::move(message));
}

}  // namespace kelvo::gpu_core
