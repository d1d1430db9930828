// Network peer records of the HUD's peer list.

#include <gtest/gtest.h>

#include <limits>

#include "expect_read.hpp"
#include "kelvo/game/records/peer.hpp"

namespace kelvo::game::network {
namespace {

using testing::must_read;

// Tests splice extra members in at the opening brace, so this text has to stay a one-line object
// with no space after the brace.
const std::string MINIMAL = R"({"id":"p1","model":"walker","x":1,"y":2.5,"z":-3,"yaw":0.5})";

// Replaces the first match only, in its own copy of the text. Swapping "{" for a longer opening
// puts new members in front, so the replacement must bring its own brace and a trailing comma. If
// the needle is absent, the expectation is recorded and replace then throws std::out_of_range.
std::string with(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

TEST(Peer, reads_defaults_object_and_array_forms) {
  // Only the members present in the text are set; the rest keep the struct's defaults, so the
  // comparison checks those too.
  Peer minimal;
  minimal.id = "p1";
  minimal.model = "walker";
  minimal.x = 1.0f;
  minimal.y = 2.5f;
  minimal.z = -3.0f;
  minimal.yaw = 0.5f;
  EXPECT_EQ(must_read<Peer>(MINIMAL), minimal);
  // An undeclared key is skipped with its nested value, and null for the seed or the driver reads
  // the same as leaving it out.
  EXPECT_EQ(must_read<Peer>(with(MINIMAL, "{", R"({"speed":{"a":[1,2]},"appearanceSeed":null,"driver":null,)")), minimal);

  // The member order here is also the element order of the array form below. 4294967295 is the
  // largest u32.
  const Peer full{"car7", "sahand", 4294967295u, DriverAppearance{"driver2", 17u}, -1, "Nika", "kukri", true,
                  0.25f, 1500.0f, 300.0f, true, 2.0f, 10.0f, 0.0f, -20.0f, 3.14f};
  const std::string object_form =
      R"({"id":"car7","model":"sahand","appearanceSeed":4294967295,"driver":{"model":"driver2","seed":17},)"
      R"("signal":-1,"name":"Nika","weapon":"kukri","seated":true,"pitch":0.25,"reloadMs":1500,)"
      R"("reloadRemaining":300,"wreck":true,"fall":2,"x":10,"y":0,"z":-20,"yaw":3.14})";
  const std::string array_form =
      R"(["car7","sahand",4294967295,["driver2",17],-1,"Nika","kukri",true,0.25,1500,300,true,2,10,0,-20,3.14])";
  EXPECT_EQ(must_read<Peer>(object_form), full);
  EXPECT_EQ(must_read<Peer>(array_form), full);
  // 1e39 lies beyond the float range of about 3.4e38 and becomes infinity instead of an error.
  EXPECT_EQ(must_read<Peer>(with(MINIMAL, "\"x\":1", "\"x\":1e39")).x, std::numeric_limits<float>::infinity());
  EXPECT_EQ(must_read<Peer>(with(MINIMAL, "{", R"({"signal":-1,)")).signal, -1);
  // As an object the driver may omit its seed; as an array it needs both elements, as the failure
  // cases show.
  EXPECT_EQ(must_read<Peer>(with(MINIMAL, "{", R"({"driver":{"model":"d"},)")).driver, (DriverAppearance{"d", std::nullopt}));
}

TEST(Peer, failures) {
  const std::string& m = MINIMAL;
  // yaw is the last member, so its leading comma goes with it. The missing field is reported at
  // the closing brace, whose column equals the length of this one-line text.
  const std::string no_yaw = with(m, ",\"yaw\":0.5", "");
  // Each case gives the message, line and 1-based column. A value of the wrong kind is reported
  // where it starts, a repeated key at its second opening quote, and a short array at its closing
  // bracket. For signal, 1.5 is an invalid type, while 200 is an integer outside i8 and so an
  // invalid value.
  testing::expect_failures<Peer>({
      {"no yaw", no_yaw, {"missing field `yaw`", 1, static_cast<std::uint32_t>(no_yaw.size())}},
      {"name twice", with(m, "{", R"({"name":"a","name":"a",)"), {"duplicate field `name`", 1, 13}},
      {"signal 1.5", with(m, "{", R"({"signal":1.5,)"), {"invalid type: floating point `1.5`, expected i8", 1, 11}},
      {"signal 200", with(m, "{", R"({"signal":200,)"), {"invalid value: integer `200`, expected i8", 1, 11}},
      {"signal text", with(m, "{", R"({"signal":"1",)"), {"invalid type: string \"1\", expected i8", 1, 11}},
      {"seed -1", with(m, "{", R"({"appearanceSeed":-1,)"), {"invalid value: integer `-1`, expected u32", 1, 19}},
      {"driver without model", with(m, "{", R"({"driver":{"seed":1},)"), {"missing field `model`", 1, 20}},
      {"driver a number", with(m, "{", R"({"driver":1,)"), {"invalid type: integer `1`, expected struct DriverAppearance", 1, 11}},
      {"driver short array", with(m, "{", R"({"driver":["d"],)"),
       {"invalid length 1, expected struct DriverAppearance with 2 elements", 1, 15}},
      {"sixteen values", R"(["car7","sahand",null,null,0,"","",false,0,0,0,false,0,1,2,3])",
       {"invalid length 16, expected struct Peer with 17 elements", 1, 61}},
      {"eighteen values", R"(["car7","sahand",null,null,0,"","",false,0,0,0,false,0,1,2,3,4,5])",
       {"trailing characters", 1, 64}},
      {"a string", R"("p")", {"invalid type: string \"p\", expected struct Peer", 1, 1}},
  });
}

TEST(Peer, list_fails_whole_on_one_bad_record) {
  const auto ok = read_peer_list("[" + MINIMAL + "," + MINIMAL + "]");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->size(), 2u);
  const auto bad = read_peer_list("[" + MINIMAL + ",\n" + with(MINIMAL, "\"x\":1", "\"x\":\"1\"") + "]");
  testing::expect_failure(bad, {"invalid type: string \"1\", expected f32", 2, 33}, "second record");
}

}  // namespace
}  // namespace kelvo::game::network
