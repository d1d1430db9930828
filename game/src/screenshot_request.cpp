#include "screenshot_request.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "fw/core/log.hpp"
#include "fw/ecs/system.hpp"
#include "kelvo/render/core/screenshot.hpp"

namespace kelvo::game_main {

namespace {

struct ScreenshotRequest {
  std::string path;
  std::uint32_t frame = DEFAULT_SCREENSHOT_FRAME;
  std::optional<fw::Entity> entity;
  std::string outcome = "not captured (the run ended before the picture came back)";
};

}  // namespace

std::uint32_t screenshot_frame(const char* text, std::uint32_t last_frame, bool& clamped) {
  clamped = false;
  const std::uint32_t last = last_frame == 0 ? 1 : last_frame;
  std::uint32_t frame = DEFAULT_SCREENSHOT_FRAME;
  if (text) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || n == 0 || n > last) {
      clamped = true;
      frame = (end != text && *end == '\0' && n > last) ? last : std::min(DEFAULT_SCREENSHOT_FRAME, last);
      return frame;
    }
    frame = static_cast<std::uint32_t>(n);
  }
  if (frame > last) {
    clamped = true;
    frame = last;
  }
  return frame;
}

void add_screenshot_request(fw::App& app, std::uint32_t last_frame) {
  const char* path = std::getenv("KELVO_SCREENSHOT");
  if (!path || !*path) return;
  auto request = std::make_shared<ScreenshotRequest>();
  request->path = path;
  bool clamped = false;
  const char* frame_text = std::getenv("KELVO_SCREENSHOT_FRAME");
  request->frame = screenshot_frame(frame_text, last_frame, clamped);
  // The last frame drawn is one before the run's end; a request there
  // would never come back.
  if (request->frame >= last_frame && last_frame > 1) {
    request->frame = last_frame - 1;
    clamped = clamped || frame_text != nullptr;
  }
  if (clamped)
    FW_WARN("kelvo::app", "KELVO_SCREENSHOT_FRAME '{}' is malformed or past the run's frames; using frame {}",
            frame_text ? frame_text : "", request->frame);
  app.insert_resource(std::shared_ptr<ScreenshotRequest>(request));
  app.add_systems(fw::Update{}, fw::system("kelvo::request_screenshot", [request](fw::World& world) {
                    if (request->entity || world.resource<fw::FrameCount>().value + 1 < request->frame) return;
                    const fw::Entity e = world.spawn(render::Screenshot::primary_window()).id();
                    world.resource<render::ScreenshotCaptureLog>().await(e);
                    request->entity = e;
                  }));
  app.add_observer([request](fw::On<render::ScreenshotCaptured> on, fw::Res<render::ScreenshotCaptureLog> log) {
    if (on.event().entity != request->entity) return;
    const fw::Image& image = on.event().image;
    const auto record = log->find(on.event().entity);
    const std::string failed = render::screenshot::save_to_disk(image, request->path);
    const auto& size = image.texture_descriptor.size;
    std::string where = failed.empty() ? "written to " + request->path : "not written (" + failed + ")";
    request->outcome = "captured render frame " + (record ? std::to_string(record->frame) : std::string("?")) + ", " +
                       std::to_string(size.width) + "\u00d7" + std::to_string(size.height) + " " +
                       std::string(fw::to_string(image.texture_descriptor.format)) + ", " + where;
  });
  app.add_observer([request](fw::On<render::ScreenshotFailed> on) {
    if (on.event().entity != request->entity) return;
    request->outcome = "not captured (" + on.event().reason + ")";
  });
}

void print_screenshot_summary(fw::App& app) {
  const auto* request = app.world().get_resource<std::shared_ptr<ScreenshotRequest>>();
  if (!request) return;
  const ScreenshotRequest& r = **request;
  if (r.outcome.rfind("captured", 0) == 0)
    std::printf("screenshot: requested at frame %u, %s\n", r.frame, r.outcome.c_str());
  else
    std::printf("screenshot: %s\n", r.outcome.c_str());
}

}  // namespace kelvo::game_main
