// Applying finished loads in the main world: each result's asset goes into
// its store, its labelled sub-assets are added, and load states and the
// waiting dependants move on (a failed dependency fails the chain above it).
#include <algorithm>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "fw/asset/asset_plugin.hpp"
#include "fw/asset/asset_server.hpp"
#include "fw/core/log.hpp"
#include "server_state.hpp"

namespace fw {

using detail::AssetInfo;
using detail::Infos;
using detail::LoadResult;

namespace {

// Hands each asset on `id`'s waiting list (`waiting`) that still counted
// `id` among its dependencies in flight (`pending`) to `settle`. The list is
// taken before the first call, so a `settle` that recurses into the waiter's
// own waiters never walks it twice.
template <class Settle>
void release_waiters(Infos& infos, const UntypedAssetId& id, std::vector<UntypedAssetId> AssetInfo::*waiting,
                     std::set<UntypedAssetId> AssetInfo::*pending, Settle&& settle) {
  auto it = infos.infos.find(id);
  if (it == infos.infos.end()) return;
  // A moved-from vector has no guaranteed content, hence the clear that follows.
  auto waiters = std::move(it->second.*waiting);
  (it->second.*waiting).clear();
  for (const auto& w : waiters) {
    auto wi = infos.infos.find(w);
    if (wi == infos.infos.end()) continue;
    AssetInfo& info = wi->second;
    // The lists can be out of date: a waiter that was loaded again has had its sets cleared and
    // may no longer depend on `id`, or may be listed twice. Only one that really removes `id` here
    // is settled.
    if ((info.*pending).erase(id) == 0) continue;
    settle(w, info);
  }
}

void propagate_rec_loaded(Infos& infos, const UntypedAssetId& id, std::vector<UntypedAssetId>& rec_loaded) {
  release_waiters(infos, id, &AssetInfo::waiting_on_rec, &AssetInfo::loading_rec_deps,
                  [&](const UntypedAssetId& w, AssetInfo& info) {
                    // If A needs B and B needs C, finishing C empties B's set; B becomes Loaded
                    // and is recorded, and the call for B then does the same for A. `rec_loaded`
                    // thus lists dependencies before the assets that wait on them.
                    if (info.loading_rec_deps.empty() && info.failed_rec_deps == 0 && info.state.is_loaded() &&
                        info.rec_state != RecursiveDependencyLoadState::Loaded) {
                      info.rec_state = RecursiveDependencyLoadState::Loaded;
                      rec_loaded.push_back(w);
                      propagate_rec_loaded(infos, w, rec_loaded);
                    }
                  });
}

void propagate_rec_failed(Infos& infos, const UntypedAssetId& id) {
  release_waiters(infos, id, &AssetInfo::waiting_on_rec, &AssetInfo::loading_rec_deps,
                  [&](const UntypedAssetId& w, AssetInfo& info) {
                    // Each failed dependency is counted, but only the first failure travels
                    // further up, so an asset reached by two routes passes it on once.
                    ++info.failed_rec_deps;
                    if (info.rec_state != RecursiveDependencyLoadState::Failed) {
                      info.rec_state = RecursiveDependencyLoadState::Failed;
                      propagate_rec_failed(infos, w);
                    }
                  });
}

// The direct dependants of `id` learn that it finished loading (ok or not).
void notify_load_waiters(Infos& infos, const UntypedAssetId& id, bool failed) {
  release_waiters(infos, id, &AssetInfo::waiting_on_load, &AssetInfo::loading_deps,
                  [&](const UntypedAssetId&, AssetInfo& info) {
                    if (failed) ++info.failed_deps;
                    // One failure outweighs later successes: with B failed and C loaded
                    // afterwards, the state stays Failed until mark_loaded resets the counts.
                    if (info.failed_deps > 0) info.dep_state = DependencyLoadState::Failed;
                    else if (info.loading_deps.empty()) info.dep_state = DependencyLoadState::Loaded;
                  });
}

// Records that `id` is in its store and works out where its dependencies stand. Those still in
// flight get `id` on their waiting lists; the release functions above finish the work when they
// settle.
void mark_loaded(Infos& infos, const UntypedAssetId& id, const std::vector<UntypedAssetId>& deps,
                 std::vector<UntypedAssetId>& rec_loaded) {
  auto it = infos.infos.find(id);
  if (it == infos.infos.end()) return;
  std::set<UntypedAssetId> unique(deps.begin(), deps.end());
  // An asset naming itself would otherwise wait for its own completion. The set also keeps a
  // repeated dependency from being counted twice.
  unique.erase(id);
  {
    AssetInfo& info = it->second;
    info.state = LoadState::loaded();
    // A reload starts its counts afresh; release_waiters copes with what is left on other assets'
    // lists.
    info.loading_deps.clear();
    info.loading_rec_deps.clear();
    info.failed_deps = 0;
    info.failed_rec_deps = 0;
  }
  for (const auto& d : unique) {
    auto di = infos.infos.find(d);
    if (di == infos.infos.end()) continue;  // dropped already: nothing to wait for
    AssetInfo& dep = di->second;
    AssetInfo& info = infos.infos.at(id);
    // The two states are tracked apart: a dependency that is loaded but still waits for its own
    // dependencies holds up only the recursive state.
    if (dep.state.is_failed()) {
      ++info.failed_deps;
    } else if (!dep.state.is_loaded()) {
      info.loading_deps.insert(d);
      dep.waiting_on_load.push_back(id);
    }
    if (dep.rec_state == RecursiveDependencyLoadState::Failed) {
      ++info.failed_rec_deps;
    } else if (dep.rec_state != RecursiveDependencyLoadState::Loaded) {
      info.loading_rec_deps.insert(d);
      dep.waiting_on_rec.push_back(id);
    }
  }
  AssetInfo& info = infos.infos.at(id);
  info.dep_state = info.failed_deps > 0        ? DependencyLoadState::Failed
                   : info.loading_deps.empty() ? DependencyLoadState::Loaded
                                               : DependencyLoadState::Loading;
  // Passes false even when dependencies of `id` failed: direct waiters ask only whether `id`
  // itself loaded.
  notify_load_waiters(infos, id, false);
  if (info.failed_rec_deps > 0) {
    info.rec_state = RecursiveDependencyLoadState::Failed;
    propagate_rec_failed(infos, id);
  } else if (info.loading_rec_deps.empty()) {
    info.rec_state = RecursiveDependencyLoadState::Loaded;
    rec_loaded.push_back(id);
    propagate_rec_loaded(infos, id, rec_loaded);
  } else {
    info.rec_state = RecursiveDependencyLoadState::Loading;
  }
}

// Labelled ids of `base` that are still loading and not in `produced`.
std::vector<std::pair<UntypedAssetId, AssetPath>> pending_labels(const Infos& infos, const AssetPath& base,
                                                                 const std::set<UntypedAssetId>& produced) {
  std::vector<std::pair<UntypedAssetId, AssetPath>> out;
  // With the '#' in the prefix, "a.gltf#" finds "a.gltf#Mesh0" but not "a.gltf2#Mesh0". The keys
  // are sorted, so the matches lie together.
  const std::string prefix = base.to_string() + "#";
  for (auto it = infos.by_path.lower_bound({prefix, TypeId()});
       it != infos.by_path.end() && it->first.first.starts_with(prefix); ++it) {
    if (produced.count(it->second)) continue;
    auto found = infos.infos.find(it->second);
    if (found == infos.infos.end() || !found->second.state.is_loading() || found->second.weak.expired()) continue;
    // The path is set: get_or_create_locked stores it in the info before it enters the id in
    // by_path.
    out.emplace_back(it->second, *found->second.path);
  }
  return out;
}

}  // namespace

namespace {

struct Failure {
  UntypedAssetId id;
  AssetPath path;
  std::string loader;
  std::shared_ptr<const AssetLoadError> error;
};

const AssetTypeOps* ops_of(const std::unordered_map<TypeId, AssetTypeOps>& types, TypeId t) {
  auto it = types.find(t);
  return it == types.end() ? nullptr : &it->second;
}

}  // namespace

// Takes results until the channel is empty, without waiting for loads still running. Where both
// locks are held, the type table comes before the infos, and the stores are called with the infos
// lock released.
void AssetServer::apply_load_results(World& world) const {
  auto& st = *state_;
  for (;;) {
    auto next = st.results_rx.try_recv();
    if (!next) return;
    // Lives to the end of the iteration, and its `keep_alive` with it, so a base loaded only for a
    // label outlasts the storing of its parts.
    LoadResult r = std::move(next).value();
    std::vector<Failure> failures;
    std::vector<UntypedAssetId> rec_loaded;
    Task<void> finished;

    if (r.error) {
      failures.push_back(Failure{r.id, r.path, r.loader, r.error});
    } else {
      {
        auto infos = st.infos.lock().unwrap();
        auto it = infos->infos.find(r.id);
        // Every handle went while the load ran: the result is discarded.
        if (it == infos->infos.end() || it->second.weak.expired()) continue;
        // Moved out so that the task ends with the iteration and not under the infos lock.
        finished = std::move(it->second.task);
        it->second.loader = r.loader;
      }
      auto types = st.types.read().unwrap();
      std::set<UntypedAssetId> produced;
      // Sub-assets first, so the root's Added can rely on them.
      for (auto& l : r.labeled) {
        const AssetTypeOps* ops = ops_of(*types, l.asset.type_id());
        // A sub-asset of an unregistered type is left out of `produced`, so a handle waiting for
        // it is reported as a missing label.
        if (!ops) continue;
        ops->insert(world, l.handle.id(), std::move(l.asset));
        produced.insert(l.handle.id());
      }
      if (const AssetTypeOps* ops = ops_of(*types, r.id.type_id())) ops->insert(world, r.id, std::move(r.asset));
      {
        auto infos = st.infos.lock().unwrap();
        // The sub-assets share the dependency list of the whole file and are marked before the
        // root, in case it depends on them.
        for (const auto& id : produced) mark_loaded(*infos, id, r.dependencies, rec_loaded);
        mark_loaded(*infos, r.id, r.dependencies, rec_loaded);
        // A handle such as "a.gltf#Mesh9", requested during the load but not made by the loader,
        // has no result of its own coming and is failed here.
        for (auto& [id, path] : pending_labels(*infos, r.path, produced)) {
          failures.push_back(Failure{id, path, r.loader,
                                     detail::make_error(AssetLoadError::Kind::MissingLabel,
                                                        fmt::format("Missing label '{}' in '{}'", *path.label(),
                                                                    r.path.to_string()))});
        }
      }
      // Runs after the infos lock is released, when the states of the whole chain are settled.
      for (const auto& id : rec_loaded)
        if (const AssetTypeOps* ops = ops_of(*types, id.type_id())) ops->loaded_with_dependencies(world, id);
    }

    // Failures: the asset itself, and labels of it still waiting.
    for (std::size_t i = 0; i < failures.size(); ++i) {
      // A copy, since the body appends to `failures` and may move its elements; the loop counts by
      // index for the same reason.
      Failure f = failures[i];
      {
        auto infos = st.infos.lock().unwrap();
        auto it = infos->infos.find(f.id);
        if (it == infos->infos.end() || it->second.weak.expired()) continue;
        AssetInfo& info = it->second;
        // Empty only if the success branch above has not taken a task already.
        if (!finished.valid()) finished = std::move(info.task);
        info.state = LoadState::failed(f.error);
        info.dep_state = DependencyLoadState::Failed;
        info.rec_state = RecursiveDependencyLoadState::Failed;
        info.loader = f.loader;
        notify_load_waiters(*infos, f.id, true);
        propagate_rec_failed(*infos, f.id);
        // When "a.gltf" fails, the waiting "a.gltf#Mesh0" is appended with the same error. Entries
        // with a label add nothing more, so the loop ends.
        if (!f.path.label()) {
          for (auto& [id, path] : pending_labels(*infos, f.path, {}))
            failures.push_back(Failure{id, path, f.loader, f.error});
        }
      }
      // No loader name means that the failure came before a loader was found.
      if (f.loader.empty()) {
        FW_ERROR(detail::ASSET_LOG_TARGET, "Failed to load asset '{}': {}", f.path.to_string(), f.error->message);
      } else {
        FW_ERROR(detail::ASSET_LOG_TARGET, "Failed to load asset '{}' with loader '{}': {}", f.path.to_string(), f.loader,
                 f.error->message);
      }
      // Taken only after the infos lock is gone, which keeps the lock order.
      auto types = st.types.read().unwrap();
      if (const AssetTypeOps* ops = ops_of(*types, f.id.type_id())) ops->failed(world, f.id, f.path, f.error->message);
    }
  }
}

}  // namespace fw
