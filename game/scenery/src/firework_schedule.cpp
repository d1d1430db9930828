// Which shells of the score are in the air at an instant.

#include <algorithm>

#include "kelvo/game/scenery/firework_show.hpp"
#include "kelvo/game/scenery/show_score.hpp"

namespace kelvo::game::shahrdari {
namespace {

constexpr std::uint32_t FINALE_SPREAD_MS = 660;
constexpr std::uint32_t CYCLE_SPREAD_MS = 860;
constexpr std::uint32_t JITTER_RANGE = 6401;  // cycle jitter -3200 .. 3200 ms
// Counted from the burst. The longest star life in draw_stars is 4.34 s, so a shell is dropped
// only after its last star has gone.
constexpr std::uint32_t SHELL_AFTERGLOW_MS = 4400;
constexpr std::uint32_t FLIGHT_BASE_MS = 1132;

// Draw number k from a seed, without stored state. The schedule is worked out anew for each frame,
// so the same seed and k must give the same value, or shells would jump while in the air.
std::uint32_t hash_mix(std::uint32_t seed, std::uint32_t k) noexcept { return lowbias32(seed ^ (k * GOLDEN)); }

}  // namespace

// Appends those shells of one cycle that are in the air or still glowing. Pads and palettes must
// not be empty, since both counts are divisors, and each cue.pad must be a valid index.
void schedule_cues(const ScheduleContext& context, std::span<const Cue> cues, std::uint32_t cycle,
                   std::uint32_t base_ms, bool finale, std::vector<FireworkShell>& shells) {
  const Score& score = *context.score;
  const std::uint32_t pad_count = static_cast<std::uint32_t>(score.pads.size());
  const std::uint64_t palette_count = score.palettes.size();
  const std::uint32_t s = lowbias32(context.day ^ ((cycle + 1u) * GOLDEN));
  // One shift for the whole cycle. A draw of 1000 gives 1000 - 3200, which wraps, and adding it to
  // base_ms wraps back to 2200 ms earlier.
  const std::uint32_t jitter =
      (cycle != 0 && !finale) ? (lowbias32(s ^ GOLDEN) % JITTER_RANGE) - 3200u : 0u;  // wraps: a signed shift
  const std::uint32_t pad_shift = hash_mix(s, 2) % pad_count;
  const std::uint32_t limit = finale ? score.show_end_ms : context.repeat_end_ms;
  for (std::size_t i = 0; i < cues.size(); ++i) {
    const Cue& cue = cues[i];
    const std::uint32_t e = hash_mix(s, static_cast<std::uint32_t>(i) + 3u);
    // The first cycle's early cues get a narrower spread, so it never
    // launches before the show starts.
    const std::uint32_t spread = finale ? FINALE_SPREAD_MS
                                 : cycle != 0 ? CYCLE_SPREAD_MS
                                              : std::min<std::uint32_t>(static_cast<std::uint32_t>(
                                                                            std::uint64_t{65} * cue.time_ms / 100),
                                                                        CYCLE_SPREAD_MS);
    // The random offset runs from -spread to spread. A first-cycle cue at 1000 ms has spread 650
    // and so launches 350 to 1650 ms after base_ms.
    std::uint32_t launch = base_ms + jitter + cue.time_ms + (lowbias32(e ^ GOLDEN) % (2 * spread + 1)) - spread;
    // Finale launches outside their stretch are moved to its border instead of being dropped.
    if (finale) launch = std::clamp(launch, context.repeat_end_ms, score.show_end_ms - FINALE_END_MARGIN_MS);
    if (launch < context.window_start_ms || launch > context.now_ms || launch >= limit ||
        launch < score.show_start_ms)
      continue;
    const std::uint32_t lift = cue.param_c + hash_mix(e, 2) % 35;
    // A higher burst takes longer: lift 100 flies 4 * 100 + 1132 = 1532 ms and bursts at height
    // 83.
    const std::uint32_t burst = launch + 4u * lift + FLIGHT_BASE_MS;
    if (!(context.now_ms < burst + SHELL_AFTERGLOW_MS)) continue;
    const std::size_t pad = static_cast<std::size_t>(cue.pad);
    const std::size_t moved = static_cast<std::size_t>((cue.pad + pad_shift) % pad_count);
    const Vec2& from = score.pads[pad];
    const Vec2& to = score.pads[moved];
    // The signed cast comes before the subtraction, so that draws below 10 give negative offsets
    // instead of wrapping.
    const float dx = static_cast<float>(static_cast<std::int32_t>(hash_mix(e, 3) % 21) - 10);
    const float dz = static_cast<float>(static_cast<std::int32_t>(hash_mix(e, 4) % 21) - 10);
    const float size_step = static_cast<float>(84 + hash_mix(e, 5) % 33);  // 0.84 to 1.16 times, in hundredths
    // One draw in four replaces the cue's kind by a random one of 0..4.
    const std::uint8_t kind = (hash_mix(e, 6) & 3u) == 0 ? static_cast<std::uint8_t>(hash_mix(e, 7) % 5) : cue.kind;
    shells.push_back(FireworkShell{
        .palette = (cue.palette + hash_mix(e, 8) % palette_count) % palette_count,
        .launch_ms = launch,
        .burst_ms = burst,
        .start = {to[0], LAUNCH_HEIGHT, to[1]},
        .burst = {cue.param_a + 0.65f * (to[0] - from[0]) + dx, static_cast<float>(lift) - 17.0f,
                  cue.param_b + 0.65f * (to[1] - from[1]) + dz},
        .radius = cue.param_d * size_step / 100.0f,
        .kind = kind,
    });
  }
}

void collect_shells(const Score& score, TownHallTime time, std::vector<FireworkShell>& shells) {
  shells.clear();
  // Two overlapping cycles and the finale at most, with the built-in
  // score's cycle; reserved once.
  shells.reserve(2 * score.cues.size() + score.finale.size());
  if (time.time_of_day_ms < score.show_start_ms || time.time_of_day_ms >= score.show_end_ms) return;
  const std::uint32_t now = static_cast<std::uint32_t>(time.time_of_day_ms);
  const std::uint32_t repeat_end = score.show_start_ms + score.repeat_until_ms;
  const ScheduleContext context{
      .day = time.day,
      .score = &score,
      .repeat_end_ms = repeat_end,
      .window_start_ms = now < WINDOW_MS ? 0u : now - WINDOW_MS,
      .now_ms = now,
  };
  // Cycles from the first whose launches can reach the window. Starts are
  // counted in 64 bits so a long cycle cannot wrap back into the show.
  const std::uint64_t first = std::uint64_t{score.show_start_ms} + CYCLE_LEAD_MS;
  // A skipped cycle started at least cycle_ms + CYCLE_LEAD_MS before the window, so cue times with
  // jitter and spread must stay within that sum. A window 70000 ms past first with a 30000 ms
  // cycle gives k0 = 2.
  const std::uint64_t k0 = context.window_start_ms > first ? (context.window_start_ms - first) / score.cycle_ms : 0;
  for (std::uint64_t k = k0;; ++k) {
    const std::uint64_t start = score.show_start_ms + k * score.cycle_ms;
    if (start > std::uint64_t{now} + CYCLE_LEAD_MS || start >= repeat_end) break;
    schedule_cues(context, score.cues, static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(start), false, shells);
  }
  if (now >= repeat_end) schedule_cues(context, score.finale, FINALE_CYCLE, score.show_start_ms, true, shells);
  // The order decides which shells get lights and which streaks are lost when the buffers are
  // full. Overlapping cycles are appended out of order, and a stable sort keeps equal launches
  // from swapping between frames.
  std::stable_sort(shells.begin(), shells.end(),
                   [](const FireworkShell& a, const FireworkShell& b) { return a.launch_ms < b.launch_ms; });
}

}  // namespace kelvo::game::shahrdari
