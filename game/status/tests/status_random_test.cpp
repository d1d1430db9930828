// Random input records through the report and back through an independent
// JSON reader: keys in byte order at every level, every key present by its
// rule, every real read back equal to its 32-bit source.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <map>
#include <set>

#include "status_fixtures.hpp"

namespace kelvo::game::status {
namespace {

using Ordered = nlohmann::ordered_json;

// Top-level keys expected whatever the input. The two conditional ones, combat and verticalFov,
// are left out here and added per round by the test. The set sorts itself, so the order of this
// list carries no meaning; key order in the report is checked by expect_sorted.
const std::set<std::string> ALWAYS = {
    "adapter",        "backend",          "braking",           "camera",          "cameraAltitude",
    "cameraDirection", "carCenters",      "carPresent",        "carReady",        "celestial",
    "cells",          "character",        "characterGait",     "characterView",   "chassis",
    "contactShadows", "details",          "districts",         "drifting",        "effects",
    "focusMeters",    "frameMs",          "gpuTimestamps",     "graphics",        "grass",
    "handbrake",      "headlamps",        "impacts",           "indirectLight",   "interiorBatches",
    "loading",        "mapCameraHeight",  "mapOverview",       "mapOverviewReady", "mode",
    "modelDetail",    "nativePose",       "nearCar",           "nearCarCenter",   "nitro",
    "outfits",        "phase",            "position",          "profile",         "qualityMode",
    "qualityReason",  "rain",             "range",             "renderFrame",     "renderScale",
    "renderSize",     "rivers",           "speed",             "startupStage",    "streetLights",
    "sunTransmission", "sunTransmissionRange", "surfaceRelief", "surfaceWetness", "tireSmoke",
    "totalCells",     "totalDistricts",   "travel",            "vegetation",      "vehicle",
    "vehicleReflectionCoverage", "venueRoom", "volumetricLighting", "walkUi",     "wardrobe",
    "weaponDetail",   "weather",          "wetGround",         "windowLights",
};

// The members of the nested objects whose member set never changes.
const std::map<std::string, std::set<std::string>> NESTED = {
    {"chassis", {"crumpledSurfaces", "dentDepth", "ground", "heading", "hubs", "impactCount", "impactJoules", "massKg",
                 "pitch", "position", "rearLock", "rideHeight", "roll", "slipAngle", "travel"}},
    {"walkUi", {"boost", "gait", "headlights", "running", "seated", "signal", "stamina", "winded"}},
    {"nitro", {"activeJets", "charge", "depleted", "nozzles", "power"}},
    {"tireSmoke", {"active", "emitted"}},
    {"range", {"active", "aiming", "available", "canReload", "equipping", "hits", "inspecting", "loaded",
               "readyWeapons", "reloadProgress", "reloading", "reserve", "shots", "weapon"}},
    {"venueRoom", {"cashier", "inside", "layout", "nearCashier", "nearExit", "nearSeat", "position", "seated", "tables"}},
    {"celestial", {"exposureEv", "goldenHour", "keyLightLux", "localTimeMinutes", "moon", "sun"}},
    {"indirectLight", {"maxDiffuseBounce", "minSkyVisibility", "probes"}},
    {"rain", {"drops", "ripples", "strength"}},
    {"rivers", {"bridgeCount", "tiles"}},
    {"modelDetail", {"coreCells", "districtBytes", "districtCells", "profile"}},
};

// Walks the whole tree and needs the ordered JSON type, which keeps keys as they stood in the
// text; the default nlohmann object would sort them and hide a wrong order. std::string compares
// as unsigned bytes, so this is byte order, with capitals before small letters.
void expect_sorted(const Ordered& v, const std::string& path) {
  if (v.is_object()) {
    std::string previous;
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) { EXPECT_LT(previous, it.key()) << path; }
      previous = it.key();
      first = false;
      expect_sorted(it.value(), path + "." + it.key());
    }
  } else if (v.is_array()) {
    // Array elements have no order of their own to check, but objects inside them do.
    for (const auto& e : v) expect_sorted(e, path + "[]");
  }
}

// A real as the report must write it: the widened value, or null.
void expect_real(const Ordered& v, float source, const std::string& what) {
  // JSON has no number for NaN or infinity, so both must arrive as null.
  if (!std::isfinite(source)) {
    EXPECT_TRUE(v.is_null()) << what;
    return;
  }
  // ASSERT leaves this helper at once, so a value of another type is not read as a double; the
  // calling test carries on.
  ASSERT_TRUE(v.is_number()) << what;
  // Widening a float to double is exact, so plain equality is right here: a report that printed
  // too few digits would fail.
  EXPECT_EQ(v.get<double>(), static_cast<double>(source)) << what;
}

// Source of inputs that lean towards awkward values. All draws share one generator, so adding,
// removing or moving a draw changes the values that follow it.
struct Random {
  std::mt19937_64 rng;
  float real() {
    switch (rng() % 12) {
      case 0: return std::numeric_limits<float>::quiet_NaN();
      case 1: return std::numeric_limits<float>::infinity();
      case 2: return 0.0f;
      // Any bit pattern at all, which reaches denormals, huge values and NaNs that the plain range
      // below would hardly produce.
      case 3: return std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
      default: return std::uniform_real_distribution<float>(-1000.0f, 1000.0f)(rng);
    }
  }
  bool flag() { return rng() % 2 == 0; }
  // Gives 0 to below - 1. The bound must not be 0, since the remainder would be undefined, and a
  // bound over 256 would be cut to eight bits.
  std::uint8_t byte(unsigned below) { return static_cast<std::uint8_t>(rng() % below); }
  std::string text() {
    // Quotes, a line break and a control character have to be escaped in JSON, and the Persian
    // text has several bytes per letter.
    static const char* texts[] = {"", "a", "\"quoted\"", "line\nbreak", "تهران", "\x01"};
    return texts[rng() % 6];
  }
};

TEST(StatusRandom, random_inputs_give_sorted_complete_round_tripping_reports) {
  // The fixed seed makes a failing round come back on the next run.
  Random r{std::mt19937_64(20261218)};
  const vehicle::VehicleChoices choices = testing::two_models();
  for (int round = 0; round < 300; ++round) {
    StatusInputs in = testing::empty_world(choices);
    in.quality.frame_ms = r.real();
    in.quality.reason = r.text();
    in.quality.adapter = r.text();
    in.quality.active_tier = static_cast<engine::QualityProfile>(r.byte(4));
    in.quality.controller_selection = static_cast<engine::QualityProfile>(r.byte(5));
    in.quality.detail_factor = r.real();
    // Left unset in about half the rounds, so the verticalFov key is tested both present and
    // absent.
    if (r.flag()) in.camera.perspective = PerspectiveRead{.vertical_fov_rad = r.real(), .far = r.real()};
    if (r.flag()) in.camera.motion_blur = r.real();
    in.camera.translation = {r.real(), r.real(), r.real()};
    in.drive.drive.heading = r.real();
    in.drive.drive.velocity = {r.real(), r.real(), r.real()};
    in.drive.drive.stamina = r.real();
    in.drive.drive.nitro_charge = r.real();
    for (float& v : in.drive.native.values) v = r.real();
    in.drive.car_centres.resize(r.byte(4));
    for (auto& c : in.drive.car_centres) {
      c.id = r.text();
      c.at = {r.real(), r.real()};
      c.translation = {r.real(), r.real(), r.real()};
      c.hidden = r.flag();
    }
    in.character.wardrobe.gait = r.text();
    in.character.survival = r.flag();
    // Kept to 0 to 8 because build_status stops the program on a selected weapon of 9.
    in.character.range.selected = r.byte(9);
    in.character.range.reload_timer = r.real();
    in.scene.weather = static_cast<Weather>(r.byte(7));
    in.scene.map_state = r.byte(3);
    in.scene.map_zoom = r.real();
    in.scene.sunlight.cloud_transmission = r.real();
    in.scene.rain_strength = r.real();
    // Minutes of the day, 0 to 1439.
    if (r.flag()) in.scene.clock = SkyClock(static_cast<std::uint16_t>(r.rng() % 1440));
    const bool first = r.flag();

    // The checks run on parsed text rather than on the report value, so the escaping and number
    // printing of dump are tested as well.
    const std::string text = build_status(in, {}, first).dump();
    const Ordered j = Ordered::parse(text);
    expect_sorted(j, "");

    std::set<std::string> expected = ALWAYS;
    if (in.character.survival) expected.insert("combat");
    if (in.camera.perspective) expected.insert("verticalFov");
    std::set<std::string> got;
    for (auto it = j.begin(); it != j.end(); ++it) got.insert(it.key());
    // Comparing whole sets fails on an extra key as well as on an absent one, so a new top-level
    // key has to be entered in ALWAYS or in the conditions above.
    EXPECT_EQ(got, expected) << text;
    EXPECT_EQ(j["vehicle"].contains("choices"), first);

    const auto keys = [](const Ordered& o) {
      std::set<std::string> out;
      for (auto it = o.begin(); it != o.end(); ++it) out.insert(it.key());
      return out;
    };
    for (const auto& [key, members] : NESTED) EXPECT_EQ(keys(j[key]), members) << key;
    std::set<std::string> vehicle_keys = {"failed", "id", "loading", "names", "paint", "presented"};
    if (first) vehicle_keys.insert("choices");
    EXPECT_EQ(keys(j["vehicle"]), vehicle_keys);
    if (in.character.survival) {
      EXPECT_EQ(keys(j["combat"]), (std::set<std::string>{"aimBlend", "explosions", "firstPersonBody", "recoil",
                                                         "reloadProgress", "vehicleHits", "view", "weapon",
                                                         "weaponAttached", "weaponDetail", "weaponView"}));
    }
    // These members are checked for presence alone, so further members of effective do not fail
    // the test, unlike the objects compared as whole sets above.
    for (const char* member : {"viewRange", "motionBlur", "bloom", "contactShadows", "depthOfField",
                               "volumetricLighting", "ambientOcclusion", "screenSpaceReflections"}) {
      EXPECT_TRUE(j["graphics"]["effective"].contains(member)) << member;
    }
    EXPECT_TRUE(j["graphics"].contains("shadowMapSize") && j["graphics"].contains("shadowDistance"));
    expect_real(j["frameMs"], in.quality.frame_ms, "frameMs");
    expect_real(j["chassis"]["heading"], in.drive.drive.heading, "heading");
    expect_real(j["cameraAltitude"], in.camera.translation.y, "cameraAltitude");
    // The boost shown in walkUi is the nitro charge of the drive record, not a value of its own.
    expect_real(j["walkUi"]["boost"], in.drive.drive.nitro_charge, "boost");
    expect_real(j["sunTransmission"], in.scene.sunlight.cloud_transmission, "sunTransmission");
    expect_real(j["rain"]["strength"], in.scene.rain_strength, "rain");
    for (std::size_t i = 0; i < 11; ++i) expect_real(j["nativePose"][i], in.drive.native.values[i], "nativePose");
    // Index into the reported list, which leaves out hidden cars and keeps the order of the rest.
    // With a hidden car between two visible ones, source index 2 is found at reported index 1.
    std::size_t shown = 0;
    for (const auto& c : in.drive.car_centres) {
      if (c.hidden) continue;
      // Stops the test before the lines below index past the end of the reported list.
      ASSERT_LT(shown, j["carCenters"].size());
      EXPECT_EQ(j["carCenters"][shown][0].get<std::string>(), c.id);
      // An entry is the id followed by an [x, y, z] array, so [1][2] is z.
      expect_real(j["carCenters"][shown][1][2], c.translation.z, "carCentre z");
      ++shown;
    }
    EXPECT_EQ(j["carCenters"].size(), shown);
    if (in.camera.perspective) {
      expect_real(j["graphics"]["effective"]["viewRange"], in.camera.perspective->far, "viewRange");
      // The product is formed in float, like the value in the report; in double it would differ in
      // the last digits and fail the exact comparison. A non-finite angle stays non-finite through
      // the product and is expected as null.
      expect_real(j["verticalFov"], in.camera.perspective->vertical_fov_rad * 57.29578f, "verticalFov");
    }
    const auto stamina = j["walkUi"]["stamina"];
    // Random stamina includes NaN, infinity and negative values, yet the report must still hold a
    // whole number from 0 to 255 and not null.
    ASSERT_TRUE(stamina.is_number_unsigned());
    EXPECT_LE(stamina.get<std::uint64_t>(), 255u);
  }
}

}  // namespace
}  // namespace kelvo::game::status
