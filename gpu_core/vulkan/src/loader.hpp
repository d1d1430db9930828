#pragma once
// The Vulkan loader, opened at run time.

#include <memory>
#include <string>

#include "vk_functions.hpp"

namespace kelvo::gpu_core::vulkan {

class Loader {
public:
  // nullptr with `why` filled when the loader library is missing or broken.
  static std::shared_ptr<Loader> open(std::string& why);
  ~Loader();
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;

  const GlobalFunctions& functions() const { return fns_; }

private:
  Loader() = default;
  void* handle_ = nullptr;
  GlobalFunctions fns_;
};

}  // namespace kelvo::gpu_core::vulkan
