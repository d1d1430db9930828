#pragma once
// The bridge: once a frame it takes at most 256 parsed HUD commands from
// the inbox, recognises each by its exact name, converts its positional
// arguments with fixed, forgiving rules and calls the command's handler.
// Handlers only record requests in the shared slots; init, hostFocus and
// resizeSurface act directly (catalog message, frame pacing, window size).
//
// Malformed messages and unknown names are ignored without trace but count
// toward the 256, so a flooding HUD costs a bounded time per frame.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kelvo/game/hud/json_value.hpp"
#include "kelvo/game/hud/link.hpp"

namespace kelvo::game::hud {

inline constexpr std::size_t MAX_COMMANDS_PER_FRAME = 256;

// ---- the bridge's copies of the framework's window records: exactly what
// it reads and writes. The game's bridge system fills them from the primary
// window and the window loop settings and writes back only what a command
// changed, so the bridge itself stays free of the window module.
enum class WindowMode : std::uint8_t { Windowed, BorderlessFullscreenPrimary };
struct BridgeWindow {
  std::uint32_t physical_width = 1180;
  std::uint32_t physical_height = 800;
  float scale_factor = 1.0f;
  std::optional<float> scale_factor_override;
  WindowMode mode = WindowMode::Windowed;
  bool changed = false;  // the framework applies mode and size when set
};
enum class UpdateMode : std::uint8_t { Continuous, ReactiveLowPower };
struct BridgeLoopSettings {
  UpdateMode unfocused_mode = UpdateMode::ReactiveLowPower;
  std::int64_t unfocused_wait_ns = 16'666'667;  // 1/60 s
  bool changed = false;
};
struct WindowResized {
  float width = 0.0f;  // logical pixels
  float height = 0.0f;
  friend bool operator==(const WindowResized&, const WindowResized&) = default;
};

// What one run of the bridge may touch besides the slots.
struct BridgeFrame {
  // The windows that carry the primary-window marker (resizeSurface acts
  // only when there is exactly one).
  std::span<BridgeWindow* const> primary_windows;
  BridgeLoopSettings* loop = nullptr;
  std::vector<WindowResized>* resized = nullptr;
  // The two catalog texts of init (wardrobe first), each a JSON text.
  std::function<std::string()> wardrobe_text;
  std::function<std::string()> look_catalog_text;
  // Where outbound messages go; send_to_hud when empty.
  std::function<void(std::string_view kind, const JsonValue& payload)> send;
};

// Drains at most 256 messages under the inbox lock and runs them in
// arrival order. Returns how many messages were taken.
std::size_t apply_hud_commands(HudInbox& inbox, BridgeFrame& frame);

// Runs one parsed message (shape check, name, dispatch).
void dispatch_hud_command(const JsonValue& message, BridgeFrame& frame);

// ---- argument conversions (a missing argument reads as JSON null)
namespace args {
float number(const JsonValue* v);
std::uint8_t byte(const JsonValue* v);
std::uint32_t count(const JsonValue* v);
std::int32_t integer(const JsonValue* v);
bool flag(const JsonValue* v);
std::string text(const JsonValue* v);
std::optional<float> optional_number(const JsonValue* v);
std::optional<bool> optional_flag(const JsonValue* v);
std::optional<std::vector<float>> numbers(const JsonValue* v);
std::optional<std::vector<std::uint8_t>> bytes(const JsonValue* v);
std::optional<std::vector<std::uint32_t>> counts(const JsonValue* v);
}  // namespace args

}  // namespace kelvo::game::hud
