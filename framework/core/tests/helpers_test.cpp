/*
 * Covers the small core helpers together: type names, hashing, move-only callables, UUIDs,
 * insertion-ordered containers, interning, durations, the environment and threads. The tests share
 * no objects and mostly compare results with fixed values. The environment test changes
 * process-wide variables, and the thread test installs a log capture before it starts any thread.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fw/core/duration.hpp"
#include "fw/core/env.hpp"
#include "fw/core/hash.hpp"
#include "fw/core/index_map.hpp"
#include "fw/core/instant.hpp"
#include "fw/core/interner.hpp"
#include "fw/core/text.hpp"
#include "fw/core/thread.hpp"
#include "fw/core/type_path.hpp"
#include "fw/core/unique_function.hpp"
#include "fw/core/uuid.hpp"
#include "fw/testing/fatal.hpp"
#include "fw/testing/log_capture.hpp"

namespace game::view {
struct ColorGrading {};
// Gives the type a fixed path in place of its C++ name; Wrapper has none, so its path comes from
// the namespace.
FW_TYPE_PATH(ColorGrading, "volmar_render::view::ColorGrading")
template <class T>
struct Wrapper {};
}  // namespace game::view

namespace {

TEST(TypePath, CompilerNamesFixedPathsAndIds) {
  EXPECT_EQ(fw::type_path<game::view::ColorGrading>(), "volmar_render::view::ColorGrading");
  EXPECT_EQ(fw::type_path<game::view::Wrapper<int>>(), "game::view::Wrapper<int>");
  EXPECT_EQ(fw::type_path<float>(), "f32");
  EXPECT_EQ(fw::type_path<std::uint32_t>(), "u32");
  EXPECT_EQ(fw::type_path<std::string>(), "std::string");
  // The id is the FNV-1a hash of the fixed path, so changing the path changes the id.
  EXPECT_EQ(fw::TypeId::of<game::view::ColorGrading>(),
            fw::TypeId(fw::hash_fnv1a64("volmar_render::view::ColorGrading")));
  // Two built-in types must not share an id.
  EXPECT_NE(fw::TypeId::of<int>(), fw::TypeId::of<float>());
}

TEST(Hash, Fnv1a64KnownVectorsAndFixedHasherIsStable) {
  EXPECT_EQ(fw::hash_fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(fw::hash_fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(fw::hash_fnv1a64("foobar"), 0x85944171f73967e8ull);
  fw::FixedHasher h;
  // Equal text must give equal hashes whether it is owned or viewed.
  EXPECT_EQ(h(std::string("label")), h(std::string_view("label")));
  EXPECT_NE(h(std::string("label")), h(std::string("labem")));
  EXPECT_NE(h(1u), h(2u));
  // Tails shorter than 8, between 8 and 16, and longer inputs all differ.
  EXPECT_NE(h("abcdefghi"), h("abcdefghj"));
  EXPECT_NE(h("0123456789abcdefX"), h("0123456789abcdefY"));
}

TEST(UniqueFunction, InlineHeapMoveAndEmpty) {
  auto owned = std::make_unique<int>(41);
  // Holding a unique_ptr makes this lambda move-only, which std::function would refuse.
  fw::UniqueFunction<int(int)> small = [p = std::move(owned)](int x) { return *p + x; };
  EXPECT_EQ(small(1), 42);
  std::vector<int> big(100, 1);
  std::array<long, 16> pad{};
  // A much larger capture than the one above; the result is 100 + 16 = 116.
  fw::UniqueFunction<int()> large = [big, pad] { return static_cast<int>(big.size() + pad.size()); };
  fw::UniqueFunction<int()> moved = std::move(large);
  // Moving out leaves the source empty, and calling an empty one is a fatal stop.
  EXPECT_FALSE(static_cast<bool>(large));
  EXPECT_EQ(moved(), 116);
  fw::UniqueFunction<void()> empty;
  EXPECT_FATAL(empty(), "called an empty UniqueFunction");
  // Assignment replaces a callable that is already held.
  moved = fw::UniqueFunction<int()>([] { return 7; });
  EXPECT_EQ(moved(), 7);
}

TEST(Uuid, ParseAndDisplayTable) {
  // The first number supplies the leading eight bytes, the second the trailing eight.
  const auto u = fw::Uuid::from_u64_pair(0x6fcb3e6a0d5c4e2bull, 0x9f611a2b3c4d5e6full);
  EXPECT_EQ(fw::display(u), "6fcb3e6a-0d5c-4e2b-9f61-1a2b3c4d5e6f");
  // One value in five spellings: hyphenated, uppercase, plain digits, braced and with the URN
  // prefix.
  for (const char* text : {"6fcb3e6a-0d5c-4e2b-9f61-1a2b3c4d5e6f", "6FCB3E6A-0D5C-4E2B-9F61-1A2B3C4D5E6F",
                           "6fcb3e6a0d5c4e2b9f611a2b3c4d5e6f", "{6fcb3e6a-0d5c-4e2b-9f61-1a2b3c4d5e6f}",
                           "urn:uuid:6fcb3e6a-0d5c-4e2b-9f61-1a2b3c4d5e6f"}) {
    auto parsed = fw::Uuid::parse(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(*parsed, u) << text;
  }
  // Empty, one digit short, a wrong separator and a character that is not hex.
  for (const char* bad : {"", "6fcb3e6a-0d5c-4e2b-9f61-1a2b3c4d5e6", "6fcb3e6a_0d5c-4e2b-9f61-1a2b3c4d5e6f",
                          "gfcb3e6a-0d5c-4e2b-9f61-1a2b3c4d5e6f"})
    EXPECT_FALSE(fw::Uuid::parse(bad).has_value()) << bad;
  EXPECT_EQ(fw::display(fw::Uuid::parse("x").error()), "invalid UUID: expected 32 hex digits, found a text of length 1");
  EXPECT_EQ(fw::Uuid::from_u128(u.as_u128()), u);
  auto r = fw::Uuid::new_v4();
  // The value is random, but the upper half of byte 6 must be version 4.
  EXPECT_EQ(r.as_bytes()[6] >> 4, 4);
}

TEST(IndexMap, KeepsInsertionOrderThroughReplaceAndRemovals) {
  fw::IndexMap<std::string, int> m;
  // The size is read before the insertion, so z, a, m and b get 0, 1, 2 and 3.
  for (const char* k : {"z", "a", "m", "b"}) m.insert_or_assign(k, static_cast<int>(m.size()));
  // Replacing returns the old value and leaves the key where it was.
  EXPECT_EQ(m.insert_or_assign("a", 10), std::optional<int>(1));
  auto keys = [&] {
    std::string s;
    for (const auto& [k, v] : m) s += k;
    return s;
  };
  EXPECT_EQ(keys(), "zamb");
  EXPECT_EQ(*m.get("a"), 10);
  // The keys behind the removed one move up and keep their order.
  EXPECT_EQ(m.shift_remove("a"), std::optional<int>(10));
  EXPECT_EQ(keys(), "zmb");
  // The last key fills the gap, so "zmb" becomes "bm" and not "mb".
  EXPECT_EQ(m.swap_remove("z"), std::optional<int>(0));
  EXPECT_EQ(keys(), "bm");
  EXPECT_EQ(m.get_index_of("m"), std::optional<std::size_t>(1));
  EXPECT_EQ(m.get("z"), nullptr);
  // A missing key is added at the end with value 0 before the addition.
  m["q"] += 5;
  EXPECT_EQ(keys(), "bmq");

  // The repeated 5 is dropped, leaving 5, 3, 9; removing 5 shifts 3 to the front.
  fw::IndexSet<int> s{5, 3, 5, 9};
  EXPECT_EQ(s.size(), 3u);
  EXPECT_TRUE(s.shift_remove(5));
  EXPECT_EQ(s.at_index(0), 3);
  EXPECT_EQ(s.at_index(1), 9);
}

TEST(Interner, EqualValuesShareOneAddress) {
  fw::Interner<std::string> interner;
  auto a = interner.intern("Core3d");
  // Building the string at run time shows that sharing depends on content, not on the same
  // literal.
  auto b = interner.intern(std::string("Core") + "3d");
  auto c = interner.intern("Core2d");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_NE(a, c);
  EXPECT_EQ(*a, "Core3d");
  EXPECT_EQ(interner.size(), 2u);
}

TEST(Duration, ConversionsAndDebugForm) {
  // 16666666.67 ns rounds up.
  EXPECT_EQ(fw::Duration::from_secs_f64(1.0 / 60.0).as_nanos(), 16666667);
  EXPECT_EQ(fw::Duration::from_secs_f64(1.0 / 64.0).as_nanos(), 15625000);
  const auto d = fw::Duration::from_nanos(2'500'000'001);
  EXPECT_EQ(d.secs(), 2);
  EXPECT_EQ(d.subsec_nanos(), 500000001);
  EXPECT_EQ(d.as_secs_f32(), 2.0f + 500000001.0f / 1e9f);
  // The debug form picks the unit by size and drops trailing zeros.
  EXPECT_EQ(fw::debug(fw::Duration::from_millis(1500)), "1.5s");
  EXPECT_EQ(fw::debug(fw::Duration::from_nanos(16666667)), "16.666667ms");
  EXPECT_EQ(fw::debug(fw::Duration::from_micros(250)), "250\xC2\xB5s");
  EXPECT_EQ(fw::debug(fw::Duration::from_nanos(7)), "7ns");
  EXPECT_EQ(fw::debug(fw::Duration::zero()), "0ns");
  const auto t0 = fw::Instant::from_raw_nanos(100);
  EXPECT_EQ((t0 + fw::Duration::from_nanos(50)).duration_since(t0).as_nanos(), 50);
  // An earlier instant minus a later one stops at zero.
  EXPECT_EQ(t0.duration_since(t0 + fw::Duration::from_nanos(1)), fw::Duration::zero());
  EXPECT_GT(fw::system_time_unix_ms(), 1'600'000'000'000);
}

TEST(Env, VariablesArgumentsAndProgramPath) {
  ::setenv("FW_ENV_TEST_EMPTY", "", 1);
  ::setenv("FW_ENV_TEST_BAD", "\xff\xfe", 1);
  ::setenv("FW_ENV_TEST_OK", "caf\xC3\xA9", 1);
  ::unsetenv("FW_ENV_TEST_ABSENT");
  EXPECT_TRUE(fw::env_var("FW_ENV_TEST_ABSENT").is_absent());
  EXPECT_TRUE(fw::env_var("FW_ENV_TEST_BAD").is_invalid());
  // An empty value still counts as present.
  EXPECT_EQ(fw::env_var("FW_ENV_TEST_EMPTY").value(), "");
  EXPECT_EQ(fw::env_var("FW_ENV_TEST_OK").value(), "caf\xC3\xA9");
  EXPECT_FATAL((void)fw::env_var("FW_ENV_TEST_ABSENT").value(), "environment variable not present");
  // Each sequence breaks a different UTF-8 rule, from overlong encoding to truncation.
  for (const char* bad : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"})
    EXPECT_FALSE(fw::is_valid_utf8(bad)) << fw::debug(std::string(bad));
  auto args = fw::args_os();
  ASSERT_FALSE(args.empty());
  // Depends on the name of the test program, so renaming that breaks the check.
  EXPECT_NE(args[0].find("fw_core_tests"), std::string::npos);
  EXPECT_NE(fw::current_exe().value().find("fw_core_tests"), std::string::npos);
}

// A fatal stop on a spawned thread is caught there, logged, and handed to join() as an error,
// while the test process carries on.
TEST(SpawnThread, FatalStopEndsOnlyThatThreadAndIsLogged) {
  fw::testing::LogCapture capture;
  auto h = fw::spawn_thread("Render thread", [] { fw::fatal("device lost"); });
  // The log line is written before the thread ends, so joining first makes the capture check
  // reliable.
  auto joined = h.join();
  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(joined.error(), "device lost");
  EXPECT_TRUE(capture.contains("thread 'Render thread' stopped: device lost"));
  int ran = 0;
  // Capturing ran by reference works because the thread is joined before ran is read.
  auto ok = fw::spawn_thread("worker", [&] { ran = 1; });
  EXPECT_TRUE(ok.join().has_value());
  EXPECT_EQ(ran, 1);
}

}  // namespace
