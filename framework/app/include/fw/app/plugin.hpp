#pragma once
// Plugins configure an App. build runs at once when the plugin is added;
// ready is polled until every plugin agrees; then finish and cleanup run on
// every plugin in addition order.

#include <string>

namespace fw {

class App;

enum class PluginsState { Adding, Ready, Finished, Cleaned };

class Plugin {
public:
  virtual ~Plugin() = default;
  virtual void build(App& app) = 0;
  virtual bool ready(const App&) const { return true; }
  virtual void finish(App&) {}
  virtual void cleanup(App&) {}
  // Default: the type path of the plugin's type (FW_TYPE_PATH fixes it).
  virtual std::string name() const;
  virtual bool is_unique() const { return true; }

  // Set by App and PluginGroupBuilder, which know the static type.
  void set_type_path(std::string path) { type_path_ = std::move(path); }
  const std::string& type_path() const noexcept { return type_path_; }

private:
  std::string type_path_;
};

}  // namespace fw
