/*
 * Opens a logical device with one queue and tracks everything sent to it by a single rising
 * number, the value of a timeline semaphore. Command buffers come from begin_commands, go to
 * submit, which ends them and files them in in_flight_ under the next value, and are freed by poll
 * once the semaphore has reached that value. A retire callback travels with its submission and
 * runs at that point. begin_commands, submit and poll share the pool, the queue and the counters
 * without locking; run_now shows the pattern, holding queue_mutex_ across all three steps.
 */
#include "device.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "formats.hpp"
#include "fw/core/fatal.hpp"

namespace kelvo::gpu_core::vulkan {

namespace {
// The code is printed as a number: host memory running out in a submission reads "vkQueueSubmit
// failed with VkResult -1".
std::string result_text(const char* call, VkResult r) {
  return std::string(call) + " failed with VkResult " + std::to_string(static_cast<int>(r));
}
}  // namespace

// Returns null with the reason in `why` when a Vulkan object can't be created. The half-built
// object is then cleaned up by the destructor, which copes with whatever was not reached yet, so
// each handle must be stored in its member as soon as it exists.
std::shared_ptr<Device> Device::open(std::shared_ptr<Instance> instance, const PhysicalDevice& physical, std::string& why) {
  const InstanceFunctions& ifn = instance->functions();
  std::shared_ptr<Device> d(new Device());
  // Shared ownership keeps the instance alive past the destructor's body, since a VkDevice must be
  // destroyed before its VkInstance.
  d->instance_ = instance;
  d->physical_ = physical;

  // Enable what the adapter description promised and the device has.
  VkPhysicalDeviceVulkan11Features has11{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES};
  VkPhysicalDeviceVulkan12Features has12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  has11.pNext = &has12;
  VkPhysicalDeviceFeatures2 has{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  has.pNext = &has11;
  ifn.vkGetPhysicalDeviceFeatures2(physical.handle, &has);

  // Render passes record with dynamic rendering (Vulkan 1.3); on an older
  // device passes keep their clears and skip their draws.
  VkPhysicalDeviceVulkan13Features on13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  on13.dynamicRendering = VK_TRUE;
  VkPhysicalDeviceVulkan12Features on12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  if (physical.api_version >= VK_API_VERSION_1_3) on12.pNext = &on13;
  on12.timelineSemaphore = VK_TRUE;
  // Optional features are copied from what the device reported rather than set to true:
  // vkCreateDevice fails when asked for a feature the device lacks.
  on12.drawIndirectCount = has12.drawIndirectCount;
  on12.shaderFloat16 = has12.shaderFloat16;
  on12.descriptorBindingPartiallyBound = has12.descriptorBindingPartiallyBound;
  on12.hostQueryReset = has12.hostQueryReset;
  on12.uniformBufferStandardLayout = has12.uniformBufferStandardLayout;
  VkPhysicalDeviceVulkan11Features on11{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES};
  on11.pNext = &on12;
  on11.storageBuffer16BitAccess = has11.storageBuffer16BitAccess;
  on11.multiview = has11.multiview;
  // Storage pointers passed to functions point into buffers, not at whole
  // buffer variables.
  on11.variablePointersStorageBuffer = has11.variablePointersStorageBuffer;
  // Ray queries, where the adapter claimed them (every part is there).
  const bool ray_queries = ray_query_support(ifn, physical.handle).usable();
  VkPhysicalDeviceRayQueryFeaturesKHR on_rq{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_QUERY_FEATURES_KHR};
  on_rq.rayQuery = VK_TRUE;
  VkPhysicalDeviceAccelerationStructureFeaturesKHR on_as{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR};
  on_as.accelerationStructure = VK_TRUE;
  on_as.pNext = &on_rq;
  // Splices the two ray query structures in between on11 and on12, so the chain runs on, on11,
  // on_as, on_rq, on12 and, from Vulkan 1.3, on13. Without ray queries on11 points straight at
  // on12 and neither structure is seen by the driver. All of them are locals and must live until
  // vkCreateDevice returns.
  if (ray_queries) {
    on12.bufferDeviceAddress = VK_TRUE;
    on11.pNext = &on_as;
    on_rq.pNext = &on12;
  }
  VkPhysicalDeviceFeatures2 on{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  on.pNext = &on11;
  on.features = has.features;  // every core feature the device has
  on.features.robustBufferAccess = VK_FALSE;  // costs speed; the object model checks ranges

  const float priority = 1.0f;
  VkDeviceQueueCreateInfo q{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  q.queueFamilyIndex = physical.queue_family;
  q.queueCount = 1;
  q.pQueuePriorities = &priority;
  VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  info.pNext = &on;
  info.queueCreateInfoCount = 1;
  info.pQueueCreateInfos = &q;
  // Swapchains, when the instance can make window surfaces at all.
  const char* swapchain_ext = VK_KHR_SWAPCHAIN_EXTENSION_NAME;
  // The swapchain extension depends on the instance's surface extension, so the device is only
  // asked about it when that one is there. swapchain_ then records whether it gets enabled below.
  if (instance->has_extension(VK_KHR_SURFACE_EXTENSION_NAME)) {
    std::uint32_t n = 0;
    ifn.vkEnumerateDeviceExtensionProperties(physical.handle, nullptr, &n, nullptr);
    std::vector<VkExtensionProperties> exts(n);
    if (n > 0) ifn.vkEnumerateDeviceExtensionProperties(physical.handle, nullptr, &n, exts.data());
    d->swapchain_ = std::any_of(exts.begin(), exts.end(),
                                [&](const VkExtensionProperties& e) { return std::string_view(e.extensionName) == swapchain_ext; });
  }
  std::vector<const char*> extensions;
  if (d->swapchain_) extensions.push_back(swapchain_ext);
  if (ray_queries) {
    for (const char* e : {VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME, VK_KHR_RAY_QUERY_EXTENSION_NAME,
                          VK_KHR_DEFERRED_HOST_OPERATIONS_EXTENSION_NAME})
      extensions.push_back(e);
  }
  info.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
  info.ppEnabledExtensionNames = extensions.empty() ? nullptr : extensions.data();
  if (VkResult r = ifn.vkCreateDevice(physical.handle, &info, nullptr, &d->device_); r != VK_SUCCESS) {
    why = result_text("vkCreateDevice", r);
    // The destructor takes a null handle to mean there is nothing to undo. It must not go further
    // here, because the device functions it would call are not loaded yet.
    d->device_ = VK_NULL_HANDLE;
    return nullptr;
  }
#define KELVO_VK_LOAD(name) d->fns_.name = reinterpret_cast<PFN_##name>(ifn.vkGetDeviceProcAddr(d->device_, #name));
  // Fills the function table straight from the device, so this must come before the first call
  // through fns_. An entry that belongs to an extension not enabled above loads as null.
  KELVO_VK_DEVICE_FUNCTIONS(KELVO_VK_LOAD)
#undef KELVO_VK_LOAD
  d->fns_.vkGetDeviceQueue(d->device_, physical.queue_family, 0, &d->queue_);

  VkCommandPoolCreateInfo pool{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  // Buffers are short-lived: each is recorded once, submitted once and freed. The pool is not
  // created with the flag that lets single buffers be reset, so they can't be recycled that way.
  pool.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  pool.queueFamilyIndex = physical.queue_family;
  if (VkResult r = d->fns_.vkCreateCommandPool(d->device_, &pool, nullptr, &d->pool_); r != VK_SUCCESS) {
    why = result_text("vkCreateCommandPool", r);
    return nullptr;
  }
  VkSemaphoreTypeCreateInfo type{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
  type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
  // submit signals timeline_value_ + 1, and a timeline semaphore only accepts values above its
  // current one.
  type.initialValue = 0;
  VkSemaphoreCreateInfo sem{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  sem.pNext = &type;
  if (VkResult r = d->fns_.vkCreateSemaphore(d->device_, &sem, nullptr, &d->timeline_); r != VK_SUCCESS) {
    why = result_text("vkCreateSemaphore", r);
    return nullptr;
  }
  VkPhysicalDeviceMemoryProperties mem{};
  ifn.vkGetPhysicalDeviceMemoryProperties(physical.handle, &mem);
  d->memory_ = std::make_unique<MemoryPools>(d->fns_, d->device_, mem);
  VkFormatProperties fp{};
  ifn.vkGetPhysicalDeviceFormatProperties(physical.handle, VK_FORMAT_D24_UNORM_S8_UINT, &fp);
  // Remembered for format_of, which has to pick another depth format where this one can't be an
  // attachment.
  d->d24s8_ = (fp.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0;
  return d;
}

Device::~Device() {
  if (device_ == VK_NULL_HANDLE) return;
  // Command buffers may not be freed, nor the semaphore and pool destroyed, while the queue still
  // uses them. After the wait, everything made from the device goes first and the device itself
  // last.
  fns_.vkDeviceWaitIdle(device_);
  for (InFlight& f : in_flight_) free_commands(f.commands());
  in_flight_.clear();
  memory_.reset();
  if (timeline_ != VK_NULL_HANDLE) fns_.vkDestroySemaphore(device_, timeline_, nullptr);
  if (pool_ != VK_NULL_HANDLE) fns_.vkDestroyCommandPool(device_, pool_, nullptr);
  fns_.vkDestroyDevice(device_, nullptr);
}

VkFormat Device::format_of(TextureFormat format) const {
  // Vulkan guarantees depth-stencil attachment support for at least one of these two formats, so
  // the replacement exists wherever the first is missing. Code that needs the real format must ask
  // here rather than call vk_format directly.
  if (format == TextureFormat::Depth24PlusStencil8 && !d24s8_) return VK_FORMAT_D32_SFLOAT_S8_UINT;
  return vk_format(format);
}

// The buffer comes back already recording. Passing it to submit hands it over: submit ends it and
// sees to its release, on failure too. A buffer that is never submitted has to go to
// free_commands.
VkCommandBuffer Device::begin_commands() {
  VkCommandBufferAllocateInfo a{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  a.commandPool = pool_;
  a.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  a.commandBufferCount = 1;
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  fns_.vkAllocateCommandBuffers(device_, &a, &cmd);
  VkCommandBufferBeginInfo b{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  b.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  fns_.vkBeginCommandBuffer(cmd, &b);
  // Work of earlier submissions may still run: everything it wrote is
  // made visible to this buffer's commands before they start (submission
  // order puts the earlier commands in this barrier's first scope).
  VkMemoryBarrier m{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  m.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  m.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  fns_.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &m, 0, nullptr, 0, nullptr);
  return cmd;
}

void Device::free_commands(std::span<const VkCommandBuffer> cmds) {
  // vkFreeCommandBuffers needs a count above zero, while a submission may carry no command buffers
  // at all.
  if (!cmds.empty()) fns_.vkFreeCommandBuffers(device_, pool_, static_cast<std::uint32_t>(cmds.size()), cmds.data());
}

// Takes over the buffers and `retire` whatever the outcome. On success they wait in in_flight_ for
// poll; on an error they are released before this returns, so the caller must not free them again
// and must expect `retire` to run inside this call.
std::optional<CoreError> Device::submit(std::span<const VkCommandBuffer> cmds, std::function<void()> retire,
                                        const BinarySemaphores& binary) {
  auto refuse = [&](CoreError e) -> std::optional<CoreError> {
    free_commands(cmds);
    if (retire) retire();
    return e;
  };
  // The copy into f.cmds further down checks no bounds itself, so the count is checked before
  // anything is sent.
  if (cmds.size() > MAX_SUBMITTED_BUFFERS) fw::fatal("Too many command buffers in one submission");
  for (VkCommandBuffer cmd : cmds) {
    if (VkResult r = fns_.vkEndCommandBuffer(cmd); r != VK_SUCCESS) return refuse(internal_error(result_text("vkEndCommandBuffer", r)));
  }
  const std::uint64_t signal = timeline_value_ + 1;
  // The timeline first; binary semaphores take no value (theirs is ignored).
  // Fixed arrays: no allocation on the submission path.
  constexpr std::size_t MAX_BINARY = 3;
  if (binary.signal.size() > MAX_BINARY || binary.wait.size() > MAX_BINARY) fw::fatal("Too many presentation semaphores in one submission");
  // Slot 0 is the timeline and the binary semaphores follow, hence the extra element. With two of
  // them signal_count is 3, and values holds a matching entry for each, of which only the first is
  // read.
  std::array<VkSemaphore, MAX_BINARY + 1> signals{timeline_};
  std::copy(binary.signal.begin(), binary.signal.end(), signals.begin() + 1);
  std::array<std::uint64_t, MAX_BINARY + 1> values;
  values.fill(signal);
  const std::array<std::uint64_t, MAX_BINARY> wait_values{};
  const auto signal_count = static_cast<std::uint32_t>(1 + binary.signal.size());
  VkTimelineSemaphoreSubmitInfo timeline{VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO};
  timeline.signalSemaphoreValueCount = signal_count;
  timeline.pSignalSemaphoreValues = values.data();
  timeline.waitSemaphoreValueCount = static_cast<std::uint32_t>(binary.wait.size());
  timeline.pWaitSemaphoreValues = wait_values.data();
  VkSubmitInfo s{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  s.pNext = &timeline;
  s.commandBufferCount = static_cast<std::uint32_t>(cmds.size());
  s.pCommandBuffers = cmds.data();
  s.signalSemaphoreCount = signal_count;
  s.pSignalSemaphores = signals.data();
  s.waitSemaphoreCount = static_cast<std::uint32_t>(binary.wait.size());
  s.pWaitSemaphores = binary.wait.data();
  // Read once per waited semaphore, so wait_stages needs at least as many entries as binary.wait.
  s.pWaitDstStageMask = binary.wait_stages.data();
  const VkResult r = fns_.vkQueueSubmit(queue_, 1, &s, VK_NULL_HANDLE);
  if (r == VK_ERROR_DEVICE_LOST) return refuse(device_lost_error("The Vulkan device was lost while running submitted work"));
  if (r == VK_ERROR_OUT_OF_HOST_MEMORY || r == VK_ERROR_OUT_OF_DEVICE_MEMORY) return refuse(out_of_memory_error(result_text("vkQueueSubmit", r)));
  if (r != VK_SUCCESS) return refuse(internal_error(result_text("vkQueueSubmit", r)));
  // Advanced only once the queue has accepted the work. If timeline_value_ is 7 and the submission
  // of 8 fails, it stays 7 and the next attempt uses 8 again; otherwise poll could wait forever
  // for a value nobody signals.
  timeline_value_ = signal;
  InFlight& f = in_flight_.emplace_back();
  f.value = signal;
  std::copy(cmds.begin(), cmds.end(), f.cmds.begin());
  f.cmd_count = cmds.size();
  f.retire = std::move(retire);
  return std::nullopt;
}

// Releases finished submissions, first blocking until `wait_until` is reached. Zero never blocks
// and just collects what is done.
std::optional<CoreError> Device::poll(std::uint64_t wait_until) {
  VkResult r = VK_SUCCESS;
  // Capped at the last value submitted, since the wait has no timeout. With 5 completed and 8
  // submitted, asking for 100 waits for 8, and asking for 4 doesn't wait.
  const std::uint64_t until = std::min(wait_until, timeline_value_);
  if (until > completed_value_) {
    VkSemaphoreWaitInfo w{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
    w.semaphoreCount = 1;
    w.pSemaphores = &timeline_;
    w.pValues = &until;
    r = fns_.vkWaitSemaphores(device_, &w, UINT64_MAX);
  }
  const char* failed_call = "vkWaitSemaphores";
  std::uint64_t reached = completed_value_;
  // The counter may already be past the value waited for, so it is read again to release later
  // submissions as well. It is skipped when nothing is outstanding.
  if (r == VK_SUCCESS && completed_value_ < timeline_value_) {
    failed_call = "vkGetSemaphoreCounterValue";
    r = fns_.vkGetSemaphoreCounterValue(device_, timeline_, &reached);
  }
  if (r == VK_ERROR_DEVICE_LOST) {
    // Nothing more will complete: what the work held is released.
    reached = timeline_value_;
  } else if (r != VK_SUCCESS) {
    return internal_error(result_text(failed_call, r));
  }
  completed_value_ = std::max(completed_value_, reached);
  // Entries are appended with rising values, so the finished ones are all at the front and the
  // loop can stop at the first unfinished one.
  while (!in_flight_.empty() && in_flight_.front().value <= completed_value_) {
    // Moved out and erased before the callback runs, so the callback sees in_flight_ without this
    // entry.
    InFlight done = std::move(in_flight_.front());
    in_flight_.erase(in_flight_.begin());
    free_commands(done.commands());
    if (done.retire) done.retire();
  }
  if (r == VK_ERROR_DEVICE_LOST) return device_lost_error("The Vulkan device was lost while running submitted work");
  return std::nullopt;
}

std::optional<CoreError> Device::submit_and_wait(std::span<const VkCommandBuffer> cmds) {
  if (auto e = submit(cmds)) return e;
  // timeline_value_ is now this submission's own value, so earlier work is waited for and retired
  // here too.
  return poll(timeline_value_);
}

// Blocks until the recorded commands have finished on the device. The mutex is not recursive and
// stays held throughout, so neither `record` nor a retire callback run by the poll inside may call
// run_now.
std::optional<CoreError> Device::run_now(const std::function<void(VkCommandBuffer)>& record) {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  VkCommandBuffer cmd = begin_commands();
  record(cmd);
  return submit_and_wait(cmd);
}

}  // namespace kelvo::gpu_core::vulkan
