/*
 * Takes screenshots of the primary window while the game runs and reports them at exit: one
 * picture at a chosen frame, and named pictures asked for by marker files in a folder. For both,
 * an Update system spawns a screenshot entity, and observers later match the captured or failed
 * event to it. System, observers and exit summary share one state object through a shared_ptr,
 * also inserted as a resource so that the summary can find it. Both features may run together, so
 * the observers skip events for entities their feature did not ask for.
 */
#include "screenshot_request.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "fw/core/log.hpp"
#include "fw/ecs/system.hpp"
#include "kelvo/game/uploads/acknowledge_uploads.hpp"
#include "kelvo/render/core/screenshot.hpp"

namespace kelvo::game_main {

namespace {

// `entity` is empty until the request is made and then stays set, so the picture is asked for
// once, even if its capture fails. `outcome` starts as the text for a run that ends too early; an
// observer overwrites it.
struct ScreenshotRequest {
  std::string path;
  std::uint32_t frame = DEFAULT_SCREENSHOT_FRAME;
  std::optional<fw::Entity> entity;
  std::string outcome = "not captured (the run ended before the picture came back)";
};

// A named picture waits for a frame with everything in it: the render
// world found DRAWABLE_RUN frames in a row drawable (it checks the frame
// before the one the capture takes, which differs little from it). A
// pipeline that compiles for a new view, a profile or a material (the map,
// night's Power profile) leaves its meshes out until it is ready, seconds
// on the CPU device. A picture held HOLD_FRAMES frames is taken as it is,
// and the summary says so (a pipeline that never compiles must not stop
// every picture after it).
inline constexpr std::uint32_t DRAWABLE_RUN = 2;
inline constexpr std::uint32_t HOLD_FRAMES = 90;

// The named screenshots of KELVO_SCREENSHOT_DIR.
struct ScreenshotFolder {
  struct Shot {
    std::string name;
    std::uint32_t frame = 0;
    fw::Image image;  // kept for the contact sheet
    bool held_out = false;  // taken after HOLD_FRAMES without a drawable frame
  };
  std::filesystem::path dir;
  // Asking for a name erases its entry, so a retry after a failure counts from 0 again.
  std::map<std::string, std::uint32_t> held;       // wanted, not yet asked: frames held so far
  std::map<std::string, bool> held_out;            // asked after HOLD_FRAMES (not drawable)
  // A name stays here from the request until its captured or failed event, and its .wanted file is
  // passed over meanwhile.
  std::map<std::string, fw::Entity> in_flight;  // by name
  std::vector<Shot> shots;                      // in the order taken
  std::vector<std::string> failures;
};

// The contact sheet steps through pixels four bytes at a time and sets the fourth to opaque, which
// holds for RGBA and BGRA order alike.
bool four_byte_format(fw::TextureFormat f) {
  using F = fw::TextureFormat;
  return f == F::Rgba8Unorm || f == F::Rgba8UnormSrgb || f == F::Bgra8Unorm || f == F::Bgra8UnormSrgb;
}

// Looks for new NAME.wanted files; a name already being captured waits, and
// a new one until the frame is drawable (see DRAWABLE_RUN).
void request_named_screenshots(fw::World& world, ScreenshotFolder& folder) {
  // Without this resource nothing reports drawable frames, so pictures are taken at once instead
  // of being held.
  const auto* drawable = world.get_resource<game::uploads::DrawableFrames>();
  const bool ready = !drawable || drawable->load() >= DRAWABLE_RUN;
  std::error_code ec;
  // With the error code, a folder that cannot be opened gives an empty loop instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(folder.dir, ec)) {
    const std::filesystem::path& p = entry.path();
    if (p.extension() != ".wanted") continue;
    const std::string name = p.stem().string();
    if (name.empty() || folder.in_flight.contains(name)) continue;
    // The old count is tested and the new one stored: looks 1 to 90 at an undrawable frame see 0
    // to 89 and wait, and look 91 sees 90 and takes the picture.
    const std::uint32_t held = folder.held[name]++;
    if (!ready && held < HOLD_FRAMES) continue;
    folder.held.erase(name);
    // Noted at the request, because readiness may have changed by the time the picture arrives;
    // the capture observer copies it into the Shot.
    folder.held_out[name] = !ready;
    const fw::Entity e = world.spawn(render::Screenshot::primary_window()).id();
    world.resource<render::ScreenshotCaptureLog>().await(e);
    folder.in_flight.emplace(name, e);
  }
}

void add_screenshot_folder(fw::App& app) {
  const char* dir = std::getenv("KELVO_SCREENSHOT_DIR");
  // Unset or empty, no resource is inserted, and the exit summary then prints nothing for the
  // folder.
  if (!dir || !*dir) return;
  auto folder = std::make_shared<ScreenshotFolder>();
  folder->dir = dir;
  std::error_code ec;
  std::filesystem::create_directories(folder->dir, ec);
  app.insert_resource(std::shared_ptr<ScreenshotFolder>(folder));
  app.add_systems(fw::Update{}, fw::system("kelvo::request_named_screenshots",
                                           [folder](fw::World& world) { request_named_screenshots(world, *folder); }));
  // Returns a copy of the name: the observers erase the map entry and go on using the name, so a
  // reference into the map would dangle.
  const auto name_of = [folder](fw::Entity e) -> std::optional<std::string> {
    for (const auto& [name, entity] : folder->in_flight)
      if (entity == e) return name;
    return std::nullopt;
  };
  app.add_observer([folder, name_of](fw::On<render::ScreenshotCaptured> on, fw::Res<render::ScreenshotCaptureLog> log) {
    const auto name = name_of(on.event().entity);
    if (!name) return;
    // Freed before the save: a name still in flight would be skipped, and a failed write could not
    // be tried again.
    folder->in_flight.erase(*name);
    const fw::Image& image = on.event().image;
    const std::filesystem::path png = folder->dir / (*name + ".png");
    const std::string failed = render::screenshot::save_to_disk(image, png);
    if (!failed.empty()) {
      // The request stays, so the next frame tries again.
      folder->failures.push_back(*name + " not written (" + failed + ")");
      return;
    }
    std::error_code ec;
    std::filesystem::remove(folder->dir / (*name + ".wanted"), ec);
    const auto record = log->find(on.event().entity);
    // A frame of 0 in the summary means the capture log had no record for this entity.
    folder->shots.push_back({*name, record ? record->frame : 0u, image, folder->held_out[*name]});
  });
  // The .wanted file stays, so a later look asks again, and each failed try adds its own line to
  // the summary.
  app.add_observer([folder, name_of](fw::On<render::ScreenshotFailed> on) {
    const auto name = name_of(on.event().entity);
    if (!name) return;
    folder->in_flight.erase(*name);
    folder->failures.push_back(*name + " not captured (" + on.event().reason + ")");
  });
}

void print_screenshot_folder_summary(fw::App& app) {
  const auto* held = app.world().get_resource<std::shared_ptr<ScreenshotFolder>>();
  if (!held) return;
  const ScreenshotFolder& f = **held;
  std::string line;
  // Points into `shots`, which must not change until the contact sheet is built.
  std::vector<const fw::Image*> pictures;
  for (const ScreenshotFolder::Shot& s : f.shots) {
    const auto& size = s.image.texture_descriptor.size;
    line += (line.empty() ? "" : ", ") + s.name + " (frame " + std::to_string(s.frame) + ", " +
            std::to_string(size.width) + "\u00d7" + std::to_string(size.height) +
            (s.held_out ? ", drawn before every pipeline was ready" : "") + ")";
    pictures.push_back(&s.image);
  }
  std::printf("kelvo_game: screenshots: %zu taken into %s%s%s\n", f.shots.size(), f.dir.string().c_str(),
              line.empty() ? "" : ": ", line.c_str());
  for (const std::string& failure : f.failures) std::printf("kelvo_game: screenshots: %s\n", failure.c_str());
  const fw::Image sheet = contact_sheet(pictures, 3);
  if (!sheet.data || sheet.data->empty()) return;
  const std::filesystem::path path = f.dir / "contact-sheet.png";
  const std::string failed = render::screenshot::save_to_disk(sheet, path);
  const auto& size = sheet.texture_descriptor.size;
  if (failed.empty())
    std::printf("kelvo_game: contact sheet: %s (%u\u00d7%u)\n", path.string().c_str(), size.width, size.height);
  else
    std::printf("kelvo_game: contact sheet: not written (%s)\n", failed.c_str());
}

}  // namespace

// The first picture sets format and size for the rest. Five 1280x720 pictures at 3 columns give
// 640x360 cells in 2 rows, so the sheet is 3 * 640 + 2 * 4 = 1928 wide and 2 * 360 + 4 = 724 high.
fw::Image contact_sheet(const std::vector<const fw::Image*>& pictures, std::uint32_t columns) {
  constexpr std::uint32_t GAP = 4;
  fw::Image sheet;
  if (pictures.empty() || columns == 0) return sheet;
  const fw::Image& first = *pictures.front();
  const fw::TextureFormat format = first.texture_descriptor.format;
  const std::uint32_t w = first.texture_descriptor.size.width, h = first.texture_descriptor.size.height;
  std::vector<const fw::Image*> usable;
  for (const fw::Image* p : pictures) {
    const auto& d = p->texture_descriptor;
    // The byte count is checked as well, because the averaging loop reads w * h * 4 bytes without
    // further tests.
    if (d.format == format && d.size.width == w && d.size.height == h && p->data && p->data->size() >= std::size_t{w} * h * 4)
      usable.push_back(p);
  }
  // A side below 2 would halve to an empty cell.
  if (!four_byte_format(format) || w < 2 || h < 2 || usable.empty()) return sheet;
  // An odd last column or row is dropped, which keeps the 2 x 2 reads inside the picture.
  const std::uint32_t cw = w / 2, ch = h / 2;
  // Fewer pictures than columns narrow the sheet instead of leaving empty cells.
  const std::uint32_t cols = std::min<std::uint32_t>(columns, static_cast<std::uint32_t>(usable.size()));
  const std::uint32_t rows = static_cast<std::uint32_t>((usable.size() + cols - 1) / cols);
  const std::uint32_t sw = cols * cw + (cols - 1) * GAP, sh = rows * ch + (rows - 1) * GAP;
  std::vector<std::uint8_t> bytes(std::size_t{sw} * sh * 4, 0);
  for (std::size_t i = 3; i < bytes.size(); i += 4) bytes[i] = 255;  // opaque gaps, dark
  for (std::size_t k = 0; k < usable.size(); ++k) {
    const std::uint8_t* src = usable[k]->data->data();
    // In the example above, picture k = 4 lands in column 1, row 1, at offset (644, 364).
    const std::uint32_t ox = static_cast<std::uint32_t>(k % cols) * (cw + GAP);
    const std::uint32_t oy = static_cast<std::uint32_t>(k / cols) * (ch + GAP);
    for (std::uint32_t y = 0; y < ch; ++y)
      for (std::uint32_t x = 0; x < cw; ++x) {
        std::uint8_t* out = bytes.data() + (std::size_t{oy + y} * sw + ox + x) * 4;
        for (std::uint32_t c = 0; c < 4; ++c) {
          unsigned sum = 0;
          for (std::uint32_t dy = 0; dy < 2; ++dy)
            for (std::uint32_t dx = 0; dx < 2; ++dx) sum += src[(std::size_t{2 * y + dy} * w + 2 * x + dx) * 4 + c];
          // Adding 2 rounds to nearest: 10, 10, 11, 11 sum to 42 and give 44 / 4 = 11. Four times
          // 255 gives 1022 / 4 = 255, so the byte cannot overflow.
          out[c] = static_cast<std::uint8_t>((sum + 2) / 4);
        }
      }
  }
  return render::screenshot::screenshot_image(std::move(bytes), sw, sh, format);
}

std::uint32_t screenshot_frame(const char* text, std::uint32_t last_frame, bool& clamped) {
  clamped = false;
  const std::uint32_t last = last_frame == 0 ? 1 : last_frame;
  std::uint32_t frame = DEFAULT_SCREENSHOT_FRAME;
  if (text) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(text, &end, 10);
    // Trailing characters, an empty text and 0 count as malformed and fall back to the default,
    // capped at `last`. A well-formed number that is too large becomes `last`: with 300 frames,
    // "500" gives 300 and "12x" gives 60.
    if (end == text || *end != '\0' || n == 0 || n > last) {
      clamped = true;
      frame = (end != text && *end == '\0' && n > last) ? last : std::min(DEFAULT_SCREENSHOT_FRAME, last);
      return frame;
    }
    frame = static_cast<std::uint32_t>(n);
  }
  // Reached with the default when the run is shorter than it: no text and 30 frames give 30.
  if (frame > last) {
    clamped = true;
    frame = last;
  }
  return frame;
}

void add_screenshot_request(fw::App& app, std::uint32_t last_frame) {
  // Comes before the early return, so the folder works without KELVO_SCREENSHOT.
  add_screenshot_folder(app);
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
    // Moving the default back by one frame is no reason to warn; moving a frame the user named is.
    clamped = clamped || frame_text != nullptr;
  }
  if (clamped)
    FW_WARN("kelvo::app", "KELVO_SCREENSHOT_FRAME '{}' is malformed or past the run's frames; using frame {}",
            frame_text ? frame_text : "", request->frame);
  app.insert_resource(std::shared_ptr<ScreenshotRequest>(request));
  app.add_systems(fw::Update{}, fw::system("kelvo::request_screenshot", [request](fw::World& world) {
                    // For frame 60 the request goes out in the first Update that sees a FrameCount
                    // of 59 or more.
                    if (request->entity || world.resource<fw::FrameCount>().value + 1 < request->frame) return;
                    const fw::Entity e = world.spawn(render::Screenshot::primary_window()).id();
                    world.resource<render::ScreenshotCaptureLog>().await(e);
                    request->entity = e;
                  }));
  app.add_observer([request](fw::On<render::ScreenshotCaptured> on, fw::Res<render::ScreenshotCaptureLog> log) {
    // While `entity` is empty it equals no entity, so a folder picture that arrives earlier is not
    // taken for this one.
    if (on.event().entity != request->entity) return;
    const fw::Image& image = on.event().image;
    const auto record = log->find(on.event().entity);
    const std::string failed = render::screenshot::save_to_disk(image, request->path);
    const auto& size = image.texture_descriptor.size;
    std::string where = failed.empty() ? "written to " + request->path : "not written (" + failed + ")";
    // Must begin with "captured", even when the write failed, because the exit summary tests for
    // that prefix.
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
  print_screenshot_folder_summary(app);
  const auto* request = app.world().get_resource<std::shared_ptr<ScreenshotRequest>>();
  if (!request) return;
  const ScreenshotRequest& r = **request;
  // Matches at position 0 only, so "not captured (...)" takes the other branch.
  if (r.outcome.rfind("captured", 0) == 0)
    std::printf("screenshot: requested at frame %u, %s\n", r.frame, r.outcome.c_str());
  else
    std::printf("screenshot: %s\n", r.outcome.c_str());
}

}  // namespace kelvo::game_main
