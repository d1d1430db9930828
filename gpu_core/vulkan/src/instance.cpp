/*
 * Builds the process-wide Vulkan instances, at most one with validation requested and one without,
 * and lists the physical devices the back end can use. Instance::shared opens the loader and hands
 * it to create, which picks layers and extensions, makes the instance, loads its functions and
 * then filters the devices. That order matters, since each step calls functions the one before it
 * obtained. Validation errors travel from the debug callback through report to the registered
 * sinks, which share one mutex with add_sink and remove_sink. The destructor also cleans up after
 * a creation that stopped half way.
 */
#include "instance.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "fw/core/log.hpp"

namespace kelvo::gpu_core::vulkan {

namespace {

constexpr const char* LOG_TARGET = "gpu_core::vulkan";
constexpr const char* VALIDATION_LAYER = "VK_LAYER_KHRONOS_validation";
// The surface extension first, then one per window kind (window_surface.cpp).
constexpr const char* WINDOW_SURFACE_EXTENSIONS[] = {"VK_KHR_surface", "VK_KHR_xlib_surface", "VK_KHR_xcb_surface",
                                                     "VK_KHR_wayland_surface"};

// The user pointer is the Instance set as pUserData in create. Returning VK_FALSE lets the Vulkan
// call that triggered the message carry on.
VKAPI_ATTR VkBool32 VKAPI_CALL on_debug_message(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                VkDebugUtilsMessageTypeFlagsEXT,
                                                const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
  if ((severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) != 0 && data != nullptr && data->pMessage != nullptr) {
    static_cast<Instance*>(user)->report(data->pMessage);
  }
  return VK_FALSE;
}

// Asks for the count first, then fills an array of that size. Any result but VK_SUCCESS reads as
// "not there", including VK_INCOMPLETE when the list grew between the two calls.
bool has_layer(const GlobalFunctions& g, const char* name) {
  std::uint32_t n = 0;
  if (g.vkEnumerateInstanceLayerProperties(&n, nullptr) != VK_SUCCESS) return false;
  std::vector<VkLayerProperties> layers(n);
  if (g.vkEnumerateInstanceLayerProperties(&n, layers.data()) != VK_SUCCESS) return false;
  for (const auto& l : layers) {
    if (std::strcmp(l.layerName, name) == 0) return true;
  }
  return false;
}

bool has_instance_extension(const GlobalFunctions& g, const char* name) {
  std::uint32_t n = 0;
  if (g.vkEnumerateInstanceExtensionProperties(nullptr, &n, nullptr) != VK_SUCCESS) return false;
  std::vector<VkExtensionProperties> exts(n);
  if (g.vkEnumerateInstanceExtensionProperties(nullptr, &n, exts.data()) != VK_SUCCESS) return false;
  for (const auto& e : exts) {
    if (std::strcmp(e.extensionName, name) == 0) return true;
  }
  return false;
}

}  // namespace

std::shared_ptr<Instance> Instance::shared(bool validation, std::string& why) {
  // One outcome per validation setting. A failure is kept as well: later calls get nullptr and the
  // same reason without trying again.
  struct Slot {
    bool tried = false;
    std::shared_ptr<Instance> instance;
    std::string why;
  };
  static std::mutex mutex;
  // Never destroyed: drivers stay loaded until the process ends, and no
  // exit-time destructor races a thread still using a device.
  static Slot* slots = new Slot[2];
  // Held during creation too, so a second thread asking meanwhile waits for the finished instance
  // instead of making another.
  std::lock_guard<std::mutex> lock(mutex);
  Slot& s = slots[validation ? 1 : 0];
  if (!s.tried) {
    s.tried = true;
    std::shared_ptr<Loader> loader = Loader::open(s.why);
    if (loader) s.instance = create(std::move(loader), validation, s.why);
  }
  why = s.why;
  return s.instance;
}

std::uint64_t Instance::add_sink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(report_mutex_);
  // Keys count up from 1 and are not handed out again after a removal, so a stale key cannot
  // remove someone else's sink.
  sinks_.emplace_back(next_sink_, std::move(sink));
  return next_sink_++;
}

void Instance::remove_sink(std::uint64_t key) {
  std::lock_guard<std::mutex> lock(report_mutex_);
  std::erase_if(sinks_, [key](const auto& s) { return s.first == key; });
}

std::shared_ptr<Instance> Instance::create(std::shared_ptr<Loader> loader, bool validation, std::string& why) {
  const GlobalFunctions& g = loader->functions();
  std::uint32_t loader_version = 0;
  g.vkEnumerateInstanceVersion(&loader_version);
  // The version is packed with the major number highest, so a plain comparison orders versions: a
  // 1.1 loader is refused here, 1.2 with any patch number passes.
  if (loader_version < VK_API_VERSION_1_2) {
    why = "the Vulkan loader offers version " + std::to_string(VK_API_VERSION_MAJOR(loader_version)) + "." +
          std::to_string(VK_API_VERSION_MINOR(loader_version)) + ", 1.2 is needed";
    return nullptr;
  }
  // The constructor is private, which rules out make_shared. From here on an early return runs the
  // destructor.
  std::shared_ptr<Instance> inst(new Instance());
  // Only the pointer moves; the Loader stays in place, so g can still be used below.
  inst->loader_ = std::move(loader);

  std::vector<const char*> layers;
  std::vector<const char*> extensions;
  if (validation) {
    // Both are required: the layer finds the errors, and the extension carries them to
    // on_debug_message.
    if (has_layer(g, VALIDATION_LAYER) && has_instance_extension(g, VK_EXT_DEBUG_UTILS_EXTENSION_NAME)) {
      layers.push_back(VALIDATION_LAYER);
      extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    } else {
      FW_INFO(LOG_TARGET, "Vulkan validation asked for, but the validation layer is not installed; running without it");
    }
  }
  // Presentation to windows, where the loader offers it (surfaces are made
  // only for windows of an enabled kind).
  std::vector<const char*> window;
  for (const char* name : WINDOW_SURFACE_EXTENSIONS) {
    if (has_instance_extension(g, name)) window.push_back(name);
  }
  // Names were collected in array order, so the surface extension is in front if offered. Surface
  // plus Wayland gives two names and enables both; surface alone gives one, and Xlib plus XCB
  // without surface has the wrong front, so neither case enables anything.
  if (window.size() >= 2 && std::strcmp(window.front(), VK_KHR_SURFACE_EXTENSION_NAME) == 0) {
    extensions.insert(extensions.end(), window.begin(), window.end());
  }
  inst->extensions_.assign(extensions.begin(), extensions.end());
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "kelvo";
  app.pEngineName = "kelvo gpu_core";
  // Caps the requested version at 1.3: a 1.4 loader gets 1.3, and a 1.2 loader gets 1.2.
  app.apiVersion = loader_version >= VK_API_VERSION_1_3 ? VK_API_VERSION_1_3 : VK_API_VERSION_1_2;
  VkDebugUtilsMessengerCreateInfoEXT messenger_info{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
  messenger_info.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  messenger_info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                               VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
  messenger_info.pfnUserCallback = on_debug_message;
  // A raw pointer, valid because the Instance stays on the heap and its destructor removes the
  // messenger first.
  messenger_info.pUserData = inst.get();
  VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  info.pApplicationInfo = &app;
  info.enabledLayerCount = static_cast<std::uint32_t>(layers.size());
  info.ppEnabledLayerNames = layers.data();
  info.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
  info.ppEnabledExtensionNames = extensions.data();
  // Creation itself is validated through the chained messenger.
  if (!layers.empty()) info.pNext = &messenger_info;
  const VkResult r = g.vkCreateInstance(&info, nullptr, &inst->instance_);
  if (r != VK_SUCCESS) {
    why = "vkCreateInstance failed with VkResult " + std::to_string(static_cast<int>(r));
    // The destructor runs on this return and must find a null handle, because vkDestroyInstance
    // has not been loaded yet.
    inst->instance_ = VK_NULL_HANDLE;
    return nullptr;
  }
#define KELVO_VK_LOAD(name) \
  inst->fns_.name = reinterpret_cast<PFN_##name>(g.vkGetInstanceProcAddr(inst->instance_, #name));
  KELVO_VK_INSTANCE_FUNCTIONS(KELVO_VK_LOAD)
  if (!layers.empty()) {
    KELVO_VK_LOAD(vkCreateDebugUtilsMessengerEXT)
    KELVO_VK_LOAD(vkDestroyDebugUtilsMessengerEXT)
  }
#undef KELVO_VK_LOAD
  if (inst->fns_.vkCreateDebugUtilsMessengerEXT != nullptr) {
    inst->fns_.vkCreateDebugUtilsMessengerEXT(inst->instance_, &messenger_info, nullptr, &inst->messenger_);
  }

  std::uint32_t n = 0;
  inst->fns_.vkEnumeratePhysicalDevices(inst->instance_, &n, nullptr);
  std::vector<VkPhysicalDevice> handles(n);
  if (n > 0) inst->fns_.vkEnumeratePhysicalDevices(inst->instance_, &n, handles.data());
  for (VkPhysicalDevice h : handles) {
    VkPhysicalDeviceProperties props{};
    inst->fns_.vkGetPhysicalDeviceProperties(h, &props);
    VkPhysicalDeviceVulkan12Features f12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
    VkPhysicalDeviceFeatures2 f2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    f2.pNext = &f12;
    // For older devices the features stay zeroed, and the version test below rejects them.
    if (props.apiVersion >= VK_API_VERSION_1_2) inst->fns_.vkGetPhysicalDeviceFeatures2(h, &f2);
    std::uint32_t qn = 0;
    inst->fns_.vkGetPhysicalDeviceQueueFamilyProperties(h, &qn, nullptr);
    std::vector<VkQueueFamilyProperties> families(qn);
    inst->fns_.vkGetPhysicalDeviceQueueFamilyProperties(h, &qn, families.data());
    // The first family with both graphics and compute wins; with compute-only at 0 and both at 1,
    // it is 1.
    std::optional<std::uint32_t> family;
    for (std::uint32_t i = 0; i < qn; ++i) {
      const VkQueueFlags want = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
      if ((families[i].queueFlags & want) == want) {
        family = i;
        break;
      }
    }
    // Past this test family holds a value, so dereferencing it below is valid.
    if (props.apiVersion < VK_API_VERSION_1_2 || f12.timelineSemaphore != VK_TRUE || !family) {
      FW_INFO(LOG_TARGET, "Vulkan device '{}' left out: it lacks Vulkan 1.2, timeline semaphores or a graphics queue",
              props.deviceName);
      continue;
    }
    PhysicalDevice d;
    d.handle = h;
    d.config = describe_physical_device(inst->fns_, h);
    d.queue_family = *family;
    d.api_version = props.apiVersion;
    d.timestamp_period_ns = props.limits.timestampPeriod;
    d.timestamp_bits = families[*family].timestampValidBits;
    inst->devices_.push_back(std::move(d));
  }
  // An empty device list is no failure: the caller still gets an instance.
  if (inst->devices_.empty()) FW_INFO(LOG_TARGET, "no usable Vulkan device: the Vulkan back end lists no adapters");
  return inst;
}

bool Instance::has_extension(const char* name) const {
  // Converting to std::string compares the text, not the pointers.
  return std::find(extensions_.begin(), extensions_.end(), std::string(name)) != extensions_.end();
}

Instance::~Instance() {
  // The messenger belongs to the instance and must go before it. The loader_ member is released
  // only after this body.
  if (messenger_ != VK_NULL_HANDLE) fns_.vkDestroyDebugUtilsMessengerEXT(instance_, messenger_, nullptr);
  if (instance_ != VK_NULL_HANDLE) fns_.vkDestroyInstance(instance_, nullptr);
}

void Instance::report(const std::string& message) {
  std::lock_guard<std::mutex> lock(report_mutex_);
  // Sinks run with the mutex held, so a sink must not call add_sink, remove_sink or report on this
  // instance. In return, once remove_sink has returned, that sink is no longer running.
  for (const auto& s : sinks_) s.second(message);
  if (sinks_.empty()) FW_ERROR(LOG_TARGET, "Vulkan validation: {}", message);
}

}  // namespace kelvo::gpu_core::vulkan
