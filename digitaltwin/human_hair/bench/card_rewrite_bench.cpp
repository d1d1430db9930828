// One due rewrite of a digital human's shown hair cards (the four group
// meshes of its level: positions moved by their guides' offsets, normals
// from the moved triangles, tangents along the moved strands, written back
// into the mesh store) against a plain loop that applies the same
// displacements to flat copies of the same cards, with the same normal and
// tangent arithmetic, in the same run. The goal is a ratio of at most 1.5.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "../tests/hair_cards_fixture.hpp"
#include "fw/ecs/function_system.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/scene/visibility.hpp"
#include "kelvo/digitaltwin/hair/card_follow.hpp"

namespace {

namespace hair = kelvo::digitaltwin::hair;
using fw::Vec3;
using fw::Vec4;
using hair::hair_physics::HairGuideMotion;
using hair::hair_physics::HairGuideRest;
using hair::hair_physics::HairGuideStatus;
using hair::HairVisual;
using hair::HairVisualKind;

// Every guide's tip 5 mm along +x and its middle 2 mm along +z.
HairGuideMotion moved(const HairGuideRest& rest) {
  HairGuideMotion m = HairGuideMotion::from_rest(rest, fw::Mat4::IDENTITY, HairGuideStatus::Cpu);
  for (auto& g : m.guides) {
    g.back() = g.back() + Vec3(0.005f, 0.0f, 0.0f);
    if (g.size() == 3) g[1] = g[1] + Vec3(0.0f, 0.0f, 0.002f);
  }
  return m;
}

struct CardScene {
  hair::testing::HairApp h;
  fw::Entity character;
  fw::SystemId update;
  std::vector<fw::Entity> shown;

  CardScene() {
    character = h.character(hair::testing::supported_human());
    h.step(0.016);
    const HairGuideRest rest = *h.world().get<HairGuideRest>(character);
    h.world().insert(character, moved(rest));
    update = h.world().register_system(fw::sys<&hair::update_hair_cards>);
    advance_and_rewrite();
    for (fw::Entity e : h.visuals(character)) {
      const HairVisual& v = *h.world().get<HairVisual>(e);
      if (v.kind == HairVisualKind::Cards && *h.world().get<fw::Visibility>(e) == fw::Visibility::Visible)
        shown.push_back(e);
    }
  }

  // Past the 0.05 s throttle, so every run rewrites.
  void advance_and_rewrite() {
    h.world().resource_mut<fw::Time<>>().write().advance_by(fw::Duration::from_secs_f64(0.06));
    h.world().run_system(update);
  }
};

void BM_HairCardDueRewrite(benchmark::State& state) {
  CardScene s;
  if (s.shown.empty()) {
    state.SkipWithError("no card mesh is shown");
    return;
  }
  std::size_t vertices = 0;
  for (fw::Entity e : s.shown) vertices += s.h.world().get<HairVisual>(e)->rest_positions.size();
  for (auto _ : state) s.advance_and_rewrite();
  state.counters["meshes"] = static_cast<double>(s.shown.size());
  state.counters["vertices"] = static_cast<double>(vertices);
}
BENCHMARK(BM_HairCardDueRewrite)->Unit(benchmark::kMicrosecond);

// A flat copy of one shown card mesh: what the rewrite reads.
struct FlatCard {
  std::vector<Vec3> rest_positions;
  std::vector<hair::GuideBinding> bindings;
  std::vector<Vec4> rest_tangents;
  std::vector<std::uint32_t> indices;
  std::vector<Vec3> positions, normals;
  std::vector<Vec4> tangents;
};

void BM_HairCardFlatReference(benchmark::State& state) {
  CardScene s;
  fw::World& w = s.h.world();
  const HairGuideRest& rest = *w.get<HairGuideRest>(s.character);
  const HairGuideMotion& motion = *w.get<HairGuideMotion>(s.character);
  const fw::Quat to_mesh = w.get<hair::HairAttached>(s.character)->fit_rotation.conjugate();
  std::vector<FlatCard> cards;
  for (fw::Entity e : s.shown) {
    const HairVisual& v = *w.get<HairVisual>(e);
    const fw::Mesh& mesh = *w.resource<fw::Assets<fw::Mesh>>().get(w.get<fw::Mesh3d>(e)->handle.id());
    FlatCard c{v.rest_positions, v.bindings, v.rest_tangents, mesh.indices()->to_u32(), {}, {}, {}};
    c.positions.resize(c.rest_positions.size());
    c.normals.resize(c.rest_positions.size());
    c.tangents.resize(c.rest_positions.size());
    cards.push_back(std::move(c));
  }
  for (auto _ : state) {
    for (FlatCard& c : cards) {
      const std::size_t n = c.positions.size();
      for (std::size_t i = 0; i < n; ++i) {
        const auto g = static_cast<std::size_t>(c.bindings[i].guide);
        const Vec3 d = hair::guide_displacement(rest.guides[g], motion.guides[g], c.bindings[i].along);
        c.positions[i] = c.rest_positions[i] + hair::rotate_by(to_mesh, d);
        c.normals[i] = Vec3(0.0f, 0.0f, 0.0f);
      }
      for (std::size_t t = 0; t + 2 < c.indices.size(); t += 3) {
        const std::uint32_t a = c.indices[t], b = c.indices[t + 1], d = c.indices[t + 2];
        const Vec3 f = (c.positions[b] - c.positions[a]).cross(c.positions[d] - c.positions[a]);
        c.normals[a] = c.normals[a] + f;
        c.normals[b] = c.normals[b] + f;
        c.normals[d] = c.normals[d] + f;
      }
      for (std::size_t i = 0; i < n; ++i) {
        const float inverse = 1.0f / c.normals[i].length();
        c.normals[i] = std::isfinite(inverse) && inverse > 0.0f ? c.normals[i] * inverse : Vec3(0.0f, 1.0f, 0.0f);
        const auto g = static_cast<std::size_t>(c.bindings[i].guide);
        c.tangents[i] = hair::deformed_tangent(rest.guides[g], motion.guides[g], c.bindings[i].along, to_mesh,
                                               c.normals[i], c.rest_tangents[i]);
      }
      benchmark::DoNotOptimize(c.tangents.back());
    }
  }
}
BENCHMARK(BM_HairCardFlatReference)->Unit(benchmark::kMicrosecond);

}  // namespace
