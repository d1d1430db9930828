// The built-in manifest: it parses, its names pass the reader's name rule
// and fall into the release's families, and a broken manifest stops the
// program.

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "fw/testing/fatal.hpp"
#include "kelvo/game/asset_cache/cache_reader.hpp"
#include "kelvo/game/asset_cache/manifest.hpp"
#include "kelvo/game/asset_cache/store.hpp"

namespace kelvo::game::asset_cache {
namespace {

// Each manifest name is tried against every family pattern and must match exactly one, so a name
// of a new kind, or two patterns that overlap, fails at that name. The totals are pinned as well:
// the family counts below add up to the 4962 names, so a changed manifest needs both updated
// together.
TEST(AssetManifest, the_built_in_manifest_has_the_release_families) {
  const std::string_view text = builtin_manifest_text();
  EXPECT_EQ(text.front(), '{');
  // The raw text is checked before parsing because the parser accepts blanks around the object and
  // would not notice a changed line ending.
  EXPECT_TRUE(text.ends_with("}\r\n"));
  const AssetManifest m = load_builtin_manifest();
  EXPECT_EQ(m.size(), 4962u);
  std::set<std::string> distinct;
  const std::vector<std::pair<std::string, std::regex>> families = {
      {"district", std::regex(R"(district-v22-(-?\d+)-(-?\d+)\.ksp)")},
      {"district detail", std::regex(R"(district-detail-v17-(-?\d+)-(-?\d+)\.ksp)")},
      {"cell", std::regex(R"(cell-v11-(-?\d+)-(-?\d+)\.ksp)")},
      {"cell detail", std::regex(R"(detail-v11-(-?\d+)-(-?\d+)\.ksp)")},
      {"ground", std::regex(R"(ground-v11\.ksp|ground-rivers\.ksp)")},
      {"vehicle", std::regex(R"((mobile-)?[a-z][a-z0-9]*-v10-(body|tire|(front|rear)-(left|right)-(wheel|upright))\.ksp)")},
      {"weapon", std::regex(R"(weapon-[a-z]+(-detail)?\.glb)")},
      {"scan", std::regex(R"(scan-game/(female|male)-(eco|balanced|power|ultra|eyes)\.drscan)")},
      {"texture", std::regex(R"(scan-game/(female|male)-skin-(512|1024|2048)\.jpg|scan-game/eye\.jpg|textures/hair/short01-diffuse\.png)")},
      {"shader", std::regex(R"((clouds|rain|rivers|windows)\.wesl|shaders/(eye_optics|hair_cards|portrait_skin)\.wesl|shaders/hair_physics\.wgsl)")},
      {"overview", std::regex(R"(city-overview\.kom)")},
      {"travel", std::regex(R"(city-travel\.json)")},
  };
  std::map<std::string, int> counts;
  for (const auto& [name, d] : m.digests) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(is_digest(d));
    // Names must already be in the form the name rule gives back. A name the rule altered could
    // never be found again under its manifest spelling.
    EXPECT_EQ(asset_name_of(name), name);
    distinct.insert(d);
    int matched = 0;
    for (const auto& [family, re] : families) {
      if (std::regex_match(name, re)) {
        ++counts[family];
        ++matched;
      }
    }
    EXPECT_EQ(matched, 1);
  }
  // 82 fewer than the names: some names share a digest, so a digest does not identify a single
  // name.
  EXPECT_EQ(distinct.size(), 4880u);
  const std::map<std::string, int> want = {
      {"district", 3301}, {"district detail", 1082}, {"cell", 118}, {"cell detail", 117},
      {"ground", 2},      {"vehicle", 280},          {"weapon", 34}, {"scan", 10},
      {"texture", 8},     {"shader", 8},             {"overview", 1}, {"travel", 1},
  };
  // A family without any match has no key in the counts at all, so the comparison fails for it
  // too.
  EXPECT_EQ(counts, want);
  EXPECT_TRUE(m.contains("scan-game/eye.jpg"));
  // The lookup is by exact spelling; a backslash has to be turned into a slash before asking the
  // manifest.
  EXPECT_FALSE(m.contains("scan-game\\eye.jpg"));
}

TEST(AssetManifest, parsing) {
  // A repeated key keeps its last value, so a.ksp ends as z.
  const auto m = parse_manifest(" {\"a.ksp\":\"x\",\"b/c.jpg\":\"y\",\"a.ksp\":\"z\"}\r\n");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->digests, (std::unordered_map<std::string, std::string>{{"a.ksp", "z"}, {"b/c.jpg", "y"}}));
  EXPECT_EQ(parse_manifest("{}")->size(), 0u);
  EXPECT_EQ(parse_manifest("[]").error().message, "invalid type: sequence, expected a map");
  EXPECT_FALSE(parse_manifest("{\"a\":1}").has_value());
  EXPECT_FALSE(parse_manifest("{\"a\":\"b\"} x").has_value());
  EXPECT_FATAL((void)manifest_or_stop("{\"a\":null}"), "native package catalog");
}

}  // namespace
}  // namespace kelvo::game::asset_cache
