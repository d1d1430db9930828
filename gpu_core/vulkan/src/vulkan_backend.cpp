/*
 * Implements the core's Backend interface on a single Vulkan device. Construction takes the shared
 * instance and lists its adapters; open_device later makes the device and the staging arena and
 * attaches the device to the window surfaces. Until then the object factories answer null or empty
 * results. They pass the shared device on to make_ functions, and commands recorded here run under
 * the device's queue mutex. The functions at the end wrap the back end in a Core, and create_core
 * turns to the software core when no Vulkan adapter is listed.
 */
#include "kelvo/gpu_core/vulkan/vulkan_backend.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>

#include "device.hpp"
#include "executor.hpp"
#include "fw/core/log.hpp"
#include "kelvo/gpu_core/wgsl/spirv.hpp"
#include "instance.hpp"
#include "loader.hpp"
#include "native_objects.hpp"
#include "queries.hpp"
#include "resources.hpp"
#include "staging.hpp"
#include "window_surfaces.hpp"

namespace kelvo::gpu_core::vulkan {

namespace {

constexpr const char* LOG_TARGET = "gpu_core::vulkan";

// Every usage a buffer of the core may be put to: the core's usage word
// decides what is valid, the Vulkan buffer never refuses a valid use.
constexpr VkBufferUsageFlags ALL_BUFFER_USAGES =
    VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT |
    VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT |
    VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;

// One back end owns at most one device at a time. The adapter list is fixed at construction, while
// device_ and staging_ stay null until open_device succeeds, so methods test device_ before using
// it.
class VulkanBackend final : public Backend {
public:
  explicit VulkanBackend(const VulkanOptions& options) : options_(options) {
    std::string why;
    // A null instance is not fatal here: the object stays valid with an empty adapter list, which
    // is what create_core looks at before choosing the software core.
    instance_ = Instance::shared(options.validation, why);
    // Without a callback sink_ stays 0, which the destructor reads as nothing to remove.
    if (instance_ && options.on_validation_error) sink_ = instance_->add_sink(options.on_validation_error);
    if (!instance_) {
      FW_INFO(LOG_TARGET, "Vulkan is unavailable ({}); the Vulkan back end lists no adapters", why);
      return;
    }
    for (const auto& d : instance_->physical_devices()) configs_.push_back(d.config);
    surfaces_ = std::make_unique<WindowSurfaces>(instance_);
  }

  ~VulkanBackend() override {
    // Work in flight holds staging space that refers back to the device.
    if (device_) {
      // The mutex belongs to the device, so this scope has to close before device_ is reset below;
      // otherwise the guard could unlock a destroyed mutex.
      std::lock_guard<std::mutex> lock(device_->queue_mutex());
      (void)device_->poll(ALL_WORK);
    }
    // The arena and the surfaces were given the device, so they go before this object's own
    // reference to it. The sink is removed last, so messages raised during the teardown can still
    // reach the callback.
    staging_.reset();
    surfaces_.reset();
    device_.reset();
    if (sink_ != 0) instance_->remove_sink(sink_);
  }

  std::string name() const override { return "vulkan"; }
  std::vector<AdapterConfig> adapters() const override { return configs_; }

  // Opening is repeatable: the same adapter again is a success that changes nothing, while a
  // second adapter is refused because the arena and the surfaces are tied to the first device. The
  // mutex keeps two callers from both finding device_ null and each opening one.
  std::optional<CoreError> open_device(const AdapterConfig& adapter) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!instance_) return internal_error("Vulkan is unavailable");
    const PhysicalDevice* chosen = nullptr;
    for (const auto& d : instance_->physical_devices()) {
      // Adapters are matched by their info, not by position. The loop runs to the end, so of
      // several equal entries the last is taken; WindowSurfaces::capabilities searches the same
      // way and lands on the same device.
      if (d.config.info == adapter.info) chosen = &d;
    }
    if (chosen == nullptr) return internal_error("The adapter is not a Vulkan device of this instance");
    if (device_) {
      if (device_->physical().handle == chosen->handle) return std::nullopt;
      return validation_error("This Vulkan instance already runs a device on another adapter");
    }
    std::string why;
    device_ = Device::open(instance_, *chosen, why);
    // device_ is still null after a failure, so a later call can try again.
    if (!device_) return internal_error("Could not open the Vulkan device: " + why);
    // Both need the finished device. WindowSurfaces::configure returns an error until attach has
    // run.
    staging_ = std::make_unique<StagingArena>(device_);
    if (surfaces_) surfaces_->attach(device_);
    FW_INFO(LOG_TARGET, "Vulkan device '{}' ({}) opened", chosen->config.info.name, chosen->config.info.driver);
    return std::nullopt;
  }

  std::shared_ptr<DeviceMemory> allocate(std::uint64_t bytes) override {
    if (!device_) return nullptr;
    return VulkanBuffer::create(device_, bytes, ALL_BUFFER_USAGES);
  }
  // The descriptor's usage is not looked at, since allocate gives each buffer the full set of
  // usages.
  std::shared_ptr<DeviceMemory> allocate_buffer(const BufferDescriptor&, std::uint64_t bytes) override { return allocate(bytes); }
  std::shared_ptr<DeviceMemory> allocate_texture(const HostTextureLayout& layout) override {
    if (!device_) return nullptr;
    return VulkanImage::create(device_, layout);
  }
  std::uint64_t bytes_in_use() const override { return device_ ? device_->memory().bytes_in_use() : 0; }

  // Call this only after open_device has succeeded, because staging_ is null before that.
  std::unique_ptr<CommandExecutor> begin_execution() override {
    return std::make_unique<VulkanExecutor>(device_, *staging_, executor_storage_);
  }
  // The queue's timeline semaphore: one value per submission.
  WorkProgress work_progress(std::uint64_t wait_until) override {
    if (!device_) return {};
    // Polling and reading both counters under one lock gives a pair that belongs together: no
    // submission guarded by this mutex can slip in between them.
    std::lock_guard<std::mutex> lock(device_->queue_mutex());
    WorkProgress p;
    // Only a lost device is passed on; another error from poll is left out of the result.
    if (auto e = device_->poll(wait_until); e && e->kind == ErrorKind::DeviceLost) p.lost = std::move(e);
    p.submitted = device_->submitted_value();
    p.completed = device_->completed_value();
    return p;
  }

  NativeHandle create_query_set(const QuerySetDescriptor& desc) override { return device_ ? make_query_set(device_, desc) : nullptr; }
  // Timestamps are ticks of the device's clock; sets without a query pool
  // take host nanoseconds as the commands are recorded.
  float timestamp_period_ns() const override { return device_ ? device_->physical().timestamp_period_ns : 1.0f; }
  // The steady clock never runs backwards, so a timestamp taken later is never smaller than an
  // earlier one.
  std::uint64_t next_timestamp() override {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
  }

  fw::Expected<ShaderModuleInfo, CoreError> compile_shader(const std::string& wgsl, const Features& features,
                                                           const Limits& limits) override {
    return check_wgsl(wgsl, features, limits);
  }

  std::vector<std::byte> read_texture(const TextureTarget& src) override;

  // SPIR-V from the core's WGSL translator. Modules it cannot write SPIR-V
  // for have no device code: their pipelines exist for the object model,
  // and draws and dispatches with them are skipped.
  NativeHandle create_shader(const std::string& wgsl, const ShaderModuleInfo& info) override {
    (void)wgsl;
    if (!device_ || !info.module) return nullptr;
    auto words = wgsl::to_spirv(*info.module, {});
    // Decides what the shader object keeps. With code and no overrides it holds the code alone;
    // with code and overrides it also holds the module; with overrides but no code it holds the
    // module and an empty word list. Without either the handle is null.
    const bool has_overrides = std::any_of(info.module->globals.begin(), info.module->globals.end(),
                                           [](const wgsl::Global& g) { return g.is_override; });
    if (!words) {
      // Overrides without defaults: each pipeline writes code with its own
      // values. Otherwise the module is valid WGSL the SPIR-V writer cannot
      // express yet: its pipelines exist, their draws and dispatches are
      // skipped.
      if (has_overrides) return make_shader(device_, {}, info.module);
      FW_WARN(LOG_TARGET, "no SPIR-V for a shader module: {}", words.error().message);
      return nullptr;
    }
    return make_shader(device_, *words, has_overrides ? info.module : nullptr);
  }
  NativeHandle create_view(DeviceMemory& texture, const HostTextureLayout&, const NativeViewDesc& view) override {
    return device_ ? make_view(device_, texture, view) : nullptr;
  }
  NativeHandle create_sampler(const SamplerDescriptor& desc) override { return device_ ? make_sampler(device_, desc) : nullptr; }
  NativeHandle create_bind_group_layout(const BindGroupLayoutDescriptor& desc) override {
    return device_ ? make_set_layout(device_, desc) : nullptr;
  }
  NativeHandle create_bind_group(NativeObject* layout, std::span<const NativeBinding> bindings) override {
    if (!device_ || layout == nullptr) return nullptr;
    // This has to come before the group is made, so that each image the group refers to has been
    // prepared before a pass can use the group.
    prepare_views(bindings);
    return make_bind_group(device_, layout, bindings);
  }
  // Writes new bindings into an existing group instead of making another. False means that nothing
  // was written or that the write itself failed. The casts need a group and a layout that came
  // from this back end's own factories.
  bool rewrite_bind_group(NativeObject* group, NativeObject* layout, std::span<const NativeBinding> bindings) override {
    if (!device_ || group == nullptr || layout == nullptr) return false;
    prepare_views(bindings);
    return write_bind_group(*device_, *static_cast<VulkanSetLayout*>(layout), *static_cast<VulkanBindGroup*>(group), bindings);
  }
  // Textures a shader reads or writes must be in their working layout
  // before any pass uses them (a missing view refuses the group later).
  void prepare_views(std::span<const NativeBinding> bindings) {
    for (const auto& b : bindings) {
      for (NativeObject* v : b.views) {
        if (v == nullptr) continue;
        VulkanImage& img = *static_cast<VulkanView*>(v)->image;
        // An image that is ready costs only this test. One that is not takes a submission and a
        // full wait of its own, so the price falls on its first use.
        if (img.ready) continue;
        // The lock is taken per image and not around the loop, so other users of the queue can get
        // in between two images.
        std::lock_guard<std::mutex> lock(device_->queue_mutex());
        VkCommandBuffer cmd = device_->begin_commands();
        prepare_image(*device_, cmd, img, *staging_);
        device_->submit_and_wait(cmd);
        // The reset comes after the wait, because the prepare commands may read staging space
        // until the device has finished them.
        staging_->reset();
      }
    }
  }
  NativeHandle create_pipeline_layout(std::span<NativeObject* const> groups, std::uint32_t immediate_size) override {
    return device_ ? make_pipeline_layout(device_, groups, immediate_size) : nullptr;
  }
  NativeHandle create_pipeline_cache(std::span<const std::uint8_t> data) override {
    return device_ ? make_pipeline_cache(device_, data) : nullptr;
  }
  std::vector<std::uint8_t> pipeline_cache_data(NativeObject* cache) override {
    return device_ && cache != nullptr ? pipeline_cache_bytes(device_, cache) : std::vector<std::uint8_t>{};
  }
  fw::Expected<NativeHandle, CoreError> create_compute_pipeline(const NativeComputePipeline& p) override {
    // Without a device the result is a success holding an empty handle, not an error.
    if (!device_) return NativeHandle{};
    return make_compute_pipeline(device_, cache_of(p.cache), p);
  }
  fw::Expected<NativeHandle, CoreError> create_render_pipeline(const NativeRenderPipeline& p) override {
    if (!device_) return NativeHandle{};
    return make_render_pipeline(device_, cache_of(p.cache), p);
  }

  SurfaceBackend* surfaces() override { return surfaces_.get(); }

private:
  // Turns an optional cache object into the raw handle; VK_NULL_HANDLE is Vulkan's own way of
  // saying that a pipeline is created without a cache.
  static VkPipelineCache cache_of(NativeObject* cache) {
    return cache != nullptr ? static_cast<VulkanPipelineCache*>(cache)->cache : VK_NULL_HANDLE;
  }
  VulkanOptions options_;
  std::mutex mutex_;
  std::shared_ptr<Instance> instance_;
  std::uint64_t sink_ = 0;
  std::vector<AdapterConfig> configs_;
  std::shared_ptr<Device> device_;
  std::unique_ptr<StagingArena> staging_;
  ExecutorStorage executor_storage_;  // shared by the recordings in turn (see executor.hpp)
  std::unique_ptr<WindowSurfaces> surfaces_;  // presentation to native windows
};

// Reads one whole layer or depth slice of a mip level, waiting for the device before it returns.
// Only the z of the origin counts; x and y are replaced by 0. The result is in the host layout's
// packing, and an empty vector stands for a multisampled texture, no device, a failed allocation
// or a failed submission.
std::vector<std::byte> VulkanBackend::read_texture(const TextureTarget& src) {
  auto& img = static_cast<VulkanImage&>(*src.memory);
  const HostTextureLayout& l = *src.layout;
  if (l.desc.sample_count > 1 || !device_) return {};  // multisampled images are only read through a resolve
  const FormatFacts& f = l.facts;
  const std::uint64_t slice = l.slice_bytes(src.mip_level);
  const bool combined = f.has_depth && f.has_stencil;
  const std::uint64_t texels = slice / f.block_bytes;
  // The device hands depth and stencil out as separate planes of 4 bytes and 1 byte per texel,
  // whatever the host texel's size. With 64 x 64 texels of 8 host bytes, slice is 32768, texels is
  // 4096 and the buffer takes 20480 bytes.
  const std::uint64_t bytes = combined ? texels * 5 : slice;
  auto readback = VulkanBuffer::create(device_, bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
  if (!readback) return {};
  const Extent3d size{l.mip_width(src.mip_level), l.mip_height(src.mip_level), 1};
  const TextureTarget at{src.memory, src.layout, src.mip_level, Origin3d{0, 0, src.origin.z}};
  {
    std::lock_guard<std::mutex> lock(device_->queue_mutex());
    VkCommandBuffer cmd = device_->begin_commands();
    // The copies below name the GENERAL layout, so the image must have been prepared earlier in
    // the same command buffer or before it.
    prepare_image(*device_, cmd, img, *staging_);
    if (combined) {
      // Vulkan lets a buffer copy region name only one aspect, so a combined format needs two. The
      // stencil plane begins right behind the depth plane, at byte 16384 for 64 x 64 texels.
      VkBufferImageCopy regions[2] = {
          buffer_image_region(at, VK_IMAGE_ASPECT_DEPTH_BIT, size.width * 4, size.height, size, 0),
          buffer_image_region(at, VK_IMAGE_ASPECT_STENCIL_BIT, size.width, size.height, size, texels * 4)};
      // bufferRowLength counts texels, not bytes. Setting it to the width packs the rows tightly
      // in both planes, which the repacking loop relies on when it indexes them by texel number.
      regions[0].bufferRowLength = size.width;
      regions[1].bufferRowLength = size.width;
      device_->fns().vkCmdCopyImageToBuffer(cmd, img.handle(), VK_IMAGE_LAYOUT_GENERAL, readback->handle(), 2, regions);
    } else {
      VkBufferImageCopy r = buffer_image_region(at, img.aspects(), l.row_bytes(src.mip_level), l.block_rows(src.mip_level),
                                                Extent3d{size.width, size.height, 1}, 0);
      device_->fns().vkCmdCopyImageToBuffer(cmd, img.handle(), VK_IMAGE_LAYOUT_GENERAL, readback->handle(), 1, &r);
    }
    // Waiting for the submission does not by itself make the copy's writes visible to the host;
    // this barrier does, and without it the mapped bytes could be stale.
    VkMemoryBarrier m{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    m.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    m.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    device_->fns().vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &m, 0, nullptr, 0,
                                        nullptr);
    const auto err = device_->submit_and_wait(cmd);
    // Done before the error is looked at, so the staging space is given back on both paths.
    staging_->reset();
    if (err) return {};
  }
  const std::byte* p = readback->bytes().data();
  if (!combined) return {p, p + slice};
  // Repack the two aspects into the host layout's texel.
  std::vector<std::byte> out(slice);
  // The device may store this texture with float depth or with 24-bit integer depth, so the
  // plane's 4 bytes have to be read accordingly.
  const bool float_depth = img.format() == VK_FORMAT_D32_SFLOAT_S8_UINT;
  for (std::uint64_t i = 0; i < texels; ++i) {
    std::uint32_t depth_bits = 0;
    std::memcpy(&depth_bits, p + i * 4, 4);
    const std::uint8_t stencil = static_cast<std::uint8_t>(p[texels * 4 + i]);
    if (l.desc.format == TextureFormat::Depth24PlusStencil8) {
      // With a 24-bit device format the top 8 bits of each copied depth word are undefined, and
      // they would otherwise leak into the stencil byte.
      std::uint32_t d24 = depth_bits & 0xFFFFFFu;
      if (float_depth) {
        float d = 0.0f;
        std::memcpy(&d, &depth_bits, 4);
        // The clamp keeps the result within 24 bits. A depth of 0.5 gives 8388607.5, which lround
        // takes to 8388608, or 0x800000; the product is formed in double because a float could not
        // hold that half.
        d24 = static_cast<std::uint32_t>(std::lround(std::clamp(static_cast<double>(d), 0.0, 1.0) * 16777215.0));
      }
      // Depth fills the low 24 bits and stencil the top 8: depth 0x800000 with stencil 3 packs to
      // 0x03800000.
      const std::uint32_t packed = d24 | (static_cast<std::uint32_t>(stencil) << 24);
      std::memcpy(out.data() + i * 4, &packed, 4);
    } else {
      // The other combined format takes 8 bytes per texel: the depth bits unchanged, then the
      // stencil widened to 32 bits with its upper 24 bits zero.
      const std::uint32_t s = stencil;
      std::memcpy(out.data() + i * 8, &depth_bits, 4);
      std::memcpy(out.data() + i * 8 + 4, &s, 4);
    }
  }
  return out;
}

}  // namespace

std::unique_ptr<Backend> make_vulkan_backend(const VulkanOptions& options) { return std::make_unique<VulkanBackend>(options); }

// Has no fallback: where Vulkan is unavailable the core is still made, on a back end that lists no
// adapters.
std::shared_ptr<Core> create_vulkan_core(InstanceDescriptor descriptor, const VulkanOptions& options) {
  return Core::create(make_vulkan_backend(options), descriptor);
}

std::shared_ptr<Core> create_core(InstanceDescriptor descriptor, const VulkanOptions& options) {
  if ((descriptor.backends & backend_bit(BackendKind::Vulkan)) != 0) {
    auto backend = make_vulkan_backend(options);
    // A back end without adapters is dropped at the end of this block, and control falls through
    // to the software core, just as when the descriptor leaves Vulkan out.
    if (!backend->adapters().empty()) return Core::create(std::move(backend), descriptor);
  }
  return Core::create_software({}, 1ull << 32, descriptor);
}

}  // namespace kelvo::gpu_core::vulkan
