#pragma once
// Named threads whose fatal stops end only themselves. The top of the thread
// catches fw::Fatal (and any other exception), logs
// "thread '{name}' stopped: {what}" at error level (target "fw::thread") and
// lets the thread end; the rest of the process goes on.

#include <memory>
#include <string>
#include <thread>

#include "fw/core/expected.hpp"
#include "fw/core/unique_function.hpp"

namespace fw {

class JoinHandle {
public:
  JoinHandle() = default;
  JoinHandle(JoinHandle&&) noexcept = default;
  JoinHandle& operator=(JoinHandle&& o) noexcept;
  // Dropping a handle detaches the thread.
  ~JoinHandle();

  const std::string& name() const { return name_; }
  bool joinable() const { return thread_.joinable(); }
  void detach();
  // Waits for the thread; the error is the what() of the stop that ended it.
  Expected<void, std::string> join();

private:
  friend JoinHandle spawn_thread(std::string name, UniqueFunction<void()> fn);
  std::string name_;
  std::thread thread_;
  std::shared_ptr<std::string> stop_;  // written by the thread before it ends
};

// Fatal "failed to spawn thread" when the system cannot create it.
JoinHandle spawn_thread(std::string name, UniqueFunction<void()> fn);

}  // namespace fw
