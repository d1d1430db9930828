#pragma once
// Which screenshots were really encoded, and when. Other code puts an entity
// into `awaiting`; the next capture of it whose copy is encoded leaves a
// record (format, render frame, size) and takes it out of `awaiting`. One
// shared object, held by both worlds.
//
// Threads: any; one lock, held for one lookup and one insertion. A lock
// poisoned by a stop while held is fatal at the next use.

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "fw/core/mutex.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/gpu_types/texture_format.hpp"

namespace kelvo::render::screenshot {

struct ScreenshotCaptureRecord {
  fw::Entity entity;
  fw::TextureFormat format = fw::TextureFormat::Rgba8UnormSrgb;
  std::uint32_t frame = 0;  // the render world's frame count at encoding
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ScreenshotCaptureRecord&, const ScreenshotCaptureRecord&) = default;
};

class ScreenshotCaptureLog {
public:
  struct State {
    std::unordered_set<fw::Entity> awaiting;
    std::unordered_map<fw::Entity, ScreenshotCaptureRecord> records;
  };

  // Puts the entity into `awaiting`.
  void await(fw::Entity entity) const;
  // Keeps the record when its entity awaits one (replacing an older one).
  void record(const ScreenshotCaptureRecord& record) const;
  std::optional<ScreenshotCaptureRecord> find(fw::Entity entity) const;
  bool is_awaiting(fw::Entity entity) const;

  // For tests of the poisoned lock.
  fw::Mutex<State>& lock_for_tests() const { return *state_; }

private:
  std::shared_ptr<fw::Mutex<State>> state_ = std::make_shared<fw::Mutex<State>>();
};

}  // namespace kelvo::render::screenshot
