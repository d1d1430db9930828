#pragma once
// The surfaces of tops and coats: the neckline curve, the torso, the lapel,
// the collar leaf, the inset panel and the sleeve. Each is a pure function of
// a context record and two fractions and returns one SurfaceSample; the top
// and coat builder samples them on its grids and the detail pass samples
// them wherever a detail must lie on the garment.
//
// Parameters: a turn fraction u in [0, 1] goes once around the body (0 the
// front centre, 0.25 the wearer's +x side, 0.5 the back centre); its angle is
// 2*pi*u, x grows with its sine and z (forward) with its cosine. Heights are
// male-scale metres; a female body has every resulting height multiplied by
// FEMALE_HEIGHT_SCALE at the end, while all thresholds compare the unscaled
// height.
//
// Contexts hold pointers to the row and copies of the small values; the
// caller keeps the row alive while it samples. Feature words are resolved
// once into UpperWords when a context is made, because a sampler runs once
// per vertex and a word search per call would dominate its cost.
//
// Cost: a torso sample is a few table lookups and clearance probes (well
// under a microsecond); nothing allocates. No sampler fails: lookups clamp
// to their tables and inputs outside [0, 1] give points off the garment,
// never a fault.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "fw/math/vec3.hpp"
#include "kelvo/digitaltwin/garments/body_fit.hpp"
#include "kelvo/digitaltwin/garments/garment_dispatch.hpp"
#include "kelvo/digitaltwin/garments/garment_spec.hpp"
#include "kelvo/digitaltwin/garments/surface_colour.hpp"

namespace kelvo::garments::patterns {

// One sampled garment vertex, as the builders push it.
struct SurfaceSample {
  fw::Vec3 position{};
  fw::Vec3 color{1.0f, 1.0f, 1.0f};
  // Goes to GarmentMeshBuilder::sway (0..1).
  float sway = 0.0f;
  // Fourth colour channel; always 1 from these samplers.
  float alpha = 1.0f;
  // Goes to GarmentMeshBuilder::sway_aux.
  float sway_aux = 0.0f;
};

// Neckline words of the upper slots; anything else draws as Crew.
enum class NeckWord : std::uint8_t {
  Crew, V, One, Boat, Wrap, Cowl, Camp, Open, Mock, Lapel, Square, Collar, Halter, Funnel, Hood, Other
};
NeckWord neck_word_of(std::string_view word) noexcept;

// The feature words the upper-garment samplers and builders read, tested
// once per row with the whole-word rule.
struct UpperWords {
  bool shrug = false, unfastened = false, buttons = false, zip = false, slit = false;
  bool double_ = false, tailored = false, boxy = false, rib = false, ringer = false;
  bool cape = false, puff = false, puffer = false, quilt = false, racer = false, straps = false;
  bool raglan = false, vent = false, inset = false, cuff = false, storm = false;
  bool shirttail = false, points = false, drape = false, muscle = false, peplum = false;
  bool backpleats = false, shawl = false, broadlapel = false, slimlapel = false, peak = false;
  PatternWords pattern;

  static UpperWords of(const GarmentSpec& spec) noexcept;
};

// Front-opening state shared by the neckline and the torso.
struct FrontOpening {
  bool open = false;
  bool double_tailored = false;
  const GarmentSpec* spec = nullptr;
};

struct NecklineContext {
  FrontOpening opening;
  std::string_view neck;
  const GarmentSpec* spec = nullptr;
  bool double_tailored = false;
  // Outward ease in metres.
  float ease = 0.0f;
  FitBody body;
  // Resolved from neck and spec by make_neckline_context.
  NeckWord word = NeckWord::Crew;
  bool shrug = false;
};

NecklineContext make_neckline_context(const FrontOpening& opening, std::string_view neck, const GarmentSpec& spec,
                                      bool double_tailored, float ease, const FitBody& body) noexcept;

// Position of the neck edge at turn fraction u.
fw::Vec3 neckline_point(const NecklineContext& context, float u);

// Ease record of the open-coat ease function.
struct OpenCoatEase {
  bool coat_open = false;
  bool cape = false;
  const GarmentSpec* spec = nullptr;
  float ease = 0.0f;
};

struct TorsoSampleContext {
  FrontOpening opening;
  // Hem height (m), ease factor and sleeve length (fraction of the arm).
  float hem_height = 0.0f, ease_factor = 1.0f, sleeve_length = 0.0f;
  std::string_view neck;
  std::optional<std::array<float, 3>> top;
  bool double_tailored_coat = false;
  const GarmentSpec* spec = nullptr;
  bool racer = false;
  bool straps_or_racer = false;
  bool sleeveless_no_cape = false;
  bool is_coat = false;
  FitBody body;
  bool double_tailored = false;
  bool coat_open = false;
  bool cape = false;
  // 0.12..0.97.
  float stiffness = 0.39f;
  MeshDetail detail;
  float ease = 0.0f;
  OpenCoatEase open_coat_ease;
  // The equipped trousers; null without trousers or when the row given is
  // not of the trousers kind, so a wrong row never reads as a waistband.
  const GarmentSpec* trousers = nullptr;
  float section_exponent = 0.91f;
  float cling = 0.94f;
  bool boxy_rib_crew = false;
  NecklineContext neckline;
  // Resolved from spec.
  UpperWords words;
  NeckWord word = NeckWord::Crew;
};

// Torso surface at turn fraction u and height fraction v (0 hem, 0.8 top
// line, 1 neckline).
SurfaceSample torso_sample(const TorsoSampleContext& context, float u, float v);

// The part of a torso sample that depends only on where the front opening
// puts the turn: the opened angle, its sine and cosine, their signed powers
// and the top line there. Grids sample many heights per turn; with a
// closed front the turn does not depend on the height, so they compute it
// once per column (same results as torso_sample).
struct TorsoTurn {
  float a = 0.0f, s = 0.0f, c = 1.0f;
  float s_pow = 0.0f, c_pow = 1.0f;
  float top = 0.0f;
};
TorsoTurn torso_turn(const TorsoSampleContext& context, float u, float v);
// Whether torso_turn depends on v (an open front).
inline bool torso_turn_varies_with_height(const TorsoSampleContext& context) noexcept { return context.opening.open; }
SurfaceSample torso_sample(const TorsoSampleContext& context, const TorsoTurn& turn, float u, float v);

struct LapelContext {
  bool double_tailored = false;
  const GarmentSpec* spec = nullptr;
  bool open = false;
  // Turn fraction of the fold line's start and the signed direction.
  float start = 0.0f;
  float span = 1.0f;
  const TorsoSampleContext* torso = nullptr;
};

// a across the lapel from the fold line (0) to the edge (1); b along it.
SurfaceSample lapel_sample(const LapelContext& context, float a, float b);

struct CollarLeafContext {
  float side = 1.0f;
  const NecklineContext* neckline = nullptr;
  // Turns the lower edge reaches forward (0.029 for the polo collar).
  float spread = 0.029f;
  const TorsoSampleContext* torso = nullptr;
  // Height fraction of the lower edge at the front (0.65 for the polo).
  float low_level = 0.65f;
  const TorsoSampleContext* torso_probe = nullptr;
};

// b along the collar from the front (0) to the back centre (1); a from the
// stand (0) to the edge lying on the garment (1).
fw::Vec3 collar_leaf_sample(const CollarLeafContext& context, float b, float a);

struct InsetContext {
  float hem_height = 0.0f;  // m
  FitBody body;
  const GarmentSpec* spec = nullptr;
};

// u across the front (0.5 front centre), v from the hem to the top edge.
SurfaceSample inset_sample(const InsetContext& context, float u, float v);

// Shell (column, row) positions around one armhole hole, in walk order.
struct RimEntry {
  std::uint32_t column = 0;
  std::uint32_t row = 0;
};
using ArmholeRim = std::span<const RimEntry>;

struct SleeveSampleContext {
  ArmholeRim rim;
  bool is_coat = false;
  float sleeve_length = 0.0f;  // fraction of the arm
  const GarmentSpec* spec = nullptr;
  FitBody body;
  // -1 or +1.
  float side = 1.0f;
  // One angle (radians) and one point per rim entry.
  std::span<const float> rim_angles;
  bool coat_open = false;
  bool boxy_rib_crew = false;
  float ease = 0.0f;
  std::span<const fw::Vec3> rim_points;
  MeshDetail detail;
  UpperWords words;
};

// u around the sleeve (rim vertex k at k/N), p from the end (0) to the
// armhole (1). At p = 1 the position is exactly the rim's.
SurfaceSample sleeve_sample(const SleeveSampleContext& context, float u, float p);

// The arm frame of one sleeve ring (everything that depends only on p), so
// a tube computes it once per ring (same results as sleeve_sample).
struct SleeveRing {
  float along = 0.0f;
  ArmSection section{};
  fw::Vec3 side_dir{};
};
SleeveRing sleeve_ring(const SleeveSampleContext& context, float p);
SurfaceSample sleeve_sample(const SleeveSampleContext& context, const SleeveRing& ring, float u, float p);

}  // namespace kelvo::garments::patterns
