#pragma once
// Draw functions and their per-phase-item registry.
//
// A phase item carries no drawing code, only a DrawFunctionIndex: the
// position of a draw function in the DrawFunctions registry of its item
// type. Registration happens while plugins are built; preparation systems
// look indices up by render-command type; passes draw by index.
//
// Threads: the registry is a reader-writer lock. Lookups by type take the
// shared lock; a pass holds the exclusive lock for the whole drawing of a
// phase (preparing and drawing change the functions' query states). A lock
// a panic left poisoned is used as it is: nothing here can be left half
// written in a way a later draw would trip over.
// Cost per item: one bounds-checked index and one virtual call; the type map
// is only read during preparation.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fw/core/expected.hpp"
#include "fw/core/fatal.hpp"
#include "fw/core/mutex.hpp"
#include "fw/core/type_path.hpp"
#include "fw/core/unwrap.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/ecs/type_name.hpp"
#include "fw/ecs/world.hpp"
#include "kelvo/render/render_resource/tracked_render_pass.hpp"

namespace kelvo::render {

using DrawFunctionIndex = std::uint32_t;

// The outcome of one render-command step and of a whole command.
struct RenderCommandOutcome {
  enum class Kind : std::uint8_t { Success = 0, Skip = 1, Failure = 2 };
  Kind kind = Kind::Success;
  std::string_view message;  // static text, Failure only

  static constexpr RenderCommandOutcome success() { return {}; }
  static constexpr RenderCommandOutcome skip() { return {Kind::Skip, {}}; }
  static constexpr RenderCommandOutcome failure(std::string_view message) { return {Kind::Failure, message}; }
  friend bool operator==(const RenderCommandOutcome&, const RenderCommandOutcome&) = default;
};

// Why a draw failed.
struct DrawFailure {
  enum class Kind : std::uint8_t { RenderCommandFailure = 0, InvalidViewQuery = 1, ViewEntityNotFound = 2 };
  Kind kind = Kind::RenderCommandFailure;
  std::string_view message;  // the failing step's static text

  friend bool operator==(const DrawFailure&, const DrawFailure&) = default;
};
// The debug form the passes print: `RenderCommandFailure("text")` (the text
// quoted and escaped), `InvalidViewQuery` or `ViewEntityNotFound`.
void fw_debug(std::string& out, const DrawFailure& failure);
std::string debug_string(const DrawFailure& failure);

using DrawResult = fw::Expected<void, DrawFailure>;

// One way of drawing items of type P.
template <class P>
class DrawFunction {
public:
  virtual ~DrawFunction() = default;
  // Brings the function's view of the world up to date (entities whose
  // component combinations appeared since the last prepare).
  virtual void prepare(fw::World& world) = 0;
  // Records the GPU commands of one item.
  virtual DrawResult draw(fw::World& world, TrackedRenderPass& pass, fw::Entity view, const P& item) = 0;
};

// The registry's contents, reached through DrawFunctions::read and write.
template <class P>
struct DrawFunctionsInternal {
  std::vector<std::unique_ptr<DrawFunction<P>>> functions;
  // Render-command type -> index of its latest registration.
  std::unordered_map<fw::TypeId, DrawFunctionIndex> indices;

  // Appends the function; a second registration of one command type wins
  // the lookups by type, the earlier function keeps its index.
  DrawFunctionIndex add(fw::TypeId command, std::unique_ptr<DrawFunction<P>> function) {
    if (functions.size() > std::size_t{0xFFFFFFFFu}) fw::fatal(std::string(fw::UNWRAP_FAILED));
    const auto index = static_cast<DrawFunctionIndex>(functions.size());
    functions.push_back(std::move(function));
    indices[command] = index;
    return index;
  }
  // The function at `index`, or nullptr past the end.
  DrawFunction<P>* get(DrawFunctionIndex index) const {
    return index < functions.size() ? functions[index].get() : nullptr;
  }
  void prepare_all(fw::World& world) {
    for (auto& f : functions) f->prepare(world);
  }
  // Fatal "Draw function {C} not found for {P}" when C was never registered.
  template <class C>
  DrawFunctionIndex id() const {
    auto it = indices.find(fw::TypeId::of<C>());
    if (it == indices.end()) {
      fw::fatal("Draw function " + fw::detail::type_name<C>() + " not found for " + fw::detail::type_name<P>());
    }
    return it->second;
  }
};

// Render-world resource, one per phase-item type P.
template <class P>
class DrawFunctions {
public:
  DrawFunctions() : lock_(std::make_unique<fw::RwLock<DrawFunctionsInternal<P>>>()) {}

  // The lock is the registry's interior: holders of the resource, even
  // read-only ones like the passes, take it exclusively to draw.
  auto read() const { return lock_->read().ignore_poison(); }
  auto write() const { return lock_->write().ignore_poison(); }
  template <class C>
  DrawFunctionIndex id() const {
    return read()->template id<C>();
  }
  bool is_poisoned() const { return lock_->is_poisoned(); }

private:
  std::unique_ptr<fw::RwLock<DrawFunctionsInternal<P>>> lock_;
};

}  // namespace kelvo::render
