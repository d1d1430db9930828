// A bounded, deterministic fuzz run: mutations of valid record texts go
// through every reader. Any crash, sanitizer report or violated property
// fails the test (the properties abort).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../fuzz/fuzz_records.hpp"
#include "kelvo/game/records/builtin_texts.hpp"

namespace kelvo::game::fuzz {
namespace {

// An xorshift generator: three shift-and-xor steps scramble one 64-bit word. A state of zero would
// stay zero forever, so it must start non-zero.
struct Mutator {
  std::uint64_t state;
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  // Gives 0 to n - 1. For n of 0 it returns 0 and leaves the state alone, so there is no division
  // by zero.
  std::size_t below(std::size_t n) { return n ? static_cast<std::size_t>(next() % n) : 0; }
};

// Fragments chosen to upset a reader: a lone high surrogate, bytes that are not valid UTF-8 by
// themselves, and numbers just past a type's range. 18446744073709551616 is one above the largest
// u64, -129 one below the smallest i8, and 1e39 exceeds a float.
const char* const TOKENS[] = {"[",    "]",     "{",    "}",    "\"",   ",",    ":",    "\\",   "\\u",
                              "\\ud83d", "-",  "0",    "1e39", ".5",   "e",    "null", "true", "false",
                              "18446744073709551616", "-129", "\xff", "\xc3", "\n", "\r\n", " ", "\"asset\":",
                              "\"cell\":[0,0],", "\"detail\":", "[[[[[[[[", "]]]]", "\"x\":", "1.0"};

std::string mutate(Mutator& m, std::string text) {
  const int steps = 1 + static_cast<int>(m.below(4));
  for (int s = 0; s < steps; ++s) {
    // May equal the size, which insert, erase and resize all accept as the end position; one more
    // would make insert and erase throw.
    const std::size_t at = m.below(text.size() + 1);
    switch (m.below(6)) {
      case 0:  // flip a byte
        if (!text.empty()) text[m.below(text.size())] = static_cast<char>(m.next());
        break;
      case 1:  // insert a token
        text.insert(at, TOKENS[m.below(std::size(TOKENS))]);
        break;
      case 2:  // delete a run
        text.erase(at, 1 + m.below(8));
        break;
      case 3:  // duplicate a slice
        if (!text.empty()) {
          const std::size_t from = m.below(text.size());
          // substr copies the slice first, so the text can be inserted into itself. With "abcd",
          // from 2 and at 1, the slice is "cd" and the result "acdbcd".
          text.insert(at, text.substr(from, 1 + m.below(24)));
        }
        break;
      case 4:  // truncate
        text.resize(at);
        break;
      default:  // swap two bytes
        if (text.size() > 1) std::swap(text[m.below(text.size())], text[m.below(text.size())]);
        break;
    }
  }
  return text;
}

TEST(RecordsFuzz, mutated_records_never_crash_and_keep_their_properties) {
  const std::vector<std::string> seeds = {
      R"({"checked":1700000000,"etag":"W/\"abc\"","blob":null,"revoked":false})",
      R"([5,"e\n\u00e9",null,true])",
      std::string(builtin::car_centers_json()),
      std::string(builtin::firework_score_json()),
      R"({"channels":[[[1.5,2],[3,4]]],"bridges":[[true,[[0,0],[1,1]]]]})",
      R"([{"cell":[-3,2],"bytes":10,"uploadBytes":20,"asset":"c","detail":{"asset":"d","bytes":1}}])",
      R"([[[1,2],"a",5,8,"d",3,4],{"cell":[0,1],"asset":"b","bytes":2,"uploadBytes":2,"anchor":null}])",
      R"([{"id":"p","model":"m","driver":{"model":"d","seed":3},"signal":-1,"x":1,"y":2,"z":3,"yaw":0}])",
      R"([{"id":"v","names":{"en":"V","fa":"\u06f2"},"body":"b","wheels":[["w",[1,2,3],true,null]],)"
      R"("wheelbase":2.4,"radius":0.3,"size":[1,1,4],"tuning":[1300,90],"lamps":[[0,0,0],[0,0,0]],)"
      R"("headlampColor":[1,1,1],"exhaust":[]}])",
      R"(["willow","mist"])",
  };
  // The fixed start value makes each run repeat the same inputs. One generator serves all rounds,
  // so a changed seed text or token alters the rounds after it as well.
  Mutator m{0x9E3779B97F4A7C15ULL};
  for (const auto& seed : seeds) fuzz_records(seed);
  constexpr int ROUNDS = 40000;
  for (int i = 0; i < ROUNDS; ++i) {
    fuzz_records(mutate(m, seeds[m.below(seeds.size())]));
  }
  // Deep nesting and long inputs at the edges of the limit.
  for (int depth = 120; depth <= 135; ++depth) {
    // The range straddles 128 levels, the depth at which the tile catalog test expects the
    // recursion limit. The second form adds an object level and leaves its arrays unclosed.
    fuzz_records(std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'));
    fuzz_records("{\"x\":" + std::string(static_cast<std::size_t>(depth), '[') + "}");
  }
}

}  // namespace
}  // namespace kelvo::game::fuzz
