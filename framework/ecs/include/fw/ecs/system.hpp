#pragma once
// The type-erased system interface that schedules and observers run, plus the
// per-system metadata its parameters see.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fw/core/expected.hpp"
#include "fw/ecs/component.hpp"
#include "fw/ecs/label.hpp"
#include "fw/ecs/tick.hpp"

namespace fw {

class World;

// Result of validating one parameter before a run.
struct ParamValidation {
  enum class Kind { Ok, Skip, Invalid } kind = Kind::Ok;
  std::string message;
  // The failing parameter as "{group type path}::{field}" when it sits in a
  // parameter group; empty otherwise (the parameter's type names it).
  std::string field;
  static ParamValidation ok() { return {}; }
  static ParamValidation skip(std::string msg) { return {Kind::Skip, std::move(msg), {}}; }
  static ParamValidation invalid(std::string msg) { return {Kind::Invalid, std::move(msg), {}}; }
  bool is_ok() const noexcept { return kind == Kind::Ok; }
};

struct SystemError {
  std::string message;
  friend bool operator==(const SystemError&, const SystemError&) = default;
};
inline const std::string& to_string(const SystemError& e) { return e.message; }
using SystemResult = Expected<void, SystemError>;

// The world's handler for errors returned by system bodies. The default logs
// at error level, target = the system name: "{name} failed: {error}".
struct SystemErrorHandler {
  std::function<void(const std::string& system, const SystemError& error)> handle;
};

// Declared data access of one query parameter, for the conflict check.
struct QueryAccess {
  std::vector<ComponentId> reads;
  std::vector<ComponentId> writes;
  std::vector<ComponentId> with;     // required present (data terms and With<>)
  std::vector<ComponentId> without;  // required absent
  bool reads_all = false;            // EntityRef: reads every component
};

struct SystemMeta {
  std::string name;
  Tick last_run;
  bool has_deferred = false;
  bool exclusive = false;
  bool reads_world = false;
  // The entity allocator: `Commands` reserve ids, `EntitiesView` reads
  // liveness. Reservations hand out ids in call order, so two reserving
  // systems never overlap; that keeps entity ids the same whichever executor
  // runs the schedule.
  bool reserves_entities = false;
  bool reads_entities = false;
  // The body must run on the thread that runs the schedule (it calls into
  // objects bound to that thread, such as OS windows); set by `MainThread`.
  bool main_thread_only = false;
  // Observers queue commands into the world's own queue, which the
  // triggering operation applies before it returns.
  bool is_observer = false;
  std::vector<std::pair<std::size_t, QueryAccess>> queries;  // (parameter index, access)
  // Resources by process type index, for the ambiguity report.
  std::vector<std::size_t> resource_reads, resource_writes;
  std::size_t current_param = 0;
  std::string skip_reason;  // last skip, for debugging
};

class System {
public:
  virtual ~System() = default;
  virtual const std::string& name() const = 0;
  // Identity of the function the system was made from; every instance made
  // from one function shares it, and ordering against it means all of them.
  virtual Label key() const = 0;
  virtual void initialize(World& world) = 0;
  virtual bool is_initialized() const = 0;
  // Validates the parameters in declaration order; the first non-ok result.
  virtual ParamValidation validate(World& world) = 0;
  // Runs once: takes a new tick, fetches, calls, stores last_run. Returns the
  // body's bool for conditions, true otherwise.
  virtual bool run(World& world) = 0;
  // Runs once with a tick the caller took from the world. The parallel
  // executor takes ticks in schedule order on its own thread, so every
  // system sees the tick the single-threaded order would give it. Systems
  // made of other systems take their parts' ticks themselves.
  virtual bool run_at(World& world, Tick /*this_run*/) { return run(world); }
  virtual void apply_deferred(World& world) = 0;
  // True when a deferred buffer has something to apply.
  virtual bool has_pending() const = 0;
  virtual bool is_exclusive() const = 0;
  virtual void check_change_ticks(Tick now) = 0;
  virtual SystemMeta& meta() = 0;
};

// Validates, then runs; stops fatally on an invalid parameter with
// "System {name}: parameter {field}: {msg}". Returns whether the body ran.
bool run_system_checked(System& sys, World& world, bool* result = nullptr);

namespace detail {
// True when the two systems touch the same data and one of them writes it
// (the pairs a parallel executor would have to order); `what` names it.
bool systems_conflict(const SystemMeta& a, const SystemMeta& b, const World& world, std::string* what);
// systems_conflict, plus the entity allocator (a reserving system against a
// reserving or liveness-reading one): the pairs a parallel executor orders.
bool systems_must_be_ordered(const SystemMeta& a, const SystemMeta& b, const World& world);
// Adds b's declared access to a (a combined condition reads what its parts read).
void merge_access(SystemMeta& into, const SystemMeta& from);
}  // namespace detail

}  // namespace fw
