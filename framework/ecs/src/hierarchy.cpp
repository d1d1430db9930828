#include "fw/ecs/hierarchy.hpp"

#include <algorithm>

#include "fw/ecs/commands.hpp"
#include "fw/ecs/world.hpp"

namespace fw {

struct detail_children_access {
  static std::vector<Entity>& list(Children& c) { return c.list_; }
};

namespace {

// Queued by the ChildOf hooks: the list changes structurally (Children may
// have to be created or removed), which hooks cannot do themselves.
struct AddChild {
  Entity parent, child;
  void operator()(World& w) const {
    const ChildOf* link = w.get<ChildOf>(child);
    if (!link || link->parent != parent) return;  // changed again before this ran
    if (!w.is_alive(parent) || parent == child) {
      w.report_command_error("insert ChildOf", child);
      w.remove<ChildOf>(child);
      return;
    }
    if (auto c = w.get_mut<Children>(parent)) {
      auto& list = detail_children_access::list(c->write());
      if (std::find(list.begin(), list.end(), child) == list.end()) list.push_back(child);
    } else {
      Children fresh;
      detail_children_access::list(fresh).push_back(child);
      w.insert(parent, std::move(fresh));
    }
  }
};

struct RemoveChild {
  Entity parent, child;
  void operator()(World& w) const {
    if (!w.is_alive(parent)) return;
    auto c = w.get_mut<Children>(parent);
    if (!c) return;
    auto& list = detail_children_access::list(c->bypass_change_detection());
    auto it = std::find(list.begin(), list.end(), child);
    if (it == list.end()) return;
    list.erase(it);
    c->set_changed();
    if (list.empty()) w.remove<Children>(parent);
  }
};

}  // namespace

void ChildOf::on_insert(DeferredWorld& world, HookContext ctx) {
  const ChildOf* link = world.get<ChildOf>(ctx.entity);
  world.commands().queue(AddChild{link->parent, ctx.entity});
}

void ChildOf::on_replace(DeferredWorld& world, HookContext ctx) {
  const ChildOf* link = world.get<ChildOf>(ctx.entity);
  // Take the child out of the old parent's list at once when no structural
  // change is needed, so that a despawn walking the list sees it gone.
  world.commands().queue(RemoveChild{link->parent, ctx.entity});
}

static std::uint64_t fnv1a64(const std::string& s) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

Name::Name(std::string text) : text_(std::move(text)), hash_(fnv1a64(text_)) {}

}  // namespace fw
