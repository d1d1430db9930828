#pragma once
// One value per thread that touches it, for collecting results of parallel
// work without sharing a lock in the hot loop: get_local() hands each thread
// its own T (created on the thread's first call), iter()/drain() read them
// all afterwards in the order threads first appeared.
//
// get_local takes a short lock per call; call it once per batch, not per item.

#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "fw/core/index_map.hpp"
#include "fw/core/unique_function.hpp"

namespace fw {

template <class T>
class Parallel {
public:
  Parallel() : make_([] { return T{}; }) {}
  explicit Parallel(UniqueFunction<T()> make) : make_(std::move(make)) {}

  T& get_local() {
    std::lock_guard lock(mutex_);
    auto id = std::this_thread::get_id();
    if (auto* p = values_.get(id)) return **p;
    auto [pos, inserted] = values_.try_emplace(id, std::make_unique<T>(make_()));
    return *values_.at_index(pos).second;
  }

  // Pointers to every thread's value. Only while no thread calls get_local.
  std::vector<T*> iter() {
    std::lock_guard lock(mutex_);
    std::vector<T*> out;
    for (auto& [id, v] : values_) out.push_back(v.get());
    return out;
  }

  // Moves every value out and forgets them.
  std::vector<T> drain() {
    std::lock_guard lock(mutex_);
    std::vector<T> out;
    for (auto& [id, v] : values_) out.push_back(std::move(*v));
    values_.clear();
    return out;
  }

private:
  std::mutex mutex_;
  UniqueFunction<T()> make_;
  IndexMap<std::thread::id, std::unique_ptr<T>> values_;
};

}  // namespace fw
