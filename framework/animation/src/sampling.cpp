#include "fw/animation/sampling.hpp"

#include <algorithm>

namespace fw {

namespace {

// The keys around t: k0 <= t < k1 with s the fraction between them and dt
// their spacing; both k0 and k1 are the clamped key outside the range.
struct Segment {
  std::size_t k0 = 0, k1 = 0;
  float s = 0.0f;
  float dt = 0.0f;
};

Segment locate(const std::vector<float>& times, float t) {
  const std::size_t n = times.size();
  if (!(t > times.front())) return {0, 0, 0.0f, 0.0f};  // also NaN: the first key
  if (t >= times.back()) return {n - 1, n - 1, 0.0f, 0.0f};
  const std::size_t k1 = static_cast<std::size_t>(std::upper_bound(times.begin(), times.end(), t) - times.begin());
  const std::size_t k0 = k1 - 1;
  const float dt = times[k1] - times[k0];
  return {k0, k1, dt > 0.0f ? (t - times[k0]) / dt : 0.0f, dt};
}

// Cubic Hermite basis at s.
struct Hermite {
  float p0, m0, p1, m1;
};
Hermite hermite(float s) {
  const float s2 = s * s, s3 = s2 * s;
  return {2 * s3 - 3 * s2 + 1, s3 - 2 * s2 + s, -2 * s3 + 3 * s2, s3 - s2};
}

// Samples `width` consecutive values per key (1 for vectors and
// rotations, the weight count for morph weights). `at(i)` reads value i.
template <class T, class Lerp>
std::optional<std::vector<T>> sample(const AnimationChannel& c, const std::vector<T>& values, float t, std::size_t width,
                                     Lerp lerp) {
  const std::size_t keys = c.times.size();
  const std::size_t per_key = c.interpolation == Interpolation::CubicSpline ? 3 : 1;
  if (keys == 0 || width == 0 || values.size() != keys * per_key * width) return std::nullopt;
  const Segment seg = locate(c.times, t);
  std::vector<T> out(width);
  for (std::size_t w = 0; w < width; ++w) {
    // Value j of key k: (k * per_key + j) * width + w.
    auto v = [&](std::size_t k, std::size_t j) { return values[(k * per_key + j) * width + w]; };
    switch (c.interpolation) {
      case Interpolation::Step:
        out[w] = v(seg.k0, 0);
        break;
      case Interpolation::Linear:
        out[w] = seg.k0 == seg.k1 ? v(seg.k0, 0) : lerp(v(seg.k0, 0), v(seg.k1, 0), seg.s);
        break;
      case Interpolation::CubicSpline: {
        if (seg.k0 == seg.k1) {
          out[w] = v(seg.k0, 1);
          break;
        }
        const Hermite h = hermite(seg.s);
        // Tangents are per second: the key spacing turns them into
        // per-segment tangents.
        out[w] = v(seg.k0, 1) * h.p0 + v(seg.k0, 2) * (h.m0 * seg.dt) + v(seg.k1, 1) * h.p1 +
                 v(seg.k1, 0) * (h.m1 * seg.dt);
        break;
      }
    }
  }
  return out;
}

}  // namespace

std::optional<Vec3> sample_vec3(const AnimationChannel& c, float t) {
  const auto* values = std::get_if<std::vector<Vec3>>(&c.values);
  if (!values) return std::nullopt;
  auto r = sample(c, *values, t, 1, [](Vec3 a, Vec3 b, float s) { return a + (b - a) * s; });
  if (!r) return std::nullopt;
  return r->front();
}

std::optional<Quat> sample_quat(const AnimationChannel& c, float t) {
  const auto* values = std::get_if<std::vector<Quat>>(&c.values);
  if (!values) return std::nullopt;
  auto r = sample(c, *values, t, 1, [](Quat a, Quat b, float s) { return a.slerp(b, s); });
  if (!r) return std::nullopt;
  return r->front().normalize();
}

std::optional<std::vector<float>> sample_weights(const AnimationChannel& c, float t, std::size_t count) {
  const auto* values = std::get_if<std::vector<float>>(&c.values);
  if (!values) return std::nullopt;
  return sample(c, *values, t, count, [](float a, float b, float s) { return a + (b - a) * s; });
}

}  // namespace fw
