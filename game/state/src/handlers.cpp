/*
 * Takes calls from the HUD and the network side, checks their arguments and leaves the results in
 * shared slots and queues for the game's systems to pick up. Numbers are tested for being finite
 * before they are stored, with the reload times of the combat view as the exception, and names are
 * matched against fixed tables. Bad input is mostly dropped, which leaves the earlier slot value
 * standing, though a few setters store a neutral value instead. Slots set outright keep the latest
 * request, while bit sets and queues gather several.
 */
#include "kelvo/game/state/handlers.hpp"

#include <array>
#include <cmath>
#include <utility>

#include "kelvo/game/json/reader.hpp"
#include "kelvo/game/records/peer.hpp"

namespace kelvo::game {
namespace {

bool finite(float v) { return std::isfinite(v); }

// (x, y) scaled to `length` when it is longer. The squared length of two
// finite floats near the float limit overflows to infinity; the length is
// then taken in double so such a vector keeps its direction instead of
// collapsing to zero.
void limit_length(float& x, float& y, float threshold_squared, float length) {
  const float len2 = x * x + y * y;
  if (!(len2 > threshold_squared)) return;
  if (std::isinf(len2)) {
    const double dx = x;
    const double dy = y;
    const double len = std::sqrt(dx * dx + dy * dy);
    x = static_cast<float>(dx / len * length);
    y = static_cast<float>(dy / len * length);
    return;
  }
  // With a limit of 400, (300, 400) has length 500, so the scale is 0.8 and the result is (240,
  // 320).
  const float scale = length / std::sqrt(len2);
  x *= scale;
  y *= scale;
}

// NaN would pass through unchanged, since both comparisons are false for it; callers test for
// finite values first.
template <class T>
T clamp(T v, T lo, T hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

template <class V>
struct Named {
  std::string_view name;
  V value;
};
using NamedValue = Named<std::uint8_t>;

// Names must match exactly, including case. An unknown name gives none, which the callers use to
// drop the request.
template <class V, std::size_t N>
std::optional<V> lookup(const std::array<Named<V>, N>& table, std::string_view name) {
  for (const Named<V>& row : table) {
    if (row.name == name) return row.value;
  }
  return std::nullopt;
}

constexpr std::array<Named<Weather>, 7> WEATHER_NAMES{{
    {"daylight", Weather::Daylight},
    {"sunrise", Weather::Sunrise},
    {"sunset", Weather::Sunset},
    {"haze", Weather::Haze},
    {"night", Weather::Night},
    {"after-rain", Weather::AfterRain},
    {"rain", Weather::Rain},
}};

// The HUD's profile names become the engine's enum here, at the door.
constexpr std::array<Named<engine::QualityProfile>, 5> PROFILE_NAMES{{
    {"Eco", engine::QualityProfile::Eco},
    {"Balanced", engine::QualityProfile::Balanced},
    {"Power", engine::QualityProfile::Power},
    {"Ultra", engine::QualityProfile::Ultra},
    {"Auto", engine::QualityProfile::Auto},
}};

constexpr std::array<NamedValue, 9> RANGE_WEAPON_NAMES{{
    {"willow", 0},
    {"cedar", 1},
    {"lantern", 2},
    {"spark", 3},
    {"reed", 4},
    {"rain", 5},
    {"ripple", 6},
    {"caspian", 7},
    {"watchtower", 8},
}};

// The values are bits, so different actions can be pending together in WEAPON_ACTIONS.
constexpr std::array<NamedValue, 6> WEAPON_ACTION_NAMES{{
    {"toggle", WEAPON_TOGGLE},
    {"swap", WEAPON_SWAP},
    {"reload", WEAPON_RELOAD},
    {"aim", WEAPON_AIM},
    {"fire", WEAPON_FIRE},
    {"inspect", WEAPON_INSPECT},
}};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the scalar value at text[i] (the text is valid UTF-8: it came
// through the JSON reader) and returns its length in bytes.
std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& cp) {
  // The lead byte selects the length, and each branch also checks that the continuation bytes lie
  // inside the text. A sequence cut short falls through to the replacement character with length
  // 1, so callers always advance. Example: the bytes C3 A9 give (0x03 << 6) | 0x29 = 0xE9.
  const auto b0 = static_cast<unsigned char>(text[i]);
  auto cont = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[i + k]) & 0x3F); };
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  if (b0 < 0xE0 && i + 1 < text.size()) {
    cp = (static_cast<char32_t>(b0 & 0x1F) << 6) | cont(1);
    return 2;
  }
  if (b0 < 0xF0 && i + 2 < text.size()) {
    cp = (static_cast<char32_t>(b0 & 0x0F) << 12) | (cont(1) << 6) | cont(2);
    return 3;
  }
  if (i + 3 < text.size()) {
    cp = (static_cast<char32_t>(b0 & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
    return 4;
  }
  cp = 0xFFFD;
  return 1;
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// One JSON value of any kind, nothing after it but whitespace.
bool is_one_value(std::string_view text) {
  json::Reader r(text);
  return r.skip_value() && r.finish();
}

}  // namespace

// Bit k of flags maps to walk_ui[k]. Bit 0 suspends walking: it zeroes the direction, masks bits
// 1, 2, 3 and 5 and drops the pending walk actions, while bits 4 and 6 pass through regardless.
void set_walk_ui(float walk_x, float walk_z, std::uint8_t flags) {
  auto bit = [&](int k) { return ((flags >> k) & 1) != 0; };
  const bool suspended = bit(0);
  float wx = 0.0f;
  float wz = 0.0f;
  if (finite(walk_x) && finite(walk_z) && !suspended) {
    wx = walk_x;
    wz = walk_z;
    const float len2 = wx * wx + wz * wz;
    // Only vectors longer than 1 are shortened, so a half-pushed stick keeps its slower pace: (3,
    // 4) becomes (0.6, 0.8), but (0.3, 0.4) stays. A squared length that overflowed goes to
    // limit_length instead, because dividing by infinity would give zero.
    if (len2 > 1.0f && !std::isinf(len2)) {
      const float len = std::sqrt(len2);
      wx /= len;
      wz /= len;
    } else if (len2 > 1.0f) {
      limit_length(wx, wz, 1.0f, 1.0f);
    }
  }
  HUD_VIEW.update([&](HudView& v) {
    v.walk_x = wx;
    v.walk_z = wz;
    v.walk_ui[0] = suspended;
    v.walk_ui[4] = bit(4);
    v.walk_ui[6] = bit(6);
    for (int k : {1, 2, 3, 5}) v.walk_ui[static_cast<std::size_t>(k)] = !suspended && bit(k);
    if (suspended) v.walk_actions = 0;
  });
}

void add_mouse_look(float dx, float dy) {
  if (!finite(dx) || !finite(dy)) return;
  // The threshold is the square of the length, 400 * 400, and the two must change together. One
  // call can thus add at most 400 * 0.0032 = 1.28 of look.
  limit_length(dx, dy, 160000.0f, 400.0f);
  add(MOUSE_LOOK, dx * 0.0032f, dy * 0.0032f);
}

void set_map_camera(float zoom, float x, float z, float height) {
  // One bad number resets all four fields to 0, so the view never mixes old and new values. The
  // height is then 0, which lies below the 180 that valid input is clamped to.
  const bool ok = finite(zoom) && finite(x) && finite(z) && finite(height);
  HUD_VIEW.update([&](HudView& v) {
    v.map_x = ok ? clamp(x, -28000.0f, 28000.0f) : 0.0f;
    v.map_z = ok ? clamp(z, -28000.0f, 28000.0f) : 0.0f;
    v.map_zoom = ok ? clamp(zoom, 0.0f, 1.0f) : 0.0f;
    v.map_height = ok ? clamp(height, 180.0f, 46000.0f) : 0.0f;
  });
}

// Walk actions are or-ed together, so "jump" and "interact" can both wait. Headlight and signal
// requests overwrite their own earlier value, so the last one counts. An unknown name changes
// nothing.
void queue_walk_action(std::string_view name) {
  enum class Kind { Walk, Headlight, Signal };
  struct Row {
    std::string_view name;
    Kind kind;
    std::int8_t value;
  };
  static constexpr std::array<Row, 10> ROWS{{
      {"jump", Kind::Walk, WALK_JUMP},
      {"interact", Kind::Walk, WALK_INTERACT},
      {"pace", Kind::Walk, WALK_PACE},
      {"garage", Kind::Walk, WALK_GARAGE},
      {"off", Kind::Headlight, 0},
      {"low", Kind::Headlight, 1},
      {"high", Kind::Headlight, 2},
      {"cycle", Kind::Headlight, 3},
      {"left", Kind::Signal, -1},
      {"right", Kind::Signal, 1},
  }};
  for (const Row& row : ROWS) {
    if (row.name != name) continue;
    HUD_VIEW.update([&](HudView& v) {
      switch (row.kind) {
        case Kind::Walk:
          v.walk_actions = static_cast<std::uint8_t>(v.walk_actions | row.value);
          break;
        case Kind::Headlight:
          v.headlight_request = 1;
          v.headlight_mode = static_cast<std::uint8_t>(row.value);
          break;
        case Kind::Signal:
          v.turn_signal_request = 1;
          v.turn_signal = row.value;
          break;
      }
    });
    return;
  }
}

void queue_vehicle(std::string model_id) { VEHICLE_REQUEST.set(std::move(model_id)); }

// Expects exactly six hex digits without the leading '#'; "ff8000" gives 255, 128, 0.
std::optional<Rgb> parse_hex_rgb(std::string_view text) {
  if (text.size() != 6) return std::nullopt;
  std::array<std::uint8_t, 3> c{};
  for (std::size_t i = 0; i < 3; ++i) {
    const int hi = hex_digit(text[2 * i]);
    const int lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    c[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return Rgb{c[0], c[1], c[2]};
}

// An empty colour stores a default PaintChange for the model, while a malformed one returns
// without touching the map. Each model keeps only its latest change.
void set_vehicle_paint(std::string model_id, std::string_view colour) {
  PaintChange change;
  if (!colour.empty()) {
    if (colour.size() != 7 || colour[0] != '#') return;
    const std::optional<Rgb> rgb = parse_hex_rgb(colour.substr(1));
    if (!rgb) return;
    change = PaintChange{.set = true, .colour = *rgb};
  }
  VEHICLE_PAINT.update([&](VehiclePaint& m) { m.insert_or_assign(std::move(model_id), change); });
}

// All checks run before the pixels are moved into the queue, so a rejected picture leaves no
// trace. The heading and the four placement values must be finite, the variant 0 to 3 and the
// buffer exactly FRONTAGE_PIXEL_BYTES long.
void queue_venue_frontage(std::uint32_t id, std::span<const float> placement, float heading, std::uint8_t variant,
                          std::vector<std::uint8_t> pixels) {
  if (placement.size() != 4) return;
  for (float v : placement) {
    if (!finite(v)) return;
  }
  if (!finite(heading) || variant >= 4 || pixels.size() != FRONTAGE_PIXEL_BYTES) return;
  // The id must already be selected through select_venue_frontages; a picture that arrives for any
  // other id is discarded.
  if (!contains(VENUE_FRONTAGE_SELECTION, id)) return;
  FrontagePicture p{.pixels = std::move(pixels), .id = id, .heading = heading, .variant = variant};
  std::copy(placement.begin(), placement.end(), p.placement.begin());
  VENUE_FRONTAGE_QUEUE.push(std::move(p));
}

void select_venue_frontages(std::span<const std::uint32_t> ids) { replace_selection(VENUE_FRONTAGE_SELECTION, ids); }

// Switching off also clears the knockdown, pose, car and combat slots so that nothing from the
// mode lingers. Switching on touches only the mode flag. A new slot that belongs to this mode
// needs its reset here.
void set_survival_mode(bool on) {
  SURVIVAL_MODE.set(on);
  if (on) return;
  KNOCKDOWN.set(0.0f);
  POSE_OVERRIDE.set(std::nullopt);
  SURVIVAL_CAR_REQUEST.set(std::nullopt);
  COMBAT_VIEW_MODE.set(0);
  COMBAT_ACTIVE.set(false);
  COMBAT_VIEW.set(std::nullopt);
}

// The position must be finite even when present is false, otherwise the request is dropped.
void park_survival_car(bool present, float x, float y, float z, float heading) {
  if (!finite(x) || !finite(y) || !finite(z) || !finite(heading)) return;
  SURVIVAL_CAR_REQUEST.set(SurvivalCar{.present = present, .x = x, .y = y, .z = z, .heading = heading});
}

void apply_network_pose(float x, float y, float z, float heading, bool drive, bool relative) {
  if (!finite(x) || !finite(y) || !finite(z) || !finite(heading)) return;
  POSE_OVERRIDE.set(Pose{.x = x, .y = y, .z = z, .heading = heading, .drive = drive, .relative = relative});
}

// Negative times become 0, the same value that leaving survival mode writes.
void character_knockdown(float seconds) {
  if (!finite(seconds)) return;
  KNOCKDOWN.set(clamp(seconds, 0.0f, 3.4f));
}

void set_combat_view(std::string_view weapon, std::uint8_t mode, bool armed, bool engaged, float reload_duration_ms,
                     float reload_remaining_ms) {
  // Modes above 2 are stored as 2. Mode and active flag are written on every call, while the view
  // itself exists only when engaged; otherwise it is cleared.
  COMBAT_VIEW_MODE.set(mode < 2 ? mode : std::uint8_t{2});
  COMBAT_ACTIVE.set(armed && engaged);
  std::optional<CombatView> view;
  if (engaged) {
    view = CombatView{.id = {},
                      .weapon = std::string(weapon),
                      .pitch = 0.0f,
                      .reload_duration_ms = reload_duration_ms,
                      .reload_remaining_ms = reload_remaining_ms,
                      .armed = armed};
  }
  COMBAT_VIEW.set(std::move(view));
}

// Text that is too long or can't be read keeps the previous peer list instead of emptying it.
void update_network_peers(std::string_view text) {
  if (text.size() > 65536) return;
  auto peers = network::read_peer_list(text);
  if (!peers) return;
  NETWORK_PEERS.set(std::move(*peers));
}

void set_local_player_name(std::string_view name) {
  // Trim white space at both ends, then keep the first 64 scalar values.
  std::size_t begin = 0;
  std::size_t end = name.size();
  while (begin < end) {
    char32_t cp;
    const std::size_t n = decode_utf8(name, begin, cp);
    if (!is_white_space(cp)) break;
    begin += n;
  }
  // The trailing trim scans forward because UTF-8 is decoded from its lead byte. last_kept moves
  // past each visible character, so inner spaces survive and only the final run is cut. A name of
  // nothing but white space ends up empty.
  std::size_t last_kept = begin;  // end of the last non-space scalar
  std::size_t count = 0;
  std::size_t cut = begin;
  for (std::size_t i = begin; i < end;) {
    char32_t cp;
    const std::size_t n = decode_utf8(name, i, cp);
    i += n;
    if (!is_white_space(cp)) last_kept = i;
  }
  end = last_kept;
  // Counts scalar values, not bytes, so the cut always falls between characters: 64 two-byte
  // letters keep all 128 bytes.
  for (std::size_t i = begin; i < end && count < 64; ++count) {
    char32_t cp;
    i += decode_utf8(name, i, cp);
    cut = i;
  }
  LOCAL_PLAYER_NAME.replace(std::string(name.substr(begin, cut - begin)));
}

void queue_weather(std::string_view name) {
  if (auto preset = lookup(WEATHER_NAMES, name)) WEATHER_REQUEST.set(WeatherRequest{*preset});
}

// The minute of the day runs from 0 to 1439. Any other value, such as -1 or 1440, removes the
// clock, which leaves the sun to the weather preset.
void set_sky_clock(std::int32_t minute) {
  if (minute >= 0 && minute <= 1439) {
    SKY_CLOCK.set(static_cast<std::uint16_t>(minute));
  } else {
    SKY_CLOCK.set(std::nullopt);
  }
}

// Returns whether the name was known, so the caller can tell a refused profile from a queued one.
bool queue_graphics_profile(std::string_view name) {
  const auto profile = lookup(PROFILE_NAMES, name);
  if (profile) GRAPHICS_PROFILE_REQUEST.set(GraphicsProfileRequest{*profile});
  return profile.has_value();
}

void queue_range_weapon(std::string_view name) {
  if (auto weapon = lookup(RANGE_WEAPON_NAMES, name)) RANGE_WEAPON_REQUEST.set(RangeWeaponRequest{*weapon});
}

// Fires only on the change from released to held. Repeated reports of a held trigger add no
// further shot request here; WEAPON_TRIGGER carries the held state itself.
void set_weapon_trigger(bool held) {
  const bool was_held = WEAPON_TRIGGER.replace(held);
  if (held && !was_held) WEAPON_ACTIONS.add_bits(WEAPON_FIRE);
}

void queue_weapon_action(std::string_view name) {
  if (auto bit = lookup(WEAPON_ACTION_NAMES, name)) WEAPON_ACTIONS.add_bits(*bit);
}

// A non-empty target kind counts as a hit, and only "vehicle" also sets vehicle_hit. One
// non-finite coordinate in either point drops the effect.
void queue_combat_effect(bool flag, std::array<float, 3> first, std::array<float, 3> second,
                         std::string_view target_kind, std::string_view detail) {
  for (float v : first) {
    if (!finite(v)) return;
  }
  for (float v : second) {
    if (!finite(v)) return;
  }
  COMBAT_EFFECTS.push(CombatEffect{.shooter = std::string(detail),
                                   .from = first,
                                   .to = second,
                                   .explosion = flag,
                                   .vehicle_hit = target_kind == "vehicle",
                                   .hit = !target_kind.empty()});
}

// Actions run from 0 to 8, and a newer request replaces one still waiting.
void queue_venue_action(std::uint8_t action, std::uint32_t argument) {
  if (action > 8) return;
  VENUE_ACTION_REQUEST.set(VenueAction{.action = action, .argument = argument});
}

// Lift added to a given travel height: the float one step below 0.86, so a
// height of 1 arrives at 1.8599999, the least height the arrival check
// treats as clear of water. Writing 0.86 would move that edge by one step.
constexpr float CITY_TRAVEL_LIFT = 0.85999995f;

void queue_city_travel(float x, float z, float further, std::optional<float> height, std::optional<bool> flag) {
  if (!finite(x) || !finite(z) || !finite(further)) return;
  // The limits are exclusive, so x = 16000 is refused, whereas the height range below includes
  // both 0 and 10.
  if (!(std::fabs(x) < 16000.0f) || !(std::fabs(z) < 22000.0f)) return;
  if (height && !(*height >= 0.0f && *height <= 10.0f)) return;
  // Without a height the target gets a fixed 0.94; a given one is raised by the lift, so 0 arrives
  // at about 0.86.
  CITY_TRAVEL_REQUEST.set(CityTravelTarget{.x = x,
                                           .height = height ? *height + CITY_TRAVEL_LIFT : 0.94f,
                                           .z = z,
                                           .further = further,
                                           .flag = flag.value_or(false)});
}

void queue_wardrobe_edit(std::string_view key, std::string_view value) {
  // Sizes are in bytes: at most 16 for the key and 20 for the value.
  if (key.size() >= 17 || value.size() >= 21) return;
  WARDROBE_EDITS.push(WardrobeEdit{std::string(key), std::string(value)});
}

void queue_wardrobe_restore(std::string_view text) {
  // Any one JSON value: the wardrobe system reads the presets it names from
  // the document's top-level object and ignores everything else.
  if (text.size() > 32768 || !is_one_value(text)) return;
  // Only the form was checked; the text is stored whole, and a newer restore replaces it.
  WARDROBE_RESTORE.set(std::string(text));
}

// The two actions use separate bits, so both can be pending at once.
void queue_wardrobe_action(bool flag) { WARDROBE_ACTIONS.add_bits(flag ? 2 : 1); }

}  // namespace kelvo::game
