#pragma once
// Render assets: the render world's prepared GPU form of main-world assets.
// RenderAssetPlugin<A> extracts the assets that were added or modified since
// the last frame (and forgets removed ones) during extraction, then prepares
// them in the Render schedule's PrepareAssets set, within the per-frame upload
// budget (RenderAssetBytesPerFrameLimiter): an asset that would exceed it
// waits for a later frame, unless nothing was uploaded yet this frame, so a
// single large asset never waits forever.
//
// RenderAssetPlugin<A, After> prepares A only after After's preparation
// (RenderAssetPlugin<RenderMesh, GpuImage>: meshes after images); each
// type's preparation runs in its own set, PrepareAssetSet<A>, so other
// systems can order themselves around it.
//
// A provides: `using SourceAsset`, `wants_render_world(const SourceAsset&)`,
// `take_upload_data(SourceAsset&, const A* previous) -> Expected<SourceAsset,
// ExtractAssetError>` (previous: the asset's prepared form, if any),
// `byte_len(const SourceAsset&)` and `prepare_asset(const SourceAsset&,
// fw::World& render, const A* previous) -> A` (or with the asset's id after
// the source, for a preparation that reports which assets it re-created).

#include <algorithm>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fw/asset/asset_event.hpp"
#include "fw/asset/assets.hpp"
#include "fw/core/log.hpp"
#include "fw/core/text.hpp"
#include "fw/ecs/messages.hpp"
#include "fw/ecs/type_name.hpp"
#include "fw/extract/extract.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"

namespace kelvo::render {

// Render-world resource: asset id -> prepared asset.
template <class A>
struct RenderAssets {
  using Id = fw::AssetId<typename A::SourceAsset>;
  std::unordered_map<Id, A> assets;
  const A* get(Id id) const {
    auto it = assets.find(id);
    return it == assets.end() ? nullptr : &it->second;
  }
  std::size_t size() const { return assets.size(); }
};

// Render-world resource: what this frame's extraction handed over, and what
// waits from earlier frames for upload budget. `modified` (reported modified
// this frame) and `added` (handed over in `extracted` this frame) stay
// readable by other render systems until the next extraction; preparation
// drains `extracted` and `removed`.
template <class A>
struct ExtractedAssets {
  using Id = fw::AssetId<typename A::SourceAsset>;
  std::vector<std::pair<Id, typename A::SourceAsset>> extracted;
  std::vector<Id> removed;
  std::vector<Id> modified;
  std::vector<Id> added;
  std::vector<std::pair<Id, typename A::SourceAsset>> waiting;
};

// The set of A's preparation system in the Render schedule.
template <class A>
struct PrepareAssetSet {};

namespace detail {

template <class A>
void extract_render_assets(fw::World& render, fw::MessageCursor<fw::AssetEvent<typename A::SourceAsset>>& cursor) {
  using Source = typename A::SourceAsset;
  using Id = fw::AssetId<Source>;
  auto extracted = render.resource_mut<ExtractedAssets<A>>();
  auto& out = extracted.bypass_change_detection();
  out.extracted.clear();
  out.removed.clear();
  out.modified.clear();
  out.added.clear();
  fw::World& main = render.resource<fw::MainWorld>().get();
  const auto* messages = main.get_resource<fw::Messages<fw::AssetEvent<Source>>>();
  if (!messages || !main.contains_resource<fw::Assets<Source>>()) return;
  std::vector<Id> changed;
  for (const auto& event : cursor.read(*messages)) {
    switch (event.kind) {
      case fw::AssetEventKind::Added:
      case fw::AssetEventKind::Modified:
        if (std::find(changed.begin(), changed.end(), event.id) == changed.end()) changed.push_back(event.id);
        if (event.kind == fw::AssetEventKind::Modified &&
            std::find(out.modified.begin(), out.modified.end(), event.id) == out.modified.end())
          out.modified.push_back(event.id);
        break;
      case fw::AssetEventKind::Removed:
        std::erase(changed, event.id);
        std::erase(out.modified, event.id);
        out.removed.push_back(event.id);
        break;
      default:
        break;
    }
  }
  // Taking data out of a main-world asset must not read as a modification.
  auto& assets = main.resource_mut<fw::Assets<Source>>().bypass_change_detection();
  const RenderAssets<A>& prepared = render.resource<RenderAssets<A>>();
  for (Id id : changed) {
    Source* source = assets.get_mut_untracked(id);
    if (!source || !A::wants_render_world(*source)) continue;
    auto upload = A::take_upload_data(*source, prepared.get(id));
    if (!upload) {
      FW_ERROR("volmar_render::render_asset", "{} with id {} was already extracted to the render world",
               fw::detail::type_name<Source>(), fw::debug(id));
      continue;
    }
    out.extracted.emplace_back(id, std::move(*upload));
    out.added.push_back(id);
  }
}

template <class A>
void prepare_render_assets(fw::World& render) {
  using Id = fw::AssetId<typename A::SourceAsset>;
  auto& extracted = render.resource_mut<ExtractedAssets<A>>().bypass_change_detection();
  auto& prepared = render.resource_mut<RenderAssets<A>>().write();
  for (Id id : extracted.removed) {
    prepared.assets.erase(id);
    std::erase_if(extracted.waiting, [id](const auto& w) { return w.first == id; });
  }
  // Waiting assets first (oldest first); a newer extraction of the same id
  // replaces its waiting form.
  std::vector<std::pair<Id, typename A::SourceAsset>> queue = std::move(extracted.waiting);
  extracted.waiting.clear();
  for (auto& e : extracted.extracted) {
    std::erase_if(queue, [&](const auto& w) { return w.first == e.first; });
    queue.push_back(std::move(e));
  }
  extracted.extracted.clear();
  auto limiter = render.resource_mut<RenderAssetBytesPerFrameLimiter>();
  for (auto& [id, source] : queue) {
    const std::uint64_t bytes = A::byte_len(source);
    if (limiter->max_bytes && limiter->bytes_written > 0 && limiter->bytes_written + bytes > *limiter->max_bytes) {
      extracted.waiting.emplace_back(id, std::move(source));
      continue;
    }
    auto it = prepared.assets.find(id);
    const A* previous = it == prepared.assets.end() ? nullptr : &it->second;
    A asset = [&] {
      if constexpr (requires { A::prepare_asset(source, id, render, previous); })
        return A::prepare_asset(source, id, render, previous);
      else
        return A::prepare_asset(source, render, previous);
    }();
    prepared.assets.insert_or_assign(id, std::move(asset));
    if (limiter->max_bytes) limiter.write().bytes_written += bytes;
  }
}

}  // namespace detail

template <class A, class After = void>
class RenderAssetPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override {
    fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
    if (!sub) return;
    fw::World& render = sub->world();
    if (!render.contains_resource<RenderAssets<A>>()) render.insert_resource(RenderAssets<A>{});
    if (!render.contains_resource<ExtractedAssets<A>>()) render.insert_resource(ExtractedAssets<A>{});
    if (!render.contains_resource<RenderAssetBytesPerFrameLimiter>())
      render.insert_resource(RenderAssetBytesPerFrameLimiter{});
    auto cursor = std::make_shared<fw::MessageCursor<fw::AssetEvent<typename A::SourceAsset>>>();
    const std::string type(fw::detail::type_name<A>());
    sub->add_systems(fw::ExtractSchedule{},
                     fw::system("volmar_render::render_asset::extract_render_assets<" + type + ">",
                                [cursor](fw::World& w) { detail::extract_render_assets<A>(w, *cursor); }));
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
    std::string name = "volmar_render::RenderAssetPlugin<" + std::string(fw::detail::type_name<A>());
    if constexpr (!std::is_void_v<After>) name += ", " + std::string(fw::detail::type_name<After>());
    return name + ">";
  }
};

}  // namespace kelvo::render
