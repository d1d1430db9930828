// The detail pass of tops and coats: shared values and the group order.

#include "kelvo/digitaltwin/garments/upper_garment_details.hpp"
#include "upper_detail_pieces.hpp"

#include <vector>

namespace kelvo::garments::apparel {

namespace detail {

// Turns the spec's feature words, neckline and hem height into one flag per group. Both the vertex
// count and the pass take their decisions from here, so a condition changed here moves both
// together. The flags are not exclusive, and mesh detail can switch a group off although its word
// is present: cable, drawstrings and raised lines need smooth, hem stitching needs finest.
DetailGroups DetailGroups::of(const GarmentSpec& spec, const MeshDetail& detail, std::string_view neck,
                              float hem_height) noexcept {
  const bool coat = spec.slot == static_cast<std::uint8_t>(GarmentSlot::Coat);
  DetailGroups g;
  g.shrug = spec.has_feature("shrug");
  // A shrug or an unfastened garment is open at any length. Otherwise the hem must be at 0.74 or
  // lower, and a top also needs buttons, zip or slit. A buttoned top with its hem at 0.74 is
  // therefore open and at 0.75 closed, while a coat at 0.74 needs no further word.
  g.open_front = g.shrug || spec.has_feature("unfastened") ||
                 (hem_height <= 0.74f &&
                  (coat || spec.has_feature("buttons") || spec.has_feature("zip") || spec.has_feature("slit")));
  g.yoke = spec.has_feature("yoke");
  g.boxpleat = spec.has_feature("boxpleat");
  g.cable = detail.smooth && spec.has_feature("cable");
  g.binding = neckline_binding_applies(spec, neck);
  g.lapel = neck == "lapel";
  g.collar = neck == "camp" || neck == "collar";
  // Lapels and collar leaves share one stand, so either neckline turns it on; a hood does not.
  g.stand = g.lapel || g.collar;
  g.hood = neck == "hood";
  g.fastening = FrontFastening::of(spec, neck);
  g.storm_flap = spec.has_feature("storm");
  // Tied to one catalog row, not to a feature word; the belt term of the vertex count tests the
  // same identifier for its extra pieces.
  g.back_shield = spec.identifier == "COA-11";
  g.belt = spec.has_feature("belt");
  // The plural is tested first, so a row with both words gets two pockets.
  g.pocket_count = spec.has_feature("pockets") ? 2 : (spec.has_feature("pocket") ? 1 : 0);
  const bool double_tailored = coat && spec.has_feature("double") && spec.has_feature("tailored");
  // Pockets are dropped below smooth detail except on double tailored coats, which keep them at
  // every detail. pocket_count stays set even then, so test this flag and not the count to learn
  // whether pockets are built.
  g.pockets = g.pocket_count > 0 && (detail.smooth || double_tailored);
  g.drawstrings = detail.smooth && spec.has_feature("draw");
  g.lines = LineSet::of(spec);
  g.feature_lines = detail.smooth && g.lines.any();
  g.hem_stitching = detail.finest;
  return g;
}

namespace {

// The same three conditions are written out in DetailGroups::of and make_detail_pass; all three
// places must change together, or the pocket size counted here no longer fits the pocket that is
// built.
bool double_tailored_row(const GarmentSpec& spec) noexcept {
  return spec.slot == static_cast<std::uint8_t>(GarmentSlot::Coat) && spec.has_feature("double") &&
         spec.has_feature("tailored");
}

// Adds up vertices from the group flags without sampling the body or touching a builder. Each term
// restates the grid of its add function: the drawstrings' 2 x 9 x 6 = 108 is two cords of nine
// rings with six vertices each. A changed grid there needs the same change here.
std::size_t detail_vertex_count(const GarmentSpec& spec, const DetailGroups& g, const MeshDetail& detail) noexcept {
  const std::size_t s = detail.segments, n = detail.rings;
  constexpr std::size_t DASH = 4;
  std::size_t count = 0;
  if (g.shrug) count += 6 * 6;
  if (g.yoke) count += 3 * (s / 2 + 1) + (detail.finest ? 36 * DASH : 0);
  if (g.boxpleat) count += 2 * 4 * (n + 1);
  if (g.cable) count += 16 * 5 * (detail.finest ? 37 : 23);
  if (g.binding) count += (s + 1) * (detail.smooth ? 5 : 3) + (detail.finest ? 104 * DASH : 0);
  if (g.lapel) {
    // Lapels never get fewer than nine rows: 6 or 8 rings both give 9, while 9 rings give 10.
    const std::size_t rows = (n >= 9 ? n : 8) + 1;
    count += 2 * (6 * rows + 3 * rows + (detail.finest ? 35 * DASH : 0)) + (s + 1) * 5;
  }
  if (g.stand) count += (s + 1) * 4;
  if (g.collar) count += 2 * (2 * (s / 2 + 1) * 5 + (detail.finest ? 26 * DASH : 0));
  if (g.hood) count += (s / 2 + 1) * (n / 2 + 1);
  // This term has no condition of its own, whereas the pass first tests fastening.applies. The two
  // agree only as long as vertex_count yields 0 for a garment without a fastening.
  count += g.fastening.vertex_count(spec, detail, g.open_front);
  if (g.storm_flap) count += 5 * (n + 1);
  if (g.back_shield) count += 5 * (s / 2 + 1) + 3 * (s / 2 + 1) + (detail.finest ? 36 * DASH : 0);
  if (g.belt) {
    count += 4 * (s + 1);
    // At smooth detail the extra pieces come to 4 x 2 x 7 + 2 x 5 = 66 vertices, below it to 4 x 2
    // x 5 + 10 = 50.
    if (spec.identifier == "COA-11") count += 4 * 2 * ((detail.smooth ? 6 : 4) + 1) + 2 * 5;
    if (detail.smooth && g.open_front) count += 2 * 9 * 4;
  }
  if (g.pockets) {
    // The first matching style sets the size of one pocket, so the order of the tests matters: a
    // double tailored coat with welt counts 28, not 50. A plain pocket has 61 vertices, or 61 + 14
    // x 4 = 117 at finest detail.
    std::size_t each = 0;
    if (double_tailored_row(spec))
      each = 7 * 4;
    else if (spec.has_feature("welt"))
      each = 10 * 5;
    else if (spec.has_feature("storm"))
      each = 4 * (s / 2 + 1);
    else
      each = 25 + 9 * 4 + (detail.finest ? 14 * DASH : 0);
    count += g.pocket_count * each;
  }
  if (g.drawstrings) count += 2 * 9 * 6;
  if (g.feature_lines) count += g.lines.count() * 11 * 2;
  if (g.hem_stitching) count += 2 * 56 * DASH;
  return count;
}

}  // namespace

// Designated initialisers must follow the order in which DetailPass declares its members. Groups
// are decided from params.neckline and params.hem_height_m, and the stitch colour is the cloth
// colour darkened to 62 percent.
DetailPass make_detail_pass(GarmentMeshBuilder& builder, const FitBody& body, const MeshDetail& mesh_detail,
                            const GarmentSpec& spec, const TopOrCoatParams& params,
                            const patterns::TorsoSampleContext& torso, const patterns::NecklineContext& neckline) {
  return DetailPass{.builder = builder,
                    .body = body,
                    .detail = mesh_detail,
                    .spec = spec,
                    .params = params,
                    .torso = torso,
                    .neckline = neckline,
                    .groups = DetailGroups::of(spec, mesh_detail, params.neckline, params.hem_height_m),
                    .double_tailored = spec.slot == static_cast<std::uint8_t>(GarmentSlot::Coat) &&
                                       spec.has_feature("double") && spec.has_feature("tailored"),
                    .colour = spec.color,
                    .accent = spec.accent,
                    .stitch = spec.color * 0.62f,
                    .neck = params.neckline};
}

}  // namespace detail

// Needs no fit body or builder, so it can be called before the mesh exists. It matches the pass
// only when neck and hem_height equal the neckline and hem_height_m of the params given to the
// build.
std::size_t upper_detail_vertex_count(const GarmentSpec& spec, const MeshDetail& mesh_detail, std::string_view neck,
                                      float hem_height) noexcept {
  return detail::detail_vertex_count(spec, detail::DetailGroups::of(spec, mesh_detail, neck, hem_height),
                                     mesh_detail);
}

namespace {

// Runs the groups in their fixed order; `counts`, when given, gets the
// parts each group that ran appended.
void run_detail_pass(detail::DetailPass& pass, std::vector<UpperDetailGroupParts>* counts) {
  const detail::DetailGroups& g = pass.groups;
  // Takes the difference in the builder's part count around the call. A skipped group leaves no
  // entry, while one that ran without adding parts is listed with 0, so match entries by name and
  // not by position. Groups may only append: removing parts would wrap the unsigned difference.
  const auto step = [&](bool runs, std::string_view name, void (*group)(detail::DetailPass&)) {
    if (!runs) return;
    const std::size_t before = pass.builder.parts.size();
    group(pass);
    if (counts != nullptr) counts->push_back({name, pass.builder.parts.size() - before});
  };
  step(g.shrug, "shrug tie", detail::add_shrug_tie);
  step(g.yoke, "back yoke", detail::add_back_yoke);
  step(g.boxpleat, "box pleats", detail::add_box_pleats);
  step(g.cable, "cable ribs", detail::add_cable_ribs);
  step(g.binding, "neckline binding", detail::add_neckline_binding);
  step(g.lapel, "lapels", detail::add_lapels);
  step(g.stand, "collar stand", detail::add_collar_stand);
  step(g.collar, "collar leaves", detail::add_collar_leaves);
  step(g.hood, "folded hood", detail::add_folded_hood);
  step(g.fastening.applies, "front fastening", detail::add_front_fastening);
  step(g.storm_flap, "storm flap", detail::add_storm_flap);
  step(g.back_shield, "back shield", detail::add_back_shield);
  step(g.belt, "belt", detail::add_belt);
  step(g.pockets, "pockets", detail::add_pockets);
  step(g.drawstrings, "drawstring cords", detail::add_drawstring_cords);
  step(g.feature_lines, "raised lines", detail::add_feature_lines);
  step(g.hem_stitching, "hem stitching", detail::add_hem_stitching);
}

}  // namespace

void build_upper_garment_details(GarmentMeshBuilder& builder, const FitBody& body, const MeshDetail& mesh_detail,
                                 const GarmentSpec& spec, const TopOrCoatParams& params,
                                 const patterns::TorsoSampleContext& torso_context,
                                 const patterns::NecklineContext& neckline_context) {
  detail::DetailPass pass =
      detail::make_detail_pass(builder, body, mesh_detail, spec, params, torso_context, neckline_context);
  run_detail_pass(pass, nullptr);
}

// Builds the same parts as the uncounted version, since both go through run_detail_pass and differ
// only in the vector they hand over.
std::vector<UpperDetailGroupParts> build_upper_garment_details_counted(
    GarmentMeshBuilder& builder, const FitBody& body, const MeshDetail& mesh_detail, const GarmentSpec& spec,
    const TopOrCoatParams& params, const patterns::TorsoSampleContext& torso_context,
    const patterns::NecklineContext& neckline_context) {
  detail::DetailPass pass =
      detail::make_detail_pass(builder, body, mesh_detail, spec, params, torso_context, neckline_context);
  std::vector<UpperDetailGroupParts> counts;
  run_detail_pass(pass, &counts);
  return counts;
}

}  // namespace kelvo::garments::apparel
