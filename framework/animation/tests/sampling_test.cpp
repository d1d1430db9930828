/*
 * Checks channel sampling, the mapping of a player's clock to clip time, and target ids made from
 * name paths. Channels are built in memory and sampled directly, so these tests need no app or
 * world. The sampling table covers times before, on, between and after the keys, as well as NaN.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "fw/animation.hpp"

namespace {

fw::AnimationChannel vec3_channel(fw::Interpolation i, std::vector<float> times, std::vector<fw::Vec3> values) {
  fw::AnimationChannel c;
  c.interpolation = i;
  c.times = std::move(times);
  c.values = std::move(values);
  return c;
}

TEST(Sampling, vec3_keys_table) {
  using I = fw::Interpolation;
  // The uneven key spacing shows that the fraction is taken within a segment: t = 3 lies halfway
  // between the keys at 2 and 4, so linear gives 10 + (20 - 10) * 0.5 = 15.
  const auto step = vec3_channel(I::Step, {1, 2, 4}, {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}});
  const auto linear = vec3_channel(I::Linear, {1, 2, 4}, {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}});
  // Keys (in, value, out): 0 -> 1 over one second, out-tangent 2 at the
  // first key, in-tangent -3 at the second.
  const auto cubic = vec3_channel(I::CubicSpline, {0, 1}, {{9, 9, 9}, {0, 0, 0}, {2, 0, 0}, {-3, 0, 0}, {1, 0, 0}, {9, 9, 9}});
  struct Case {
    const fw::AnimationChannel* c;
    float t;
    float x;
  };
  // A time equal to a key belongs to the segment that starts there, so step gives 10 at exactly
  // 2.0 and still 0 at 1.99.
  const Case cases[] = {
      {&step, 0.0f, 0},    {&step, 1.0f, 0},     {&step, 1.99f, 0},  {&step, 2.0f, 10},   {&step, 3.9f, 10},
      {&step, 9.0f, 20},   {&linear, 0.5f, 0},   {&linear, 1.5f, 5}, {&linear, 3.0f, 15}, {&linear, 4.0f, 20},
      {&linear, 7.0f, 20}, {&cubic, 0.0f, 0},    {&cubic, 1.0f, 1},
      // h00 = 0.5, h10 = 0.125, h01 = 0.5, h11 = -0.125 at s = 0.5.
      {&cubic, 0.5f, 0.5f * 0 + 0.125f * 2 + 0.5f * 1 + -0.125f * -3},
      {&cubic, NAN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    const auto v = fw::sample_vec3(*c.c, c.t);
    ASSERT_TRUE(v);
    EXPECT_NEAR(v->x, c.x, 1e-5f);
  }
}

TEST(Sampling, rotations_follow_the_shorter_arc_and_stay_unit) {
  fw::AnimationChannel c;
  c.interpolation = fw::Interpolation::Linear;
  c.times = {0, 1};
  // The second key is stored negated: the same rotation, the long way round.
  const fw::Quat a = fw::Quat::IDENTITY, b = -fw::Quat::from_rotation_z(1.0f);
  c.values = std::vector<fw::Quat>{a, b};
  const auto q = fw::sample_quat(c, 0.5f);
  ASSERT_TRUE(q);
  // q and -q are the same rotation, so the dot product is compared without its sign.
  EXPECT_NEAR(std::abs(q->dot(fw::Quat::from_rotation_z(0.5f))), 1.0f, 1e-6f);
  EXPECT_NEAR(q->length(), 1.0f, 1e-6f);

  c.interpolation = fw::Interpolation::CubicSpline;  // zero tangents
  const fw::Quat zero{0, 0, 0, 0};
  c.values = std::vector<fw::Quat>{zero, a, zero, zero, fw::Quat::from_rotation_z(1.0f), zero};
  // Halfway, the basis gives 0.5 of each key, a sum whose length is about 0.97; the final
  // normalize brings it back to 1.
  const auto h = fw::sample_quat(c, 0.5f);
  ASSERT_TRUE(h);
  EXPECT_NEAR(h->length(), 1.0f, 1e-6f);
}

TEST(Sampling, morph_weights_and_broken_channels) {
  fw::AnimationChannel w;
  w.property = fw::AnimationChannel::Property::MorphWeights;
  w.times = {0, 2};
  w.values = std::vector<float>{0, 1, 1, 0};  // two weights per key
  const auto mid = fw::sample_weights(w, 1.0f, 2);
  ASSERT_TRUE(mid);
  EXPECT_EQ(*mid, (std::vector<float>{0.5f, 0.5f}));
  // A weight count that does not divide the values, wrong value types and
  // missing keys sample as nothing instead of reading past the arrays.
  EXPECT_FALSE(fw::sample_weights(w, 1.0f, 3));
  EXPECT_FALSE(fw::sample_vec3(w, 1.0f));
  auto short_cubic = vec3_channel(fw::Interpolation::CubicSpline, {0, 1}, {{0, 0, 0}, {1, 1, 1}});
  // A cubic channel needs three values per key, so two keys call for 6 values and this one has 2.
  EXPECT_FALSE(fw::sample_vec3(short_cubic, 0.5f));
  EXPECT_FALSE(fw::sample_vec3(vec3_channel(fw::Interpolation::Linear, {}, {}), 0.0f));
}

TEST(AnimationPlayer, seek_time_wraps_or_holds) {
  struct Case {
    float elapsed;
    bool repeat;
    float want;
  };
  // With a duration of 2, an elapsed 2.5 holds at 2 or wraps to 0.5, and -0.5 wraps to 1.5.
  const Case cases[] = {{0.5f, false, 0.5f}, {2.5f, false, 2.0f}, {-1.0f, false, 0.0f},
                        {2.5f, true, 0.5f},  {-0.5f, true, 1.5f}, {NAN, true, 0.0f}};
  for (const Case& c : cases) {
    fw::AnimationPlayer p;
    p.elapsed_secs = c.elapsed;
    p.repeat = c.repeat;
    EXPECT_NEAR(p.seek_time(2.0f), c.want, 1e-6f) << c.elapsed << (c.repeat ? " repeat" : "");
  }
  fw::AnimationPlayer p;
  p.elapsed_secs = 3.0f;
  // A clip without length maps to time 0 whatever the clock says.
  EXPECT_EQ(p.seek_time(0.0f), 0.0f);
}

TEST(AnimationTargetId, name_paths_are_distinct_and_stable) {
  // Both paths join to "abc"; the name lengths, 2 and 1 against 1 and 2, are what separates their
  // hashes.
  const std::vector<std::string> ab_c = {"ab", "c"}, a_bc = {"a", "bc"}, ab_c2 = {"ab", "c"};
  EXPECT_EQ(fw::AnimationTargetId::from_names(ab_c), fw::AnimationTargetId::from_names(ab_c2));
  EXPECT_FALSE(fw::AnimationTargetId::from_names(ab_c) == fw::AnimationTargetId::from_names(a_bc));
}

}  // namespace
