// Accepting and refusing city travel requests, and the deadline's clock.

#include <gtest/gtest.h>

#include "kelvo/game/scene_look/city_travel_request.hpp"
#include "kelvo/game/state/handlers.hpp"

namespace kelvo::game::scene_look {
namespace {

// Known cells: x in [0, 100); water: z in [40, 60).
TravelChecks checks() {
  // The second check answers true for dry ground: z = 50 gives false, while z = 60, the open end
  // of the range, gives true.
  return {[](fw::Vec3 p) { return p.x >= 0.0f && p.x < 100.0f; }, [](fw::Vec3 p) { return !(p.z >= 40.0f && p.z < 60.0f); }};
}

TEST(CityTravelRequest, accepted_refused_and_the_later_request_wins) {
  struct Case {
    const char* name;
    float x, z;
    std::optional<float> height;
    bool accepted;
  } cases[] = {
      {"dry ground", 10.0f, 10.0f, std::nullopt, true},
      {"water without height", 10.0f, 50.0f, std::nullopt, false},
      {"water at height 1", 10.0f, 50.0f, 1.0f, true},
      {"water at height 0.9", 10.0f, 50.0f, 0.9f, false},
      {"unknown cell", 150.0f, 10.0f, 10.0f, false},
  };
  for (const Case& c : cases) {
    world::CityTravel travel;
    // Every case starts with a job already held, to show that accepted and refused requests both
    // drop it.
    travel.job = std::make_shared<std::atomic<std::uint8_t>>(4);
    queue_city_travel(c.x, c.z, 0.7f, c.height, true);
    // The result says that a waiting request was handled, not that it was accepted, so refused
    // cases return true as well.
    EXPECT_TRUE(apply_city_travel(travel, CITY_TRAVEL_REQUEST.take(), 100.0, checks())) << c.name;
    EXPECT_FALSE(travel.job) << c.name;
    EXPECT_EQ(travel.refused, c.accepted ? 0 : 1) << c.name;
    EXPECT_EQ(travel.state, c.accepted ? world::TRAVEL_WITH_CAR : world::TRAVEL_IDLE) << c.name;
    EXPECT_EQ(travel.target.has_value(), c.accepted) << c.name;
    if (c.accepted) {
      EXPECT_EQ(travel.destination.x, c.x);
      EXPECT_EQ(travel.heading, 0.7f);
      // The deadline is counted from the time passed in: 100.0 plus 18.
      EXPECT_EQ(travel.deadline, 118.0);
    }
  }
  // Two commands before the frame: the later one is applied.
  world::CityTravel travel;
  queue_city_travel(10.0f, 10.0f, 0.0f, std::nullopt, false);
  queue_city_travel(20.0f, 30.0f, 0.0f, std::nullopt, false);
  EXPECT_TRUE(apply_city_travel(travel, CITY_TRAVEL_REQUEST.take(), 0.0, checks()));
  EXPECT_EQ(travel.destination.x, 20.0f);
  // With the last argument false an accepted request gives state 0, where true gave
  // TRAVEL_WITH_CAR above.
  EXPECT_EQ(travel.state, 0);
  // The earlier take() emptied the slot, so nothing is applied here.
  EXPECT_FALSE(apply_city_travel(travel, CITY_TRAVEL_REQUEST.take(), 0.0, checks())) << "nothing waiting";
}

}  // namespace
}  // namespace kelvo::game::scene_look
