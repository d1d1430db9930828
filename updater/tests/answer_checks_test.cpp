// The answer's decoding and checks for every platform key, without a network.

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "kelvo/updater/answer_decoder.hpp"
#include "kelvo/updater/platform.hpp"
#include "kelvo/updater/release_checks.hpp"

namespace kelvo::updater {
namespace {

// The checks compare addresses with this host as text; nothing is looked up or contacted.
constexpr std::string_view HOST = "dl.kelvo.test";

// The pieces are pasted in without JSON escaping. `code` becomes a bare number, and a backslash in
// `url` must already be escaped by the caller.
std::string answer_for(const std::string& slug, const std::string& code, const std::string& version,
                       const std::string& url) {
  return R"({"data":{"service":{"slug":")" + slug + R"(","last_version":{"version_code":)" + code +
         R"(,"version_name":")" + version + R"(","download_url":")" + url + R"("}}}})";
}

struct PlatformCase {
  std::string key;
  std::string url;
  bool offered;
};

// Refused rows stay close to an accepted address and change a detail such as letter case,
// extension, platform folder, port or user part. The version and code are the same throughout, so
// the address decides. In the row with "a\\\\b" the JSON text holds two backslashes, which decode
// to one.
TEST(ReleaseChecks, download_address_must_name_the_platform_installer) {
  const std::string win = "https://dl.kelvo.test/kelvo-releases/windows/2.0.0/";
  const std::string mac = "https://dl.kelvo.test/kelvo-releases/macos/2.0.0/";
  const std::vector<PlatformCase> cases{
      {"windows", win + "KelvoSetup.exe", true},
      {"windows", win + "KelvoSetup.EXE", false},
      {"windows", win + "KelvoSetup.dmg", false},
      {"windows", win + "KelvoSetup.exe.zip", false},
      {"windows", mac + "KelvoSetup.exe", false},
      {"macos", mac + "Kelvo.dmg", true},
      {"macos", mac + "Kelvo.DMG", false},
      {"macos", mac + "Kelvo.dmg/", false},
      {"linux", "https://dl.kelvo.test/kelvo-releases/linux/2.0.0/Kelvo.AppImage", true},
      {"linux", "https://dl.kelvo.test/kelvo-releases/linux/2.0.0/Kelvo.appimage", false},
      {"linux", "https://dl.kelvo.test/kelvo-releases/linux/2.0.0/a b.AppImage", false},
      {"linux", "https://dl.kelvo.test/kelvo-releases/linux/2.0.0/a\\\\b.AppImage", false},
      {"linux", "https://dl.kelvo.test:443/kelvo-releases/linux/2.0.0/Kelvo.AppImage", false},
      {"linux", "https://user@dl.kelvo.test/kelvo-releases/linux/2.0.0/Kelvo.AppImage", false},
  };
  for (const PlatformCase& c : cases) {
    SCOPED_TRACE(c.key + " " + c.url);
    // The slug comes from the same function that check_answer compares with, so a mismatch there
    // cannot be what refuses a row.
    const std::string body = answer_for(release_slug(c.key), "300", "2.0.0", c.url);
    const std::optional<Release> release = check_answer(body, c.key, HOST);
    // This has to be an ASSERT: the next line dereferences the release and must not run when it is
    // missing.
    ASSERT_EQ(release.has_value(), c.offered);
    if (c.offered) { EXPECT_EQ(*release, (Release{.code = 300, .version = "2.0.0", .url = c.url})); }
  }
}

// The body has a slug and an address that fit the key "freebsd", so the missing installer kind is
// what refuses it. check_answer stops on that before it decodes anything.
TEST(ReleaseChecks, unknown_platform_key_is_refused) {
  const std::string body =
      answer_for("kelvo-game-freebsd", "300", "2.0.0", "https://dl.kelvo.test/kelvo-releases/freebsd/2.0.0/K.exe");
  EXPECT_FALSE(check_answer(body, "freebsd", HOST));
  EXPECT_FALSE(check_answer(body, "", HOST));
  // Keys are matched with their letter case: "linux" is known, "Linux" is not.
  EXPECT_FALSE(installer_extension("Linux"));
}

TEST(ReleaseChecks, version_must_be_three_plain_numbers) {
  // The last text has leading zeros and a part of twenty digits, too large for 64 bits. It passes
  // because the parts are never turned into numbers.
  for (const char* good : {"0.0.0", "1.2.3", "10.0.12", "0001.2.99999999999999999999"}) {
    EXPECT_TRUE(is_plain_version(good)) << good;
  }
  // These cover too few or too many parts, signs, prefixes, empty parts and stray white space,
  // including a final newline. The last one begins with bytes outside ASCII, which the digit test
  // refuses.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "1.2.3-beta", "v1.2.3", "+1.2.3", "1..3", ".1.2.3", "1.2.3.",
                          "1.2.3\n", " 1.2.3", "1.2.3 ", "1.2.x", "\xd9\xa1.2.3"}) {
    EXPECT_FALSE(is_plain_version(bad)) << bad;
  }
}

TEST(AnswerDecoder, reads_known_keys_in_any_letter_case_and_skips_the_rest) {
  const std::optional<ServiceAnswer> answer = decode_answer(
      R"({"meta":{"deep":[[[{"data":1}]]]},"DATA":{"Service":{"sLuG":"s","extra":null,)"
      R"("LAST_VERSION":{"Version_Code":-5,"version_NAME":"\u0031.2.3","Download_URL":"u","x":[true,false]}}}})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->slug, "s");
  ASSERT_TRUE(answer->latest);
  EXPECT_EQ(*answer->latest, (Release{.code = -5, .version = "1.2.3", .url = "u"}));
}

// Keys that differ only in letter case count as repeats, so "SLUG" overwrites "slug". What a null
// does depends on the place: it clears a whole release but not a single field.
TEST(AnswerDecoder, repeated_keys_count_in_document_order) {
  const auto later_wins = decode_answer(R"({"data":{"service":{"slug":"a","SLUG":"b"}}})");
  ASSERT_TRUE(later_wins);
  EXPECT_EQ(later_wins->slug, "b");
  // A null "last_version" after a release withdraws it.
  const auto withdrawn = decode_answer(R"({"data":{"service":{"last_version":{"version_code":300},"last_version":null}}})");
  ASSERT_TRUE(withdrawn);
  EXPECT_FALSE(withdrawn->latest);
  // A null in a plain field leaves the earlier value.
  const auto kept = decode_answer(R"({"data":{"service":{"last_version":{"version_code":300,"version_code":null}}}})");
  ASSERT_TRUE(kept);
  ASSERT_TRUE(kept->latest);
  EXPECT_EQ(kept->latest->code, 300);
}

// The list mixes broken JSON with valid JSON of the wrong shape. Extensions that some parsers
// allow are refused too: a byte order mark, single quotes, a trailing comma and comments. The
// number -9223372036854775809 is one below the smallest 64-bit integer, and 1e3 is refused
// although its value is whole.
TEST(AnswerDecoder, refuses_malformed_text_and_wrong_types) {
  for (const char* bad : {
           "",
           " ",
           "{",
           "{}}",
           "{} {}",
           "\xEF\xBB\xBF{}",
           "{'data':{}}",
           "{\"data\":{},}",
           "{\"data\":{}} // c",
           "{\"data\":{\"service\":{\"slug\":\"a\tb\"}}}",
           "{\"data\":{\"service\":{\"slug\":\"\xff\"}}}",
           "{\"data\":true}",
           "{\"data\":{\"service\":\"x\"}}",
           "{\"data\":{\"service\":{\"slug\":[\"a\"]}}}",
           "{\"data\":{\"service\":{\"last_version\":[]}}}",
           "{\"data\":{\"service\":{\"last_version\":{\"version_code\":true}}}}",
           "{\"data\":{\"service\":{\"last_version\":{\"version_code\":-9223372036854775809}}}}",
           "{\"data\":{\"service\":{\"last_version\":{\"version_code\":1e3}}}}",
           "{\"data\":{\"service\":{\"last_version\":{\"download_url\":{}}}}}",
           "\"text\"",
           "42",
       }) {
    EXPECT_FALSE(decode_answer(bad)) << bad;
  }
  // A NUL byte is data, not the end of the answer.
  for (const std::string_view bad : {std::string_view("{}\0", 3), std::string_view("{}\0junk", 7),
                                     std::string_view("{\0}", 3), std::string_view("\0{}", 3)}) {
    EXPECT_FALSE(decode_answer(bad)) << bad.size();
  }
  // Null and an empty object are valid answers without a release.
  EXPECT_TRUE(decode_answer("null"));
  EXPECT_TRUE(decode_answer("{}"));
}

TEST(AnswerDecoder, deep_nesting_in_an_unknown_key_is_skipped_without_recursion) {
  // A decoder that called itself for each bracket would need 30000 nested calls here and could run
  // out of stack. The brackets are balanced, so the text is valid JSON and must be accepted.
  const std::size_t depth = 30000;
  const std::string body = "{\"x\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
  EXPECT_TRUE(decode_answer(body));
}

}  // namespace
}  // namespace kelvo::updater
