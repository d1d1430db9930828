// The light-probe modules' texture-free functions as reference cases for
// the shader check: lookup directions with and without parallax correction
// (a fixed probe transform and view rotation, written the same in the
// kernels) and the multiscatter terms.

#include <cmath>

#include "kelvo/lit_renderer/reference/environment_map.hpp"
#include "kelvo/render/shader_reference/cases.hpp"
#include "lighting_vec.hpp"

namespace kelvo::lit_renderer::reference {

namespace {

using render::shader_reference::make_reference_case;
using render::shader_reference::ReferenceRandom;
using namespace lighting;

// Braced initialisation evaluates left to right, so the four draws land in x, y, z, w in a fixed
// order and the inputs repeat from run to run with the same generator state.
Vec4 any01(ReferenceRandom& r) { return {r.unit(), r.unit(), r.unit(), r.unit()}; }
Vec4 v3(Vec3 v, float w = 0.0f) { return {v.x, v.y, v.z, w}; }

// The kernels' probe: scale 0.5, moved by (0.1, -0.2, 0.05); bounds
// (0.5, 0.4, 0.3); the view rotation normalize((0.1, 0.2, -0.3, 0.9)).
Mat4 probe_from_world() { return {{{0.5f, 0, 0, 0}, {0, 0.5f, 0, 0}, {0, 0, 0.5f, 0}, {0.1f, -0.2f, 0.05f, 1}}}; }
// The squares sum to 0.95, so l is about 0.975 and the quaternion becomes roughly (0.103, 0.205,
// -0.308, 0.923). The minus sign on z drops out of the length but must stay in the result.
Vec4 view_rotation() {
  const float l = std::sqrt(0.1f * 0.1f + 0.2f * 0.2f + 0.3f * 0.3f + 0.9f * 0.9f);
  return {0.1f / l, 0.2f / l, -0.3f / l, 0.9f / l};
}

// Unpacks one random vector into a ray. For v in [0, 1] the origin's x and y span -0.4 to 0.4,
// which the probe transform takes to x in [-0.1, 0.3], y in [-0.4, 0] and z = 0.1, within the
// bounds. The direction's fixed z of 0.3 keeps it from becoming a zero vector.
Vec3 sample_dir(Vec4 v, bool parallax) {
  const Vec3 origin{(v.x - 0.5f) * 0.8f, (v.y - 0.5f) * 0.8f, 0.1f};
  const Vec3 direction{v.z - 0.5f, v.w - 0.5f, 0.3f};
  return compute_cubemap_sample_dir(origin, direction, probe_from_world(), {0.5f, 0.4f, 0.3f}, parallax,
                                    view_rotation());
}

}  // namespace

void add_light_probe_cases(std::vector<render::shader_reference::ReferenceCase>& cases) {
  cases.push_back(make_reference_case("radiance_sample_direction", 1e-5f, {{0.5f, 0.5f, 0.5f, 0}, {0, 1, 1, 1}}, 8901,
                                      any01, [](Vec4 v) {
                                        // The constant 1 in N.y and in R.z keeps both lengths
                                        // above zero before normalize. The fixed input (0.5, 0.5,
                                        // 0.5, 0) gives N = (0, 1, 0) and R along (0, 0.5, 1).
                                        const Vec3 N = normalize(Vec3{v.x - 0.5f, 1.0f, v.y - 0.5f});
                                        const Vec3 R = normalize(Vec3{v.z - 0.5f, v.y, 1.0f});
                                        return v3(radiance_sample_direction(N, R, v.w));
                                      }));
  // The fixed input gives origin (0, 0, 0.1) and direction (0, 0.4, 0.3), a ray with no x
  // component.
  cases.push_back(make_reference_case("compute_cubemap_sample_dir (parallax)", 1e-4f, {{0.5f, 0.5f, 0.5f, 0.9f}},
                                      8902, any01, [](Vec4 v) { return v3(sample_dir(v, true)); }));
  cases.push_back(make_reference_case("compute_cubemap_sample_dir (plain)", 1e-5f, {{0.5f, 0.5f, 1, 0}}, 8903, any01,
                                      [](Vec4 v) { return v3(sample_dir(v, false)); }));
  cases.push_back(make_reference_case("compute_multiscatter", 1e-5f, {{0.04f, 0.04f, 0.04f, 0.5f}, {1, 1, 1, 1}}, 8904,
                                      any01, [](Vec4 v) {
                                        const Vec3 F0{v.x, v.y, v.z};
                                        const Vec2 F_ab{v.w * 0.9f, 0.05f};
                                        // F_ab.x is at most 0.9 for w in [0, 1], so Ems stays
                                        // between 0.05 and 0.95. At w = 0.5, F_ab is (0.45, 0.05)
                                        // and Ems is 0.5.
                                        const float Ems = 1.0f - (F_ab.x + F_ab.y);
                                        // The weight is 16.5 per channel, so F0 = 0.04 in each
                                        // gives 1.98, which saturates to 1. Values below 1 need
                                        // channels that sum to less than about 0.061.
                                        const float so = saturate(dot(F0, Vec3{50.0f * 0.33f, 50.0f * 0.33f, 50.0f * 0.33f}));
                                        const MultiscatterResult r = compute_multiscatter(F0, F_ab, Ems, so);
                                        return Vec4{r.FssEss.x, r.FmsEms.y, r.Edss.z, r.FmsEms.x};
                                      }));
}

}  // namespace kelvo::lit_renderer::reference
