#pragma once
// The shared handle on the GPU core's global state, and the small pieces every
// front-end object uses: the caller's source location and the completed
// future that asynchronous-looking requests return.

#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <utility>

#include "fw/core/fatal.hpp"
#include "kelvo/gpu_core/global.hpp"

namespace kelvo::gpu_api {

// Where the caller of a public operation stands; reports name it.
using CallSite = std::source_location;

// The core names every global state it makes after its instance.
inline constexpr const char* INSTANCE_NAME = "webvane";

// A future that is complete when it is made. Its first poll yields the value;
// a second poll is a programming error (the value is gone). The value is
// held directly with a flag beside it, not in a std::optional: GCC's -O3
// takes the moved-in optional's payload for maybe uninitialised wherever a
// future is made and polled in one function.
template <class T>
class ReadyFuture {
public:
  explicit ReadyFuture(T value) : value_(std::move(value)) {}
  T poll() {
    if (polled_) fw::fatal("`ReadyFuture` polled after completion");
    polled_ = true;
    return std::move(value_);
  }

private:
  T value_;
  bool polled_ = false;
};

// The shared handle on the core's global state (its instance, surface
// registry and object registries). Every core record holds one reference; the
// global state is torn down with the last one, so records may outlive the
// Instance that made them.
struct ContextWebvaneCore {
  std::shared_ptr<gpu_core::Core> core;

  std::string debug_text() const { return "ContextWebvaneCore { type: \"Native\" }"; }
};

using Context = std::shared_ptr<const ContextWebvaneCore>;

}  // namespace kelvo::gpu_api
