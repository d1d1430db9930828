/*
 * Tallies the parts of digital humans filed in one view's four main phases and words the result
 * for the exit summary. count_main_pass_humans passes one Tally through two binned and two sorted
 * phases; a filed entity is looked up in the main world's part map, and hair also goes through the
 * pipeline cache for its coverage state. MainPassHumansRecord carries this between threads: the
 * main world records camera and parts, a render system counts them, and the main world reads the
 * count, each step under the same mutex. add_main_pass_humans has to run first, so that both
 * worlds hold that one record.
 */
#include "kelvo/game/main_pass_humans/main_pass_humans.hpp"

#include <utility>
#include <variant>

#include "fw/ecs/function_system.hpp"
#include "fw/ecs/schedule.hpp"
#include "kelvo/render/core/render_systems.hpp"

#include "kelvo/render/render_phase/binned_render_phase.hpp"
#include "kelvo/render/render_phase/sorted_render_phase.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render_passes/prepass/phase_items.hpp"

namespace kelvo::game::main_pass_humans {

namespace {

bool is_hair(HumanPart p) { return p == HumanPart::Haircut || p == HumanPart::Scalp || p == HumanPart::Cards; }

// Holds references, so the part map and the result must outlive it. The cache may be null.
struct Tally {
  const HumanParts& parts;
  const render::PipelineCache* cache;
  MainPassHumans& out;

  // Counts items rather than distinct entities: a part filed in two phases adds two. A hair item
  // raises exactly one of the three coverage counters, so their sum equals the haircut, scalp and
  // cards items together.
  void file(fw::Entity main, std::uint64_t pipeline) {
    const auto it = parts.find(main);
    if (it == parts.end()) return;
    const HumanPartOf& p = it->second;
    ++out.items[static_cast<std::size_t>(p.part)];
    if (p.part == HumanPart::Cards) out.card_levels.insert(p.card_level);
    if (!is_hair(p.part)) return;
    const render::CachedPipeline* cached = cache ? cache->pipeline(static_cast<std::size_t>(pipeline)) : nullptr;
    const auto* descriptor =
        cached ? std::get_if<std::unique_ptr<render::RenderPipelineDescriptor>>(&cached->descriptor) : nullptr;
    // Unknown covers a missing cache, an id without an entry, an entry that holds no render
    // pipeline descriptor and a null descriptor pointer. None of them may fall through to "off",
    // which would report a state that was never read.
    if (descriptor == nullptr || !*descriptor) {
      ++out.hair_pipeline_unknown;
    } else if ((*descriptor)->alpha_to_coverage) {
      ++out.hair_coverage_on;
    } else {
      ++out.hair_coverage_off;
    }
  }
};

// The view's phase in a render-world resource of per-view phases; none
// without the resource or the view.
template <class Phases>
const auto* view_phase(const fw::World& render, const render::RetainedViewEntity& view) {
  // May be null. The alias below names the pointer only inside decltype, which is not evaluated,
  // so nothing is dereferenced before the null test.
  const auto* phases = render.get_resource<Phases>();
  using Phase = typename decltype(phases->phases)::mapped_type;
  // The cast gives both returns the same type; a bare nullptr would break the deduction of const
  // auto*.
  if (phases == nullptr) return static_cast<const Phase*>(nullptr);
  const auto it = phases->phases.find(view);
  return it == phases->phases.end() ? static_cast<const Phase*>(nullptr) : &it->second;
}

// False means the view has no phase of this type; a phase with nothing filed still gives true.
// view_found rests on that difference.
template <class P>
bool tally_binned(const fw::World& render, const render::RetainedViewEntity& view, Tally& tally) {
  const auto* phase = view_phase<render::ViewBinnedRenderPhases<P>>(render, view);
  if (phase == nullptr) return false;
  // An entity known without a bin has an empty placement, and reading its key would be invalid.
  for (const auto& [main, placement] : phase->cached_placements)
    if (placement) tally.file(main, render::key_pipeline(placement->batch_set_key));
  return true;
}

template <class P>
bool tally_sorted(const fw::World& render, const render::RetainedViewEntity& view, Tally& tally) {
  const auto* phase = view_phase<render::ViewSortedRenderPhases<P>>(render, view);
  if (phase == nullptr) return false;
  for (std::size_t i = 0; i < phase->items.size(); ++i) {
    const P& item = phase->items.at_index(i).second;
    tally.file(item.entity().main, item.pipeline);
  }
  return true;
}

}  // namespace

MainPassHumans count_main_pass_humans(const fw::World& render, const render::RetainedViewEntity& view,
                                      const HumanParts& parts) {
  MainPassHumans out;
  Tally tally{parts, render.get_resource<render::PipelineCache>(), out};
  // Each result is stored before the || below; calling the tallies inside that expression would
  // stop at the first phase found and leave the others uncounted.
  const bool opaque = tally_binned<render_passes::Opaque3d>(render, view, tally);
  const bool mask = tally_binned<render_passes::AlphaMask3d>(render, view, tally);
  const bool transmissive = tally_sorted<render_passes::Transmissive3d>(render, view, tally);
  const bool transparent = tally_sorted<render_passes::Transparent3d>(render, view, tally);
  out.view_found = opaque || mask || transmissive || transparent;
  return out;
}

std::string describe_main_pass_humans(const MainPassHumans& m) {
  if (!m.view_found) return "the game camera has no main phases";
  // Appended piece by piece: GCC 12 warns (-Wrestrict, wrongly) on a
  // literal added to a temporary string.
  std::string out;
  const auto put = [&](std::size_t n, const char* words) {
    out += std::to_string(n);
    out += words;
  };
  put(m.count(HumanPart::Body), " body and ");
  put(m.count(HumanPart::Eyes), " eye parts, ");
  put(m.count(HumanPart::Garment), " garments, ");
  put(m.count(HumanPart::Haircut), " haircut and ");
  put(m.count(HumanPart::Scalp), " scalp coverage meshes, ");
  put(m.count(HumanPart::Cards), " hair cards at level ");
  if (m.card_levels.empty()) out += "none";
  // The set is sorted and free of duplicates, so cards filed at levels 2, 0 and 2 read "0/2".
  for (auto it = m.card_levels.begin(); it != m.card_levels.end(); ++it) {
    if (it != m.card_levels.begin()) out += '/';
    out += std::to_string(*it);
  }
  const std::size_t hair = m.hair_coverage_on + m.hair_coverage_off + m.hair_pipeline_unknown;
  out += "; alpha to coverage on ";
  put(m.hair_coverage_on, " of ");
  put(hair, " hair items");
  if (m.hair_pipeline_unknown != 0) {
    out += " (";
    put(m.hair_pipeline_unknown, " with a pipeline not in the cache)");
  }
  return out;
}

void MainPassHumansRecord::record_parts(std::optional<fw::Entity> camera, HumanParts parts) const {
  std::lock_guard guard(*lock);
  // A count belongs to the camera it was made for, so a change of camera, also to none, drops it.
  // With the same camera the old count stays readable until the next one, even if the parts have
  // changed.
  if (state->camera != camera) state->counted.reset();
  state->camera = camera;
  state->parts = std::move(parts);
}

std::optional<MainPassHumans> MainPassHumansRecord::counted() const {
  std::lock_guard guard(*lock);
  return state->counted;
}

// The lock is held for the whole count, because the part map is read in place; record_parts and
// counted wait meanwhile.
void MainPassHumansRecord::count(const fw::World& render) const {
  std::lock_guard guard(*lock);
  if (!state->camera) return;
  // This key must equal the one the camera's phases are filed under, or the count comes back with
  // view_found false.
  state->counted = count_main_pass_humans(render, render::RetainedViewEntity{*state->camera, std::nullopt, 0}, state->parts);
}

void add_main_pass_humans(fw::App& app, fw::SubApp& render_app) {
  // A record already present is kept: replacing it would cut off holders of the old one.
  if (!app.world().contains_resource<MainPassHumansRecord>()) app.insert_resource(MainPassHumansRecord{});
  // The copy shares the lock and state pointers, which is what links the two worlds.
  render_app.world().insert_resource(app.world().resource<MainPassHumansRecord>());
  render_app.add_systems(render::Render{},
                         fw::SystemConfigs(fw::system("kelvo::main_pass_humans::count_main_pass_humans",
                                                      [](fw::World& w) {
                                                        if (const auto* r = w.get_resource<MainPassHumansRecord>())
                                                          r->count(w);
                                                      }))
                             .in_set(render::RenderSystems::PhaseSort));
}

}  // namespace kelvo::game::main_pass_humans
