#pragma once
// The asset server: loads assets by path through the source's reader and the
// loader chosen by extension, on the IO pool; results are applied to the
// stores in PreUpdate (AssetLoadSystems), so every store change happens in
// the main world on the main thread. It tracks load states and dependencies.
// AssetServer is a copyable handle to shared state.

#include <concepts>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "fw/asset/asset_path.hpp"
#include "fw/asset/assets.hpp"
#include "fw/asset/handle.hpp"
#include "fw/asset/load_state.hpp"
#include "fw/asset/reader.hpp"
#include "fw/core/expected.hpp"
#include "fw/core/text.hpp"

namespace fw {

class World;
class LoadContext;

// A value of some asset type, moved around without knowing the type.
class ErasedAsset {
public:
  ErasedAsset() = default;
  template <class A>
  static ErasedAsset of(A a) {
    ErasedAsset e;
    e.type_ = TypeId::of<A>();
    e.value_ = std::unique_ptr<void, void (*)(void*)>(new A(std::move(a)), [](void* p) { delete static_cast<A*>(p); });
    return e;
  }
  TypeId type_id() const { return type_; }
  void* get() const { return value_.get(); }
  explicit operator bool() const { return value_ != nullptr; }

private:
  TypeId type_;
  std::unique_ptr<void, void (*)(void*)> value_{nullptr, [](void*) {}};
};

// Settings given to load_with_settings: applied to the loader's defaults.
struct LoaderSettingsFn {
  TypeId settings_type;
  std::string settings_type_path;
  std::function<void(void*)> apply;
};

// A loader without its type.
struct ErasedLoader {
  std::string name;
  std::vector<std::string> extensions;
  TypeId asset_type;
  std::string asset_type_path;
  TypeId settings_type;
  std::function<std::shared_ptr<void>()> default_settings;
  // On failure the loader's error in its display form.
  std::function<Expected<ErasedAsset, std::string>(Reader&, const void* settings, LoadContext&)> load;
};

// A loader L has:
//   using Asset = ...; using Settings = ... (default-constructible);
//   using Error = ... (with a display form);
//   static std::span<const std::string_view> extensions();
//   Expected<Asset, Error> load(Reader&, const Settings&, LoadContext&) const;
template <class L>
concept AssetLoaderType = requires(const L& l, Reader& r, const typename L::Settings& s, LoadContext& c) {
  typename L::Asset;
  typename L::Error;
  { L::extensions() } -> std::convertible_to<std::span<const std::string_view>>;
  { l.load(r, s, c) } -> std::same_as<Expected<typename L::Asset, typename L::Error>>;
};

namespace detail {
struct ServerState;

template <class F>
struct FirstArg;
template <class R, class C, class Arg>
struct FirstArg<R (C::*)(Arg) const> {
  using type = std::remove_cvref_t<Arg>;
};
template <class R, class C, class Arg>
struct FirstArg<R (C::*)(Arg)> {
  using type = std::remove_cvref_t<Arg>;
};
template <class R, class Arg>
struct FirstArg<R (*)(Arg)> {
  using type = std::remove_cvref_t<Arg>;
};
template <class F>
using SettingsOf = typename FirstArg<decltype(&F::operator())>::type;
}  // namespace detail

// What the server does with a loaded or failed asset of one type, in the
// main world.
struct AssetTypeOps {
  std::string type_path;
  std::shared_ptr<AssetHandleProvider> provider;
  void (*insert)(World&, const UntypedAssetId&, ErasedAsset&&) = nullptr;
  void (*loaded_with_dependencies)(World&, const UntypedAssetId&) = nullptr;
  void (*failed)(World&, const UntypedAssetId&, const AssetPath&, const std::string&) = nullptr;
};

struct AssetServerSettings {
  // Runs load tasks on the calling thread (tests). Results are still applied
  // in the next PreUpdate, so event timing is the same as with the pool.
  bool inline_tasks = false;
};

class AssetServer {
public:
  // `keep_alive` holds whatever must live as long as the server (the source
  // factories: a game's reader factory may own the sending end that keeps
  // its worker running).
  AssetServer(std::map<AssetSourceId, std::unique_ptr<AssetReader>> sources, AssetServerSettings settings,
              std::shared_ptr<void> keep_alive = nullptr);
  explicit AssetServer(std::shared_ptr<detail::ServerState> state) : state_(std::move(state)) {}

  // A strong handle to the asset at `path`; the same path and label give
  // the same id while a handle to it lives. The load runs on the IO pool.
  template <class A>
  Handle<A> load(const AssetPath& path) const {
    return load_erased(path, TypeId::of<A>(), type_path<A>(), nullptr).template typed<A>();
  }
  // `fn` takes the loader's settings by reference and adjusts them.
  template <class A, class F>
  Handle<A> load_with_settings(const AssetPath& path, F fn) const {
    using S = detail::SettingsOf<F>;
    auto s = std::make_shared<LoaderSettingsFn>(
        LoaderSettingsFn{TypeId::of<S>(), std::string(type_path<S>()), [fn = std::move(fn)](void* p) mutable {
                           fn(*static_cast<S*>(p));
                         }});
    return load_erased(path, TypeId::of<A>(), type_path<A>(), std::move(s)).template typed<A>();
  }
  template <class A>
  std::optional<Handle<A>> get_handle(const AssetPath& path) const {
    auto s = get_path_handle(path, TypeId::of<A>());
    if (!s) return std::nullopt;
    return Handle<A>::from_strong(std::move(s));
  }

  LoadState get_load_state(const UntypedAssetId& id) const;
  DependencyLoadState get_dependency_load_state(const UntypedAssetId& id) const;
  RecursiveDependencyLoadState get_recursive_dependency_load_state(const UntypedAssetId& id) const;
  bool is_loaded(const UntypedAssetId& id) const { return get_load_state(id).is_loaded(); }
  bool is_loaded_with_dependencies(const UntypedAssetId& id) const;
  std::optional<AssetPath> get_path(const UntypedAssetId& id) const;

  // Reruns the loader of every live asset loaded from `path` (any label);
  // on success the asset is replaced (Modified). The hot-reload hook.
  void reload(const AssetPath& path) const;

  template <AssetLoaderType L>
  void register_loader(L loader) const {
    register_loader_erased(make_erased_loader(std::move(loader)));
  }
  template <class A>
  void register_asset(const Assets<A>& assets) const;

  // Reads through the path's source (what LoadContext::read_asset_bytes uses).
  Expected<std::vector<std::byte>, AssetReaderError> read_bytes(const AssetPath& path) const;

  // ---- for the asset systems ----
  // Applies every finished load (PreUpdate).
  void apply_load_results(World& world) const;
  // The last strong handle of a server-managed id is gone.
  void process_handle_drop(const UntypedAssetId& id) const;
  std::shared_ptr<StrongHandle> get_or_create_path_handle(const AssetPath& path, TypeId type) const;
  std::shared_ptr<StrongHandle> get_path_handle(const AssetPath& path, TypeId type) const;
  UntypedHandle load_erased(const AssetPath& path, TypeId type, std::string_view type_path,
                            std::shared_ptr<LoaderSettingsFn> settings) const;
  void register_loader_erased(std::shared_ptr<ErasedLoader> loader) const;
  // Fatal when another type has the same id: "Asset type id collision
  // between '{a}' and '{b}'".
  void register_type(TypeId type, AssetTypeOps ops) const;
  bool is_type_registered(TypeId type) const;

  template <AssetLoaderType L>
  static std::shared_ptr<ErasedLoader> make_erased_loader(L loader);

private:
  std::shared_ptr<detail::ServerState> state_;
};

// What a loader sees of the server while it runs: its path, sub-assets it
// produces under labels, and further loads it depends on.
class LoadContext {
public:
  LoadContext(AssetServer server, AssetPath path) : server_(std::move(server)), path_(std::move(path)) {}

  const AssetPath& path() const { return path_; }
  const AssetServer& server() const { return server_; }

  // Stores `b` as the sub-asset "{path}#{label}"; it is inserted (before
  // the root) when the load is applied.
  template <class B>
  Handle<B> add_labeled_asset(std::string label, B b) {
    Handle<B> h = get_label_handle<B>(label);
    if (h.is_strong()) labeled_.push_back(Labeled{std::move(label), h.untyped(), ErasedAsset::of(std::move(b))});
    return h;
  }
  template <class B>
  Handle<B> get_label_handle(const std::string& label) {
    auto s = server_.get_or_create_path_handle(path_.with_label(label), TypeId::of<B>());
    if (!s) {
      note_uninitialized_type(type_path<B>());
      return Handle<B>{};
    }
    return Handle<B>::from_strong(std::move(s));
  }
  bool has_labeled_asset(std::string_view label) const {
    for (const auto& l : labeled_)
      if (l.label == label) return true;
    return false;
  }
  // Loads another asset and records it as a dependency.
  template <class B>
  Handle<B> load(const AssetPath& path) {
    if (!server_.is_type_registered(TypeId::of<B>())) {
      note_uninitialized_type(type_path<B>());
      return Handle<B>{};
    }
    Handle<B> h = server_.load<B>(path);
    dependencies_.push_back(h.untyped_id());
    return h;
  }
  // Reads another file of any source, whole.
  Expected<std::vector<std::byte>, AssetReaderError> read_asset_bytes(const AssetPath& path) {
    return server_.read_bytes(path);
  }

  // ---- for the server ----
  struct Labeled {
    std::string label;
    UntypedHandle handle;
    ErasedAsset asset;
  };
  std::vector<Labeled>& labeled() { return labeled_; }
  const std::vector<UntypedAssetId>& dependencies() const { return dependencies_; }
  const std::optional<std::string>& uninitialized_type() const { return uninitialized_type_; }

private:
  void note_uninitialized_type(std::string_view type) {
    if (!uninitialized_type_) uninitialized_type_ = std::string(type);
  }

  AssetServer server_;
  AssetPath path_;
  std::vector<Labeled> labeled_;
  std::vector<UntypedAssetId> dependencies_;
  std::optional<std::string> uninitialized_type_;
};

template <AssetLoaderType L>
std::shared_ptr<ErasedLoader> AssetServer::make_erased_loader(L loader) {
  using A = typename L::Asset;
  using S = typename L::Settings;
  auto out = std::make_shared<ErasedLoader>();
  out->name = std::string(type_path<L>());
  for (std::string_view e : L::extensions()) out->extensions.emplace_back(e);
  out->asset_type = TypeId::of<A>();
  out->asset_type_path = std::string(type_path<A>());
  out->settings_type = TypeId::of<S>();
  out->default_settings = [] { return std::static_pointer_cast<void>(std::make_shared<S>()); };
  out->load = [l = std::move(loader)](Reader& r, const void* settings,
                                       LoadContext& ctx) -> Expected<ErasedAsset, std::string> {
    auto result = l.load(r, *static_cast<const S*>(settings), ctx);
    if (!result) {
      std::string text;
      write_display(text, result.error());
      return unexpected(std::move(text));
    }
    return ErasedAsset::of<A>(std::move(result).value());
  };
  return out;
}

}  // namespace fw
