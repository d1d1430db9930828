/*
 * Checks how quality profiles turn into camera anti-aliasing and directional shadow settings,
 * without a renderer. Anti-aliasing is tested by replaying the produced commands on a set that
 * stands for a camera's components, so the end state counts and not the command list. The shadow
 * tests go from the pure cascade calculation up to the step that reads a controller, writes the
 * map size through a pointer and records what it did in AppliedQuality. That record is carried
 * from one step to the next, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "kelvo/engine/core/camera_anti_aliasing.hpp"
#include "kelvo/engine/core/shadow_quality.hpp"

namespace kelvo::engine {
namespace {

// The component kinds a camera carries after the commands run on `start`.
enum class Comp { Fxaa, Smaa, Taa, Jitter, MipBias, MsaaOff, Msaa4 };
// Works on its own copy of the set, so each call starts afresh from the same clutter. Commands run
// in order, which means a removal placed after an insertion would take the new component away
// again and show in the result.
std::set<Comp> run_on(std::set<Comp> cam, const std::vector<AaCommand>& cmds) {
  auto erase_msaa = [&] {
    cam.erase(Comp::MsaaOff);
    cam.erase(Comp::Msaa4);
  };
  for (const AaCommand& c : cmds) {
    if (const auto* r = std::get_if<RemoveAaComponents>(&c)) {
      for (AaComponent k : r->components) switch (k) {
          case AaComponent::Fxaa: cam.erase(Comp::Fxaa); break;
          case AaComponent::Smaa: cam.erase(Comp::Smaa); break;
          case AaComponent::TemporalAntiAliasing: cam.erase(Comp::Taa); break;
          case AaComponent::TemporalJitter: cam.erase(Comp::Jitter); break;
          case AaComponent::MipBias: cam.erase(Comp::MipBias); break;
          case AaComponent::Msaa: erase_msaa(); break;
        }
      continue;
    }
    const auto& ins = std::get<InsertAaComponent>(c);
    if (const auto* m = std::get_if<MsaaSamples>(&ins)) {
      // The two MSAA entries stand for two values of one component, so inserting either replaces
      // whichever was there.
      erase_msaa();
      cam.insert(*m == MsaaSamples::Off ? Comp::MsaaOff : Comp::Msaa4);
    } else if (const auto* f = std::get_if<fw::Fxaa>(&ins)) {
      EXPECT_TRUE(f->enabled);
      EXPECT_EQ(f->edge_threshold, fw::Sensitivity::High);
      EXPECT_EQ(f->edge_threshold_min, fw::Sensitivity::High);
      cam.insert(Comp::Fxaa);
    } else if (const auto* s = std::get_if<fw::Smaa>(&ins)) {
      EXPECT_EQ(s->preset, fw::SmaaPreset::High);
      cam.insert(Comp::Smaa);
    } else {
      EXPECT_TRUE(std::get<fw::TemporalAntiAliasing>(ins).reset);
      cam.insert(Comp::Taa);
    }
  }
  return cam;
}

TEST(CameraAntiAliasing, component_sets_per_value) {
  // Starts with every kind except MsaaOff, so whatever a mode fails to remove stays visible.
  // Jitter and MipBias have no insertion branch in run_on: once removed they stay gone, and the
  // Taa case expects them gone too, leaving only MsaaOff and Taa.
  const std::set<Comp> cluttered{Comp::Fxaa, Comp::Smaa, Comp::Taa, Comp::Jitter, Comp::MipBias, Comp::Msaa4};
  EXPECT_EQ(run_on(cluttered, camera_anti_aliasing_commands(CameraAntiAliasing::Off)), std::set<Comp>{Comp::MsaaOff});
  EXPECT_EQ(run_on(cluttered, camera_anti_aliasing_commands(CameraAntiAliasing::Msaa4)), std::set<Comp>{Comp::Msaa4});
  EXPECT_EQ(run_on(cluttered, camera_anti_aliasing_commands(CameraAntiAliasing::Fxaa)),
            (std::set<Comp>{Comp::MsaaOff, Comp::Fxaa}));
  EXPECT_EQ(run_on(cluttered, camera_anti_aliasing_commands(CameraAntiAliasing::Smaa)),
            (std::set<Comp>{Comp::MsaaOff, Comp::Smaa}));
  EXPECT_EQ(run_on(cluttered, camera_anti_aliasing_commands(CameraAntiAliasing::Taa)),
            (std::set<Comp>{Comp::MsaaOff, Comp::Taa}));
}

TEST(CameraAntiAliasing, profile_table) {
  EXPECT_EQ(profile_anti_aliasing(QualityProfile::Eco), CameraAntiAliasing::Fxaa);
  EXPECT_EQ(profile_anti_aliasing(QualityProfile::Balanced), CameraAntiAliasing::Smaa);
  EXPECT_EQ(profile_anti_aliasing(QualityProfile::Power), CameraAntiAliasing::Msaa4);
  EXPECT_EQ(profile_anti_aliasing(QualityProfile::Ultra), CameraAntiAliasing::Msaa4);
}

TEST(ShadowCascades, authored_and_default) {
  struct Case {
    std::vector<float> authored;
    float min_distance;
    float d;
    std::vector<float> bounds;  // empty: the default builder settings
    float final_bound;
  };
  const float nan = std::nanf("");
  // Row 1: the distance 80 lies below the last authored bound 120, so 5, 20 and 60 stay and 80
  // closes the list. Row 2: the authored end 30 is nearer than 40 and wins; four bounds remain,
  // the first three and the end, so 20 drops out. Row 3: the authored end 10 does not reach the
  // minimum distance 50, so the default builder takes over with 40. Row 4: with nothing authored,
  // the distance is the single bound.
  const Case cases[] = {
      {{5, 20, 60, 120}, 0.1f, 80.0f, {5, 20, 60, 80}, 80.0f},
      {{5, 10, 15, 20, 30}, 0.1f, 40.0f, {5, 10, 15, 30}, 30.0f},
      {{5, 10}, 50.0f, 40.0f, {}, 40.0f},
      {{}, 0.1f, 40.0f, {40}, 40.0f},
      {{5, nan}, 0.1f, 40.0f, {5}, nan},
  };
  for (const Case& k : cases) {
    const AuthoredShadowCascades a{k.authored, 0.3f, k.min_distance};
    const LightCascades lc = light_cascades(k.d, &a);
    // NaN never equals itself, so EXPECT_EQ could not confirm this row; it ends with the isnan
    // check.
    if (std::isnan(k.final_bound)) {
      EXPECT_TRUE(std::isnan(lc.final_bound));
      continue;
    }
    EXPECT_EQ(lc.final_bound, k.final_bound);
    if (k.bounds.empty()) {
      // The fallback takes nothing from the authored values: neither the minimum 50 nor the
      // overlap 0.3 appears, only the requested distance.
      EXPECT_EQ(std::get<CascadeBuilderSettings>(lc.config),
                (CascadeBuilderSettings{4, 0.1f, k.d, 10.0f, 0.2f}));
    } else {
      const auto& e = std::get<ExplicitCascades>(lc.config);
      EXPECT_EQ(e.bounds, k.bounds);
      EXPECT_EQ(e.overlap_proportion, 0.3f);
      EXPECT_EQ(e.minimum_distance, k.min_distance);
    }
  }
  EXPECT_EQ(std::get<CascadeBuilderSettings>(light_cascades(80.0f, nullptr).config).maximum_distance, 80.0f);
}

TEST(ShadowQuality, pressure_step_halves_map_and_shortens_cascades) {
  DynamicQualityController ctl;
  std::uint32_t map_size = 0;
  AppliedQuality applied;
  const AuthoredShadowCascades authored{{5, 20, 60, 120}, 0.2f, 0.1f};
  const ShadowLightView lights[] = {{true, &authored, false}, {true, nullptr, false}, {false, nullptr, false}};
  // Holds pointers to the controller and the map size, so the later steps see changes to either
  // without rebuilding the input. The second field is the controller's changed flag, which makes
  // the first two steps run although no light is marked as changed.
  ShadowQualityInput in{&ctl, true, &map_size, false, lights, false, false};
  auto out = apply_shadow_quality_step(in, applied);
  ASSERT_TRUE(out.ran);
  EXPECT_EQ(map_size, 1024u);
  EXPECT_EQ(applied.directional_shadow_map_size, 1024u);
  EXPECT_EQ(applied.shadow_distance, 80.0f);
  EXPECT_EQ(applied.reason, "initial_auto");
  EXPECT_EQ(std::get<ExplicitCascades>(*out.light_configs[0]).bounds, (std::vector<float>{5, 20, 60, 80}));

  // One pressure step halves both values: the map goes from 1024 to 512 and the distance from 80
  // to 40. The authored bounds 60 and 120 now lie beyond the end, leaving 5, 20 and the new end
  // 40.
  ctl.set_pressure_steps(1);
  out = apply_shadow_quality_step(in, applied);
  EXPECT_EQ(map_size, 512u);
  EXPECT_EQ(applied.shadow_distance, 40.0f);
  EXPECT_EQ(std::get<ExplicitCascades>(*out.light_configs[0]).bounds, (std::vector<float>{5, 20, 40}));
  EXPECT_EQ(std::get<CascadeBuilderSettings>(*out.light_configs[1]).maximum_distance, 40.0f);
  EXPECT_EQ(applied.settings, ctl.applied());

  // Nothing changed: no work at all.
  in.controller_changed = false;
  EXPECT_FALSE(apply_shadow_quality_step(in, applied).ran);
  // Only one light changed: only that light gets a new configuration.
  const ShadowLightView changed[] = {{true, &authored, false}, {true, nullptr, true}};
  in.lights = changed;
  out = apply_shadow_quality_step(in, applied);
  EXPECT_FALSE(out.light_configs[0].has_value());
  EXPECT_TRUE(out.light_configs[1].has_value());
}

TEST(ShadowQuality, no_caster_leaves_fields_absent_but_writes_setting) {
  DynamicQualityController ctl;
  std::uint32_t map_size = 0;
  AppliedQuality applied;
  // A leftover value from an earlier step: only with it in place does the absence checked below
  // prove that the step clears the field, not merely that it leaves it alone.
  applied.shadow_distance = 5.0f;
  const ShadowLightView lights[] = {{false, nullptr, true}};
  apply_shadow_quality_step(ShadowQualityInput{&ctl, true, &map_size, false, lights, false, false}, applied);
  EXPECT_EQ(map_size, 1024u);
  EXPECT_FALSE(applied.directional_shadow_map_size.has_value());
  EXPECT_FALSE(applied.shadow_distance.has_value());
  // Without the setting the size is absent too.
  const ShadowLightView caster[] = {{true, nullptr, true}};
  // The same record is used again, now with a caster but a null map size pointer. The two fields
  // are independent: the distance comes back as 80 while the size stays absent.
  apply_shadow_quality_step(ShadowQualityInput{&ctl, true, nullptr, false, caster, false, false}, applied);
  EXPECT_FALSE(applied.directional_shadow_map_size.has_value());
  EXPECT_EQ(applied.shadow_distance, 80.0f);
}

TEST(AppliedQuality, defaults) {
  AppliedQuality a;
  EXPECT_EQ(a.reason, "not_applied");
  EXPECT_EQ(a.anti_aliasing, std::nullopt);
  EXPECT_EQ(a.settings, quality_settings_for(QualityProfile::Balanced));
  EXPECT_EQ(a.unapplied_settings->size(), 6u);
  EXPECT_EQ((*a.unapplied_settings)[5], "gpu_frame_ms");
  EXPECT_FALSE(a.render_scale || a.directional_shadow_map_size || a.shadow_distance || a.spare_slot ||
               a.render_target_size);
}

}  // namespace
}  // namespace kelvo::engine
