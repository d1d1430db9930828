#pragma once
// The parent/child relation. ChildOf is the source of truth; Children is a
// read-only list kept in insertion order by ChildOf's hooks. Despawning an
// entity despawns its children first (recursively, in Children order).

#include <cstddef>
#include <vector>

#include "fw/ecs/component.hpp"
#include "fw/ecs/entity.hpp"

namespace fw {

struct ChildOf {
  Entity parent;
  Entity get() const noexcept { return parent; }
  friend bool operator==(const ChildOf&, const ChildOf&) = default;

  static void on_insert(DeferredWorld& world, HookContext ctx);
  static void on_replace(DeferredWorld& world, HookContext ctx);
};

class Children {
public:
  Children() = default;
  auto begin() const noexcept { return list_.begin(); }
  auto end() const noexcept { return list_.end(); }
  std::size_t size() const noexcept { return list_.size(); }
  bool empty() const noexcept { return list_.empty(); }
  Entity operator[](std::size_t i) const noexcept { return list_[i]; }
  const std::vector<Entity>& as_vector() const noexcept { return list_; }
  friend bool operator==(const Children& a, const Children& b) noexcept { return a.list_ == b.list_; }

private:
  friend struct detail_children_access;
  std::vector<Entity> list_;
};

// Entity names; the display form is the text itself.
class Name {
public:
  Name() = default;
  explicit Name(std::string text);
  const std::string& as_str() const noexcept { return text_; }
  std::uint64_t hash() const noexcept { return hash_; }
  friend bool operator==(const Name& a, const Name& b) noexcept { return a.hash_ == b.hash_ && a.text_ == b.text_; }

private:
  std::string text_;
  std::uint64_t hash_ = 0;
};

}  // namespace fw
