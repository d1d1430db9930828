// Vehicle spec records with its tuning, wheels and exhaust outlets.

#include <gtest/gtest.h>

#include "expect_read.hpp"
#include "kelvo/game/json/writer.hpp"
#include "kelvo/game/records/vehicle_spec.hpp"

namespace kelvo::game::vehicle {
namespace {

using testing::must_read;

// Keys in the built-in table's order (not declaration order).
const std::string ENTRY = R"({"id":"sahand","names":{"en":"Sahand","fa":"سهند ۲"},"body":"sahand-v3-body.zuz",)"
                          R"("tire":"sahand-v3-tire.zuz","wheelbase":2.445,"radius":0.298,"size":[1.684,1.453,4.292],)"
                          R"("tuning":{"mass":1151,"power":83,"grip":0.85,"integrity":144,"topKph":190,"zeroToHundred":7.5,)"
                          R"("lock":0.58,"speedFade":0.06,"response":7.3,"braking":7.8,"lean":0.86,"tireWidth":0.185},)"
                          R"("lamps":[[-0.7134,0.7183,1.815],[0.7134,0.7183,1.815]],)"
                          R"("tailLamps":[[-0.6968,0.8039,-1.9637],[0.6968,0.8039,-1.9637]],)"
                          R"("signalLamps":[[[-0.7452,0.7201,1.6259],[0.7452,0.7201,1.6259]],)"
                          R"([[-0.6971,0.8241,-1.9556],[0.6971,0.8241,-1.9556]]],"headlampColor":[1,0.94,0.78],)"
                          R"("wheels":[{"asset":"sahand-v3-rear-right-wheel.zuz","at":[-0.724,0.298,-1.1365],"front":false,)"
                          R"("upright":"sahand-v3-rear-right-upright.zuz"},)"
                          R"({"asset":"w","at":[0.724,0.298,-1.1365],"front":false,"upright":null},)"
                          R"(["w",[-0.7285,0.298,1.3085],true,"u"],["w",[0.7285,0.298,1.3085],true,null]],)"
                          R"("exhaust":[{"at":[-0.52204,0.212,-2.073],"direction":[0,0,-1],"radius":0.023}]})";

// Builds the value that the entry text must produce, member by member, for exact comparison. The
// f-suffixed literals matter: a float read from the text has to equal the same decimal rounded to
// single precision.
VehicleSpec entry_want() {
  VehicleSpec s;
  s.id = "sahand";
  s.names = {"Sahand", "سهند ۲"};
  s.body = "sahand-v3-body.zuz";
  s.tire = "sahand-v3-tire.zuz";
  // The text writes the first two wheels as objects and the last two as arrays; both must end up
  // in the same type, in document order.
  s.wheels = {{"sahand-v3-rear-right-wheel.zuz", {-0.724f, 0.298f, -1.1365f}, false, "sahand-v3-rear-right-upright.zuz"},
              {"w", {0.724f, 0.298f, -1.1365f}, false, std::nullopt},
              {"w", {-0.7285f, 0.298f, 1.3085f}, true, "u"},
              {"w", {0.7285f, 0.298f, 1.3085f}, true, std::nullopt}};
  s.wheelbase = 2.445f;
  s.radius = 0.298f;
  s.size = {1.684f, 1.453f, 4.292f};
  // Follows the order mass, power, grip, integrity, topKph, zeroToHundred, lock, speedFade,
  // response, braking, lean, tireWidth, which is also the order of the array form.
  s.tuning = {1151, 83, 0.85f, 144, 190, 7.5f, 0.58f, 0.06f, 7.3f, 7.8f, 0.86f, 0.185f};
  s.lamps = {{{-0.7134f, 0.7183f, 1.815f}, {0.7134f, 0.7183f, 1.815f}}};
  s.tail_lamps = LampPair{{{-0.6968f, 0.8039f, -1.9637f}, {0.6968f, 0.8039f, -1.9637f}}};
  // Two pairs of points. The extra braces are needed because each std::array wraps an inner array.
  s.signal_lamps = std::array<LampPair, 2>{{{{{-0.7452f, 0.7201f, 1.6259f}, {0.7452f, 0.7201f, 1.6259f}}},
                                            {{{-0.6971f, 0.8241f, -1.9556f}, {0.6971f, 0.8241f, -1.9556f}}}}};
  s.headlamp_color = {1.0f, 0.94f, 0.78f};
  s.exhaust = std::vector<ExhaustPort>{{{-0.52204f, 0.212f, -2.073f}, {0, 0, -1}, 0.023f}};
  return s;
}

// Edits the first match only, so a needle has to be unique or come first. "radius":0.298 hits the
// vehicle's own radius, since the exhaust's later one has another value.
std::string with(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

// Drops `"key":value` (and one neighbouring comma) from a one-line object.
std::string without(const std::string& text, std::string_view key) {
  // The search includes both quotes and the colon, so "lamps" cannot match "tailLamps", nor "tire"
  // match "tireWidth".
  const std::size_t at = text.find(std::string("\"") + std::string(key) + "\":");
  EXPECT_NE(at, std::string::npos) << key;
  // Starts at the value, past the key, its two quotes and the colon: for tire that is 4 + 3 = 7
  // bytes on. The JSON reader then finds where the value ends, so nested brackets and commas
  // inside strings need no handling here.
  json::Reader r(std::string_view(text).substr(at + key.size() + 3));
  EXPECT_TRUE(r.skip_value());
  // The reader's offset counts from the value's start, so the skipped prefix is added back to get
  // an index into the whole text.
  std::size_t end = at + key.size() + 3 + r.offset();
  std::size_t begin = at;
  // Expects the comma directly after the value, without a space. For a member in front or in the
  // middle the following comma goes; for the last one, such as exhaust, the preceding comma does.
  // The object must therefore have at least one other member.
  if (text[end] == ',') {
    ++end;
  } else {
    --begin;  // the comma before the last member
  }
  return text.substr(0, begin) + text.substr(end);
}

TEST(VehicleSpec, reads_the_built_in_key_order_and_the_array_form) {
  const VehicleSpec want = entry_want();
  EXPECT_EQ(must_read<VehicleSpec>(ENTRY), want);
  // Wheel placements stay as written: right wheels at negative x.
  EXPECT_LT(want.wheels[0].at[0], 0.0f);
  // The elements follow declaration order, which differs from the key order of the object text:
  // wheels come fifth, before wheelbase. Absent parts would need null here. Names, wheels and
  // tuning are arrays inside the array, while the exhaust outlet stays an object, so the forms can
  // be mixed at each level.
  const std::string array_form =
      R"(["sahand",["Sahand","سهند ۲"],"sahand-v3-body.zuz","sahand-v3-tire.zuz",)"
      R"([["sahand-v3-rear-right-wheel.zuz",[-0.724,0.298,-1.1365],false,"sahand-v3-rear-right-upright.zuz"],)"
      R"(["w",[0.724,0.298,-1.1365],false,null],["w",[-0.7285,0.298,1.3085],true,"u"],)"
      R"(["w",[0.7285,0.298,1.3085],true,null]],2.445,0.298,[1.684,1.453,4.292],)"
      R"([1151,83,0.85,144,190,7.5,0.58,0.06,7.3,7.8,0.86,0.185],)"
      R"([[-0.7134,0.7183,1.815],[0.7134,0.7183,1.815]],[[-0.6968,0.8039,-1.9637],[0.6968,0.8039,-1.9637]],)"
      R"([[[-0.7452,0.7201,1.6259],[0.7452,0.7201,1.6259]],[[-0.6971,0.8241,-1.9556],[0.6971,0.8241,-1.9556]]],)"
      R"([1,0.94,0.78],[{"at":[-0.52204,0.212,-2.073],"direction":[0,0,-1],"radius":0.023}]])";
  EXPECT_EQ(must_read<VehicleSpec>(array_form), want);
}

TEST(VehicleSpec, optional_members_and_defaults) {
  // Without the tuning key the vehicle gets the default tuning; an explicit null is an error
  // instead, as the failure cases show.
  const VehicleSpec no_tuning = must_read<VehicleSpec>(without(ENTRY, "tuning"));
  EXPECT_EQ(no_tuning.tuning, Tuning{});
  const VehicleSpec bare = must_read<VehicleSpec>(
      without(without(without(without(ENTRY, "tire"), "tailLamps"), "signalLamps"), "exhaust"));
  EXPECT_EQ(bare.tire, std::nullopt);
  EXPECT_EQ(bare.tail_lamps, std::nullopt);
  EXPECT_EQ(bare.signal_lamps, std::nullopt);
  EXPECT_EQ(bare.exhaust, std::nullopt);
  // Turning "exhaust":[ into "exhaust":null,"x":[ moves the old list under an undeclared key,
  // which is skipped. That spares the test from spelling out the whole list to replace it.
  const VehicleSpec nulls = must_read<VehicleSpec>(
      with(with(with(ENTRY, R"("tire":"sahand-v3-tire.zuz")", R"("tire":null)"), "\"exhaust\":[", "\"exhaust\":null,\"x\":["),
           R"("tailLamps":[[-0.6968,0.8039,-1.9637],[0.6968,0.8039,-1.9637]])", R"("tailLamps":null)"));
  EXPECT_EQ(nulls.tire, std::nullopt);
  EXPECT_EQ(nulls.exhaust, std::nullopt);
  EXPECT_EQ(nulls.tail_lamps, std::nullopt);
  // An empty exhaust list is kept as a present, empty vector and must differ from an absent one,
  // so code using the record can tell the two apart.
  const VehicleSpec no_outlet = must_read<VehicleSpec>(with(without(ENTRY, "exhaust"), "\"id\":", "\"exhaust\":[],\"id\":"));
  ASSERT_TRUE(no_outlet.exhaust.has_value());
  EXPECT_TRUE(no_outlet.exhaust->empty());
  EXPECT_NE(no_outlet.exhaust, bare.exhaust);
  // The wheel list may be empty too, but null in its place is rejected.
  EXPECT_TRUE(must_read<VehicleSpec>(with(without(ENTRY, "wheels"), "\"id\":", "\"wheels\":[],\"id\":")).wheels.empty());
  // No range checks.
  const VehicleSpec odd = must_read<VehicleSpec>(
      with(with(ENTRY, "\"radius\":0.298", "\"radius\":-0.3"), "\"wheelbase\":2.445", "\"wheelbase\":0"));
  EXPECT_EQ(odd.radius, -0.3f);
  EXPECT_EQ(odd.wheelbase, 0.0f);
  // The longer decimal differs from 0.212 by far less than a float can resolve, so both give the
  // same value.
  EXPECT_EQ(must_read<VehicleSpec>(with(ENTRY, "[1.684,", "[0.21200000000000002,")).size[0], 0.212f);
  // An undeclared key with nested arrays, placed before everything else, must leave the result
  // unchanged.
  EXPECT_EQ(must_read<VehicleSpec>(with(ENTRY, "{\"id\":", "{\"comment\":{\"a\":[1,[2]]},\"id\":")), entry_want());
}

TEST(VehicleSpec, failures) {
  const std::string& e = ENTRY;
  // Computes the expected columns from the edited text, so they follow along when the entry
  // changes. Needles run on into the next member where the shorter text would match too early.
  const auto at = [&](const std::string& text, std::string_view needle) { return testing::col(text, needle); };
  // The old object moves to the undeclared key t, which keeps the text well formed, so that the
  // null is the only thing wrong.
  const std::string tuning_null = with(e, "\"tuning\":{", "\"tuning\":null,\"t\":{");
  // Two nulls still make a duplicate. The second tire is the one followed by wheelbase, which is
  // how its column is found below.
  const std::string tire_twice = with(e, "\"tire\":\"sahand-v3-tire.zuz\"", "\"tire\":null,\"tire\":null");
  // With two members missing, the error names body, which is declared before lamps. Its column is
  // the text's size() and the names contain non-ASCII letters, so columns count bytes and not
  // characters.
  const std::string no_body_lamps = without(without(e, "body"), "lamps");
  // The same rule for id and wheels: the earlier declared member is named.
  const std::string no_id = without(without(e, "id"), "wheels");
  const std::string size_two = with(e, "[1.684,1.453,4.292]", "[1.684,1.453]");
  const std::string size_four = with(e, "[1.684,1.453,4.292]", "[1.684,1.453,4.292,1]");
  // Leaves one point in the pair. The needle starts at the point's own closing bracket, so 1 is
  // added to reach the outer one, where the short length is reported.
  const std::string lamps_one = with(e, "[[-0.7134,0.7183,1.815],[0.7134,0.7183,1.815]]", "[[-0.7134,0.7183,1.815]]");
  // The null goes to the front of the object, and removing the wheels also removed their null
  // uprights, so the first "null" in the text is the intended one.
  const std::string wheels_null = with(without(e, "wheels"), "\"id\":", "\"wheels\":null,\"id\":");
  const std::string names_en_only = with(e, R"({"en":"Sahand","fa":"سهند ۲"})", R"({"en":"Sahand"})");
  // Arrays that stop after eight elements report length 9: the ninth, tuning, has defaults to fall
  // back on, while lamps after it must be given. Thirteen elements fail as well, since the array
  // form needs the exhaust slot to be written, if only as null. A fifteenth element is trailing
  // text, reported where it starts.
  testing::expect_failures<VehicleSpec>({
      {"tuning null", tuning_null, {"invalid type: null, expected struct Tuning", 1, at(tuning_null, "null,\"t\"")}},
      {"tire twice", tire_twice, {"duplicate field `tire`", 1, at(tire_twice, "\"tire\":null,\"wheelbase\"")}},
      {"no body nor lamps", no_body_lamps, {"missing field `body`", 1, static_cast<std::uint32_t>(no_body_lamps.size())}},
      {"no id", no_id, {"missing field `id`", 1, static_cast<std::uint32_t>(no_id.size())}},
      {"wheels null", wheels_null, {"invalid type: null, expected a sequence", 1, at(wheels_null, "null")}},
      {"size of two", size_two, {"invalid length 2, expected an array of length 3", 1, at(size_two, "],\"tuning\"")}},
      {"size of four", size_four, {"trailing characters", 1, at(size_four, "1],\"tuning\"")}},
      {"lamps of one", lamps_one, {"invalid length 1, expected an array of length 2", 1, at(lamps_one, "]],\"tailLamps\"") + 1}},
      {"names without fa", names_en_only, {"missing field `fa`", 1, at(names_en_only, "},\"body\"")}},
      {"names a string", with(e, R"({"en":"Sahand","fa":"سهند ۲"})", "\"S\""),
       {"invalid type: string \"S\", expected struct VehicleName", 1, 24}},
      {"thirteen elements", R"(["a",["e","f"],"b",null,[],1,1,[1,1,1],[],[[0,0,0],[0,0,0]],null,null,[1,1,1]])",
       {"invalid length 13, expected struct VehicleSpec with 14 elements", 1, 78}},
      {"eight elements", R"(["a",["e","f"],"b",null,[],1,1,[1,1,1]])",
       {"invalid length 9, expected struct VehicleSpec with 14 elements", 1, 39}},
      {"fifteen elements",
       R"(["a",["e","f"],"b",null,[],1,1,[1,1,1],[],[[0,0,0],[0,0,0]],null,null,[1,1,1],null,0])",
       {"trailing characters", 1, 84}},
  });
  const auto list = read_vehicle_specs("[" + e + ",7]");
  // The 7 follows the opening bracket, the entry and a comma, so its column is the entry's length
  // plus 3. Columns count from the start of the list, not of the element.
  testing::expect_failure(list, {"invalid type: integer `7`, expected struct VehicleSpec", 1,
                                 static_cast<std::uint32_t>(e.size() + 3)}, "list element");
}

TEST(VehicleParts, tuning_defaults_per_key) {
  const Tuning defaults{};
  // Each key falls back by itself, so an empty object and an empty array both give the complete
  // defaults.
  EXPECT_EQ(must_read<Tuning>("{}"), defaults);
  EXPECT_EQ(must_read<Tuning>("[]"), defaults);
  // Pins the default numbers themselves; the comparisons above would still pass if a default
  // changed.
  EXPECT_EQ(defaults, (Tuning{1151.0f, 77.0f, 0.84f, 145.0f, 189.0f, 12.0f, 0.55f, 0.082f, 8.0f, 7.6f, 1.0f, 0.185f}));
  Tuning heavy = defaults;
  heavy.mass = 1300.0f;
  EXPECT_EQ(must_read<Tuning>(R"({"mass":1300,"unknown":[1]})"), heavy);
  heavy.power = 90.0f;
  heavy.grip = 0.9f;
  // Positions map to mass, power and grip, and the nine numbers left out keep their defaults.
  // heavy carries the mass set earlier, so all three are checked together.
  EXPECT_EQ(must_read<Tuning>("[1300, 90, 0.9]"), heavy);
  EXPECT_EQ(must_read<Tuning>(R"({"mass":1151.0})"), must_read<Tuning>(R"({"mass":1151})"));
  // A short array is fine for tuning, but a thirteenth number is not, and a quoted number is not
  // converted.
  testing::expect_failures<Tuning>({
      {"lean twice", R"({"lean":1,"lean":1})", {"duplicate field `lean`", 1, 11}},
      {"thirteen numbers", "[1,2,3,4,5,6,7,8,9,10,11,12,13]", {"trailing characters", 1, 29}},
      {"mass a string", R"({"mass":"1151"})", {"invalid type: string \"1151\", expected f32", 1, 9}},
      {"a number", "5", {"invalid type: integer `5`, expected struct Tuning", 1, 1}},
  });
}

TEST(VehicleParts, wheels_and_exhaust) {
  // In object form upright may be left out. In array form it has to be there as null, because
  // three elements fail with an invalid length.
  EXPECT_EQ(must_read<WheelPlacement>(R"({"asset":"w","at":[1,2,3],"front":true})"),
            (WheelPlacement{"w", {1, 2, 3}, true, std::nullopt}));
  EXPECT_EQ(must_read<WheelPlacement>(R"(["w",[1,2,3],false,null])"), (WheelPlacement{"w", {1, 2, 3}, false, std::nullopt}));
  // The direction has length 2 and the radius is 0: both are kept as written, with no scaling to
  // unit length and no range check.
  EXPECT_EQ(must_read<ExhaustPort>(R"({"at":[0,0,0],"direction":[0,0,-2],"radius":0})"),
            (ExhaustPort{{0, 0, 0}, {0, 0, -2}, 0}));
  // Booleans are strict, so 1 does not pass for true. With asset and front both missing, asset is
  // named, being declared first.
  testing::expect_failures<WheelPlacement>({
      {"no front", R"({"asset":"w","at":[1,2,3]})", {"missing field `front`", 1, 26}},
      {"no asset nor front", R"({"at":[1,2,3]})", {"missing field `asset`", 1, 14}},
      {"front 1", R"({"front":1})", {"invalid type: integer `1`, expected a boolean", 1, 10}},
      {"upright twice after null", R"({"upright":null,"upright":"u"})", {"duplicate field `upright`", 1, 17}},
      {"three elements", R"(["w",[1,2,3],true])", {"invalid length 3, expected struct WheelPlacement with 4 elements", 1, 18}},
      {"at of two", R"({"at":[1,2]})", {"invalid length 2, expected an array of length 3", 1, 11}},
      {"a string", R"("w")", {"invalid type: string \"w\", expected struct WheelPlacement", 1, 1}},
  });
  testing::expect_failures<ExhaustPort>({
      {"no direction", R"({"at":[0,0,0],"radius":1})", {"missing field `direction`", 1, 25}},
      {"two elements", R"([[0,0,0],[0,0,1]])", {"invalid length 2, expected struct ExhaustPort with 3 elements", 1, 17}},
      {"true", "true", {"invalid type: boolean `true`, expected struct ExhaustPort", 1, 1}},
  });
  // Shows that a wheel list takes array and object records side by side.
  const auto wheels = read_wheel_placements(R"([["a",[0,0,0],true,null],{"asset":"b","at":[1,1,1],"front":false}])");
  ASSERT_TRUE(wheels.has_value());
  EXPECT_EQ(wheels->size(), 2u);
}

TEST(VehicleSpec, vehicle_name_is_written_as_en_then_fa) {
  // The name holds quotes and non-ASCII bytes, the two things the writer has to treat differently.
  const VehicleName name{"Sahand \"S\"", "\xd8\xb3\xd9\x87\xd9\x86\xd8\xaf\xe2\x80\x8c\xdb\xb2"};
  std::string out;
  write_vehicle_name(out, name);
  EXPECT_EQ(out, "{\"en\":\"Sahand \\\"S\\\"\",\"fa\":\"\xd8\xb3\xd9\x87\xd9\x86\xd8\xaf\xe2\x80\x8c\xdb\xb2\"}");
  // Reading the text back must restore the same name, which ties the writer's escaping to the
  // reader's unescaping.
  EXPECT_EQ(must_read<VehicleName>(out), name);
  testing::expect_failures<VehicleName>({
      {"only en", R"({"en":"a"})", {"missing field `fa`", 1, 10}},
      {"one element", R"(["a"])", {"invalid length 1, expected struct VehicleName with 2 elements", 1, 5}},
  });
}

}  // namespace
}  // namespace kelvo::game::vehicle
