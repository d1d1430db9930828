/*
 * Moves an entity from awaited to recorded, with each method taking the shared lock for its own
 * short step. The methods can be const because they change only the state behind the shared
 * pointer, which copies of a log have in common.
 */
#include "kelvo/render/view/window/screenshot/screenshot_capture_log.hpp"

namespace kelvo::render::screenshot {

void ScreenshotCaptureLog::await(fw::Entity entity) const { state_->lock().unwrap()->awaiting.insert(entity); }

void ScreenshotCaptureLog::record(const ScreenshotCaptureRecord& record) const {
  auto state = state_->lock().unwrap();
  // The erase both checks that the entity was awaited and ends the wait, so a second capture
  // erases 0 and leaves the first record.
  if (state->awaiting.erase(record.entity) == 0) return;
  state->records.insert_or_assign(record.entity, record);
}

std::optional<ScreenshotCaptureRecord> ScreenshotCaptureLog::find(fw::Entity entity) const {
  auto state = state_->lock().unwrap();
  const auto it = state->records.find(entity);
  if (it == state->records.end()) return std::nullopt;
  return it->second;
}

bool ScreenshotCaptureLog::is_awaiting(fw::Entity entity) const {
  return state_->lock().unwrap()->awaiting.contains(entity);
}

}  // namespace kelvo::render::screenshot
