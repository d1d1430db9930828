#pragma once
// Extension handlers of the glTF loader: code outside the framework (a
// renderer) that adds its own sub-assets and components while a file loads.
// For every material the loader describes it calls add_material with the
// material's label ("Material{i}"), once add_default_material when it makes
// the "DefaultMaterial" description for primitives without one, and for
// every primitive assign_material with the label of the primitive's
// material. What a handler puts on a primitive entity is inserted when the
// scene spawns, after the loader's own components, in the order given.
//
// GltfPlugin makes the list (main-world resource GltfExtensionHandlers)
// empty; handlers join it while the application is built, under its write
// lock. Each load takes a copy of the list under the read lock, so a load
// in progress never sees a handler added meanwhile. Handlers are shared by
// every load, possibly on several loading threads at once: they keep no
// per-load state.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fw/asset/asset_server.hpp"
#include "fw/core/mutex.hpp"
#include "fw/ecs/world.hpp"
#include "fw/gltf/gltf.hpp"

namespace fw {

inline constexpr const char* GLTF_DEFAULT_MATERIAL_LABEL = "DefaultMaterial";

// The components a handler gives one primitive entity, applied at spawn.
class GltfPrimitiveEntity {
public:
  using Insert = std::function<void(World&, Entity)>;
  // A later insert of the same component type replaces the earlier one.
  template <class C>
  void insert(C component) {
    inserts_.push_back([c = std::move(component)](World& world, Entity e) { world.entity(e).insert(c); });
  }
  const std::vector<Insert>& inserts() const { return inserts_; }

private:
  std::vector<Insert> inserts_;
};

class GltfExtensionHandler {
public:
  virtual ~GltfExtensionHandler() = default;
  virtual void add_material(LoadContext& ctx, const std::string& label, const GltfMaterial& material) {
    (void)ctx, (void)label, (void)material;
  }
  virtual void add_default_material(LoadContext& ctx) { (void)ctx; }
  virtual void assign_material(LoadContext& ctx, GltfPrimitiveEntity& primitive, const std::string& material_label) {
    (void)ctx, (void)primitive, (void)material_label;
  }
};

using GltfExtensionHandlerList = std::vector<std::shared_ptr<GltfExtensionHandler>>;

// Main-world resource: the loader's handlers (the loader holds the same
// list).
struct GltfExtensionHandlers {
  std::shared_ptr<RwLock<GltfExtensionHandlerList>> list = std::make_shared<RwLock<GltfExtensionHandlerList>>();

  // Appends under the write lock (waiting for loads reading it).
  void add(std::shared_ptr<GltfExtensionHandler> handler) const {
    list->write().ignore_poison()->push_back(std::move(handler));
  }
  GltfExtensionHandlerList snapshot() const { return *list->read().ignore_poison(); }
};

}  // namespace fw
