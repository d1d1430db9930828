/*
 * Checks how HUD commands are converted, validated and applied. Most tests feed JSON text through
 * Frame::run to dispatch_hud_command and then look at the frame's windows, loop settings and sent
 * replies, or at process-wide slots such as SKY_CLOCK. Those slots outlive a test, so several
 * tests set or drain them before sending a command. The last test goes through a real link and a
 * fake host to check how many commands one apply_hud_commands call takes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "fake_host.hpp"
#include "kelvo/game/hud/bridge.hpp"
#include "kelvo/game/state/slots.hpp"

namespace kelvo::game::hud {
namespace {

// Reports a parse failure as a test failure but returns a default value, so the caller can go on
// without reading an empty optional.
JsonValue parse(const std::string& text) {
  std::optional<JsonValue> v = parse_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : JsonValue();
}

struct Sent {
  std::string kind;
  std::string payload;
};

// Holds everything a BridgeFrame refers to. The frame keeps pointers to this object's members and
// its send callback captures this, so a Frame must stay where it was built.
struct Frame {
  BridgeWindow window;
  std::vector<BridgeWindow*> windows{&window};
  BridgeLoopSettings loop;
  std::vector<WindowResized> resized;
  std::vector<Sent> sent;
  BridgeFrame frame;

  Frame() {
    frame.primary_windows = windows;
    frame.loop = &loop;
    frame.resized = &resized;
    frame.wardrobe_text = [] { return std::string("[1,2,3,4,5,6]"); };
    frame.look_catalog_text = [] { return std::string(R"({"brows":[],"hair":[],"looks":[]})"); };
    // Replies are recorded in sent instead of going to the link.
    frame.send = [this](std::string_view kind, const JsonValue& p) { sent.push_back({std::string(kind), p.dump()}); };
  }
  void run(const std::string& text) { dispatch_hud_command(parse(text), frame); }
};

TEST(BridgeArgs, conversion_table) {
  struct Case {
    const char* json;
    float number;
    std::uint8_t byte;
    std::uint32_t count;
    std::int32_t integer;
  };
  // Fractions are cut toward zero, so -3.7 gives -3, and values out of range stop at the nearest
  // limit, so 300 gives byte 255. Integers also go through float: 16777217 has no exact float and
  // comes out as 16777216. Strings, booleans and null read as zero.
  const Case cases[] = {
      {"1.5", 1.5f, 1, 1, 1},
      {"-3.7", -3.7f, 0, 0, -3},
      {"300", 300.0f, 255, 300, 300},
      {"720.9", 720.9f, 255, 720, 720},
      {"1e10", 1e10f, 255, 4294967295u, 2147483647},
      {"-1e10", -1e10f, 0, 0, -2147483647 - 1},
      {"16777217", 16777216.0f, 255, 16777216u, 16777216},
      {"\"5\"", 0, 0, 0, 0},
      {"true", 0, 0, 0, 0},
      {"null", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const JsonValue v = parse(c.json);
    EXPECT_EQ(args::number(&v), c.number) << c.json;
    EXPECT_EQ(args::byte(&v), c.byte) << c.json;
    EXPECT_EQ(args::count(&v), c.count) << c.json;
    EXPECT_EQ(args::integer(&v), c.integer) << c.json;
  }
  // The largest float is about 3.4e38, so 1e39 becomes infinity instead of being clamped.
  const JsonValue huge = parse("1e39");
  EXPECT_TRUE(std::isinf(args::number(&huge)));
  EXPECT_EQ(args::number(nullptr), 0.0f);
  EXPECT_FALSE(args::flag(nullptr));
  const JsonValue one = parse("1");
  // Only a JSON boolean is a flag; the number 1 does not count as true.
  EXPECT_FALSE(args::flag(&one));
  EXPECT_FALSE(args::optional_flag(&one).has_value());
  EXPECT_EQ(args::text(&one), "");

  const JsonValue bytes_ok = parse("[0,255,7]");
  EXPECT_EQ(args::bytes(&bytes_ok), (std::vector<std::uint8_t>{0, 255, 7}));
  // A whole value written with a fraction or exponent is no integer.
  for (const char* bad : {"[256]", "[-1]", "[1.5]", "[\"1\"]", "{}", "7", "[0,255,7.0]", "[1e2]", "[1E0]", "[-0.0]",
                          "[null]", "[[1]]"}) {
    const JsonValue v = parse(bad);
    EXPECT_FALSE(args::bytes(&v).has_value()) << bad;
    // "[256]" is left out because 256 is too large for a byte but is a valid count.
    EXPECT_FALSE(args::counts(&v).has_value() && std::string(bad) != "[256]") << bad;
  }
  const JsonValue counts = parse("[0,4294967295]");
  EXPECT_EQ(args::counts(&counts), (std::vector<std::uint32_t>{0, 4294967295u}));
  const JsonValue too_big = parse("[4294967296]");
  // 4294967296 is one above the 32-bit maximum. Lists refuse such a value, where a single count
  // would be clamped.
  EXPECT_FALSE(args::counts(&too_big).has_value());
  for (const char* bad : {"[1e2]", "[100.0]", "[5,6.0]", "[18446744073709551616]"}) {
    const JsonValue v = parse(bad);
    EXPECT_FALSE(args::counts(&v).has_value()) << bad;
  }
  // Plain numbers still read as before wherever a single number is taken.
  const JsonValue whole = parse("[3, 3.0, 1e2, -4]");
  EXPECT_EQ(args::numbers(&whole), (std::vector<float>{3, 3, 100, -4}));
  const JsonValue numbers = parse("[1,2.5,-3]");
  EXPECT_EQ(args::numbers(&numbers), (std::vector<float>{1, 2.5f, -3}));
  // One element of the wrong type makes the whole list fail; the good ones are not kept.
  const JsonValue mixed = parse("[1,\"2\"]");
  EXPECT_FALSE(args::numbers(&mixed).has_value());
}

TEST(Bridge, shape_check_ignores_malformed_messages) {
  Frame f;
  // The starting value 5 differs from the 1 in the messages, so a command applied by mistake would
  // show.
  SKY_CLOCK.set(5);
  for (const char* text : {R"({"setSkyClock":[1]})", R"("setSkyClock")", "[]", "[1,[1]]", R"(["set",[1]])",
                           R"(["setSkyClockXXXXXXXXXX",[1]])", R"(["setskyclock",[1]])", R"([" setSkyClock",[1]])"}) {
    f.run(text);
    EXPECT_EQ(SKY_CLOCK.get(), std::optional<std::uint16_t>(5)) << text;
  }
  EXPECT_TRUE(f.sent.empty());
}

TEST(Bridge, sky_clock_table) {
  Frame f;
  struct Case {
    const char* text;
    std::optional<std::uint16_t> want;
  };
  // Minutes from 0 to 1439 are kept, and a number outside that range empties the slot instead of
  // leaving the old value. Missing arguments, or an object in their place, read as 0. Further
  // elements after the argument list are ignored.
  const Case cases[] = {
      {R"(["setSkyClock",[-1]])", std::nullopt},   {R"(["setSkyClock",[1440]])", std::nullopt},
      {R"(["setSkyClock",[1e10]])", std::nullopt}, {R"(["setSkyClock",[]])", 0},
      {R"(["setSkyClock"])", 0},                   {R"(["setSkyClock",[720.9]])", 720},
      {R"(["setSkyClock",{"0":9}])", 0},           {R"(["setSkyClock",[1439],"extra"])", 1439},
  };
  for (const Case& c : cases) {
    // 99 is not an expected result in the table, so a command that did nothing would fail the
    // check.
    SKY_CLOCK.set(99);
    f.run(c.text);
    EXPECT_EQ(SKY_CLOCK.get(), c.want) << c.text;
  }
}

TEST(Bridge, init_sends_the_catalog_as_two_json_texts) {
  Frame f;
  f.run(R"(["init"])");
  f.run(R"(["init",[],1])");
  // Each init gets its own reply, with or without an argument list. The assertion stops the test
  // before an index into a short vector.
  ASSERT_EQ(f.sent.size(), 2u);
  EXPECT_EQ(f.sent[0].kind, "catalog");
  // The payload is an array of two strings that themselves hold JSON, hence the escaped quotes.
  EXPECT_EQ(f.sent[0].payload, R"(["[1,2,3,4,5,6]","{\"brows\":[],\"hair\":[],\"looks\":[]}"])");
}

TEST(Bridge, host_focus_sets_the_unfocused_frame_pacing) {
  Frame f;
  f.run(R"(["hostFocus",[true]])");
  EXPECT_EQ(f.loop.unfocused_mode, UpdateMode::Continuous);
  EXPECT_TRUE(f.loop.changed);
  f.run(R"(["hostFocus"])");
  // A missing argument counts as false, so the second command undoes the first. The wait of
  // 16,666,667 ns is one sixtieth of a second.
  EXPECT_EQ(f.loop.unfocused_mode, UpdateMode::ReactiveLowPower);
  EXPECT_EQ(f.loop.unfocused_wait_ns, 16'666'667);
}

TEST(Bridge, resize_surface_table) {
  struct Case {
    const char* text;
    bool applied;
    std::uint32_t w, h;
    WindowMode mode;
  };
  // Both sides must lie between 64 and 16384, and the rows sit on or just past those limits.
  // Fractions are cut, so 1920.7 becomes 1920. Fullscreen needs a real true: the 1 in the last row
  // leaves the window windowed.
  const Case cases[] = {
      {R"(["resizeSurface",[63,800]])", false, 0, 0, WindowMode::Windowed},
      {R"(["resizeSurface",[800,16385]])", false, 0, 0, WindowMode::Windowed},
      {R"(["resizeSurface",[16384,16384]])", true, 16384, 16384, WindowMode::Windowed},
      {R"(["resizeSurface",[1920.7,1080,true]])", true, 1920, 1080, WindowMode::BorderlessFullscreenPrimary},
      {R"(["resizeSurface",[64,64,1]])", true, 64, 64, WindowMode::Windowed},
  };
  for (const Case& c : cases) {
    Frame f;
    // With a scale of 2 the event carries half the physical size, so 1920 by 1080 is reported as
    // 960 by 540.
    f.window.scale_factor = 2.0f;
    f.run(c.text);
    EXPECT_EQ(f.window.changed, c.applied) << c.text;
    if (!c.applied) {
      EXPECT_TRUE(f.resized.empty());
      // A refused size must leave no trace, so there is nothing further to compare.
      continue;
    }
    EXPECT_EQ(f.window.physical_width, c.w);
    EXPECT_EQ(f.window.physical_height, c.h);
    EXPECT_EQ(f.window.mode, c.mode);
    ASSERT_EQ(f.resized.size(), 1u);
    EXPECT_EQ(f.resized[0], (WindowResized{static_cast<float>(c.w) / 2.0f, static_cast<float>(c.h) / 2.0f}));
  }
  Frame overridden;
  // The override is used for the division: 1000 / 1.25 = 800 and 500 / 1.25 = 400.
  overridden.window.scale_factor_override = 1.25f;
  overridden.run(R"(["resizeSurface",[1000,500]])");
  EXPECT_EQ(overridden.resized.at(0), (WindowResized{800.0f, 400.0f}));

  Frame two;
  BridgeWindow second;
  two.windows.push_back(&second);
  // The frame was given its window list in the constructor, so the list is assigned again after it
  // grows.
  two.frame.primary_windows = two.windows;
  two.run(R"(["resizeSurface",[1000,500]])");
  // With two primary windows the command changes neither of them.
  EXPECT_FALSE(two.window.changed);
  EXPECT_FALSE(second.changed);
}

TEST(Bridge, every_command_reaches_its_slot) {
  Frame f;
  // Slots are shared by the whole process, so entries left by earlier tests are drained first.
  COMBAT_EFFECTS.take();
  f.run(R"(["queueCombatEffect",[true,1,2,1e39,4,5,6,"vehicle","x"]])");
  f.run(R"(["queueCombatEffect",[]])");
  const CombatEffects effects = COMBAT_EFFECTS.take();
  // Only one of the two commands leaves an entry. The one without arguments yields a default
  // effect, while 1e39 reads as infinity and its command is dropped.
  ASSERT_EQ(effects.entries.size(), 1u);
  EXPECT_EQ(effects.entries[0], CombatEffect{});

  f.run(R"(["selectVenueFrontages",[[5,6]]])");
  VENUE_FRONTAGE_QUEUE.take();
  std::string pixels = "[";
  // Builds a JSON array of exactly FRONTAGE_PIXEL_BYTES sevens, with a comma before each element
  // but the first.
  for (std::size_t i = 0; i < FRONTAGE_PIXEL_BYTES; ++i) pixels += i ? ",7" : "7";
  pixels += "]";
  f.run(R"(["queueVenueFrontage",[5,[1,2,3,"4"],0.5,1,)" + pixels + "]]");
  EXPECT_TRUE(VENUE_FRONTAGE_QUEUE.get().entries.empty());
  std::string bad_pixels = pixels;
  // Position 1 is the first number after the bracket, so the length stays right and only the value
  // 300 is out of byte range.
  bad_pixels.replace(1, 1, "300");
  f.run(R"(["queueVenueFrontage",[5,[1,2,3,4],0.5,1,)" + bad_pixels + "]]");
  EXPECT_TRUE(VENUE_FRONTAGE_QUEUE.get().entries.empty());
  f.run(R"(["queueVenueFrontage",[5,[1,2,3,4],0.5,1,)" + pixels + "]]");
  ASSERT_EQ(VENUE_FRONTAGE_QUEUE.get().entries.size(), 1u);
  EXPECT_EQ(VENUE_FRONTAGE_QUEUE.take().entries[0].variant, 1);
  f.run(R"(["selectVenueFrontages",[[5,-6]]])");
  // The refused list leaves the earlier selection 5, 6 in place; it is not cleared.
  EXPECT_EQ(VENUE_FRONTAGE_SELECTION.get(), (VenueFrontageSelection{5, 6}));
  f.run(R"(["selectVenueFrontages",[[1e2]]])");
  f.run(R"(["selectVenueFrontages",[[100.0]]])");
  EXPECT_EQ(VENUE_FRONTAGE_SELECTION.get(), (VenueFrontageSelection{5, 6}));
  std::string fraction_pixels = pixels;
  // 7.0 equals 7, but byte lists refuse a number written with a fraction.
  fraction_pixels.replace(1, 1, "7.0");
  f.run(R"(["queueVenueFrontage",[5,[1,2,3,4],0.5,1,)" + fraction_pixels + "]]");
  EXPECT_TRUE(VENUE_FRONTAGE_QUEUE.get().entries.empty());

  f.run(R"(["setWalkUi",[3,4,300]])");
  EXPECT_EQ(HUD_VIEW.get().walk_ui, (std::array<bool, 7>{true, false, false, false, true, false, true}));
  f.run(R"(["venueAction",[2,9]])");
  EXPECT_EQ(VENUE_ACTION_REQUEST.take(), (VenueAction{2, 9}));
  MOUSE_LOOK.take();
  f.run(R"(["addMouseLook",[30,40]])");
  // Both axes are scaled by 0.0032, so 30 gives about 0.096 and 40 about 0.128.
  EXPECT_EQ(MOUSE_LOOK.take(), (MouseLook{30 * 0.0032f, 40 * 0.0032f}));
  f.run(R"(["setMapCamera",[2,30000,-5,50]])");
  // The x position 30000 is held at the limit of 28000.
  EXPECT_EQ(HUD_VIEW.get().map_x, 28000.0f);
  f.run(R"(["queueWeather",["Rain"]])");
  f.run(R"(["queueWeather",["haze"]])");
  EXPECT_EQ(WEATHER_REQUEST.take().preset, Weather::Haze);
  f.run(R"(["queueVehicle",["coupe"]])");
  EXPECT_EQ(VEHICLE_REQUEST.take(), std::optional<std::string>("coupe"));
  WARDROBE_EDITS.take();
  f.run(R"(["editWardrobe",["hair","bob"]])");
  EXPECT_EQ(WARDROBE_EDITS.take().entries.at(0), (WardrobeEdit{"hair", "bob"}));
  f.run(R"(["setCombatView",["cedar",1,true,true,100,50]])");
  EXPECT_TRUE(COMBAT_ACTIVE.get());
  f.run(R"(["queueWalkAction",["cycle"]])");
  EXPECT_EQ(HUD_VIEW.get().headlight_mode, 3);
  f.run(R"(["queueCityTravel",[1,2,3,4,true]])");
  // The fourth argument becomes the second field with 0.86 added, so 4 gives 4.86, and the second
  // and third arguments move down one place.
  EXPECT_EQ(CITY_TRAVEL_REQUEST.take(), (CityTravelTarget{1, 4 + 0.86f, 2, 3, true}));
  f.run(R"(["setVehiclePaint",["coupe","#00ff00"]])");
  EXPECT_EQ(VEHICLE_PAINT.take().at("coupe"), (PaintChange{true, {0, 255, 0}}));
  f.run(R"(["restoreWardrobe",["[0,0,0,0,0,0]"]])");
  EXPECT_TRUE(WARDROBE_RESTORE.take().has_value());
  f.run(R"(["setSurvivalMode",[true]])");
  EXPECT_TRUE(SURVIVAL_MODE.get());
  f.run(R"(["parkSurvivalCar",[true,1,2,3,4]])");
  EXPECT_EQ(SURVIVAL_CAR_REQUEST.take(), (SurvivalCar{true, 1, 2, 3, 4}));
  f.run(R"(["queueRangeWeapon",["ripple"]])");
  EXPECT_EQ(RANGE_WEAPON_REQUEST.take().weapon, 6);
  // The trigger is released and pending bits are drained so that the press below is a fresh one.
  // Actions are kept as bits, so the expected value is one fire bit combined with the swap bit.
  WEAPON_TRIGGER.set(false);
  WEAPON_ACTIONS.take_bits();
  f.run(R"(["setWeaponTrigger",[true]])");
  f.run(R"(["setWeaponTrigger",[true]])");
  f.run(R"(["queueWeaponAction",["swap"]])");
  EXPECT_EQ(WEAPON_ACTIONS.take_bits(), WEAPON_FIRE | WEAPON_SWAP);
  f.run(R"(["applyNetworkPose",[1,2,3,4,false,true]])");
  EXPECT_EQ(POSE_OVERRIDE.take(), (Pose{1, 2, 3, 4, false, true}));
  GRAPHICS_OPTIONS.take();
  f.run(R"(["setGraphicsOptions",["{\"bloom\":false}",true]])");
  f.run(R"(["setGraphicsOptions",[{"bloom":true}]])");  // an object, not a text: empty text, dropped
  const GraphicsOptionsRequest g = GRAPHICS_OPTIONS.take();
  // The second command was dropped without replacing the first request, so bloom is still false.
  // The assertion guards the dereferences that follow.
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->bloom, false);
  EXPECT_TRUE(g->steady_fireworks);
  f.run(R"(["updateNetworkPeers",["[]"]])");
  EXPECT_TRUE(NETWORK_PEERS.take().has_value());
  f.run(R"(["setLocalPlayerName",[" Ava "]])");
  // Spaces around the name are trimmed.
  EXPECT_EQ(LOCAL_PLAYER_NAME.get(), "Ava");
  f.run(R"(["characterKnockdown",[10]])");
  // A duration of 10 is cut to 3.4.
  EXPECT_EQ(KNOCKDOWN.get(), 3.4f);
  WARDROBE_ACTIONS.take_bits();
  f.run(R"(["queueWardrobeAction",[true]])");
  EXPECT_EQ(WARDROBE_ACTIONS.take_bits(), 2);
  f.run(R"(["queueGraphicsProfile",["Ultra"]])");
  EXPECT_EQ(GRAPHICS_PROFILE_REQUEST.take().profile, engine::QualityProfile::Ultra);
}

TEST(Bridge, three_hundred_commands_run_256_then_44_in_order) {
  testing::FakeHost host;
  HudLink link(HudEnvironment{.port = host.port(), .token = "0123456789abcdef0123456789abcdef"});
  HudInbox inbox = link.take_inbox();
  std::move(link).start();
  ASSERT_TRUE(host.accept());
  // Takes the token line, which the link sends before anything else.
  host.read_line();
  std::string lines;
  // The numbers 0 to 299 are all valid clock values, so the slot shows which command ran last.
  for (int i = 0; i < 300; ++i) lines += "[\"setSkyClock\",[" + std::to_string(i) + "]]\n";
  ASSERT_TRUE(host.write(lines));

  // The reader fills the queue to its 256 and then waits.
  for (int i = 0; i < 1000 && inbox.queue->lock().unwrap()->len() < INBOX_CAPACITY; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Frame f;
  // One call takes at most 256 commands, even though the reader may refill the queue meanwhile.
  // Commands 0 to 255 have then run, which leaves 255 in the slot.
  EXPECT_EQ(apply_hud_commands(inbox, f.frame), 256u);
  EXPECT_EQ(SKY_CLOCK.get(), std::optional<std::uint16_t>(255));
  // 300 - 256 = 44 commands remain. The wait is bounded at about 5 seconds, so a stuck reader
  // fails the count below instead of hanging the test.
  for (int i = 0; i < 1000 && inbox.queue->lock().unwrap()->len() < 44; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(apply_hud_commands(inbox, f.frame), 44u);
  EXPECT_EQ(SKY_CLOCK.get(), std::optional<std::uint16_t>(299));
  // An empty queue returns 0 at once, although the connection is still open.
  EXPECT_EQ(apply_hud_commands(inbox, f.frame), 0u);
  host.close();
}

}  // namespace
}  // namespace kelvo::game::hud
