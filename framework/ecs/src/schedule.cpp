/*
 * Turns registered systems, sets and conditions into a dependency graph, sorts it into one
 * execution order and runs that order against a World. Configuration calls fill nodes_, sets_ and
 * direct_edges_ and set dirty_; the next run or initialize then calls build, which derives order_,
 * condition_sets_ and sync_from_. A run goes to the parallel executor or to run_single_threaded.
 * Commands left by systems wait in pending_order_, mirrored in pending_bits_, until a sync point
 * or a final apply. Schedules stores schedules by label, and the World functions at the end run
 * them or single registered systems.
 */
#include "fw/ecs/schedule.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <queue>

#include "fw/core/index_map.hpp"
#include "multi_threaded_executor.hpp"

namespace fw {

// ---- conditions ----

namespace {

// Combines condition systems; its own parameters are those of its parts.
class CombinatorSystem final : public System {
public:
  enum class Op { Not, And, Or };
  CombinatorSystem(Op op, std::unique_ptr<System> a, std::unique_ptr<System> b)
      : op_(op), a_(std::move(a)), b_(std::move(b)) {
    switch (op_) {
      case Op::Not: meta_.name = "not(" + a_->name() + ")"; break;
      case Op::And: meta_.name = "and(" + a_->name() + ", " + b_->name() + ")"; break;
      case Op::Or: meta_.name = "or(" + a_->name() + ", " + b_->name() + ")"; break;
    }
  }
  const std::string& name() const override { return meta_.name; }
  Label key() const override { return Label::intern(meta_.name); }
  void initialize(World& w) override {
    a_->initialize(w);
    if (b_) b_->initialize(w);
    // The parallel executor waits for writers of what the parts read.
    const std::string name = meta_.name;
    // Starts from empty access so that a second initialize does not add to what the first one
    // merged. The parts are initialized before this point because merge_access reads the meta they
    // have by then.
    meta_ = SystemMeta{};
    meta_.name = name;
    detail::merge_access(meta_, a_->meta());
    if (b_) detail::merge_access(meta_, b_->meta());
  }
  bool is_initialized() const override { return a_->is_initialized() && (!b_ || b_->is_initialized()); }
  ParamValidation validate(World&) override { return ParamValidation::ok(); }
  bool run(World& w) override {
    bool ra = false;
    const bool ran_a = run_system_checked(*a_, w, &ra);
    // A part that did not run counts as false, so not(a) is then true, and(a, b) is false and
    // or(a, b) depends on b alone.
    ra = ran_a && ra;
    switch (op_) {
      case Op::Not: return !ra;
      case Op::And: {
        if (!ra) return false;
        bool rb = false;
        return run_system_checked(*b_, w, &rb) && rb;
      }
      case Op::Or: {
        if (ra) return true;
        bool rb = false;
        return run_system_checked(*b_, w, &rb) && rb;
      }
    }
    return false;
  }
  void apply_deferred(World&) override {}
  bool has_pending() const override { return false; }
  bool is_exclusive() const override { return false; }
  void check_change_ticks(Tick now) override {
    a_->check_change_ticks(now);
    if (b_) b_->check_change_ticks(now);
  }
  SystemMeta& meta() override { return meta_; }

private:
  Op op_;
  std::unique_ptr<System> a_, b_;
  SystemMeta meta_;
};

}  // namespace

// Captures the condition by value and builds a new system on each make, so one Condition can be
// attached to several systems or sets without their sharing run state.
Condition not_(Condition c) {
  return Condition(std::function<std::unique_ptr<System>()>(
      [c] { return std::make_unique<CombinatorSystem>(CombinatorSystem::Op::Not, c.make(), nullptr); }));
}
Condition and_(Condition a, Condition b) {
  return Condition(std::function<std::unique_ptr<System>()>(
      [a, b] { return std::make_unique<CombinatorSystem>(CombinatorSystem::Op::And, a.make(), b.make()); }));
}
Condition or_(Condition a, Condition b) {
  return Condition(std::function<std::unique_ptr<System>()>(
      [a, b] { return std::make_unique<CombinatorSystem>(CombinatorSystem::Op::Or, a.make(), b.make()); }));
}

// ---- schedule configuration ----

Schedule::~Schedule() = default;

// Finds the set for a label or appends an empty one. The position in sets_ identifies the set in
// set_index_, condition_sets_ and set_result_, so entries must keep their place. The returned
// reference holds only until the next call that appends a set.
Schedule::SetInfo& Schedule::set_info(Label l) {
  auto it = set_index_.find(l);
  if (it != set_index_.end()) return sets_[it->second];
  set_index_.emplace(l, sets_.size());
  sets_.push_back(SetInfo{l, {}, {}, {}, {}, {}});
  return sets_.back();
}

Schedule& Schedule::add_configs(SystemConfigs c) {
  add_configs_inner(c, {}, {}, {}, {});
  dirty_ = true;
  return *this;
}

// Walks the configuration tree and returns the node indices of the systems added below c. Sets,
// before, after and per-system conditions travel down as growing copies, while ambiguity
// exemptions sit in members of the schedule that Restore unwinds. A leaf moves the system out of
// c, so a SystemConfigs can be added once.
std::vector<std::size_t> Schedule::add_configs_inner(SystemConfigs& c, const std::vector<Label>& inherited_sets,
                                                     const std::vector<Label>& inherited_before,
                                                     const std::vector<Label>& inherited_after,
                                                     const std::vector<Condition>& inherited_each) {
  std::vector<Label> sets = inherited_sets;
  sets.insert(sets.end(), c.in_sets_.begin(), c.in_sets_.end());
  std::vector<Label> before = inherited_before;
  before.insert(before.end(), c.before_.begin(), c.before_.end());
  std::vector<Label> after = inherited_after;
  after.insert(after.end(), c.after_.begin(), c.after_.end());
  std::vector<Condition> each = inherited_each;
  each.insert(each.end(), c.each_conditions_.begin(), c.each_conditions_.end());
  // Exemptions of a group apply to each member.
  inherited_ambiguous_.insert(inherited_ambiguous_.end(), c.ambiguous_with_.begin(), c.ambiguous_with_.end());
  const std::vector<Label> ambiguous_with = inherited_ambiguous_;
  if (c.ambiguous_with_all_) ++inherited_ambiguous_all_;
  const bool ambiguous_with_all = inherited_ambiguous_all_ > 0;
  // Undoes this level's exemptions on each way out, including the leaf's early return and an
  // exception, so that siblings do not inherit them. With 1 label inherited and 2 added here, the
  // list has 3 entries and is cut back to 3 - 2 = 1.
  struct Restore {
    Schedule* s;
    std::size_t n;
    bool all;
    ~Restore() {
      s->inherited_ambiguous_.resize(n);
      if (all) --s->inherited_ambiguous_all_;
    }
  } restore{this, inherited_ambiguous_.size() - c.ambiguous_with_.size(), c.ambiguous_with_all_};

  if (c.system_) {
    Node n;
    n.system = std::move(c.system_);
    n.sets = std::move(sets);
    n.before = std::move(before);
    n.after = std::move(after);
    n.ambiguous_with = std::move(ambiguous_with);
    n.ambiguous_with_all = ambiguous_with_all;
    // Each system gets its own instance of an inherited condition, which is therefore evaluated
    // per system, while the group condition below is evaluated at most once per run.
    for (auto& cond : each) n.conditions.push_back(cond.make());
    for (auto& cond : c.conditions_) n.conditions.push_back(cond.make());
    for (Label s : n.sets) set_info(s);
    nodes_.push_back(std::move(n));
    return {nodes_.size() - 1};
  }

  // A group: a condition on the group is one shared, anonymous set.
  if (!c.conditions_.empty()) {
    const Label group = Label::anonymous();
    SetInfo& info = set_info(group);
    for (auto& cond : c.conditions_) info.conditions.push_back(cond.make());
    sets.push_back(group);
  }
  std::vector<std::size_t> all;
  std::vector<std::size_t> previous;
  for (auto& m : c.members_) {
    auto ids = add_configs_inner(m, sets, before, after, each);
    // Links every system of one member to every system of the next: chaining a, (b, c), d puts a
    // before b and c, and both of these before d. The edges use node indices rather than labels,
    // so two instances with the same key can still be ordered.
    if (c.chain_ != SystemConfigs::Chain::None) {
      for (std::size_t a : previous)
        for (std::size_t b : ids)
          direct_edges_.push_back({a, b, c.chain_ == SystemConfigs::Chain::ChainedIgnoreDeferred});
    }
    previous = ids;
    all.insert(all.end(), ids.begin(), ids.end());
  }
  return all;
}

Schedule& Schedule::configure_sets(SetConfigs c) {
  for (std::size_t i = 0; i < c.labels_.size(); ++i) {
    const Label l = c.labels_[i];
    // set_info may grow the vector: index, don't hold references across calls.
    for (Label p : c.in_sets_) {
      set_info(p);
      set_info(l).parents.push_back(p);
    }
    for (Label b : c.before_) set_info(l).before.emplace_back(b, false);
    for (Label a : c.after_) set_info(l).after.emplace_back(a, false);
    for (auto& cond : c.conditions_) set_info(l).conditions.push_back(cond.make());
    for (Label x : c.ambiguous_with_) set_info(l).ambiguous_with.push_back(x);
    if (i > 0 && c.chain_ != SetConfigs::Chain::None) {
      set_info(c.labels_[i - 1]).before.emplace_back(l, c.chain_ == SetConfigs::Chain::ChainedIgnoreDeferred);
    }
  }
  dirty_ = true;
  return *this;
}

// ---- build ----

namespace {

// The world's tick upkeep for its schedule store: schedules keep the last-run
// ticks of their systems and conditions, which the world's own clamp cannot
// reach.
void check_stored_schedule_ticks(World& world, Tick now) {
  if (auto s = world.get_resource_mut<Schedules>()) s->bypass_change_detection().check_change_ticks(now);
}

}  // namespace

// Recomputes the whole plan from the configuration. The stages need this sequence: initialization
// supplies the access, set membership resolves labels to systems, the constraints between labels
// give edges, and the edges give the order, reach_ and the sync points. Systems already
// initialized are left alone, so a rebuild keeps their state.
void Schedule::build(World& world) {
  world.add_tick_upkeep(&check_stored_schedule_ticks);
  const std::size_t n = nodes_.size();
  for (auto& node : nodes_) {
    if (!node.system->is_initialized()) node.system->initialize(world);
    for (auto& c : node.conditions)
      if (!c->is_initialized()) c->initialize(world);
  }
  for (auto& s : sets_)
    for (auto& c : s.conditions)
      if (!c->is_initialized()) c->initialize(world);

  // Ancestors of each set (transitive parents), cycles tolerated.
  std::vector<std::vector<std::size_t>> ancestors(sets_.size());
  // The list of a set includes the set itself, because the walk starts there. With A in B and B in
  // C, A gets A, B and C; seen stops a second visit when parents meet or form a cycle.
  for (std::size_t s = 0; s < sets_.size(); ++s) {
    std::vector<std::size_t> stack{s};
    std::vector<bool> seen(sets_.size(), false);
    seen[s] = true;
    while (!stack.empty()) {
      const std::size_t cur = stack.back();
      stack.pop_back();
      ancestors[s].push_back(cur);
      for (Label p : sets_[cur].parents) {
        const std::size_t pi = set_index_.at(p);
        if (!seen[pi]) {
          seen[pi] = true;
          stack.push_back(pi);
        }
      }
    }
    std::sort(ancestors[s].begin(), ancestors[s].end());
  }

  // Members of every label: systems in the set or its subsets, plus each
  // system's implicit key set.
  std::unordered_map<Label, std::vector<std::size_t>> members;
  condition_sets_.assign(n, {});
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<std::size_t> all_sets;
    for (Label l : nodes_[i].sets) {
      const auto& anc = ancestors[set_index_.at(l)];
      all_sets.insert(all_sets.end(), anc.begin(), anc.end());
    }
    // The key set may itself have been configured into parent sets (a
    // system added by one plugin, placed in a set by another).
    const Label key = nodes_[i].system->key();
    const auto key_set = set_index_.find(key);
    if (key_set != set_index_.end()) {
      const auto& anc = ancestors[key_set->second];
      all_sets.insert(all_sets.end(), anc.begin(), anc.end());
    }
    // A set reached by two routes must count once, or the system would appear twice among its
    // members. Sorting by set index also fixes the order in which a system's set conditions are
    // checked: the order in which the sets were registered.
    std::sort(all_sets.begin(), all_sets.end());
    all_sets.erase(std::unique(all_sets.begin(), all_sets.end()), all_sets.end());
    for (std::size_t s : all_sets) {
      members[sets_[s].label].push_back(i);
      if (!sets_[s].conditions.empty()) condition_sets_[i].push_back(s);
    }
    if (key_set == set_index_.end()) members[key].push_back(i);
  }
  auto members_of = [&](Label l) -> const std::vector<std::size_t>& {
    static const std::vector<std::size_t> none;
    auto it = members.find(l);
    return it == members.end() ? none : it->second;
  };

  // Edges, deduplicated; an edge is ignore-deferred only if every
  // constraint that produced it is.
  std::vector<std::vector<std::pair<std::size_t, bool>>> out(n);
  std::unordered_map<std::uint64_t, std::size_t> edge_at;  // (a,b) -> index in out[a]
  // Packs both node indices into one key, so 2 before 5 becomes 0x200000005; indices must fit in
  // 32 bits. A pair of equal indices, as when one system belongs to both ordered sets, adds
  // nothing.
  auto add_edge = [&](std::size_t a, std::size_t b, bool ignore) {
    if (a == b) return;
    const std::uint64_t key = (std::uint64_t{a} << 32) | b;
    auto it = edge_at.find(key);
    if (it != edge_at.end()) {
      out[a][it->second].second = out[a][it->second].second && ignore;
      return;
    }
    edge_at.emplace(key, out[a].size());
    out[a].emplace_back(b, ignore);
  };
  // Every ordering constraint as "label a before label b", from both of
  // its spellings. A system's own label is its key.
  struct Later {
    Label label;
    bool ignore_deferred;
  };
  // Insertion-ordered, so a cycle report names the same cycle every run.
  IndexMap<Label, std::vector<Later>, std::hash<Label>> later;
  // Constraints are filed under labels, so a before or after on one system holds for every system
  // that shares its key.
  for (std::size_t i = 0; i < n; ++i) {
    const Label key = nodes_[i].system->key();
    for (Label l : nodes_[i].before) later[key].push_back({l, false});
    for (Label l : nodes_[i].after) later[l].push_back({key, false});
  }
  for (const SetInfo& s : sets_) {
    for (auto [t, ignore] : s.before) later[s.label].push_back({t, ignore});
    for (auto [t, ignore] : s.after) later[t].push_back({s.label, ignore});
  }
  // Members of a come before members of b. A set without members still
  // passes the order on: a before an empty b before c puts a before c
  // (the render schedule's Prepare, Render and Cleanup sets, with nothing
  // in Render, must still run Prepare's systems first). The walk goes on
  // through empty labels only; a label with members already carries the
  // rest. An edge found through a chain ignores deferred commands only if
  // every link does.
  for (const auto& [a, targets] : later) {
    const auto& before_members = members_of(a);
    if (before_members.empty()) continue;
    std::vector<Later> stack(targets.begin(), targets.end());
    std::unordered_map<Label, bool> walked;  // empty label -> ignore flag it was walked with
    while (!stack.empty()) {
      const Later t = stack.back();
      stack.pop_back();
      const auto& after_members = members_of(t.label);
      if (!after_members.empty()) {
        for (std::size_t x : before_members)
          for (std::size_t y : after_members) add_edge(x, y, t.ignore_deferred);
        continue;
      }
      auto seen = walked.find(t.label);
      // An empty label is walked again only when the earlier walk ignored deferred commands and
      // this one does not, because the stricter path can still turn edges into ones that need a
      // sync. Each label is thus walked at most twice per starting label, which also ends cycles
      // of empty sets.
      if (seen != walked.end() && (!seen->second || t.ignore_deferred)) continue;
      walked[t.label] = t.ignore_deferred;
      const std::vector<Later>* next = later.get(t.label);
      if (!next) continue;
      for (const Later& u : *next) stack.push_back({u.label, t.ignore_deferred && u.ignore_deferred});
    }
  }
  for (const DirectEdge& e : direct_edges_) add_edge(e.from, e.to, e.ignore_deferred);

  // Kahn's sort over a min-heap of registration indices.
  std::vector<std::size_t> indegree(n, 0);
  for (std::size_t a = 0; a < n; ++a)
    for (auto [b, ignore] : out[a]) ++indegree[b];
  // Ties go to the lowest registration index, which makes the order repeatable. With systems 0, 1,
  // 2 and the single edge 2 before 0, the result is 1, 2, 0.
  std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> ready;
  for (std::size_t i = 0; i < n; ++i)
    if (indegree[i] == 0) ready.push(i);
  order_.clear();
  while (!ready.empty()) {
    const std::size_t i = ready.top();
    ready.pop();
    order_.push_back(i);
    for (auto [b, ignore] : out[i])
      if (--indegree[b] == 0) ready.push(b);
  }
  if (order_.size() != n) {
    // Walk remaining edges from the first unsorted node until one repeats.
    std::vector<bool> done(n, false);
    for (std::size_t i : order_) done[i] = true;
    std::size_t cur = 0;
    while (done[cur]) ++cur;
    std::vector<std::size_t> path;
    std::vector<std::ptrdiff_t> pos(n, -1);
    while (pos[cur] < 0) {
      pos[cur] = static_cast<std::ptrdiff_t>(path.size());
      path.push_back(cur);
      for (auto [b, ignore] : out[cur]) {
        if (!done[b] && indegree[b] > 0) {
          cur = b;
          break;
        }
      }
    }
    std::string text = "Schedule " + std::string(label_.name()) + " has a dependency cycle: ";
    for (std::size_t k = static_cast<std::size_t>(pos[cur]); k < path.size(); ++k) {
      text += nodes_[path[k]].system->name() + " -> ";
    }
    text += nodes_[cur].system->name();
    fatal(text);
  }

  // Sync points: S needs the commands of P when a path P -> ... -> S starts
  // with an edge that is not ignore-deferred.
  const std::size_t words = (n + 63) / 64;
  // reach[i] has a bit for i itself and for each node that must come after it, in 64-bit words:
  // node 70 is bit 6 of word 1. Going through order_ backwards means every successor's row is
  // finished before it is merged in.
  std::vector<std::vector<std::uint64_t>> reach(n, std::vector<std::uint64_t>(words, 0));
  for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
    const std::size_t i = *it;
    reach[i][i / 64] |= 1ull << (i % 64);
    for (auto [b, ignore] : out[i])
      for (std::size_t w = 0; w < words; ++w) reach[i][w] |= reach[b][w];
  }
  sync_from_.assign(n, std::vector<std::uint64_t>(words, 0));
  if (settings_.auto_insert_apply_deferred) {
    for (std::size_t p = 0; p < n; ++p) {
      // Only the first edge's flag matters, since reach[q] holds q and everything after it. If P
      // precedes Q plainly and Q precedes S with the flag set, both Q and S get P's bit.
      for (auto [q, ignore] : out[p]) {
        if (ignore) continue;
        for (std::size_t s = 0; s < n; ++s)
          if (reach[q][s / 64] & (1ull << (s % 64))) sync_from_[s][p / 64] |= 1ull << (p % 64);
      }
    }
  }
  // Commands can stay pending across a rebuild when the final apply is turned off; the mask is
  // rebuilt because its word count may have changed with the number of nodes.
  pending_bits_.assign(words, 0);
  for (std::size_t i : pending_order_) pending_bits_[i / 64] |= 1ull << (i % 64);
  reach_ = std::move(reach);
  if (parallel_) parallel_->invalidate();
  ambiguities_.clear();
  if (settings_.ambiguity_detection != ScheduleBuildSettings::Ambiguity::Ignore) report_ambiguities(world, reach_, members);
  dirty_ = false;
}

// Compares each pair of systems once and records those that are not ordered by reach and not
// exempt but whose access conflicts. The findings stay in ambiguities_ and end in a fatal error or
// a warning, depending on the settings.
void Schedule::report_ambiguities(World& world, const std::vector<std::vector<std::uint64_t>>& reach,
                                  const std::unordered_map<Label, std::vector<std::size_t>>& members) {
  const std::size_t n = nodes_.size();
  auto ordered = [&](std::size_t a, std::size_t b) {
    return (reach[a][b / 64] & (1ull << (b % 64))) || (reach[b][a / 64] & (1ull << (a % 64)));
  };
  auto in = [&](Label l, std::size_t i) {
    auto it = members.find(l);
    return it != members.end() && std::find(it->second.begin(), it->second.end(), i) != it->second.end();
  };
  auto exempt = [&](std::size_t a, std::size_t b) {
    if (nodes_[a].ambiguous_with_all || nodes_[b].ambiguous_with_all) return true;
    for (Label l : nodes_[a].ambiguous_with)
      if (in(l, b)) return true;
    for (Label l : nodes_[b].ambiguous_with)
      if (in(l, a)) return true;
    for (const SetInfo& s : sets_) {
      for (Label other : s.ambiguous_with) {
        if ((in(s.label, a) && in(other, b)) || (in(s.label, b) && in(other, a))) return true;
      }
    }
    return false;
  };
  // Access as the report sees it: without the resources the world allows.
  const auto* allowed = world.get_resource<AllowedAmbiguities>();
  std::vector<SystemMeta> reported;
  reported.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Works on a copy, so removing the allowed resources affects this report only and the system's
    // own access stays complete.
    SystemMeta m = nodes_[i].system->meta();
    if (allowed) {
      std::erase_if(m.resource_reads, [&](std::size_t r) { return allowed->allows(r); });
      std::erase_if(m.resource_writes, [&](std::size_t r) { return allowed->allows(r); });
    }
    reported.push_back(std::move(m));
  }
  for (std::size_t a = 0; a < n; ++a) {
    for (std::size_t b = a + 1; b < n; ++b) {
      if (ordered(a, b) || exempt(a, b)) continue;
      std::string what;
      if (!detail::systems_conflict(reported[a], reported[b], world, &what)) continue;
      ambiguities_.push_back(nodes_[a].system->name() + " and " + nodes_[b].system->name() + " (conflict on " + what + ")");
    }
  }
  if (ambiguities_.empty()) return;
  std::string text = "Schedule " + std::string(label_.name()) + " has " + std::to_string(ambiguities_.size()) +
                     " ambiguous system pair(s):";
  for (const auto& line : ambiguities_) text += "\n -- " + line;
  if (settings_.ambiguity_detection == ScheduleBuildSettings::Ambiguity::Error) fatal(text);
  ecs_log(LogLevel::Warn, "fw::ecs", text);
}

void Schedule::initialize(World& world) {
  if (dirty_) build(world);
}

std::vector<std::string> Schedule::ordered_system_names(World& world) {
  initialize(world);
  std::vector<std::string> names;
  for (std::size_t i : order_) names.push_back(nodes_[i].system->name());
  return names;
}

// ---- executor ----

bool Schedule::evaluate(System& condition, World& world) {
  bool result = false;
  return run_system_checked(condition, world, &result) && result;
}

// Applies the commands of all waiting systems, in the order in which they became pending, even if
// the sync was needed for just one of them. The list and the mask must be cleared together, as
// they describe the same systems.
void Schedule::apply_pending(World& world) {
  for (std::size_t i : pending_order_) nodes_[i].system->apply_deferred(world);
  pending_order_.clear();
  std::fill(pending_bits_.begin(), pending_bits_.end(), 0);
}

namespace {
std::atomic<int> executor_override_kind{-1};
}  // namespace

void set_executor_override(std::optional<ExecutorKind> kind) {
  executor_override_kind.store(kind ? static_cast<int>(*kind) : -1, std::memory_order_relaxed);
}

std::optional<ExecutorKind> executor_override() {
  const int o = executor_override_kind.load(std::memory_order_relaxed);
  if (o < 0) return std::nullopt;
  return static_cast<ExecutorKind>(o);
}

ExecutorKind Schedule::executor_kind() const noexcept {
  const int o = executor_override_kind.load(std::memory_order_relaxed);
  return o < 0 ? settings_.executor : static_cast<ExecutorKind>(o);
}

void Schedule::run(World& world) {
  if (dirty_) build(world);
  if (executor_kind() == ExecutorKind::MultiThreaded && !order_.empty()) {
    if (!parallel_) parallel_ = std::make_shared<detail::MultiThreadedExecutor>();
    if (!parallel_->prepared()) parallel_->prepare(*this, world);
    parallel_->run(*this, world);
  } else {
    run_single_threaded(world);
  }
  // With the final apply turned off, pending_order_ stays filled and its commands wait for a sync
  // point in a later run or for apply_deferred.
  if (apply_final_deferred_) apply_pending(world);
  // A running schedule is out of the store, so the world's check cannot
  // reach its systems: clamp them here. The store's upkeep is registered
  // here too, as a schedule built for another world may run in this one.
  world.add_tick_upkeep(&check_stored_schedule_ticks);
  if (world.check_change_ticks()) check_change_ticks(world.change_tick());
}

void Schedule::run_single_threaded(World& world) {
  // Set conditions are evaluated at most once per run: -1 unknown.
  set_result_.assign(sets_.size(), -1);
  std::vector<std::int8_t>& set_result = set_result_;
  for (std::size_t i : order_) {
    Node& node = nodes_[i];
    bool skip = false;
    for (std::size_t s : condition_sets_[i]) {
      if (set_result[s] < 0) {
        bool ok = true;
        // Every condition of the set is evaluated even after one was false, because evaluate
        // stands to the left of ok; a system's own conditions below stop at the first false one.
        for (auto& c : sets_[s].conditions) ok = evaluate(*c, world) && ok;
        set_result[s] = ok ? 1 : 0;
      }
      if (set_result[s] == 0) {
        skip = true;
        break;
      }
    }
    if (!skip) {
      for (auto& c : node.conditions) {
        if (!evaluate(*c, world)) {
          skip = true;
          break;
        }
      }
    }
    // A skipped system is no sync point: pending commands are applied only once its conditions
    // have passed, so those conditions see the world without them.
    if (skip) continue;

    if (!pending_order_.empty()) {
      // An exclusive system has all pending commands applied first, another system only if one in
      // its sync_from_ row is pending. With systems 0 and 2 in the row (binary 101) and system 2
      // pending (100), the words overlap and it syncs. With automatic sync points off, the rows
      // are zero and neither case applies.
      bool sync = node.system->is_exclusive() && settings_.auto_insert_apply_deferred;
      for (std::size_t w = 0; !sync && w < pending_bits_.size(); ++w) sync = (sync_from_[i][w] & pending_bits_[w]) != 0;
      if (sync) apply_pending(world);
    }
    run_system_checked(*node.system, world);
    // The bit keeps a system from being listed twice when it still waits from an earlier run, so
    // pending_order_ holds each index at most once.
    if (node.system->has_pending() && !(pending_bits_[i / 64] & (1ull << (i % 64)))) {
      pending_bits_[i / 64] |= 1ull << (i % 64);
      pending_order_.push_back(i);
    }
  }
}

void Schedule::apply_deferred(World& world) {
  for (std::size_t i : order_) nodes_[i].system->apply_deferred(world);
  pending_order_.clear();
  std::fill(pending_bits_.begin(), pending_bits_.end(), 0);
}

void Schedule::check_change_ticks(Tick now) {
  for (auto& node : nodes_) {
    node.system->check_change_ticks(now);
    for (auto& c : node.conditions) c->check_change_ticks(now);
  }
  for (auto& s : sets_)
    for (auto& c : s.conditions) c->check_change_ticks(now);
}

// ---- store ----

Schedule* Schedules::get(Label l) noexcept {
  for (auto& s : list_)
    if (s && s->label() == l) return s.get();
  return nullptr;
}

bool Schedules::contains(Label l) const noexcept {
  for (auto& s : list_)
    if (s && s->label() == l) return true;
  return false;
}

// The schedules are held by pointer, so a returned reference survives growth of list_. It ends
// when a schedule with the same label is inserted over the entry.
Schedule& Schedules::entry(Label l) {
  if (Schedule* s = get(l)) return *s;
  list_.push_back(std::make_unique<Schedule>(l));
  return *list_.back();
}

void Schedules::insert(Schedule s) { insert_box(std::make_unique<Schedule>(std::move(s))); }

// Keeps one schedule per label: a match is replaced in place, which destroys the old schedule and
// keeps its position in the list. s must not be null.
void Schedules::insert_box(std::unique_ptr<Schedule> s) {
  for (auto& slot : list_) {
    if (slot && slot->label() == s->label()) {
      slot = std::move(s);
      return;
    }
  }
  list_.push_back(std::move(s));
}

std::unique_ptr<Schedule> Schedules::remove(Label l) {
  for (auto it = list_.begin(); it != list_.end(); ++it) {
    if (*it && (*it)->label() == l) {
      auto out = std::move(*it);
      list_.erase(it);
      return out;
    }
  }
  return nullptr;
}

std::vector<Label> Schedules::labels() const {
  std::vector<Label> out;
  for (auto& s : list_)
    if (s) out.push_back(s->label());
  return out;
}

void Schedules::check_change_ticks(Tick now) {
  for (auto& s : list_)
    if (s) s->check_change_ticks(now);
}

Schedule& schedule_entry(World& world, Label label) {
  if (!world.contains_resource<Schedules>()) world.insert_resource(Schedules{});
  return world.resource_mut<Schedules>().bypass_change_detection().entry(label);
}

void World::run_schedule(Label label) {
  schedule_scope(label, [](World& w, Schedule& s) { s.run(w); });
}

SystemId World::register_boxed_system(std::unique_ptr<System> sys) {
  registered_systems_.push_back(std::move(sys));
  // The id is the position in the vector, so registered systems must not be erased or moved to
  // other slots.
  return SystemId{static_cast<std::uint32_t>(registered_systems_.size() - 1)};
}

void World::run_system(SystemId id) {
  if (id.index >= registered_systems_.size()) fatal("System " + std::to_string(id.index) + " is not registered");
  // Taking the system out leaves its slot null while it runs, and through apply_deferred too,
  // which is how a nested call with the same id is recognized by the check below.
  std::unique_ptr<System> sys = std::move(registered_systems_[id.index]);
  if (!sys) fatal("System " + std::to_string(id.index) + " is already running");
  // Returns the system when an exception leaves the function as well. The slot is looked up by
  // index again, because the running system may register others and make the vector reallocate.
  struct PutBack {
    World* w;
    SystemId id;
    std::unique_ptr<System>* sys;
    ~PutBack() { w->registered_systems_[id.index] = std::move(*sys); }
  } put_back{this, id, &sys};
  if (!sys->is_initialized()) sys->initialize(*this);
  run_system_checked(*sys, *this);
  sys->apply_deferred(*this);
}

// Does not create a store. A schedule that is already running is out of the store, so asking for
// it again returns false.
bool World::try_run_schedule(Label label) {
  const auto* store = get_resource<Schedules>();
  if (!store || !store->contains(label)) return false;
  run_schedule(label);
  return true;
}

}  // namespace fw
