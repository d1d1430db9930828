/*
 * Runs an asset server inside whole apps. A load hands back a handle at once, app.update() applies
 * the result, and the tests then compare load states, stored values, events and logs. Most apps
 * read in-memory files with inline tasks, so a single update settles a load. Tests that must catch
 * a load halfway use the task pool and a gate that blocks the reader, and poll with update_until.
 * Handles matter throughout: an asset whose last handle is gone is discarded, so a test keeps one
 * for as long as it needs the value.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <tuple>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fw/testing/fatal.hpp"
#include "fw/testing/log_capture.hpp"
#include "text_asset.hpp"

namespace {

using asset_test::EventLog;
using asset_test::MemoryReader;
using asset_test::Text;
using fw::AssetEvent;
using fw::AssetEventKind;
using fw::LoadStateKind;

// The test keeps the same shared state as the reader, so it can still change files, open the gate
// or count reads after the app is built.
std::shared_ptr<MemoryReader::Shared> files(std::map<std::string, std::string> f) {
  auto s = std::make_shared<MemoryReader::Shared>();
  s->files = std::move(f);
  return s;
}

std::vector<AssetEventKind> kinds_of(const std::vector<AssetEvent<Text>>& events) {
  std::vector<AssetEventKind> out;
  for (const auto& e : events) out.push_back(e.kind);
  return out;
}

// Fetches the resource on every call, so tests hold no reference to it across an update.
const fw::AssetServer& server(fw::App& app) { return app.world().resource<fw::AssetServer>(); }
const fw::Assets<Text>& texts(fw::App& app) { return app.world().resource<fw::Assets<Text>>(); }

// Updates until `done` holds; loads on the pool finish in their own time.
template <class F>
void update_until(fw::App& app, F done) {
  // Gives up after 2000 rounds, which is at least two seconds of sleeping when nothing arrives.
  // The predicate runs several times per round, so it has to be cheap and give the same answer
  // when repeated.
  for (int i = 0; i < 2000 && !done(); ++i) {
    app.update();
    if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(done());
}

TEST(AssetPath, parse_table) {
  struct Case {
    const char* text;
    std::optional<std::string> source;
    std::string path;
    std::optional<std::string> label;
    std::string ext;
  };
  // The extension starts at the first dot of the file name, so scene.gltf.json gives gltf.json
  // while the dot in dir.v2 is ignored. It is lowercased, KTX2 to ktx2, but the path keeps its
  // case. A label may hold a slash, so it has to be split off before the file name is looked for.
  const Case cases[] = {
      {"weapon-3.glb#Scene0", std::nullopt, "weapon-3.glb", "Scene0", "glb"},
      {"embedded://volmar_render/view.wesl", "embedded", "volmar_render/view.wesl", std::nullopt, "wesl"},
      {"scan-game/female-power.drscan", std::nullopt, "scan-game/female-power.drscan", std::nullopt, "drscan"},
      {"dir.v2/tex.KTX2", std::nullopt, "dir.v2/tex.KTX2", std::nullopt, "ktx2"},
      {"scene.gltf.json#Mesh0/Primitive1", std::nullopt, "scene.gltf.json", "Mesh0/Primitive1", "gltf.json"},
      {"noext", std::nullopt, "noext", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const fw::AssetPath p(c.text);
    EXPECT_EQ(p.source().name(), c.source) << c.text;
    EXPECT_EQ(p.path_text(), c.path) << c.text;
    EXPECT_EQ(p.label(), c.label) << c.text;
    EXPECT_EQ(p.full_extension(), c.ext) << c.text;
    // Printing gives back the exact input, so source, label and letter case survive the round
    // trip.
    EXPECT_EQ(p.to_string(), c.text);
  }
}

TEST(AssetServer, load_through_a_custom_default_source_reader) {
  auto f = files({{"a.txt", "hello"}});
  fw::App app = asset_test::text_app(f);
  EventLog log;
  const fw::Handle<Text> h = server(app).load<Text>("a.txt");
  EXPECT_TRUE(h.is_strong());
  // Results are applied in PreUpdate, even with inline tasks.
  EXPECT_EQ(server(app).get_load_state(h.id()).kind, LoadStateKind::Loading);
  EXPECT_EQ(texts(app).get(h.id()), nullptr);
  EXPECT_EQ(server(app).load<Text>("a.txt"), h) << "same path, same id";

  app.update();
  EXPECT_EQ(server(app).get_load_state(h.id()).kind, LoadStateKind::Loaded);
  EXPECT_TRUE(server(app).is_loaded_with_dependencies(h.id()));
  EXPECT_EQ(texts(app).get(h.id())->value, "hello");
  // Both events come from the same update: with no dependencies to wait for, the asset is complete
  // as soon as it is added.
  EXPECT_EQ(log.take(app.world()),
            (std::vector{AssetEvent<Text>::added(h.id()), AssetEvent<Text>::loaded_with_dependencies(h.id())}));
  EXPECT_EQ(f->reads, 1) << "the second load reused the first";
  EXPECT_EQ(server(app).get_handle<Text>("a.txt"), h);
  ASSERT_NE(h.path(), nullptr);
  EXPECT_EQ(h.path()->to_string(), "a.txt");
}

// Source builders run while the plugin is being added, so a source has to be registered before
// that. text_app has already added the plugin here.
TEST(AssetServer, registering_a_source_after_the_plugin_is_fatal) {
  fw::App app = asset_test::text_app(files({}));
  EXPECT_FATAL(fw::register_asset_source(app, fw::AssetSourceId::Default(), {}),
               "Attempted to register an asset source after AssetPlugin was built");
}

TEST(AssetServer, file_reader_is_the_default_source_without_a_custom_reader) {
  const auto root = std::filesystem::temp_directory_path() / ("fw_asset_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "sub");
  std::ofstream(root / "sub" / "f.txt") << "from disk";
  // This file really exists one level above the root, so the failure below comes from the path
  // leaving the root and not from an absent file.
  std::ofstream(root.parent_path() / "outside.txt") << "secret";
  fw::App app;
  // No default source is registered, so the plugin reads from file_path instead.
  fw::AssetPlugin plugin;
  plugin.file_path = root.string();
  plugin.server_settings.inline_tasks = true;
  app.add_plugins(std::move(plugin));
  fw::init_asset<Text>(app);
  fw::register_asset_loader(app, asset_test::TextLoader{});
  const auto inside = server(app).load<Text>("sub/f.txt");
  const auto escape = server(app).load<Text>("../outside.txt");
  app.update();
  EXPECT_EQ(texts(app).get(inside.id())->value, "from disk");
  const fw::LoadState s = server(app).get_load_state(escape.id());
  ASSERT_TRUE(s.is_failed()) << "paths may not climb out of the asset root";
  EXPECT_EQ(s.error->message, "Path not found: ../outside.txt");
  std::filesystem::remove_all(root);
  std::filesystem::remove(root.parent_path() / "outside.txt");
}

TEST(AssetServer, failures_surface_as_load_states_table) {
  struct Case {
    const char* path;
    fw::AssetLoadError::Kind kind;
    std::string message;
    std::string log;
  };
  const Case cases[] = {
      {"bad.txt", fw::AssetLoadError::Kind::Loader, "broken",
       "Failed to load asset 'bad.txt' with loader 'asset_test::TextLoader': broken"},
      {"absent.txt", fw::AssetLoadError::Kind::Read, "Path not found: absent.txt",
       "Failed to load asset 'absent.txt' with loader 'asset_test::TextLoader': Path not found: absent.txt"},
      {"cached.txt", fw::AssetLoadError::Kind::Read, "checksum mismatch",
       "Failed to load asset 'cached.txt' with loader 'asset_test::TextLoader': checksum mismatch"},
      {"model.bin", fw::AssetLoadError::Kind::MissingLoader, "No loader for extension 'bin'",
       "Failed to load asset 'model.bin': No loader for extension 'bin'"},
      {"nowhere://a.txt", fw::AssetLoadError::Kind::UnknownSource, "Asset source 'nowhere' does not exist",
       "Failed to load asset 'nowhere://a.txt' with loader 'asset_test::TextLoader': Asset source 'nowhere' does "
       "not exist"},
  };
  // Every case gets its own app, so the log, the failure messages and the asset count hold nothing
  // from the case before.
  for (const auto& c : cases) {
    auto f = files({{"bad.txt", "fail:broken"}});
    // The path is not in the file map either, but the reader looks at io_errors first, so the load
    // reports this message and not "Path not found".
    f->io_errors["cached.txt"] = "checksum mismatch";
    fw::App app = asset_test::text_app(f);
    // Capturing has to begin before the load, or an error logged early would be lost.
    fw::testing::LogCapture logs(fw::LogLevel::Error);
    const auto h = server(app).load<Text>(c.path);
    app.update();
    const fw::LoadState s = server(app).get_load_state(h.id());
    ASSERT_TRUE(s.is_failed()) << c.path;
    EXPECT_EQ(s.error->kind, c.kind) << c.path;
    EXPECT_EQ(s.error->message, c.message) << c.path;
    EXPECT_EQ(server(app).get_recursive_dependency_load_state(h.id()), fw::RecursiveDependencyLoadState::Failed);
    EXPECT_EQ(logs.messages(), std::vector<std::string>{c.log});
    // A new cursor starts with nothing read, so it sees the failure event written during the
    // update above.
    fw::MessageCursor<fw::AssetLoadFailedEvent<Text>> cursor;
    std::vector<std::string> failed;
    for (const auto& e : cursor.read(app.world().resource<fw::Messages<fw::AssetLoadFailedEvent<Text>>>())) {
      EXPECT_EQ(e.id, h.id());
      EXPECT_EQ(e.path.to_string(), c.path);
      failed.push_back(e.error);
    }
    EXPECT_EQ(failed, std::vector<std::string>{c.message}) << c.path;
    EXPECT_EQ(texts(app).len(), 0u);
  }
}

TEST(AssetServer, labelled_sub_assets) {
  auto f = files({{"pack.txt", "root\nlabel:one=1\nlabel:two=2"}});
  fw::App app = asset_test::text_app(f);
  EventLog log;
  const auto one = server(app).load<Text>("pack.txt#one");
  // The file has no such label. The load of the file succeeds and only this handle fails.
  const auto missing = server(app).load<Text>("pack.txt#three");
  app.update();
  EXPECT_EQ(texts(app).get(one.id())->value, "1");
  EXPECT_TRUE(server(app).get_load_state(one.id()).is_loaded());
  const fw::LoadState m = server(app).get_load_state(missing.id());
  ASSERT_TRUE(m.is_failed());
  EXPECT_EQ(m.error->message, "Missing label 'three' in 'pack.txt'");

  // Sub-assets are inserted before the root, in the order the loader made
  // them. "two" was produced although nobody asked, and the root was held by
  // the load only: neither has a handle left, so both go at the end of the
  // same frame.
  const auto events = log.take(app.world());
  // Three assets are added and three complete, then two and the root give a removed and an unused
  // event each: 3 + 3 + 4 = 10. The fatal check also guards the indexing below.
  ASSERT_EQ(events.size(), 10u);
  EXPECT_TRUE(events[0].is_added(one.id()));
  // No handle exists for these two assets, so their ids can only be taken from the events.
  const fw::AssetId<Text> two = events[1].id;
  const fw::AssetId<Text> root_id = events[2].id;
  EXPECT_TRUE(events[1].is_added(two));
  EXPECT_TRUE(events[2].is_added(root_id));
  EXPECT_EQ(server(app).get_path(one.id())->to_string(), "pack.txt#one");
  EXPECT_TRUE(events[3].is_loaded_with_dependencies(one.id()));
  EXPECT_TRUE(events[4].is_loaded_with_dependencies(two));
  EXPECT_TRUE(events[5].is_loaded_with_dependencies(root_id));
  std::vector<fw::AssetEvent<Text>> rest(events.begin() + 6, events.end());
  // The order among the last four events is not part of the contract, so both lists are sorted by
  // id and kind before they are compared.
  std::sort(rest.begin(), rest.end(), [](const auto& x, const auto& y) {
    return std::tie(x.id, x.kind) < std::tie(y.id, y.kind);
  });
  std::vector<fw::AssetEvent<Text>> expected_rest{AssetEvent<Text>::removed(two), AssetEvent<Text>::unused(two),
                                                  AssetEvent<Text>::removed(root_id),
                                                  AssetEvent<Text>::unused(root_id)};
  std::sort(expected_rest.begin(), expected_rest.end(), [](const auto& x, const auto& y) {
    return std::tie(x.id, x.kind) < std::tie(y.id, y.kind);
  });
  EXPECT_EQ(rest, expected_rest);
  EXPECT_EQ(texts(app).len(), 1u);
  EXPECT_EQ(f->reads, 1) << "one read for every label";

  // A label asked for after the load is answered at once.
  const auto late = server(app).load<Text>("pack.txt#one");
  EXPECT_EQ(late, one);
}

// The root is already loaded when the unknown label is asked for. Only the new handle fails, and
// the root stays loaded.
TEST(AssetServer, label_of_a_loaded_root_that_does_not_exist_fails) {
  fw::App app = asset_test::text_app(files({{"pack.txt", "label:one=1"}}));
  const auto root = server(app).load<Text>("pack.txt");
  app.update();
  const auto nope = server(app).load<Text>("pack.txt#nope");
  app.update();
  ASSERT_TRUE(server(app).get_load_state(nope.id()).is_failed());
  EXPECT_EQ(server(app).get_load_state(nope.id()).error->message, "Missing label 'nope' in 'pack.txt'");
  EXPECT_TRUE(server(app).is_loaded(root.id()));
}

TEST(AssetServer, embedded_asset_by_path) {
  // The default source is empty, so the text can only come from the embedded source.
  fw::App app = asset_test::text_app(files({}));
  fw::embedded_asset(app, "volmar_render", "view.txt", std::string_view("embedded text"));
  const auto h = server(app).load<Text>("embedded://volmar_render/view.txt");
  app.update();
  ASSERT_NE(texts(app).get(h.id()), nullptr);
  EXPECT_EQ(texts(app).get(h.id())->value, "embedded text");
  const auto& registry = app.world().resource<fw::EmbeddedAssetRegistry>();
  EXPECT_TRUE(registry.get("volmar_render/view.txt"));
  // The first removal finds the entry, and the lookup after it shows that it is gone.
  EXPECT_TRUE(registry.remove("volmar_render/view.txt"));
  EXPECT_FALSE(registry.get("volmar_render/view.txt"));
}

TEST(AssetServer, load_with_settings) {
  fw::App app = asset_test::text_app(files({{"a.txt", "a"}, {"b.txt", "b"}}));
  // The callback edits the settings before the loader runs, and the loader appends the suffix to
  // the text: "a" becomes "a!".
  const auto h = server(app).load_with_settings<Text>(
      "a.txt", [](asset_test::TextLoader::Settings& s) { s.suffix = std::string("!"); });
  app.update();
  EXPECT_EQ(texts(app).get(h.id())->value, "a!");
  struct Other {
    int x = 0;
  };
  // The settings type is taken from the callback's parameter. A type that is not the loader's
  // compiles all the same and shows up as a failed load.
  const auto wrong = server(app).load_with_settings<Text>("b.txt", [](Other& o) { o.x = 1; });
  app.update();
  ASSERT_TRUE(server(app).get_load_state(wrong.id()).is_failed());
  EXPECT_EQ(server(app).get_load_state(wrong.id()).error->kind, fw::AssetLoadError::Kind::SettingsType);
}

TEST(AssetServer, dropping_the_handle_while_loading_discards_the_result) {
  auto f = files({{"a.txt", "a"}});
  fw::App app = asset_test::text_app(f);
  EventLog log;
  fw::AssetId<Text> id;
  {
    const auto h = server(app).load<Text>("a.txt");
    // An id is a plain value and keeps nothing alive, so the end of this block drops the last
    // handle before any update has applied the result.
    id = h.id();
  }
  app.update();
  EXPECT_EQ(texts(app).len(), 0u);
  // The asset never reached the store, so there is an unused event with no added or removed beside
  // it.
  EXPECT_EQ(log.take(app.world()), std::vector{AssetEvent<Text>::unused(id)});
  EXPECT_EQ(server(app).get_load_state(id).kind, LoadStateKind::NotLoaded);
  // Loading again starts afresh under a new id.
  const auto again = server(app).load<Text>("a.txt");
  EXPECT_NE(again.id(), id);
  app.update();
  EXPECT_EQ(texts(app).get(again.id())->value, "a");
}

TEST(AssetServer, dropping_the_handle_while_a_pool_load_runs_discards_its_result) {
  auto f = files({{"slow.txt", "s"}});
  // The reader blocks on this path until open_gate(), which keeps the load running for as long as
  // the test needs.
  f->gated.insert("slow.txt");
  fw::App app = asset_test::text_app(f, /*pool=*/true);
  EventLog log;
  // The counter is shared by the whole test binary, so only its change from this value means
  // anything.
  const int finished_before = asset_test::g_loads_finished.load();
  fw::AssetId<Text> id;
  {
    const auto h = server(app).load<Text>("slow.txt");
    id = h.id();
    update_until(app, [&] {
      // A pool thread writes reads under this mutex. The blocked reader gives the mutex up while
      // it waits, so the test can take it.
      std::lock_guard l(f->mutex);
      return f->reads == 1;  // the load has started and waits in the reader
    });
  }
  app.update();  // the drop is processed while the load still runs
  EXPECT_EQ(server(app).get_load_state(id).kind, LoadStateKind::NotLoaded);
  EXPECT_EQ(log.take(app.world()), std::vector{AssetEvent<Text>::unused(id)});
  f->open_gate();
  update_until(app, [&] { return asset_test::g_loads_finished.load() == finished_before + 1; });
  // The counter rises just before the loader returns, so the result may reach the server some
  // updates later. Further updates give a late result the chance to show up as an event.
  for (int i = 0; i < 5; ++i) {
    app.update();
    EXPECT_TRUE(log.take(app.world()).empty());
  }
  EXPECT_EQ(texts(app).len(), 0u);
}

TEST(AssetServer, the_default_source_factory_lives_as_long_as_the_server) {
  auto token = std::make_shared<int>(0);
  // The weak pointer watches the token without owning it. Once token is reset below, only copies
  // of the factory keep it alive, so its expiry tells when the last copy is destroyed.
  std::weak_ptr<int> watch = token;
  {
    auto f = files({{"a.txt", "a"}});
    fw::App app;
    int made = 0;
    fw::register_asset_source(app, fw::AssetSourceId::Default(), fw::AssetSourceBuilder{[f, token, &made] {
                                ++made;
                                return std::make_unique<MemoryReader>(f);
                              }});
    token.reset();
    fw::AssetPlugin plugin;
    plugin.server_settings.inline_tasks = true;
    app.add_plugins(std::move(plugin));
    // Adding the plugin calls the factory exactly once.
    EXPECT_EQ(made, 1);
    EXPECT_FALSE(watch.expired()) << "the factory outlives the plugin's build";
    fw::init_asset<Text>(app);
    fw::register_asset_loader(app, asset_test::TextLoader{});
    const auto h = server(app).load<Text>("a.txt");
    app.update();
    EXPECT_EQ(texts(app).get(h.id())->value, "a");
  }
  EXPECT_TRUE(watch.expired()) << "and goes with the app";
}

TEST(AssetServer, loaded_with_dependencies_waits_for_the_whole_tree) {
  // A chain of three: root waits on mid, mid on leaf. The gate holds leaf back, so the two above
  // it can load while the tree stays incomplete.
  auto f = files({{"root.txt", "r\ndep:mid.txt"}, {"mid.txt", "m\ndep:leaf.txt"}, {"leaf.txt", "l"}});
  f->gated.insert("leaf.txt");
  fw::App app = asset_test::text_app(f, /*pool=*/true);
  EventLog log;
  const auto root = server(app).load<Text>("root.txt");
  std::optional<fw::AssetId<Text>> mid;
  update_until(app, [&] {
    if (!server(app).is_loaded(root.id())) return false;
    // The id of mid is known only through root's stored dependencies, so root has to be loaded
    // before mid can be checked.
    mid = texts(app).get(root.id())->deps.at(0).id();
    return server(app).is_loaded(*mid);
  });
  // The direct state looks one level down: mid itself is loaded, so root reports Loaded. The
  // recursive state also counts leaf, which is still at the gate, so it stays Loading. For mid,
  // leaf is the direct dependency.
  EXPECT_EQ(server(app).get_dependency_load_state(root.id()), fw::DependencyLoadState::Loaded);
  EXPECT_EQ(server(app).get_recursive_dependency_load_state(root.id()), fw::RecursiveDependencyLoadState::Loading);
  EXPECT_EQ(server(app).get_dependency_load_state(*mid), fw::DependencyLoadState::Loading);
  for (const auto& e : log.take(app.world())) EXPECT_NE(e.kind, AssetEventKind::LoadedWithDependencies);

  f->open_gate();
  update_until(app, [&] { return server(app).is_loaded_with_dependencies(root.id()); });
  app.update();
  const fw::AssetId<Text> leaf = texts(app).get(*mid)->deps.at(0).id();
  std::vector<fw::AssetId<Text>> lwd;
  for (const auto& e : log.take(app.world()))
    if (e.kind == AssetEventKind::LoadedWithDependencies) lwd.push_back(e.id);
  // Bottom up: the leaf, then each asset waiting on it.
  EXPECT_EQ(lwd, (std::vector{leaf, *mid, root.id()}));
}

// The loader takes a handle for gone.txt without waiting for it, so root itself loads. The failure
// shows only in its dependency states.
TEST(AssetServer, a_failed_dependency_fails_the_recursive_state) {
  fw::App app = asset_test::text_app(files({{"root.txt", "dep:gone.txt"}}));
  const auto root = server(app).load<Text>("root.txt");
  app.update();
  EXPECT_TRUE(server(app).is_loaded(root.id()));
  EXPECT_EQ(server(app).get_dependency_load_state(root.id()), fw::DependencyLoadState::Failed);
  EXPECT_EQ(server(app).get_recursive_dependency_load_state(root.id()), fw::RecursiveDependencyLoadState::Failed);
}

TEST(AssetServer, reload_replaces_the_asset) {
  auto f = files({{"a.txt", "one"}});
  fw::App app = asset_test::text_app(f);
  EventLog log;
  const auto h = server(app).load<Text>("a.txt");
  app.update();
  (void)log.take(app.world());
  {
    // The reader looks up files under this mutex, so a change to the map takes it too.
    std::lock_guard l(f->mutex);
    f->files["a.txt"] = "two";
  }
  server(app).reload("a.txt");
  app.update();
  EXPECT_EQ(texts(app).get(h.id())->value, "two");
  // The first load's events were taken before the reload, so the front one belongs to the reload.
  // It is Modified and not Added because the id already had a value, which the old handle now sees
  // replaced.
  EXPECT_EQ(kinds_of(log.take(app.world())).front(), AssetEventKind::Modified);
}

// The plugin has to come before any asset type is registered, and the fatal message says so.
TEST(AssetServer, init_asset_without_the_plugin_is_fatal) {
  fw::App app;
  EXPECT_FATAL(fw::init_asset<Text>(app), "init_asset needs AssetPlugin: add it first");
}

}  // namespace
