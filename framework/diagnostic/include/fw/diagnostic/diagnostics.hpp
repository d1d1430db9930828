#pragma once
// The `Diagnostics` system parameter: systems record measurements without
// write access to the store. A measurement is taken (its value function
// called, the clock read) only when the store holds an enabled diagnostic of
// that path; it is appended to the store at the system's next sync point, in
// recording order.

#include <utility>
#include <vector>

#include "fw/diagnostic/diagnostics_store.hpp"
#include "fw/ecs/system_param.hpp"

namespace fw {

class Diagnostics {
public:
  using Buffer = std::vector<std::pair<DiagnosticPath, DiagnosticMeasurement>>;

  Diagnostics(Buffer& buffer, const DiagnosticsStore* store) : buffer_(&buffer), store_(store) {}

  template <class F>
  void add_measurement(const DiagnosticPath& path, F&& value) {
    if (!store_) return;
    const Diagnostic* d = store_->get(path);
    if (!d || !d->is_enabled) return;
    buffer_->emplace_back(path, DiagnosticMeasurement{Instant::now(), static_cast<double>(value())});
  }

private:
  Buffer* buffer_;
  const DiagnosticsStore* store_;
};

template <>
struct SystemParamTraits<Diagnostics> {
  using State = Diagnostics::Buffer;
  static constexpr bool read_only = false;
  static constexpr bool deferred = true;
  static State init(World&, SystemMeta& m) {
    m.has_deferred = true;
    m.resource_reads.push_back(detail::type_index<DiagnosticsStore>());
    return {};
  }
  static ParamValidation validate(State&, World&, const SystemMeta&) { return ParamValidation::ok(); }
  static Diagnostics fetch(State& s, World& w, SystemMeta&, Tick) {
    return Diagnostics(s, w.get_resource<DiagnosticsStore>());
  }
  static void apply(State& s, World& w) {
    if (!s.empty())
      if (auto store = w.get_resource_mut<DiagnosticsStore>()) {
        DiagnosticsStore& st = store->write();
        for (auto& [path, m] : s) st.add_measurement(path, m);
      }
    s.clear();
  }
  static bool has_pending(const State& s) { return !s.empty(); }
};

}  // namespace fw
