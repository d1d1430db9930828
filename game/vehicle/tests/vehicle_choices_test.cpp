// The choice list: default selection, lookup, the request, the fallback
// model and the "vehicle" object of the status report.

#include "kelvo/game/vehicle/vehicle_choices.hpp"

#include <gtest/gtest.h>

#include "fw/testing/fatal.hpp"
#include "kelvo/game/json/document.hpp"
#include "kelvo/game/records/builtin_texts.hpp"
#include "kelvo/game/vehicle/fallback_spec.hpp"
#include "kelvo/game/vehicle/vehicle_status.hpp"

namespace kelvo::game::vehicle {
namespace {
// The vehicle list of the world catalog document (its other members skipped).
struct CatalogVehicles {
  std::vector<VehicleSpec> vehicles;
};
}  // namespace
}  // namespace kelvo::game::vehicle

// The traits template is specialised outside the project namespaces, so they are closed around it,
// and it has to come before the read_document call that uses it. The record can be named from here
// because its unnamed namespace belongs to the same translation unit.
template <>
struct kelvo::game::json::RecordTraits<kelvo::game::vehicle::CatalogVehicles> {
  static constexpr std::string_view name = "CatalogVehicles";
  static constexpr auto fields = std::make_tuple(required("vehicles", &kelvo::game::vehicle::CatalogVehicles::vehicles));
};

namespace kelvo::game::vehicle {
namespace {

VehicleSpec model(std::string id, std::string en = "En", std::string fa = "Fa") {
  VehicleSpec s;
  s.id = std::move(id);
  s.names = {.en = std::move(en), .fa = std::move(fa)};
  return s;
}

TEST(VehicleChoices, default_id_is_selected_else_the_first_model) {
  // The default id is sahand. In the first row it appears twice and the first match, index 1,
  // wins; rows without an exact match fall back to index 0.
  struct Case {
    std::vector<std::string> ids;
    std::size_t current;
  } cases[] = {
      {{"pars", "sahand", "sahand"}, 1},
      {{"sahand"}, 0},
      {{"pars", "tara"}, 0},
      {{"Sahand", "sahand "}, 0},  // byte for byte, no folding or trimming
  };
  for (const Case& c : cases) {
    std::vector<VehicleSpec> specs;
    for (const auto& id : c.ids) specs.push_back(model(id));
    const VehicleChoices choices = VehicleChoices::create(specs);
    EXPECT_EQ(choices.current, c.current) << c.ids.front();
    EXPECT_FALSE(choices.pending.has_value());
    EXPECT_EQ(choices.presentation->load(), 0);
    EXPECT_TRUE(choices.paints.empty());
    EXPECT_FALSE(choices.load_failed);
  }
}

TEST(VehicleChoices, find_matches_ids_byte_for_byte_and_takes_the_first) {
  // Ids may repeat: pars stands at index 0 and 2, and the names A and B show which one was found.
  VehicleChoices choices = VehicleChoices::create({model("pars", "A"), model("tara"), model("pars", "B")});
  ASSERT_NE(choices.find("pars"), nullptr);
  EXPECT_EQ(choices.find("pars")->names.en, "A");
  EXPECT_EQ(choices.find("Pars"), nullptr);
  EXPECT_EQ(choices.find(""), nullptr);
}

TEST(VehicleChoices, request_current_replaces_the_pending_request) {
  VehicleChoices choices = VehicleChoices::create({model("pars"), model("tara")});
  // A request that has not been taken yet is overwritten, not queued. The take() below also
  // empties the slot, so nothing is left for later tests.
  VEHICLE_REQUEST.set(std::string("old"));
  choices.current = 1;
  choices.request_current();
  EXPECT_EQ(VEHICLE_REQUEST.take(), std::optional<std::string>("tara"));
}

TEST(VehicleChoices, a_current_index_outside_the_list_stops_the_program) {
  VehicleChoices choices = VehicleChoices::create({model("pars")});
  // With one model 0 is the only valid index, so 1 is the first bad one.
  choices.current = 1;
  EXPECT_FATAL(choices.request_current(), "vehicle choices: current index outside the list");
  EXPECT_FATAL((void)status_json(choices, false), "vehicle choices: current index outside the list");
  // Back in range, so that the pending index is the only bad one in the next check.
  choices.current = 0;
  choices.pending.emplace();
  choices.pending->spec_index = 3;
  EXPECT_FATAL((void)status_json(choices, false), "vehicle choices: pending index outside the list");
  EXPECT_FATAL((void)VehicleChoices::create({}), "vehicle choices: empty model list");
}

TEST(FallbackSpec, empty_catalog_list_gives_the_fallback_model_selected) {
  // With no catalog models and no catalog parts the list holds the fallback model alone, with its
  // own body file and without a tire.
  const std::vector<VehicleSpec> list = choice_list({}, CatalogCarParts{});
  ASSERT_EQ(list.size(), 1u);
  const VehicleChoices choices = VehicleChoices::create(list);
  EXPECT_EQ(choices.current, 0u);
  const VehicleSpec& s = choices.current_spec();
  EXPECT_EQ(s.id, "sahand");
  EXPECT_EQ(s.body, "sahand-body.ksp");
  EXPECT_EQ(s.wheelbase, 2.445f);
  EXPECT_EQ(s.radius, 0.298f);
  EXPECT_EQ(s.size, (Vec3{1.684f, 1.453f, 4.292f}));
  EXPECT_EQ(s.tuning, Tuning{});
  EXPECT_EQ(s.lamps[0], (Vec3{-0.62f, 0.59f, 2.03f}));
  EXPECT_EQ(s.lamps[1], (Vec3{0.62f, 0.59f, 2.03f}));
  // One expression for four optional parts: it is false only when none of them is set.
  EXPECT_FALSE(s.tail_lamps || s.signal_lamps || s.exhaust || s.tire);
  EXPECT_EQ(s.headlamp_color, (Vec3{1.0f, 0.94f, 0.78f}));

  // Parts that are given replace the fallback's own body, tire and wheels.
  WheelPlacement wheel{.asset = "w.zuz", .at = {0.7f, 0.3f, 1.2f}, .front = true, .upright = std::nullopt};
  const VehicleSpec given = fallback_spec({.body = "car.zuz", .tire = "tire.zuz", .wheels = {wheel}});
  EXPECT_EQ(given.body, "car.zuz");
  EXPECT_EQ(given.tire, std::optional<std::string>("tire.zuz"));
  ASSERT_EQ(given.wheels.size(), 1u);
  EXPECT_EQ(given.wheels[0], wheel);
  // A non-empty catalog list is taken as it is.
  EXPECT_EQ(choice_list({model("pars")}, {}).front().id, "pars");
}

// Ties the default constants to the first vehicle of the built-in document: changing its id or
// names in one place only fails here.
TEST(FallbackSpec, default_id_and_names_are_the_builtin_tables_first_entry) {
  const auto catalog = json::read_document<CatalogVehicles>(builtin::world_catalog_json());
  ASSERT_TRUE(catalog.has_value()) << catalog.error().to_string();
  // Stops the test before entry 0 of an empty list is read.
  ASSERT_FALSE(catalog->vehicles.empty());
  EXPECT_EQ(catalog->vehicles[0].id, DEFAULT_VEHICLE_ID);
  EXPECT_EQ(catalog->vehicles[0].names.en, DEFAULT_VEHICLE_NAME_EN);
  EXPECT_EQ(catalog->vehicles[0].names.fa, DEFAULT_VEHICLE_NAME_FA);
}

TEST(VehicleStatus, choices_only_in_the_first_report_and_paint_null_then_bytes) {
  VehicleChoices choices = VehicleChoices::create({model("pars", "Pars", "پارس"), model("sahand", "S", "س")});
  // Compared as text, so key order counts: the keys come out sorted. The current model is the
  // second in the list, because sahand is the default id.
  EXPECT_EQ(status_json(choices, true).dump(),
            R"({"choices":[{"id":"pars","names":{"en":"Pars","fa":"پارس"}},{"id":"sahand","names":{"en":"S","fa":"س"}}],)"
            R"("failed":false,"id":"sahand","loading":null,"names":{"en":"S","fa":"س"},"paint":null,"presented":false})");
  choices.paints["sahand"] = Rgb{.r = 255, .g = 0, .b = 17};
  // Paint for the model that is being loaded; the report must still show the 255, 0, 17 of the
  // current one.
  choices.paints["pars"] = Rgb{.r = 1, .g = 2, .b = 3};
  choices.pending.emplace();
  choices.pending->spec_index = 0;
  choices.load_failed = true;
  choices.presentation->store(4);
  EXPECT_EQ(status_json(choices, false).dump(),
            R"({"failed":true,"id":"sahand","loading":"pars","names":{"en":"S","fa":"س"},"paint":[255,0,17],)"
            R"("presented":true})");
  // Presented is true at 4 but false at 3, so having passed the first stages is not enough.
  choices.presentation->store(3);
  EXPECT_EQ(status_json(choices, false).as_object().at("presented"), hud::JsonValue(false));
}

}  // namespace
}  // namespace kelvo::game::vehicle

