#pragma once
// Erased render assets: prepared forms of assets of many source types kept in
// one render-world map, keyed by the untyped asset id (the source type's
// identity with the asset id). Materials of every material type share
// ErasedRenderAssets<PreparedMaterial> this way: systems that specialise,
// queue and draw need no material type.
//
// ErasedRenderAssetPlugin<A> adds, for one source type (A::SourceAsset)
// whose prepared form is A::Prepared (kept in ErasedRenderAssets<A::Prepared>):
//   - a start-up step (RenderStartup): a render world started again drops the
//     prepared forms of this type and asks for them to be extracted again;
//   - the extraction (ExtractSchedule): reads the source's asset messages
//     since the last read (added: extract; modified: extract and note; no
//     longer used: forget and note removed; others ignored) and copies the
//     marked assets still in the store;
//   - the preparation (Render, PrepareAssets): the retry list first (an entry
//     superseded by a removal or a newer copy is dropped), then removals, then
//     this frame's copies. A::prepare gives the prepared form or a
//     PrepareFailure: the source back for a retry next frame, or a bind-group
//     error, logged as
//     "{source path} Bind group construction failed: {error}".
//
// A provides: `using SourceAsset`, `using Prepared`, `static std::string_view
//   log_path()`, `static ErasedPrepareResult<Prepared, SourceAsset>
//   prepare(SourceAsset, fw::AssetId<SourceAsset>, fw::World&)`,
//   `static void release(fw::AssetId<SourceAsset>, fw::World&)` (frees what a
//   removed asset held, for example its bind-group slot).
//
// Threads: the extraction runs while the main world is paused; the
// preparation holds the render world exclusively.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "fw/asset/asset_event.hpp"
#include "fw/asset/assets.hpp"
#include "fw/core/log.hpp"
#include "fw/ecs/messages.hpp"
#include "fw/ecs/type_name.hpp"
#include "fw/extract/extract.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"

namespace kelvo::render {

template <class A>
struct ErasedRenderAssets {
  std::unordered_map<fw::UntypedAssetId, A> assets;

  const A* get(const fw::UntypedAssetId& id) const {
    auto it = assets.find(id);
    return it == assets.end() ? nullptr : &it->second;
  }
  std::optional<A> take(const fw::UntypedAssetId& id) {
    auto it = assets.find(id);
    if (it == assets.end()) return std::nullopt;
    A out = std::move(it->second);
    assets.erase(it);
    return out;
  }
  std::size_t size() const { return assets.size(); }
};

// What preparing one source asset gave: the prepared form, or the render
// assets' PrepareFailure (the source back for a retry, or a bind-group error).
template <class P, class Source>
struct ErasedPrepareResult {
  std::variant<P, PrepareFailure<Source>> outcome;

  static ErasedPrepareResult prepared(P p) { return {std::move(p)}; }
  static ErasedPrepareResult retry(Source s) { return {PrepareFailure<Source>::retry_next_frame(std::move(s))}; }
  static ErasedPrepareResult error(std::string message) {
    return {PrepareFailure<Source>::bind_group_failed(std::move(message))};
  }
  bool is_retry() const {
    const auto* failure = std::get_if<PrepareFailure<Source>>(&outcome);
    return failure && failure->is_retry();
  }
  // The bind-group error, or null.
  const std::string* bind_group_error() const {
    const auto* failure = std::get_if<PrepareFailure<Source>>(&outcome);
    if (!failure) return nullptr;
    const auto* failed = std::get_if<typename PrepareFailure<Source>::BindGroupFailed>(&failure->kind);
    return failed ? &failed->error : nullptr;
  }
};

// This frame's extraction of one source type.
template <class Source>
struct ErasedExtractedAssets {
  using Id = fw::AssetId<Source>;
  std::vector<std::pair<Id, Source>> extracted;
  std::unordered_set<Id> removed, modified, added;
};
// Sources whose preparation asked to be retried.
template <class Source>
struct ErasedPrepareNextFrame {
  std::vector<std::pair<fw::AssetId<Source>, Source>> assets;
};
// Ids to extract again (filled when the render world starts again).
template <class Source>
struct ErasedReextract {
  std::vector<fw::AssetId<Source>> ids;
};

// What one preparation did, for logs and summaries.
struct ErasedPrepareCounts {
  std::size_t written = 0;
  std::size_t retried = 0;
  std::size_t failed = 0;
  std::size_t removed = 0;
};
template <class Source>
struct ErasedPrepareReport {
  ErasedPrepareCounts last;
};

namespace detail {

template <class Source>
void extract_erased_assets(fw::World& render, fw::MessageCursor<fw::AssetEvent<Source>>& cursor) {
  using Id = fw::AssetId<Source>;
  auto& out = render.resource_mut<ErasedExtractedAssets<Source>>().bypass_change_detection();
  out.extracted.clear();
  out.removed.clear();
  out.modified.clear();
  out.added.clear();
  std::vector<Id> marked;
  auto mark = [&](Id id) {
    if (std::find(marked.begin(), marked.end(), id) == marked.end()) marked.push_back(id);
  };
  if (auto again = render.get_resource_mut<ErasedReextract<Source>>()) {
    for (Id id : again->bypass_change_detection().ids) mark(id);
    again->bypass_change_detection().ids.clear();
  }
  fw::World& main = render.resource<fw::MainWorld>().get();
  const auto* messages = main.get_resource<fw::Messages<fw::AssetEvent<Source>>>();
  const auto* assets = main.get_resource<fw::Assets<Source>>();
  if (!messages || !assets) return;
  for (const auto& event : cursor.read(*messages)) {
    switch (event.kind) {
      case fw::AssetEventKind::Added: mark(event.id); break;
      case fw::AssetEventKind::Modified:
        mark(event.id);
        out.modified.insert(event.id);
        break;
      case fw::AssetEventKind::Unused:
        std::erase(marked, event.id);
        out.modified.erase(event.id);
        out.removed.insert(event.id);
        break;
      default: break;
    }
  }
  for (Id id : marked) {
    const Source* source = assets->get(id);
    if (!source) continue;
    out.extracted.emplace_back(id, *source);
    out.added.insert(id);
  }
}

template <class A>
void prepare_one(fw::World& render, fw::AssetId<typename A::SourceAsset> id, typename A::SourceAsset source,
                 ErasedPrepareNextFrame<typename A::SourceAsset>& retry, ErasedPrepareCounts& counts) {
  using Result = ErasedPrepareResult<typename A::Prepared, typename A::SourceAsset>;
  Result result = A::prepare(std::move(source), id, render);
  if (auto* prepared = std::get_if<typename A::Prepared>(&result.outcome)) {
    render.resource_mut<ErasedRenderAssets<typename A::Prepared>>().write().assets.insert_or_assign(fw::UntypedAssetId(id),
                                                                                 std::move(*prepared));
    ++counts.written;
  } else {
    auto& failure = std::get<PrepareFailure<typename A::SourceAsset>>(result.outcome).kind;
    using Failure = PrepareFailure<typename A::SourceAsset>;
    if (auto* again = std::get_if<typename Failure::RetryNextFrame>(&failure)) {
      retry.assets.emplace_back(id, std::move(again->source));
      ++counts.retried;
    } else {
      FW_ERROR("volmar_render::erased_render_asset", "{} Bind group construction failed: {}", A::log_path(),
               std::get<typename Failure::BindGroupFailed>(failure).error);
      ++counts.failed;
    }
  }
}

template <class A>
void prepare_erased_assets(fw::World& render) {
  using Source = typename A::SourceAsset;
  auto& extracted = render.resource_mut<ErasedExtractedAssets<Source>>().bypass_change_detection();
  auto& retry = render.resource_mut<ErasedPrepareNextFrame<Source>>().bypass_change_detection();
  ErasedPrepareCounts counts;
  // 1: last frame's retries, unless a removal or a newer copy supersedes them.
  auto waiting = std::move(retry.assets);
  retry.assets.clear();
  for (auto& [id, source] : waiting) {
    if (extracted.removed.contains(id) || extracted.added.contains(id)) continue;
    prepare_one<A>(render, id, std::move(source), retry, counts);
  }
  // 2: removals free what the prepared form held.
  for (const auto& id : extracted.removed) {
    render.resource_mut<ErasedRenderAssets<typename A::Prepared>>().write().take(fw::UntypedAssetId(id));
    A::release(id, render);
    ++counts.removed;
  }
  extracted.removed.clear();
  // 3: this frame's copies replace their earlier prepared form.
  auto copies = std::move(extracted.extracted);
  extracted.extracted.clear();
  for (auto& [id, source] : copies) {
    render.resource_mut<ErasedRenderAssets<typename A::Prepared>>().write().take(fw::UntypedAssetId(id));
    prepare_one<A>(render, id, std::move(source), retry, counts);
  }
  // 4: these assets report no byte size, so the budget never holds one back;
  // an exhausted budget with retries waiting is still worth a debug line.
  if (const auto* limiter = render.get_resource<RenderAssetBytesPerFrameLimiter>()) {
    if (limiter->max_bytes && limiter->bytes_written >= *limiter->max_bytes && !retry.assets.empty())
      FW_DEBUG("volmar_render::erased_render_asset", "{} write budget exhausted with {} assets remaining (wrote {})",
               A::log_path(), retry.assets.size(), counts.written);
  }
  render.resource_mut<ErasedPrepareReport<Source>>().bypass_change_detection().last = counts;
}

// A started-again render world forgets this type's prepared forms and asks
// for every one of them to be extracted again.
template <class A>
void restart_erased_assets(fw::World& render) {
  using Source = typename A::SourceAsset;
  std::vector<fw::AssetId<Source>> again;
  if (auto prepared = render.get_resource_mut<ErasedRenderAssets<typename A::Prepared>>()) {
    auto& map = prepared->bypass_change_detection().assets;
    for (auto it = map.begin(); it != map.end();) {
      if (it->first.type_id() == fw::TypeId::of<Source>()) {
        again.push_back(it->first.template typed<Source>());
        it = map.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (auto retry = render.get_resource_mut<ErasedPrepareNextFrame<Source>>()) retry->bypass_change_detection().assets.clear();
  if (!again.empty()) render.insert_resource(ErasedReextract<Source>{std::move(again)});
}

}  // namespace detail

// With `prepare` false only the extraction is added: assets are copied out
// every frame but never prepared (for an application whose preparation
// inputs are not all built).
template <class A>
class ErasedRenderAssetPlugin : public fw::Plugin {
public:
  bool prepare = true;

  void build(fw::App& app) override {
    using Source = typename A::SourceAsset;
    fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
    if (!sub) return;
    fw::World& render = sub->world();
    using Prepared = typename A::Prepared;
    if (!render.contains_resource<ErasedRenderAssets<Prepared>>()) render.insert_resource(ErasedRenderAssets<Prepared>{});
    render.insert_resource(ErasedExtractedAssets<Source>{});
    render.insert_resource(ErasedPrepareNextFrame<Source>{});
    render.insert_resource(ErasedPrepareReport<Source>{});
    auto cursor = std::make_shared<fw::MessageCursor<fw::AssetEvent<Source>>>();
    const std::string type(fw::type_path<Source>());
    sub->add_systems(RenderStartup{}, fw::system("volmar_render::erased_render_asset::restart<" + type + ">",
                                                 [](fw::World& w) { detail::restart_erased_assets<A>(w); }));
    sub->add_systems(fw::ExtractSchedule{},
                     fw::SystemConfigs(fw::system("volmar_render::erased_render_asset::extract<" + type + ">",
                                                  [cursor](fw::World& w) { detail::extract_erased_assets<Source>(w, *cursor); }))
                         .in_set(AssetExtractionSystems{}));
    if (!prepare) return;
    sub->add_systems(Render{}, fw::SystemConfigs(fw::system("volmar_render::erased_render_asset::prepare<" + type + ">",
                                                            [](fw::World& w) { detail::prepare_erased_assets<A>(w); }))
                                   .in_set(RenderSystems::PrepareAssets));
  }
  bool is_unique() const override { return true; }
  std::string name() const override {
    return "volmar_render::ErasedRenderAssetPlugin<" + std::string(fw::type_path<typename A::SourceAsset>()) + ">";
  }
};

}  // namespace kelvo::render
