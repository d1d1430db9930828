/*
 * Opens the system's Vulkan loader with dlopen and looks up the entry points that need no
 * instance; the resulting Loader owns the library handle, so the function pointers are good only
 * while it lives.
 */
#include "loader.hpp"

#include <dlfcn.h>

namespace kelvo::gpu_core::vulkan {

std::shared_ptr<Loader> Loader::open(std::string& why) {
  void* handle = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* e = dlerror();
    why = std::string("the Vulkan loader (libvulkan.so.1) is not installed: ") + (e != nullptr ? e : "unknown error");
    return nullptr;
  }
  std::shared_ptr<Loader> l(new Loader());
  // Handed over before the first check, so that each early return below closes the library through
  // ~Loader.
  l->handle_ = handle;
  l->fns_.vkGetInstanceProcAddr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(handle, "vkGetInstanceProcAddr"));
  if (l->fns_.vkGetInstanceProcAddr == nullptr) {
    why = "the Vulkan loader has no vkGetInstanceProcAddr";
    return nullptr;
  }
#define KELVO_VK_LOAD(name) \
  l->fns_.name = reinterpret_cast<PFN_##name>(l->fns_.vkGetInstanceProcAddr(VK_NULL_HANDLE, #name));
  KELVO_VK_GLOBAL_FUNCTIONS(KELVO_VK_LOAD)
#undef KELVO_VK_LOAD
  if (l->fns_.vkCreateInstance == nullptr || l->fns_.vkEnumerateInstanceVersion == nullptr) {
    // vkEnumerateInstanceVersion came with Vulkan 1.1, so a 1.0 loader leaves it null.
    why = "the Vulkan loader is older than Vulkan 1.1";
    return nullptr;
  }
  return l;
}

Loader::~Loader() {
  if (handle_ != nullptr) dlclose(handle_);
}

}  // namespace kelvo::gpu_core::vulkan
