/*
 * Hands out handles for asset paths and starts the loads that fill them. A load call finds or
 * reserves the handle under the infos lock, then picks a loader and spawns a job; the job, or a
 * failure noticed at once, sends a LoadResult into a channel. Load states do not move on here:
 * that waits until apply_load_results drains the channel with the world at hand. The infos hold
 * their handles weakly, so they do not keep an asset alive, and process_handle_drop removes the
 * entry once the handles are gone.
 */
#include "fw/asset/asset_server.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "fw/asset/asset_plugin.hpp"
#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"
#include "fw/core/task_pool.hpp"
#include "server_state.hpp"

namespace fw {
namespace detail {

namespace {

std::string source_name(const AssetSourceId& id) { return id.name() ? *id.name() : std::string("(default)"); }

// The loader whose extension is the longest suffix of the file's extension;
// among equals the one of the wanted type, then the latest registered.
std::shared_ptr<ErasedLoader> find_loader(ServerState& st, const AssetPath& path, TypeId wanted) {
  const std::string ext = path.full_extension();
  if (ext.empty()) return nullptr;
  auto loaders = st.loaders.read().unwrap();
  std::shared_ptr<ErasedLoader> best;
  std::size_t best_len = 0;
  bool best_typed = false;
  for (const auto& l : *loaders) {
    for (const auto& e : l->extensions) {
      // A shorter extension matches only where a dot precedes it. For "scn.ron", "ron" matches and
      // "on" does not, since an 'r' stands before it; a loader for "scn.ron" then beats the one
      // for "ron" by 7 characters to 3.
      const bool match = ext == e || (ext.size() > e.size() && ext.ends_with(e) && ext[ext.size() - e.size() - 1] == '.');
      if (!match) continue;
      const bool typed = l->asset_type == wanted;
      // At equal length the comparison of the two bools keeps the current best only when that one
      // is typed and the new one is not.
      if (!best || e.size() > best_len || (e.size() == best_len && typed >= best_typed)) {
        best = l;
        best_len = e.size();
        best_typed = typed;
      }
    }
  }
  return best;
}

// Used for messages only: "scn.ron" is reported as "ron".
std::string last_extension(const AssetPath& p) {
  const std::string ext = p.full_extension();
  const auto dot = ext.rfind('.');
  return dot == std::string::npos ? ext : ext.substr(dot + 1);
}

LoadResult failure(UntypedAssetId id, AssetPath path, std::string loader, std::shared_ptr<const AssetLoadError> e) {
  LoadResult r;
  r.id = id;
  r.path = std::move(path);
  r.loader = std::move(loader);
  r.error = std::move(e);
  return r;
}

// Does the actual reading and decoding, on an IO thread or, with inline tasks, inside the call
// that asked for the load. Each expected fault comes back as a LoadResult with an error, so the
// waiting asset still gets an answer. The infos are not touched from here.
LoadResult run_load(const std::shared_ptr<ServerState>& st, UntypedAssetId id, const AssetPath& path,
                    const ErasedLoader& loader, const std::shared_ptr<LoaderSettingsFn>& settings) {
  auto src = st->sources.find(path.source());
  if (src == st->sources.end())
    return failure(id, path, loader.name,
                   make_error(AssetLoadError::Kind::UnknownSource,
                              fmt::format("Asset source '{}' does not exist", source_name(path.source()))));
  auto reader = src->second->read(path.path());
  if (!reader) {
    std::string text;
    fw_display(text, reader.error());
    return failure(id, path, loader.name, make_error(AssetLoadError::Kind::Read, std::move(text)));
  }
  // The caller's function changes the loader's defaults through an untyped pointer, so the type
  // comparison has to come before apply.
  std::shared_ptr<void> s = loader.default_settings();
  if (settings) {
    if (settings->settings_type != loader.settings_type)
      return failure(id, path, loader.name,
                     make_error(AssetLoadError::Kind::SettingsType,
                                fmt::format("Settings of type '{}' do not fit loader '{}'",
                                            settings->settings_type_path, loader.name)));
    settings->apply(s.get());
  }
  LoadContext ctx(AssetServer(st), path);
  // Declared outside the try block and so in need of a first value; the empty error is replaced
  // whether the loader returns or throws a standard exception.
  Expected<ErasedAsset, std::string> loaded = unexpected(std::string());
  try {
    loaded = loader.load(**reader, s.get(), ctx);
  } catch (const Fatal&) {
    // Passed on, not turned into a failed load as the exceptions below are.
    throw;
  } catch (const std::exception& e) {
    // A loader that throws must not take the IO thread's task with it; the
    // load fails like any other.
    loaded = unexpected(fmt::format("loader threw: {}", e.what()));
  }
  if (!loaded) return failure(id, path, loader.name, make_error(AssetLoadError::Kind::Loader, std::move(loaded).error()));
  // The context notes such a type while the loader runs. A load that otherwise succeeded still
  // fails here, and its asset is given up.
  if (ctx.uninitialized_type())
    return failure(id, path, loader.name,
                   make_error(AssetLoadError::Kind::UninitializedAssetType,
                              fmt::format("Asset type '{}' has not been initialized", *ctx.uninitialized_type())));
  LoadResult r;
  r.id = id;
  r.path = path;
  r.loader = loader.name;
  r.asset = std::move(loaded).value();
  // Labelled assets travel in the same result as the root, which lets apply_load_results store
  // them ahead of it.
  r.labeled = std::move(ctx.labeled());
  r.dependencies = ctx.dependencies();
  return r;
}

}  // namespace
}  // namespace detail

using detail::AssetInfo;
using detail::Infos;
using detail::LoadResult;

AssetServer::AssetServer(std::map<AssetSourceId, std::unique_ptr<AssetReader>> sources, AssetServerSettings settings,
                         std::shared_ptr<void> keep_alive)
    : state_(std::make_shared<detail::ServerState>(std::move(sources), settings, unbounded<LoadResult>())) {
  state_->keep_alive = std::move(keep_alive);
}

// Registering a type again replaces its operations as long as the type path agrees. Two paths
// under one id are fatal, because the id alone picks the store an asset goes to.
void AssetServer::register_type(TypeId type, AssetTypeOps ops) const {
  auto types = state_->types.write().unwrap();
  if (auto it = types->find(type); it != types->end() && it->second.type_path != ops.type_path)
    fatal(fmt::format("Asset type id collision between '{}' and '{}'", it->second.type_path, ops.type_path));
  (*types)[type] = std::move(ops);
}

bool AssetServer::is_type_registered(TypeId type) const {
  auto types = state_->types.read().unwrap();
  return types->count(type) > 0;
}

void AssetServer::register_loader_erased(std::shared_ptr<ErasedLoader> loader) const {
  auto loaders = state_->loaders.write().unwrap();
  // Appending keeps the order of registration, which find_loader needs to prefer the latest among
  // equals.
  loaders->push_back(std::move(loader));
}

namespace {

// Returns a shared copy of the provider, so the type table's lock is released before the caller
// takes the infos lock.
std::shared_ptr<AssetHandleProvider> provider_of(detail::ServerState& st, TypeId type) {
  auto types = st.types.read().unwrap();
  auto it = types->find(type);
  return it == types->end() ? nullptr : it->second.provider;
}

// The live handle of (path, type), or a new id for it. `fresh` tells the
// caller it must start (or fail) the load.
std::shared_ptr<StrongHandle> get_or_create_locked(Infos& infos, const std::shared_ptr<AssetHandleProvider>& provider,
                                                   const AssetPath& path, TypeId type, bool& fresh) {
  // The text includes source and label, and the type is part of the key: one file can have a
  // separate handle for each asset type.
  const auto key = std::make_pair(path.to_string(), type);
  if (auto it = infos.by_path.find(key); it != infos.by_path.end()) {
    if (auto found = infos.infos.find(it->second); found != infos.infos.end()) {
      if (auto s = found->second.weak.lock()) {
        fresh = false;
        return s;
      }
    }
  }
  // Either new, or the old id's last handle is gone and its drop is not
  // processed yet: the old id cannot come back, so the path gets a new one.
  auto s = provider->reserve(path, true);
  AssetInfo info;
  info.weak = s;
  info.path = path;
  infos.infos[s->id()] = std::move(info);
  // Only the path moves to the new id. An info left under the old id stays until
  // process_handle_drop removes it.
  infos.by_path[key] = s->id();
  fresh = true;
  return s;
}

}  // namespace

// Reserves a handle without starting a load, which is why `fresh` goes unused. While this handle
// lives, load_erased for the same path and type returns it and starts no load either. Null when
// the type is not registered.
std::shared_ptr<StrongHandle> AssetServer::get_or_create_path_handle(const AssetPath& path, TypeId type) const {
  auto provider = provider_of(*state_, type);
  if (!provider) return nullptr;
  auto infos = state_->infos.lock().unwrap();
  bool fresh = false;
  return get_or_create_locked(*infos, provider, path, type, fresh);
}

// Looks up without creating: null for an unknown path and also when the last handle is gone but
// its drop is not processed yet.
std::shared_ptr<StrongHandle> AssetServer::get_path_handle(const AssetPath& path, TypeId type) const {
  auto infos = state_->infos.lock().unwrap();
  auto it = infos->by_path.find(std::make_pair(path.to_string(), type));
  if (it == infos->by_path.end()) return nullptr;
  auto found = infos->infos.find(it->second);
  return found == infos->infos.end() ? nullptr : found->second.weak.lock();
}

namespace {

// `keep_alive` is empty for a plain load. A base file loaded for the sake of a label, or a reload,
// passes its own handle, which moves into the result and so lasts until that is applied.
void spawn_load(const std::shared_ptr<detail::ServerState>& st, UntypedAssetId id, AssetPath path,
                std::shared_ptr<ErasedLoader> loader, std::shared_ptr<LoaderSettingsFn> settings,
                UntypedHandle keep_alive) {
  // The job holds the state weakly and no handle of `id`: dropping the last
  // handle while the load runs must be able to end the asset.
  std::weak_ptr<detail::ServerState> weak = st;
  auto job = [weak, id, path = std::move(path), loader = std::move(loader), settings = std::move(settings),
              keep_alive = std::move(keep_alive)]() mutable {
    // With the server gone before the job starts, there is nobody to send a result to.
    auto state = weak.lock();
    if (!state) return;
    LoadResult r = detail::run_load(state, id, path, *loader, settings);
    r.keep_alive = std::move(keep_alive);
    (void)state->results_tx.send(std::move(r));
  };
  // Inline, the result is already in the channel when this returns, but the load state still
  // changes only in apply_load_results.
  if (st->settings.inline_tasks) {
    job();
    return;
  }
  Task<void> task = IoTaskPool::get().spawn(std::move(job));
  // The task is kept in the info so that process_handle_drop can cancel it. If the info is gone by
  // now, the job is left to run detached.
  auto infos = st->infos.lock().unwrap();
  if (auto it = infos->infos.find(id); it != infos->infos.end()) it->second.task = std::move(task);
  else task.detach();
}

// Faults found before a job exists take the same channel as finished loads, so states and failure
// events are handled in one place.
void send_failure(detail::ServerState& st, UntypedAssetId id, const AssetPath& path, std::string loader,
                  std::shared_ptr<const AssetLoadError> e) {
  (void)st.results_tx.send(detail::failure(id, path, std::move(loader), std::move(e)));
}

}  // namespace

// Returns a handle at once, whether the load will succeed or not; the outcome shows later in the
// load state. Only an asset type without a provider is fatal. A live handle for the same path and
// type is returned as it is, with no second load.
UntypedHandle AssetServer::load_erased(const AssetPath& path, TypeId type, std::string_view type_path,
                                       std::shared_ptr<LoaderSettingsFn> settings) const {
  auto provider = provider_of(*state_, type);
  if (!provider) fatal(fmt::format("Asset type '{}' has not been initialized: call init_asset first", type_path));
  if (path.label()) {
    const AssetPath base = path.without_label();
    // The type wanted belongs to the label, not to the file, so no wanted type is passed; the
    // loader found decides the type of the base.
    auto loader = detail::find_loader(*state_, base, TypeId());
    std::shared_ptr<StrongHandle> handle;
    std::shared_ptr<StrongHandle> base_handle;
    std::shared_ptr<const AssetLoadError> error;
    bool start_base = false;
    // Read before the infos lock: applying results holds the type table while
    // it takes that lock, so taking them the other way round here could
    // deadlock against a load applied on another thread.
    const std::shared_ptr<AssetHandleProvider> base_provider =
        loader ? provider_of(*state_, loader->asset_type) : nullptr;
    {
      // One lock covers both handles. Either the base is applied later and finds this label among
      // the pending ones, or it has finished already and the answer is given here.
      auto infos = state_->infos.lock().unwrap();
      bool fresh = false;
      handle = get_or_create_locked(*infos, provider, path, type, fresh);
      if (!fresh) return UntypedHandle::from_strong(std::move(handle));
      if (!loader) {
        error = detail::make_error(AssetLoadError::Kind::MissingLoader,
                                   fmt::format("No loader for extension '{}'", detail::last_extension(base)));
      } else if (!base_provider) {
        error = detail::make_error(AssetLoadError::Kind::UninitializedAssetType,
                                   fmt::format("Asset type '{}' has not been initialized", loader->asset_type_path));
      } else {
        bool base_fresh = false;
        base_handle = get_or_create_locked(*infos, base_provider, base, loader->asset_type, base_fresh);
        // The entry exists: the base handle was found or created under this same lock.
        const AssetInfo& bi = infos->infos.at(base_handle->id());
        if (base_fresh) {
          start_base = true;
        } else if (bi.state.is_loaded()) {
          error = detail::make_error(AssetLoadError::Kind::MissingLabel,
                                     fmt::format("Missing label '{}' in '{}'", *path.label(), base.to_string()));
        } else if (bi.state.is_failed()) {
          // The label shares the base's error, so both report the same cause.
          error = bi.state.error;
        }
        // Still loading: the label is resolved when the base is applied.
      }
    }
    // Sending and spawning wait until the lock is released: spawn_load takes it again, and an
    // inline loader may call back into the server.
    if (error) send_failure(*state_, handle->id(), path, loader ? loader->name : std::string(), error);
    if (start_base) {
      // Read before the call, because the handle is moved in the same argument list and arguments
      // have no fixed order of evaluation.
      const UntypedAssetId base_id = base_handle->id();
      spawn_load(state_, base_id, base, loader, nullptr, UntypedHandle::from_strong(std::move(base_handle)));
    }
    return UntypedHandle::from_strong(std::move(handle));
  }

  std::shared_ptr<StrongHandle> handle;
  {
    auto infos = state_->infos.lock().unwrap();
    bool fresh = false;
    handle = get_or_create_locked(*infos, provider, path, type, fresh);
    // Only the call that created the handle goes on, so two threads asking for the same path start
    // a single load.
    if (!fresh) return UntypedHandle::from_strong(std::move(handle));
  }
  // The wanted type decides only between extensions of equal length. A longer match that makes
  // another type is still chosen, and ends in WrongAssetType below.
  auto loader = detail::find_loader(*state_, path, type);
  if (!loader) {
    send_failure(*state_, handle->id(), path, {},
                 detail::make_error(AssetLoadError::Kind::MissingLoader,
                                    fmt::format("No loader for extension '{}'", detail::last_extension(path))));
  } else if (loader->asset_type != type) {
    send_failure(*state_, handle->id(), path, loader->name,
                 detail::make_error(AssetLoadError::Kind::WrongAssetType,
                                    fmt::format("Loader '{}' makes '{}', not '{}'", loader->name,
                                                loader->asset_type_path, type_path)));
  } else {
    // No handle goes along, so the asset can end while its load runs.
    spawn_load(state_, handle->id(), path, std::move(loader), std::move(settings), UntypedHandle());
  }
  return UntypedHandle::from_strong(std::move(handle));
}

// Loads a file again under the ids it already has, once for each asset type with a live handle. A
// label is cut off first: reloading "a.gltf#Mesh0" reloads "a.gltf".
void AssetServer::reload(const AssetPath& path) const {
  struct Job {
    UntypedAssetId id;
    std::shared_ptr<StrongHandle> handle;
  };
  std::vector<Job> jobs;
  const AssetPath base = path.without_label();
  {
    auto infos = state_->infos.lock().unwrap();
    const std::string key = base.to_string();
    // Keys sort by text and then by type, so the entries of one path are neighbours and the walk
    // stops at the first other text.
    for (auto it = infos->by_path.lower_bound({key, TypeId()}); it != infos->by_path.end() && it->first.first == key;
         ++it) {
      auto found = infos->infos.find(it->second);
      if (found == infos->infos.end()) continue;
      if (auto s = found->second.weak.lock()) jobs.push_back(Job{it->second, std::move(s)});
    }
  }
  for (auto& j : jobs) {
    auto loader = detail::find_loader(*state_, base, j.id.type_id());
    // A handle whose type the chosen loader does not make is passed over and keeps its present
    // state.
    if (!loader || loader->asset_type != j.id.type_id()) continue;
    // The handle keeps the id alive until the new result is applied. Null settings mean the
    // loader's defaults.
    spawn_load(state_, j.id, base, std::move(loader), nullptr, UntypedHandle::from_strong(std::move(j.handle)));
  }
}

// Reads on the calling thread, past loaders, handles and load states. A label in the path is
// ignored, and an unknown source is reported as not found.
Expected<std::vector<std::byte>, AssetReaderError> AssetServer::read_bytes(const AssetPath& path) const {
  auto src = state_->sources.find(path.source());
  if (src == state_->sources.end())
    return unexpected(AssetReaderError::not_found(path.path()));
  auto reader = src->second->read(path.path());
  if (!reader) return unexpected(std::move(reader).error());
  std::vector<std::byte> out;
  auto n = (*reader)->read_to_end(out);
  if (!n) return unexpected(std::move(n).error());
  return out;
}

// An id without an info counts as not loaded, which also holds for one whose drop has been
// processed.
LoadState AssetServer::get_load_state(const UntypedAssetId& id) const {
  auto infos = state_->infos.lock().unwrap();
  auto it = infos->infos.find(id);
  return it == infos->infos.end() ? LoadState::not_loaded() : it->second.state;
}

DependencyLoadState AssetServer::get_dependency_load_state(const UntypedAssetId& id) const {
  auto infos = state_->infos.lock().unwrap();
  auto it = infos->infos.find(id);
  return it == infos->infos.end() ? DependencyLoadState::NotLoaded : it->second.dep_state;
}

RecursiveDependencyLoadState AssetServer::get_recursive_dependency_load_state(const UntypedAssetId& id) const {
  auto infos = state_->infos.lock().unwrap();
  auto it = infos->infos.find(id);
  return it == infos->infos.end() ? RecursiveDependencyLoadState::NotLoaded : it->second.rec_state;
}

bool AssetServer::is_loaded_with_dependencies(const UntypedAssetId& id) const {
  return get_recursive_dependency_load_state(id) == RecursiveDependencyLoadState::Loaded;
}

// Empty both for an unknown id and for an info that has no path.
std::optional<AssetPath> AssetServer::get_path(const UntypedAssetId& id) const {
  auto infos = state_->infos.lock().unwrap();
  auto it = infos->infos.find(id);
  return it == infos->infos.end() ? std::nullopt : it->second.path;
}

void AssetServer::process_handle_drop(const UntypedAssetId& id) const {
  // Declared outside the block so that the task is destroyed after the lock is released.
  Task<void> task;
  {
    auto infos = state_->infos.lock().unwrap();
    auto it = infos->infos.find(id);
    if (it == infos->infos.end()) return;
    task = std::move(it->second.task);
    if (it->second.path) {
      auto key = std::make_pair(it->second.path->to_string(), id.type_id());
      // The path may belong to a newer id by now: if id 1 is dropped and the file is loaded again
      // as id 2 before this runs, the entry must stay with id 2.
      if (auto p = infos->by_path.find(key); p != infos->by_path.end() && p->second == id) infos->by_path.erase(p);
    }
    infos->infos.erase(it);
  }
  // `task` ends here: a load that has not started is cancelled; one that
  // runs finishes and its result finds no info and is discarded.
}

}  // namespace fw
