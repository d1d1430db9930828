#pragma once
// Render assets: the render world's prepared GPU form of main-world assets.
// RenderAssetPlugin<A> moves the assets that were added or modified since
// the last frame into ExtractedAssets<A> during extraction and prepares them
// in the Render schedule's PrepareAssets set into RenderAssets<A>. A prepared
// asset lives until the last handle of its source is dropped (Unused): taking
// the source out of its collection alone leaves it in place.
//
// Byte budget (RenderAssetBytesPerFrameLimiter, shared by every prepared
// type): before a sized asset is prepared the budget is tested for
// exhaustion (bytes written this frame >= the limit), not against the
// asset's size, so the first sized asset of a frame always goes and the
// bytes written may pass the limit; the rest wait in PrepareNextFrameAssets<A>
// for a later frame. Assets without an upload size never wait and never count.
//
// RenderAssetPlugin<A, After> prepares A only after After's preparation
// (RenderAssetPlugin<RenderMesh, GpuImage>: meshes after images); each
// type's preparation runs in its own set, PrepareAssetSet<A>, so other
// systems can order themselves around it.
//
// A provides (Id = fw::AssetId<A::SourceAsset>):
//   using SourceAsset;
//   static fw::RenderAssetUsages usage_of(const SourceAsset&);
//   static fw::Expected<SourceAsset, ExtractionFailure> take_render_data(SourceAsset&, const A* previous);
//     (called only for render-world-only sources; others are cloned)
//   static std::optional<std::uint64_t> upload_size(const SourceAsset&);
//   static fw::Expected<A, PrepareFailure<SourceAsset>> prepare(SourceAsset, Id, fw::World& render,
//                                                               const A* previous);
//   static void release(Id, fw::World& render);  (after the prepared form is removed)
// and a type path (FW_TYPE_PATH) that messages name it by.
//
// After a restart of the renderer (RenderStartup runs again) every prepared
// asset is dropped and its id queued in ReextractRenderAssets<A>; the next
// extraction takes those sources again from the main world.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fw/asset/asset_event.hpp"
#include "fw/asset/assets.hpp"
#include "fw/core/expected.hpp"
#include "fw/core/log.hpp"
#include "fw/core/text.hpp"
#include "fw/core/type_path.hpp"
#include "fw/ecs/messages.hpp"
#include "fw/extract/extract.hpp"
#include "fw/gpu_types/render_asset_usages.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/render_resource/render_asset_failure.hpp"

namespace kelvo::render {

// Render-world resource: asset id -> prepared asset. Marked changed only in
// frames whose preparation, removal or restart changed it.
template <class A>
struct RenderAssets {
  using Id = fw::AssetId<typename A::SourceAsset>;
  std::unordered_map<Id, A> assets;
  const A* get(Id id) const {
    auto it = assets.find(id);
    return it == assets.end() ? nullptr : &it->second;
  }
  std::size_t size() const { return assets.size(); }
  std::optional<A> remove(Id id) {
    auto it = assets.find(id);
    if (it == assets.end()) return std::nullopt;
    A out = std::move(it->second);
    assets.erase(it);
    return out;
  }
};

// Render-world resource: what this frame's extraction handed over.
// `modified` (reported modified this frame) and `added` (handed over in
// `extracted` this frame) stay readable by other render systems until the
// next extraction; preparation drains `extracted` and `removed`.
template <class A>
struct ExtractedAssets {
  using Id = fw::AssetId<typename A::SourceAsset>;
  std::vector<std::pair<Id, typename A::SourceAsset>> extracted;
  std::unordered_set<Id> removed;
  std::unordered_set<Id> modified;
  std::unordered_set<Id> added;
};

// Render-world resource: sources whose preparation waits for a later frame
// (byte budget exhausted, or RetryNextFrame), oldest first.
template <class A>
struct PrepareNextFrameAssets {
  std::vector<std::pair<fw::AssetId<typename A::SourceAsset>, typename A::SourceAsset>> assets;
};

// Render-world resource, present after a renderer restart: the ids the next
// extraction takes again from the main world.
template <class A>
struct ReextractRenderAssets {
  std::vector<fw::AssetId<typename A::SourceAsset>> ids;
};

// Main-world resource: the extraction's read position in the source's asset
// events and its pending set (cleared at every run, kept for its storage).
template <class A>
struct CachedExtractRenderAssetSystemState {
  fw::MessageCursor<fw::AssetEvent<typename A::SourceAsset>> cursor;
  std::unordered_set<fw::AssetId<typename A::SourceAsset>> pending;
};

// Render-world resource: counts of what the machinery did for A, for
// summaries (the game prints them at exit).
template <class A>
struct RenderAssetCounts {
  std::size_t prepared = 0;     // successful preparations, all frames
  std::size_t reextracted = 0;  // ids queued again after restarts, all frames
};

// The set of A's preparation system in the Render schedule.
template <class A>
struct PrepareAssetSet {};

// The extractions of every prepared type run in this set of the extract
// schedule.
struct AssetExtractionSystems {};

template <class A>
constexpr std::string_view render_asset_name() {
  return fw::type_path<A>();
}

namespace detail {

template <class A>
void extract_render_assets(fw::World& render) {
  using Source = typename A::SourceAsset;
  using Id = fw::AssetId<Source>;
  auto& out = render.resource_mut<ExtractedAssets<A>>().bypass_change_detection();
  out.extracted.clear();
  out.removed.clear();
  out.modified.clear();
  out.added.clear();
  fw::World& main = render.resource<fw::MainWorld>().get();
  auto& state = main.resource_mut<CachedExtractRenderAssetSystemState<A>>().bypass_change_detection();
  auto& pending = state.pending;
  pending.clear();
  if (auto again = render.get_resource_mut<ReextractRenderAssets<A>>()) {
    auto& ids = again->bypass_change_detection().ids;
    pending.insert(ids.begin(), ids.end());
    ids.clear();
  }
  const auto* messages = main.get_resource<fw::Messages<fw::AssetEvent<Source>>>();
  if (!messages || !main.contains_resource<fw::Assets<Source>>()) return;
  for (const auto& event : state.cursor.read(*messages)) {
    switch (event.kind) {
      case fw::AssetEventKind::Added:
        pending.insert(event.id);
        break;
      case fw::AssetEventKind::Modified:
        pending.insert(event.id);
        out.modified.insert(event.id);
        break;
      case fw::AssetEventKind::Unused:
        pending.erase(event.id);
        out.modified.erase(event.id);
        out.removed.insert(event.id);
        break;
      case fw::AssetEventKind::Removed:  // the prepared form lives until its last handle goes
      case fw::AssetEventKind::LoadedWithDependencies:
        break;
    }
  }
  // Taking data out of a main-world asset must not read as a modification.
  auto& assets = main.resource_mut<fw::Assets<Source>>().bypass_change_detection();
  // The previous prepared form decides whether a data-less source may replace
  // it; the main world holds none, the render world's map does.
  const RenderAssets<A>& prepared = render.resource<RenderAssets<A>>();
  for (Id id : pending) {
    Source* source = assets.get_mut_untracked(id);
    if (!source) continue;
    const fw::RenderAssetUsages usage = A::usage_of(*source);
    if (!usage.contains(fw::RenderAssetUsages::RENDER_WORLD)) continue;
    if (usage == fw::RenderAssetUsages::RENDER_WORLD) {
      auto taken = A::take_render_data(*source, prepared.get(id));
      if (!taken) {
        FW_ERROR("volmar_render::render_asset", "{} with RenderAssetUsages == RENDER_WORLD cannot be extracted: {}",
                 render_asset_name<A>(), extraction_failure_text(taken.error()));
        continue;
      }
      out.extracted.emplace_back(id, std::move(*taken));
    } else {
      out.extracted.emplace_back(id, Source(*source));
    }
    out.added.insert(id);
  }
}

// Tries one source: waits when the budget is exhausted, otherwise prepares.
// Returns true when RenderAssets<A> got a new entry.
template <class A>
bool prepare_one(fw::World& render, fw::AssetId<typename A::SourceAsset> id, typename A::SourceAsset source,
                 const A* previous, RenderAssets<A>& prepared, PrepareNextFrameAssets<A>& waiting,
                 const RenderAssetBytesPerFrameLimiter& limiter) {
  const std::optional<std::uint64_t> size = A::upload_size(source);
  if (size && limiter.exhausted()) {
    waiting.assets.emplace_back(id, std::move(source));
    return false;
  }
  auto result = A::prepare(std::move(source), id, render, previous);
  if (result) {
    prepared.assets.insert_or_assign(id, std::move(*result));
    if (size) limiter.add(*size);
    return true;
  }
  auto& failure = result.error();
  if (auto* retry = std::get_if<typename PrepareFailure<typename A::SourceAsset>::RetryNextFrame>(&failure.kind)) {
    waiting.assets.emplace_back(id, std::move(retry->source));
  } else {
    FW_ERROR("volmar_render::render_asset", "{} Bind group construction failed: {}", render_asset_name<A>(),
             std::get<typename PrepareFailure<typename A::SourceAsset>::BindGroupFailed>(failure.kind).error);
  }
  return false;
}

template <class A>
void prepare_render_assets(fw::World& render) {
  auto& extracted = render.resource_mut<ExtractedAssets<A>>().bypass_change_detection();
  auto& prepared = render.resource_mut<RenderAssets<A>>().bypass_change_detection();
  auto& waiting = render.resource_mut<PrepareNextFrameAssets<A>>().bypass_change_detection();
  const auto& limiter = render.resource<RenderAssetBytesPerFrameLimiter>();
  std::size_t wrote = 0;
  bool changed = false;
  // 1: what waited since an earlier frame, unless a removal or a newer
  // extraction supersedes it.
  auto queue = std::move(waiting.assets);
  waiting.assets.clear();
  for (auto& [id, source] : queue) {
    if (extracted.removed.contains(id) || extracted.added.contains(id)) continue;
    if (prepare_one<A>(render, id, std::move(source), prepared.get(id), prepared, waiting, limiter)) {
      ++wrote;
      changed = true;
    }
  }
  queue.clear();
  // 2: sources whose last handle went.
  for (const auto& id : extracted.removed) {
    if (prepared.remove(id)) changed = true;
    A::release(id, render);
  }
  extracted.removed.clear();
  // 3: this frame's extraction. The superseded form goes first, so users
  // never see it, even when the new one has to wait.
  auto copies = std::move(extracted.extracted);
  extracted.extracted.clear();
  // One rehash at most for the frame, not one per growth step: a streamed
  // district hands over hundreds of meshes at once.
  prepared.assets.reserve(prepared.assets.size() + copies.size());
  for (auto& [id, source] : copies) {
    std::optional<A> previous = prepared.remove(id);
    if (previous) changed = true;
    if (prepare_one<A>(render, id, std::move(source), previous ? &*previous : nullptr, prepared, waiting, limiter)) {
      ++wrote;
      changed = true;
    }
  }
  // 4
  if (limiter.max_bytes && limiter.exhausted() && !waiting.assets.empty())
    FW_DEBUG("volmar_render::render_asset", "{} write budget exhausted with {} assets remaining (wrote {})",
             render_asset_name<A>(), waiting.assets.size(), wrote);
  if (changed) render.resource_mut<RenderAssets<A>>().set_changed();
  if (auto counts = render.get_resource_mut<RenderAssetCounts<A>>()) counts->bypass_change_detection().prepared += wrote;
}

// A renderer started again has a new device: every prepared asset goes (its
// GPU objects with it) and is extracted again from the main world. Sources
// that only waited are not taken again.
template <class A>
void requeue_after_restart(fw::World& render) {
  std::vector<fw::AssetId<typename A::SourceAsset>> ids;
  auto prepared = render.resource_mut<RenderAssets<A>>();
  if (!prepared->assets.empty()) {
    auto& map = prepared.write().assets;
    ids.reserve(map.size());
    for (auto& entry : map) ids.push_back(entry.first);
    map.clear();
  }
  render.resource_mut<PrepareNextFrameAssets<A>>().bypass_change_detection().assets.clear();
  if (ids.empty()) return;
  if (auto counts = render.get_resource_mut<RenderAssetCounts<A>>())
    counts->bypass_change_detection().reextracted += ids.size();
  render.insert_resource(ReextractRenderAssets<A>{std::move(ids)});
}

}  // namespace detail

template <class A, class After = void>
class RenderAssetPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override {
    if (!app.world().contains_resource<CachedExtractRenderAssetSystemState<A>>())
      app.world().insert_resource(CachedExtractRenderAssetSystemState<A>{});
    fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
    if (!sub) return;
    fw::World& render = sub->world();
    if (!render.contains_resource<ExtractedAssets<A>>()) render.insert_resource(ExtractedAssets<A>{});
    if (!render.contains_resource<RenderAssets<A>>()) render.insert_resource(RenderAssets<A>{});
    if (!render.contains_resource<PrepareNextFrameAssets<A>>()) render.insert_resource(PrepareNextFrameAssets<A>{});
    if (!render.contains_resource<RenderAssetCounts<A>>()) render.insert_resource(RenderAssetCounts<A>{});
    if (!render.contains_resource<RenderAssetBytesPerFrameLimiter>())
      render.insert_resource(RenderAssetBytesPerFrameLimiter{});
    const std::string type(render_asset_name<A>());
    sub->add_systems(RenderStartup{}, fw::system("volmar_render::render_asset::requeue_after_restart<" + type + ">",
                                                 [](fw::World& w) { detail::requeue_after_restart<A>(w); }));
    sub->add_systems(fw::ExtractSchedule{},
                     fw::SystemConfigs(fw::system("volmar_render::render_asset::extract_render_assets<" + type + ">",
                                                  [](fw::World& w) { detail::extract_render_assets<A>(w); }))
                         .in_set(AssetExtractionSystems{}));
    fw::SystemConfigs prepare = fw::SystemConfigs(fw::system("volmar_render::render_asset::prepare_render_assets<" +
                                                                 type + ">",
                                                             [](fw::World& w) { detail::prepare_render_assets<A>(w); }))
                                    .in_set(RenderSystems::PrepareAssets)
                                    .in_set(PrepareAssetSet<A>{});
    if constexpr (!std::is_void_v<After>) prepare = std::move(prepare).after(PrepareAssetSet<After>{});
    sub->add_systems(Render{}, std::move(prepare));
  }
  bool is_unique() const override { return true; }
  std::string name() const override {
    std::string name = "volmar_render::render_asset::RenderAssetPlugin<" + std::string(render_asset_name<A>());
    if constexpr (!std::is_void_v<After>) name += ", " + std::string(render_asset_name<After>());
    return name + ">";
  }
};

}  // namespace kelvo::render
