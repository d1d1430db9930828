#pragma once
// Plugin groups: an ordered list of plugins, each enabled or disabled, that
// can be edited (replaced, disabled, moved) before the group is added.

#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "fw/app/plugin.hpp"
#include "fw/core/fatal.hpp"
#include "fw/ecs/type_name.hpp"

namespace fw {

class PluginGroupBuilder {
public:
  struct Entry {
    std::size_t key;  // the plugin's static type
    std::unique_ptr<Plugin> plugin;
    bool enabled = true;
  };

  PluginGroupBuilder() = default;
  explicit PluginGroupBuilder(std::string group_name) : name_(std::move(group_name)) {}
  PluginGroupBuilder(PluginGroupBuilder&&) noexcept = default;
  PluginGroupBuilder& operator=(PluginGroupBuilder&&) noexcept = default;

  // Adds at the end; a plugin of the same type already present moves here.
  template <class P>
  PluginGroupBuilder& add(P plugin) {
    auto entry = make_entry(std::move(plugin));
    erase_key(entry.key);
    entries_.push_back(std::move(entry));
    return *this;
  }
  // Adds a whole group at the end.
  PluginGroupBuilder& add_group(PluginGroupBuilder group) {
    for (auto& e : group.entries_) {
      erase_key(e.key);
      entries_.push_back(std::move(e));
    }
    return *this;
  }
  template <class Target, class P>
  PluginGroupBuilder& add_before(P plugin) {
    auto entry = make_entry(std::move(plugin));
    erase_key(entry.key);
    const std::size_t at = index_of<Target>();
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
    return *this;
  }
  template <class Target, class P>
  PluginGroupBuilder& add_after(P plugin) {
    auto entry = make_entry(std::move(plugin));
    erase_key(entry.key);
    const std::size_t at = index_of<Target>();
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(at + 1), std::move(entry));
    return *this;
  }
  // Replaces the member of P's type; fatal "{type_path} does not exist in
  // this group" when there is none.
  template <class P>
  PluginGroupBuilder& set(P plugin) {
    auto entry = make_entry(std::move(plugin));
    for (auto& e : entries_) {
      if (e.key == entry.key) {
        e.plugin = std::move(entry.plugin);
        return *this;
      }
    }
    fatal(detail::type_name<P>() + " does not exist in this group");
  }
  // Fatal "Cannot disable a plugin that does not exist." when absent.
  template <class P>
  PluginGroupBuilder& disable() {
    find_or_fatal<P>("Cannot disable a plugin that does not exist.").enabled = false;
    return *this;
  }
  template <class P>
  PluginGroupBuilder& enable() {
    find_or_fatal<P>("Cannot enable a plugin that does not exist.").enabled = true;
    return *this;
  }
  template <class P>
  bool contains() const noexcept {
    for (auto& e : entries_)
      if (e.key == detail::type_index<P>()) return true;
    return false;
  }
  template <class P>
  bool enabled() const noexcept {
    for (auto& e : entries_)
      if (e.key == detail::type_index<P>()) return e.enabled;
    return false;
  }

  std::vector<Entry>& entries() noexcept { return entries_; }
  const std::string& name() const noexcept { return name_; }

private:
  template <class P>
  static Entry make_entry(P plugin) {
    static_assert(std::is_base_of_v<Plugin, P>, "a group member must derive from fw::Plugin");
    auto p = std::make_unique<P>(std::move(plugin));
    p->set_type_path(detail::type_name<P>());
    return Entry{detail::type_index<P>(), std::move(p), true};
  }
  void erase_key(std::size_t key) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->key == key) {
        entries_.erase(it);
        return;
      }
    }
  }
  template <class P>
  std::size_t index_of() const {
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].key == detail::type_index<P>()) return i;
    fatal(detail::type_name<P>() + " does not exist in this group");
  }
  template <class P>
  Entry& find_or_fatal(const char* message) {
    for (auto& e : entries_)
      if (e.key == detail::type_index<P>()) return e;
    fatal(message);
  }

  std::string name_;
  std::vector<Entry> entries_;
};

// A named, reusable group: build() returns the builder to edit or add.
class PluginGroup {
public:
  virtual ~PluginGroup() = default;
  virtual PluginGroupBuilder build() = 0;
};

}  // namespace fw
