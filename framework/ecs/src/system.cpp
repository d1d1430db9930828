/*
 * Runs a system after validating its parameters, and decides from the access recorded in
 * SystemMeta which parameters and systems may coexist. Each query is checked against the system's
 * earlier ones before being added to meta.queries, and the pairwise tests between systems then
 * read that same list. Both levels use one rule: queries overlap unless one requires a component
 * the other excludes, and overlapping queries clash when either writes what the other touches.
 */
#include "fw/ecs/system.hpp"

#include <algorithm>

#include "fw/ecs/function_system.hpp"
#include "fw/ecs/world.hpp"
#include "main_thread_route.hpp"

namespace fw {

// True means the system ran, whatever its own outcome, which goes to result. On a skip the
// function returns false and leaves *result untouched.
bool run_system_checked(System& sys, World& world, bool* result) {
  if (!sys.is_initialized()) sys.initialize(world);
  ParamValidation v = sys.validate(world);
  switch (v.kind) {
    case ParamValidation::Kind::Ok: break;
    case ParamValidation::Kind::Skip: sys.meta().skip_reason = std::move(v.message); return false;
    case ParamValidation::Kind::Invalid: fatal("System " + sys.name() + ": parameter " + v.message);
  }
  bool r = false;
  if (auto executor = detail::main_thread_route(sys, world)) {
    // The lambda writes r by reference, so the call must have finished when run_through returns,
    // because r is read just below.
    detail::run_through(*executor, [&] { r = sys.run(world); });
  } else {
    r = sys.run(world);
  }
  if (result) *result = r;
  return true;
}

namespace detail {

namespace {
// Reports the first element of a that is also in b. Without a match, or with an empty list, hit
// keeps its old value, which lets callers chain calls on one variable.
bool intersects(const std::vector<ComponentId>& a, const std::vector<ComponentId>& b, ComponentId* hit) {
  for (ComponentId x : a) {
    if (std::find(b.begin(), b.end(), x) != b.end()) {
      if (hit) *hit = x;
      return true;
    }
  }
  return false;
}
}  // namespace

void check_query_conflicts(SystemMeta& meta, const World& world, QueryAccess access) {
  const std::size_t me = meta.current_param;
  for (const auto& [other_index, other] : meta.queries) {
    // Disjoint when one requires a component the other excludes.
    if (intersects(access.with, other.without, nullptr) || intersects(other.with, access.without, nullptr)) continue;
    ComponentId hit;
    std::vector<ComponentId> other_all = other.reads;
    other_all.insert(other_all.end(), other.writes.begin(), other.writes.end());
    // A read of everything conflicts with any write.
    if (access.reads_all && !other.writes.empty()) hit = other.writes.front();
    if (other.reads_all && !access.writes.empty()) hit = access.writes.front();
    // Write against write is covered by the first intersects, since other_all includes other's
    // writes; the second needs only access.reads. For example, access reading {P} against other
    // writing {P} passes the first test and is caught by the second.
    if (hit.valid() || intersects(access.writes, other_all, &hit) || intersects(other.writes, access.reads, &hit)) {
      fatal("System " + meta.name + ": parameter " + std::to_string(me) + " accesses " +
            world.component_info(hit).name + " in a way that conflicts with parameter " +
            std::to_string(other_index) + "; make them disjoint with With/Without or use ParamSet");
    }
  }
  // Added only after the loop, so a query is never compared with itself.
  meta.queries.emplace_back(me, std::move(access));
}

bool systems_conflict(const SystemMeta& a, const SystemMeta& b, const World& world, std::string* what) {
  // Returns true so that a conflict can be named and returned in one statement.
  auto say = [&](std::string text) {
    if (what) *what = std::move(text);
    return true;
  };
  if (a.exclusive || b.exclusive) return say("World");
  // Any query counts as a write here, even a read-only one, so a world reader conflicts with every
  // system that has queries. Resource reads alone do not count.
  const bool a_writes = !a.resource_writes.empty() || !a.queries.empty();
  const bool b_writes = !b.resource_writes.empty() || !b.queries.empty();
  if ((a.reads_world && b_writes) || (b.reads_world && a_writes)) return say("World");
  for (std::size_t r : a.resource_writes) {
    if (std::find(b.resource_writes.begin(), b.resource_writes.end(), r) != b.resource_writes.end() ||
        std::find(b.resource_reads.begin(), b.resource_reads.end(), r) != b.resource_reads.end())
      return say("a resource");
  }
  // Only a's reads are searched, as the loop above already caught resources both write.
  for (std::size_t r : b.resource_writes) {
    if (std::find(a.resource_reads.begin(), a.resource_reads.end(), r) != a.resource_reads.end()) return say("a resource");
  }
  for (const auto& [ia, qa] : a.queries) {
    for (const auto& [ib, qb] : b.queries) {
      if (intersects(qa.with, qb.without, nullptr) || intersects(qb.with, qa.without, nullptr)) continue;
      ComponentId hit;
      if (qa.reads_all && !qb.writes.empty()) hit = qb.writes.front();
      if (qb.reads_all && !qa.writes.empty()) hit = qa.writes.front();
      std::vector<ComponentId> b_all = qb.reads;
      b_all.insert(b_all.end(), qb.writes.begin(), qb.writes.end());
      if (hit.valid() || intersects(qa.writes, b_all, &hit) || intersects(qb.writes, qa.reads, &hit)) {
        return say(world.component_info(hit).name);
      }
    }
  }
  return false;
}

// Stricter than a conflict: two systems that both reserve entities must be ordered, while two that
// merely read entities need not be on that account.
bool systems_must_be_ordered(const SystemMeta& a, const SystemMeta& b, const World& world) {
  const bool a_reads = a.reserves_entities || a.reads_entities || a.reads_world;
  const bool b_reads = b.reserves_entities || b.reads_entities || b.reads_world;
  if ((a.reserves_entities && b_reads) || (b.reserves_entities && a_reads)) return true;
  return systems_conflict(a, b, world, nullptr);
}

// Lists are appended without removing duplicates, and merged queries keep the parameter index from
// their own system, so indices can repeat in into.
void merge_access(SystemMeta& into, const SystemMeta& from) {
  into.resource_reads.insert(into.resource_reads.end(), from.resource_reads.begin(), from.resource_reads.end());
  into.resource_writes.insert(into.resource_writes.end(), from.resource_writes.begin(), from.resource_writes.end());
  into.queries.insert(into.queries.end(), from.queries.begin(), from.queries.end());
  into.has_deferred = into.has_deferred || from.has_deferred;
  into.exclusive = into.exclusive || from.exclusive;
  into.reads_world = into.reads_world || from.reads_world;
  into.reserves_entities = into.reserves_entities || from.reserves_entities;
  into.reads_entities = into.reads_entities || from.reads_entities;
  into.main_thread_only = into.main_thread_only || from.main_thread_only;
}

void report_system_error(World& w, const std::string& name, const SystemError& e) {
  // A handler resource with an empty handle falls through to the log.
  if (const auto* h = w.get_resource<SystemErrorHandler>(); h && h->handle) {
    h->handle(name, e);
    return;
  }
  ecs_log(LogLevel::Error, name, name + " failed: " + e.message);
}

}  // namespace detail
}  // namespace fw
