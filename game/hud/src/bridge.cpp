/*
 * Turns messages of the form [name, [arguments]] into calls on the game's handlers.
 * apply_hud_commands takes messages off the inbox and gives each to dispatch_hud_command, which
 * finds the name in COMMANDS and runs that entry's function. The entry reads its arguments by
 * position through Args and the args converters, which turn a missing or wrong-kind value into 0,
 * false, an empty text or none. Args points into the message being run, so the message must
 * outlive the call.
 */
#include "kelvo/game/hud/bridge.hpp"

#include <array>
#include <cmath>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kelvo/game/json/parsed_lists.hpp"
#include "kelvo/game/state/graphics_options.hpp"
#include "kelvo/game/state/handlers.hpp"

namespace kelvo::game::hud {

namespace args {

float number(const JsonValue* v) {
  // The kind check must come first, because as_double throws on a value that is not a number. A
  // string such as "5" or a true therefore reads as 0.
  if (!v || !v->is_number()) return 0.0f;
  return static_cast<float>(v->as_double());
}

namespace {
// Truncated toward zero and clamped; not-a-number gives 0.
template <class T>
T truncated(float f, double lo, double hi) {
  // Not-a-number fails both limit comparisons below and would reach the last cast, which is
  // undefined for it.
  if (std::isnan(f)) return 0;
  // The limits are compared as doubles because a float cannot hold 4294967295 or 2147483647
  // exactly. Clamping comes before the cast since converting an out-of-range real to an integer is
  // undefined.
  const double t = std::trunc(static_cast<double>(f));
  if (t <= lo) return static_cast<T>(lo);
  if (t >= hi) return static_cast<T>(hi);
  return static_cast<T>(t);
}

// The value as the JSON module's document, for its integer list rules. Only
// what those rules look at needs to be exact: numbers keep integer versus
// real, everything else keeps its kind.
nlohmann::json as_document(const JsonValue& v) {
  struct Visit {
    nlohmann::json operator()(std::monostate) const { return nullptr; }
    nlohmann::json operator()(bool b) const { return b; }
    nlohmann::json operator()(double d) const { return d; }
    nlohmann::json operator()(std::uint64_t u) const { return u; }
    nlohmann::json operator()(std::int64_t i) const { return i; }
    nlohmann::json operator()(const std::string& s) const { return s; }
    nlohmann::json operator()(const JsonValue::Array& a) const {
      nlohmann::json out = nlohmann::json::array();
      for (const JsonValue& e : a) out.push_back(as_document(e));
      return out;
    }
    // The members are dropped: inside a list only the fact that an element is an object matters.
    nlohmann::json operator()(const JsonValue::Object&) const { return nlohmann::json::object(); }
  };
  return v.visit(Visit{});
}

template <class T>
std::optional<std::vector<T>> optional_list(fw::Expected<std::vector<T>, json::Error> read) {
  // The reason for the refusal is dropped; callers only learn that there is no list.
  if (!read) return std::nullopt;
  return std::move(*read);
}
}  // namespace

// For example, 16.9 gives 16, 300 gives 255, and -2 or a missing argument gives 0.
std::uint8_t byte(const JsonValue* v) { return truncated<std::uint8_t>(number(v), 0.0, 255.0); }
std::uint32_t count(const JsonValue* v) { return truncated<std::uint32_t>(number(v), 0.0, 4294967295.0); }
std::int32_t integer(const JsonValue* v) { return truncated<std::int32_t>(number(v), -2147483648.0, 2147483647.0); }
// Only a JSON true counts; 1 and "true" read as false.
bool flag(const JsonValue* v) { return v && v->is_bool() && v->as_bool(); }
std::string text(const JsonValue* v) { return v && v->is_string() ? v->as_string() : std::string(); }

// Lets a handler tell a missing argument from a written 0, which number cannot do.
std::optional<float> optional_number(const JsonValue* v) {
  if (!v || !v->is_number()) return std::nullopt;
  return number(v);
}
std::optional<bool> optional_flag(const JsonValue* v) {
  if (!v || !v->is_bool()) return std::nullopt;
  return v->as_bool();
}

// One element that is not a number refuses the whole list, while an empty array gives an empty
// list rather than none. Unlike bytes, it accepts elements written with a fraction.
std::optional<std::vector<float>> numbers(const JsonValue* v) {
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<float> out;
  out.reserve(v->as_array().size());
  for (const JsonValue& e : v->as_array()) {
    if (!e.is_number()) return std::nullopt;
    out.push_back(static_cast<float>(e.as_double()));
  }
  return out;
}

// A fraction, an exponent (even on a whole value such as 7.0 or 1e2), a
// negative or a larger element refuses the whole list.
std::optional<std::vector<std::uint8_t>> bytes(const JsonValue* v) {
  if (!v || !v->is_array()) return std::nullopt;
  return optional_list(json::read_u8_list(as_document(*v)));
}

std::optional<std::vector<std::uint32_t>> counts(const JsonValue* v) {
  if (!v || !v->is_array()) return std::nullopt;
  return optional_list(json::read_u32_list(as_document(*v)));
}

}  // namespace args

namespace {

// Positional arguments of one command; an index beyond the list, or a
// message without an argument array, reads as missing.
struct Args {
  const JsonValue::Array* list = nullptr;
  const JsonValue* operator[](std::size_t i) const {
    // Each converter accepts this null pointer, so entries can index past the end without checking
    // the length.
    if (!list || i >= list->size()) return nullptr;
    return &(*list)[i];
  }
};

void run_init(BridgeFrame& frame) {
  const std::string wardrobe = frame.wardrobe_text ? frame.wardrobe_text() : std::string("[]");
  const std::string looks = frame.look_catalog_text ? frame.look_catalog_text() : std::string("{}");
  // Both texts travel as JSON strings, not as nested values: with the fallbacks the payload is
  // ["[]","{}"], and the receiver has to parse each string itself.
  const JsonValue payload(JsonValue::Array{JsonValue(wardrobe), JsonValue(looks)});
  if (frame.send) {
    frame.send("catalog", payload);
  } else {
    send_to_hud("catalog", payload);
  }
}

// A missing argument reads as false and so selects ReactiveLowPower. The wait is written in both
// cases, and changed is set even when the values stay the same.
void run_host_focus(BridgeFrame& frame, bool focused) {
  if (!frame.loop) return;
  frame.loop->unfocused_mode = focused ? UpdateMode::Continuous : UpdateMode::ReactiveLowPower;
  frame.loop->unfocused_wait_ns = 16'666'667;
  frame.loop->changed = true;
}

void run_resize_surface(BridgeFrame& frame, std::uint32_t width, std::uint32_t height, bool full_screen) {
  if (frame.primary_windows.size() != 1 || !frame.primary_windows[0]) return;
  // A size outside 64 to 16384 is refused, not clamped, and the window keeps its mode as well.
  // Missing or negative sizes arrive from args::count as 0 and fail here too.
  if (width < 64 || width > 16384 || height < 64 || height > 16384) return;
  BridgeWindow& w = *frame.primary_windows[0];
  w.mode = full_screen ? WindowMode::BorderlessFullscreenPrimary : WindowMode::Windowed;
  w.physical_width = width;
  w.physical_height = height;
  // An override wins over the window's own factor. The window stores physical pixels but the event
  // carries logical ones: 2360 by 1600 at scale 2 is reported as 1180 by 800.
  const float scale = w.scale_factor_override.value_or(w.scale_factor);
  if (frame.resized) {
    frame.resized->push_back(WindowResized{.width = static_cast<float>(width) / scale,
                                           .height = static_cast<float>(height) / scale});
  }
  w.changed = true;
}

using Handler = void (*)(const Args&, BridgeFrame&);

// The handler is a plain function pointer, so the lambdas in the table cannot capture anything;
// all they need comes in through Args and BridgeFrame.
struct Command {
  std::string_view name;
  Handler run;
};

// All 31 commands the HUD may send.
const std::array<Command, 31> COMMANDS{{
    {"init", [](const Args&, BridgeFrame& f) { run_init(f); }},
    {"hostFocus", [](const Args& a, BridgeFrame& f) { run_host_focus(f, args::flag(a[0])); }},
    {"setWalkUi",
     [](const Args& a, BridgeFrame&) { set_walk_ui(args::number(a[0]), args::number(a[1]), args::byte(a[2])); }},
    {"setSkyClock", [](const Args& a, BridgeFrame&) { set_sky_clock(args::integer(a[0])); }},
    {"venueAction", [](const Args& a, BridgeFrame&) { queue_venue_action(args::byte(a[0]), args::count(a[1])); }},
    {"addMouseLook", [](const Args& a, BridgeFrame&) { add_mouse_look(args::number(a[0]), args::number(a[1])); }},
    {"setMapCamera",
     [](const Args& a, BridgeFrame&) {
       set_map_camera(args::number(a[0]), args::number(a[1]), args::number(a[2]), args::number(a[3]));
     }},
    {"queueWeather", [](const Args& a, BridgeFrame&) { queue_weather(args::text(a[0])); }},
    {"queueVehicle", [](const Args& a, BridgeFrame&) { queue_vehicle(args::text(a[0])); }},
    {"editWardrobe", [](const Args& a, BridgeFrame&) { queue_wardrobe_edit(args::text(a[0]), args::text(a[1])); }},
    {"resizeSurface",
     [](const Args& a, BridgeFrame& f) {
       run_resize_surface(f, args::count(a[0]), args::count(a[1]), args::flag(a[2]));
     }},
    {"setCombatView",
     [](const Args& a, BridgeFrame&) {
       set_combat_view(args::text(a[0]), args::byte(a[1]), args::flag(a[2]), args::flag(a[3]), args::number(a[4]),
                       args::number(a[5]));
     }},
    {"queueWalkAction", [](const Args& a, BridgeFrame&) { queue_walk_action(args::text(a[0])); }},
    {"queueCityTravel",
     [](const Args& a, BridgeFrame&) {
       // The last two arguments are passed on as none when missing, not as 0 or false.
       queue_city_travel(args::number(a[0]), args::number(a[1]), args::number(a[2]), args::optional_number(a[3]),
                         args::optional_flag(a[4]));
     }},
    {"setVehiclePaint", [](const Args& a, BridgeFrame&) { set_vehicle_paint(args::text(a[0]), args::text(a[1])); }},
    {"restoreWardrobe", [](const Args& a, BridgeFrame&) { queue_wardrobe_restore(args::text(a[0])); }},
    {"setSurvivalMode", [](const Args& a, BridgeFrame&) { set_survival_mode(args::flag(a[0])); }},
    {"parkSurvivalCar",
     [](const Args& a, BridgeFrame&) {
       park_survival_car(args::flag(a[0]), args::number(a[1]), args::number(a[2]), args::number(a[3]),
                         args::number(a[4]));
     }},
    {"queueRangeWeapon", [](const Args& a, BridgeFrame&) { queue_range_weapon(args::text(a[0])); }},
    {"setWeaponTrigger", [](const Args& a, BridgeFrame&) { set_weapon_trigger(args::flag(a[0])); }},
    {"applyNetworkPose",
     [](const Args& a, BridgeFrame&) {
       apply_network_pose(args::number(a[0]), args::number(a[1]), args::number(a[2]), args::number(a[3]),
                          args::flag(a[4]), args::flag(a[5]));
     }},
    {"queueWeaponAction", [](const Args& a, BridgeFrame&) { queue_weapon_action(args::text(a[0])); }},
    {"queueCombatEffect",
     [](const Args& a, BridgeFrame&) {
       // Arguments 1 to 3 and 4 to 6 are each grouped into one braced value, so the two texts sit
       // at positions 7 and 8.
       queue_combat_effect(args::flag(a[0]), {args::number(a[1]), args::number(a[2]), args::number(a[3])},
                           {args::number(a[4]), args::number(a[5]), args::number(a[6])}, args::text(a[7]),
                           args::text(a[8]));
     }},
    {"setGraphicsOptions",
     [](const Args& a, BridgeFrame&) { graphics::queue_graphics_options(args::text(a[0]), args::flag(a[1])); }},
    {"updateNetworkPeers", [](const Args& a, BridgeFrame&) { update_network_peers(args::text(a[0])); }},
    {"setLocalPlayerName", [](const Args& a, BridgeFrame&) { set_local_player_name(args::text(a[0])); }},
    {"characterKnockdown", [](const Args& a, BridgeFrame&) { character_knockdown(args::number(a[0])); }},
    {"queueVenueFrontage",
     [](const Args& a, BridgeFrame&) {
       // Both lists must convert before anything is queued; if either is missing or has a refused
       // element, the whole request is dropped. The scalar arguments still fall back to their
       // defaults.
       std::optional<std::vector<float>> placement = args::numbers(a[1]);
       std::optional<std::vector<std::uint8_t>> pixels = args::bytes(a[4]);
       if (!placement || !pixels) return;
       // The pixel list is moved because a picture has 147,456 bytes and is not needed here
       // afterwards.
       queue_venue_frontage(args::count(a[0]), *placement, args::number(a[2]), args::byte(a[3]), std::move(*pixels));
     }},
    {"queueWardrobeAction", [](const Args& a, BridgeFrame&) { queue_wardrobe_action(args::flag(a[0])); }},
    {"queueGraphicsProfile", [](const Args& a, BridgeFrame&) { queue_graphics_profile(args::text(a[0])); }},
    {"selectVenueFrontages",
     [](const Args& a, BridgeFrame&) {
       // A missing or refused list makes no call at all, so it is not mistaken for an empty
       // selection.
       if (std::optional<std::vector<std::uint32_t>> ids = args::counts(a[0])) select_venue_frontages(*ids);
     }},
}};

}  // namespace

// For example, ["setWalkUi",[0.25,-0.5,16]] calls set_walk_ui with 0.25, -0.5 and 16. Elements
// after the second are ignored.
void dispatch_hud_command(const JsonValue& message, BridgeFrame& frame) {
  if (!message.is_array()) return;
  const JsonValue::Array& parts = message.as_array();
  if (parts.empty() || !parts[0].is_string()) return;
  const std::string& name = parts[0].as_string();
  // These bounds are the shortest and longest names in the table, "init" with 4 characters and
  // "selectVenueFrontages" with 20. A new command outside them is unreachable until the bounds
  // change too.
  if (name.size() < 4 || name.size() > 20) return;
  Args a;
  // Without an argument array the command still runs, with every argument missing, so ["init"] is
  // enough.
  if (parts.size() > 1 && parts[1].is_array()) a.list = &parts[1].as_array();
  for (const Command& c : COMMANDS) {
    if (c.name == name) {
      c.run(a, frame);
      return;
    }
  }
}

std::size_t apply_hud_commands(HudInbox& inbox, BridgeFrame& frame) {
  if (!inbox.queue) return 0;
  // The lock is held until the function returns, so the handlers run under it and must not lock
  // the inbox again.
  auto receiver = inbox.queue->lock().expect("HUD inbox poisoned");
  std::size_t taken = 0;
  // Messages beyond the limit stay in the queue for the next call.
  while (taken < MAX_COMMANDS_PER_FRAME) {
    auto message = receiver->try_recv();
    if (!message) break;
    ++taken;
    dispatch_hud_command(*message, frame);
  }
  return taken;
}

}  // namespace kelvo::game::hud
