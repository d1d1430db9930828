/*
 * Grows a plant from a species record and a seed by sweeping tubes for wood and laying quads for
 * foliage into two vertex streams. The entry point at the end picks the tree or frond builder, and
 * both use add_tube() for wood. Randomness comes from small generator states derived from the
 * seed, kept apart so that, in the tree form, the detail level does not alter the branching. The
 * number and order of draws are part of the result: one extra draw changes everything later in
 * that stream.
 */
#include "kelvo/game/vegetation/plant_mesh.hpp"

#include <algorithm>
#include <cmath>

#include "fw/color/color.hpp"

namespace kelvo::game::vegetation {

// Row 7 leaves tiers, branches and crown at zero because the frond builder reads only the trunk
// radius and the colours. Rows 5 and 6 use just the lowest and highest of their four tier heights.
const std::array<Species, SPECIES_COUNT> SPECIES = {{
    {{0.59f, 0.74f}, {0.78f, 0.91f}, 7, 0.041f, 0.36f, 0.31f, {0.22f, 0.14f, 0.2f},
     {149, 140, 113}, {221, 216, 184}, {69, 108, 38}, {162, 181, 78}},
    {{0.62f, 0.79f}, {0.8f, 0.94f}, 8, 0.031f, 0.39f, 0.23f, {0.19f, 0.16f, 0.17f},
     {96, 93, 79}, {131, 135, 117}, {49, 85, 40}, {135, 168, 77}},
    {{0.53f, 0.69f}, {0.72f, 0.9f}, 8, 0.044f, 0.24f, 0.34f, {0.24f, 0.13f, 0.19f},
     {102, 83, 68}, {159, 141, 107}, {63, 91, 47}, {147, 164, 71}},
    {{0.61f, 0.81f}, {0.83f, 0.95f}, 7, 0.03f, 0.43f, 0.24f, {0.17f, 0.14f, 0.18f},
     {78, 69, 60}, {120, 110, 93}, {37, 91, 53}, {112, 160, 94}},
    {{0.57f, 0.72f}, {0.72f, 0.88f}, 9, 0.045f, 0.31f, 0.34f, {0.23f, 0.13f, 0.21f},
     {94, 79, 63}, {138, 125, 103}, {46, 103, 53}, {141, 178, 83}},
    {{0.35f, 0.66f}, {0.66f, 0.97f}, 11, 0.026f, 0.23f, 0.29f, {0.23f, 0.135f, 0.22f},
     {83, 91, 77}, {140, 148, 127}, {52, 94, 47}, {145, 177, 108}},
    {{0.17f, 0.57f}, {0.57f, 0.98f}, 13, 0.032f, 0.05f, 0.28f, {0.34f, 0.135f, 0.31f},
     {85, 66, 57}, {139, 113, 90}, {44, 75, 58}, {104, 142, 100}},
    {{0.0f, 0.0f}, {0.0f, 0.0f}, 0, 0.045f, 0.78f, 0.0f, {0.0f, 0.0f, 0.0f},
     {112, 90, 68}, {168, 145, 109}, {53, 89, 49}, {146, 170, 81}},
}};

const std::array<std::uint64_t, 6> BARK_COLUMN = {0, 2, 1, 1, 1, 2};

namespace {

constexpr float TWO_PI = 6.2831855f;
constexpr float PI = 3.1415927f;
// All frond quads sample this one atlas point, so their variation comes from vertex colours. With
// nine rows, v is 7.5 / 9, the middle of row 7.
constexpr fw::Vec2 FROND_UV{0.5f, 0.8333333f};
constexpr Srgb8 DRY_FROND = {157, 133, 71};

// a (1 - t) + b t, (1 - t) in single precision.
float lerp(float a, float b, float t) { return a * (1.0f - t) + b * t; }
fw::Vec3 lerp(fw::Vec3 a, fw::Vec3 b, float t) { return a * (1.0f - t) + b * t; }
fw::Vec3 xyz(const TubePoint& p) { return {p.x, p.y, p.z}; }
TubePoint at(fw::Vec3 p, float radius) { return {p.x, p.y, p.z, radius}; }
fw::Vec4 opaque(fw::Vec3 c) { return {c.x, c.y, c.z, 1.0f}; }
// These two species spread their branches in even steps up the trunk instead of in two tiers, and
// their leaf clusters shrink with height.
bool stacked(std::uint64_t species) { return species == 5 || species == 6; }

void push_quad_indices(MeshStreams& s, std::uint32_t base, std::initializer_list<std::uint32_t> rel) {
  for (std::uint32_t r : rel) s.indices.push_back(base + r);
}

// u and v are half extents, so the corners lie at centre ± u ± v, before any fold.
struct LeafCard {
  fw::Vec3 centre, u, v, bent_normal;
  float half_width = 0.0f;
  fw::Vec4 colour;
  std::uint64_t column = 0, row = 0;
  bool folded = false;
};

// a and b run from -1 to 1 across and up the card. A folded card bulges by 0.19 of its half width
// at a = 0 and by nothing at the sides, and its normals lean outwards to match.
void push_leaf_vertex(MeshStreams& leaves, const LeafCard& card, float a, float b) {
  const float bulge = card.folded ? 0.19f * card.half_width * (1.0f - a * a) : 0.0f;
  leaves.positions.push_back(card.centre + card.u * a + card.v * b + card.bent_normal * bulge);
  leaves.normals.push_back(card.folded ? (card.bent_normal + card.u * (0.28f * a / card.u.length())).normalize()
                                       : card.bent_normal);
  // 0.486 instead of 0.5 keeps samples off the neighbouring atlas cells: column 1 at a = -1 gives
  // 1.014 / 4 = 0.2535, not 0.25. The minus sign puts the card's top at the smaller v.
  leaves.uvs.push_back({(static_cast<float>(card.column) + 0.5f + 0.486f * a) / 4.0f,
                        (static_cast<float>(card.row) + 0.5f - 0.486f * b) / 9.0f});
  leaves.colours.push_back(card.colour);
}

struct Palette {
  fw::Vec3 bark, bark_light, leaf_dark, leaf_light;
  explicit Palette(const Species& s)
      : bark(linear_colour(s.bark_colour)),
        bark_light(linear_colour(s.bark_light)),
        leaf_dark(linear_colour(s.leaf_dark)),
        leaf_light(linear_colour(s.leaf_light)) {}
};

// Scatters cards in an ellipsoid around the branch tip e; d is the branch's horizontal vector and
// n the point just before the tip. Card k uses the same draws at each detail level, so lower
// levels keep the first cards' directions and change mainly their number and size.
void add_leaf_cards(MeshStreams& leaves, const Species& sp, std::uint64_t species, std::uint32_t lod, bool dense,
                    const Palette& pal, std::uint64_t branch, fw::Vec3 e, fw::Vec3 d, fw::Vec3 n, float l0,
                    std::uint32_t& stream) {
  // Dense adds half again, rounded down: 16 becomes 24 and 7 becomes 10.
  std::uint64_t count = lod == 0 ? (stacked(species) ? 10 : 16) : lod == 1 ? 7 : (species == 6 ? 4 : 3);
  if (dense) count += count / 2;
  // Only stacked species shrink their clusters, and less in height than in width: an l0 of 0.73
  // gives 0.73 of the width but 0.97 of the height.
  const float ell = stacked(species) ? std::clamp(l0, 0.27f, 1.0f) : 1.0f;
  const float y_axis = (0.88f + 0.12f * ell) * sp.crown_radius.y;
  const fw::Vec3 axes{ell * sp.crown_radius.x, y_axis, ell * sp.crown_radius.z};
  const fw::Vec3 a1 = e - d * 0.54f;
  const fw::Vec3 a2 = lerp(n, e, 0.54f);
  const bool folded = lod == 0 && species != 6;
  for (std::uint64_t k = 0; k < count; ++k) {
    // Cards get larger as their number falls; at level 0 those after the tenth are small fill.
    float g = lod == 2 ? 1.29f : lod == 1 ? 0.93f : (k < 10 ? 0.82f : 0.48f);
    if (dense) g *= 1.08f;
    // 2.399963 is the golden angle in radians, which keeps successive cards from lining up.
    const float phi = static_cast<float>(k) * 2.399963f + (-0.27f + plant_draw(stream) * 0.54f);
    const float elevation = -0.85f + plant_draw(stream) * 1.69f;
    const fw::Vec3 dir = fw::Vec3{std::cos(phi), elevation, std::sin(phi)}.normalize();
    // The first two cards stay close to their centre and skip this draw, so they use one number
    // fewer than the others.
    const float rho = k < 2 ? 0.18f : 0.35f + plant_draw(stream) * 0.6f;
    const fw::Vec3 around = species == 6 && k < 2 ? a1 : (k + 1) % 5 == 0 ? a2 : e;
    LeafCard card;
    card.centre = around + fw::Vec3{axes.x * dir.x, axes.y * dir.y, axes.z * dir.z} * rho;
    const float tilt = -0.38f + plant_draw(stream) * 1.54f;
    const fw::Vec3 facing = fw::Vec3{std::cos(phi), tilt, std::sin(phi)}.normalize();
    card.half_width = (0.82f + plant_draw(stream) * 0.33999997f) * axes.x * g;
    const float half_height = (0.79f + plant_draw(stream) * 0.36999998f) * y_axis * g;
    // Leaves get lighter with height and on the upper side of the cluster. Centre y 0.9, dir.y 0.5
    // and a draw of 0.5 give 0.558 + 0.105 + 0.245 - 0.27 = 0.638.
    const float mix = std::clamp(0.62f * card.centre.y + 0.21f * dir.y + 0.49f * plant_draw(stream) - 0.27f, 0.0f, 1.0f);
    card.colour = opaque(lerp(pal.leaf_dark, pal.leaf_light, mix) * (0.84f + 0.13f * std::max(dir.y, -0.4f)));
    // facing has a horizontal part of length 1 before it is normalised, so u cannot vanish. A
    // facing of (1, 0, 0) puts u along (0, 0, -1) and v along (0, 1, 0), so v points up.
    card.u = fw::Vec3{facing.z, 0.0f, -facing.x}.normalize() * card.half_width;
    card.v = facing.cross(card.u).normalize() * half_height;
    // Bent upwards so that a cluster is lit more like a rounded mass than like separate flat
    // cards.
    card.bent_normal = (facing * 0.6f + fw::Vec3{0.0f, 0.4f, 0.0f}).normalize();
    card.column = (k + branch) % 4;
    card.row = species;
    card.folded = folded;
    const auto base = static_cast<std::uint32_t>(leaves.vertex_count());
    if (folded) {
      // Vertices 0..2 form the bottom row and 3..5 the top; the two halves share the middle pair 1
      // and 4, where the fold runs.
      for (float b : {-1.0f, 1.0f})
        for (float a : {-1.0f, 0.0f, 1.0f}) push_leaf_vertex(leaves, card, a, b);
      push_quad_indices(leaves, base, {0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4});
    } else {
      push_leaf_vertex(leaves, card, -1.0f, -1.0f);
      push_leaf_vertex(leaves, card, 1.0f, -1.0f);
      push_leaf_vertex(leaves, card, 1.0f, 1.0f);
      push_leaf_vertex(leaves, card, -1.0f, 1.0f);
      push_quad_indices(leaves, base, {0, 1, 2, 0, 2, 3});
    }
  }
}

PlantMesh build_tree(const Species& sp, std::uint64_t species, std::uint32_t seed, std::uint32_t lod, bool dense) {
  PlantMesh mesh;
  const Palette pal(sp);
  const float r = sp.trunk_radius;
  const float fork = sp.fork_height;
  std::uint32_t shape = seed;
  // The tubes' draw count depends on their sides and so on the detail level. Taking those draws
  // from shape would give each level a different tree.
  std::uint32_t bark = seed ^ 0x84463179u;
  const float lx = -0.031f + plant_draw(shape) * 0.062f;
  const float lz = -0.03f + plant_draw(shape) * 0.06f;
  const bool stack = stacked(species);
  const float k = stack ? 0.52f : 1.0f + plant_draw(shape) * 1.75f;
  const float top = stack ? 0.97f : 0.88f;
  // The first point lies below ground so that the base does not show a gap. Points 2 and 3 are
  // read again below as the anchors of the branches, so their places in the list matter.
  const std::vector<TubePoint> trunk = {{0.0f, -0.035f, 0.0f, 1.56f * r},
                                        {0.0f, 0.074f, 0.0f, 1.04f * r},
                                        {lx, fork, lz, 0.78f * r},
                                        {k * lx, 0.75f, 0.72f * k * lz, 0.36f * r},
                                        {k * lx, top, 0.72f * k * lz, 0.08f * r}};
  const TubeStyle style{bark_column(species), pal.bark, pal.bark_light};
  add_tube(mesh.wood, trunk, TRUNK_SIDES[lod], style, bark);
  if (lod == 0) {
    for (int root = 0; root < 5; ++root) {
      const float alpha = static_cast<float>(root) * TWO_PI / 5.0f + (-0.2f + plant_draw(bark) * 0.4f);
      const float c = std::cos(alpha), s = std::sin(alpha);
      add_tube(mesh.wood,
               {{0.0f, 0.105f, 0.0f, 0.52f * r},
                {1.1f * r * c, 0.028f, 1.1f * r * s, 0.32f * r},
                {2.05f * r * c, -0.018f, 2.05f * r * s, 0.04f * r}},
               5, style, bark);
    }
  }
  const fw::Vec3 p2 = xyz(trunk[2]), p3 = xyz(trunk[3]);
  // The direction in which unstacked branches grow longest: the cosine below scales length from
  // 0.58 on the far side to 1.16.
  const float phase = plant_draw(shape) * TWO_PI;
  const std::uint64_t count = sp.branch_count, half = count / 2;
  for (std::uint64_t b = 0; b < count; ++b) {
    const bool lower = b < half;
    const float theta = static_cast<float>(b) * 2.399963f + (-0.38f + plant_draw(shape) * 0.76f);
    float h;
    if (stack) {
      // Each branch stays within the middle half of its own height slot, so their order never
      // changes. For species 6 with draws of 0.5, branch 0 of 13 sits at 0.5 / 13 * 0.81 + 0.17 =
      // 0.20 and branch 12 at 0.95.
      h = ((0.25f + plant_draw(shape) * 0.5f) + static_cast<float>(b)) / static_cast<float>(count) *
              (sp.upper_tier[1] - sp.lower_tier[0]) +
          sp.lower_tier[0];
    } else {
      const std::array<float, 2>& tier = lower ? sp.lower_tier : sp.upper_tier;
      h = tier[0] + plant_draw(shape) * (tier[1] - tier[0]);
    }
    // Falls with height. Stacked species use it for branch length and cluster size; for the others
    // it has no effect.
    const float l0 = 1.18f - (species == 6 ? 0.9f : 0.61f) * h;
    float len;
    if (stack) {
      len = (0.78f + plant_draw(shape) * 0.39f) * l0;
    } else {
      const float lo = lower ? 0.75f : 0.23f, d = lower ? 0.41f : 0.61f;
      len = (lo + plant_draw(shape) * d) * (0.87f + 0.29f * std::cos(theta - phase));
    }
    const float length = len * sp.branch_length;
    const float ct = std::cos(theta), st = std::sin(theta);
    const fw::Vec3 dvec{length * ct, 0.0f, length * st};
    const fw::Vec3 side{st, 0.0f, -ct};
    const fw::Vec3 tip{0.85f * p3.x + dvec.x, h, 0.7f * p3.z + dvec.z};
    fw::Vec3 start;
    if (stack) {
      const float o = species == 5 ? 0.22f : 0.09f;
      // The branch leaves the trunk below its tip height but not below the fork: species 5 at h =
      // 0.4 would start at 0.18 and is raised to 0.23.
      start = {lerp(p2.x, p3.x, h), std::max(h - o, fork), lerp(p2.z, p3.z, h)};
    } else {
      start = {p2.x, p2.y + (-0.027f + plant_draw(shape) * 0.167f), p2.z};
    }
    // Bows the branch sideways. near_tip inherits 0.44 of the bend from mid and gives back 0.37,
    // so the branch is almost straight again near its tip.
    const float bend = -0.065f + plant_draw(shape) * 0.13f;
    const fw::Vec3 mid = lerp(start, tip, 0.46f) + dvec * 0.12f + side * bend - fw::Vec3{0.0f, 0.026f, 0.0f};
    const fw::Vec3 near_tip = lerp(mid, tip, 0.56f) - side * (0.37f * bend);
    // A stream for each branch lets level 2 drop tubes and level 0 add twigs without disturbing
    // other branches.
    std::uint32_t tube_stream = seed + 6251u * static_cast<std::uint32_t>(b);
    // At level 2 the upper branches lose their wood but keep their leaf cards. The test comes
    // after the shape draws, so the later branches stay in place.
    if (!(lod == 2 && !lower)) {
      // Two sides fewer than the trunk gives 8, 5 and 3, and 3 is the least that encloses a tube.
      add_tube(mesh.wood,
               {at(start, (lower ? 0.51f : 0.35f) * r), at(mid, 0.29f * r), at(near_tip, 0.17f * r),
                {tip.x, tip.y - 0.027f, tip.z, 0.07f * r}},
               TRUNK_SIDES[lod] - 2, style, tube_stream);
      if (lod == 0) {
        for (float sigma : {-1.0f, 1.0f}) {
          const float w = 0.06f + plant_draw(tube_stream) * 0.099999994f;
          const float f = 0.01f + plant_draw(tube_stream) * 0.07f;
          const float v = -0.058f + plant_draw(tube_stream) * 0.085f;
          const fw::Vec3 twig = tip + side * (sigma * w) + fw::Vec3{ct, 0.0f, st} * f + fw::Vec3{0.0f, v, 0.0f};
          add_tube(mesh.wood, {at(mid, 0.21f * r), at(lerp(mid, twig, 0.6f), 0.13f * r), at(twig, 0.04f * r)}, 5,
                   style, tube_stream);
        }
      }
    }
    std::uint32_t leaf_stream = (seed + 1901u * static_cast<std::uint32_t>(b)) ^ 0x4AB11299u;
    add_leaf_cards(mesh.leaves, sp, species, lod, dense, pal, b, tip, dvec, near_tip, l0, leaf_stream);
  }
  return mesh;
}

struct FrondRow {
  std::uint64_t sides, fronds, fronds_dense, segments, segments_dense;
  float thickness;
};
// One row for each detail level. The dense counts of level 2 equal the plain ones, and its greater
// thickness widens the fewer leaflets.
constexpr std::array<FrondRow, 3> FROND_ROWS = {{{12, 24, 32, 11, 12, 0.016f},
                                                 {8, 17, 23, 7, 8, 0.016f},
                                                 {6, 12, 12, 5, 5, 0.025f}}};

void push_fixed_quad(MeshStreams& s, std::array<fw::Vec3, 4> corners, fw::Vec3 normal,
                     std::array<fw::Vec4, 4> colours, std::initializer_list<std::uint32_t> tris) {
  const auto base = static_cast<std::uint32_t>(s.vertex_count());
  for (std::size_t i = 0; i < 4; ++i) {
    s.positions.push_back(corners[i]);
    s.normals.push_back(normal);
    s.uvs.push_back(FROND_UV);
    s.colours.push_back(colours[i]);
  }
  push_quad_indices(s, base, tris);
}

// Leaflets draw from the same stream as the fronds, 4 numbers per segment on top of 4 per frond. A
// different segment count therefore changes the fronds after the first, unlike the tree form.
PlantMesh build_fronds(const Species& sp, std::uint32_t seed, std::uint32_t lod, bool dense) {
  PlantMesh mesh;
  const Palette pal(sp);
  const fw::Vec3 dry = linear_colour(DRY_FROND);
  const FrondRow& row = FROND_ROWS[lod];
  const float r = sp.trunk_radius;
  std::uint32_t shape = seed;
  const float lx = -0.027f + plant_draw(shape) * 0.054f;
  const float lz = -0.027f + plant_draw(shape) * 0.054f;
  std::uint32_t stalk = seed ^ 0x19071685u;
  add_tube(mesh.wood,
           {{0.0f, -0.027f, 0.0f, 1.48f * r},
            {0.0f, 0.06f, 0.0f, 1.12f * r},
            {0.3f * lx, 0.38f, 0.3f * lz, 0.86f * r},
            {lx, 0.695f, lz, 0.78f * r},
            {lx, 0.767f, lz, 1.46f * r},
            {lx, 0.825f, lz, 1.19f * r},
            {lx, 0.866f, lz, 0.39f * r}},
           row.sides, TubeStyle{3, pal.bark, pal.bark_light}, stalk);
  const std::uint64_t n = dense ? row.fronds_dense : row.fronds;
  const std::uint64_t q = dense ? row.segments_dense : row.segments;
  const float th = row.thickness;
  // Lies between the stalk's points at 0.767 and 0.825, so the fronds start inside the wood.
  const fw::Vec3 crown{lx, 0.8f, lz};
  for (std::uint64_t i = 0; i < n; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(n);
    const float phi = static_cast<float>(i) * 2.399963f + (-0.13f + plant_draw(shape) * 0.26f);
    const fw::Vec3 dir{std::cos(phi), 0.0f, std::sin(phi)};
    const fw::Vec3 side{std::sin(phi), 0.0f, -std::cos(phi)};
    float reach = 0.82f + plant_draw(shape) * 0.31f, rise, droop;
    // Splits the crown into layers by index. Of 24 fronds, 0..10 are long and end 0.16 below the
    // crown, 11..17 end about level with it, and the last 6 are short and end 0.19 above.
    if (t < 0.43f) {
      reach *= 0.52f, rise = 0.12f, droop = 0.28f;
    } else if (t <= 0.72f) {
      reach *= 0.49f, rise = 0.29f, droop = 0.3f;
    } else {
      reach *= 0.36f, rise = 0.42f, droop = 0.23f;
    }
    const float curl = -0.052f + plant_draw(shape) * 0.104f;
    const float m = 0.27f + plant_draw(shape) * 0.43999997f;
    const float dryness = t < 0.43f && i % 4 == 2 ? 0.47f : 0.0f;
    const fw::Vec3 frond = lerp(lerp(pal.leaf_dark, pal.leaf_light, m), dry, dryness);
    const fw::Vec4 rachis = opaque(frond * 0.9f);
    const fw::Vec3 leaflet_normal = fw::Vec3{0.31f * std::cos(phi), 0.69f, 0.31f * std::sin(phi)}.normalize();
    fw::Vec3 previous = crown;
    for (std::uint64_t s = 0; s <= q; ++s) {
      // Runs from a little above 0 to exactly 1 at s = q; the first ribbon piece spans the gap
      // from the crown.
      const float g = (static_cast<float>(s) + 0.65f) / (static_cast<float>(q) + 0.65f);
      const fw::Vec3 point =
          crown + dir * (g * reach) + side * (g * g * curl) + fw::Vec3{0.0f, rise * g - droop * g * g, 0.0f};
      const float w = 0.008f - 0.006f * g;
      push_fixed_quad(mesh.leaves, {previous - side * w, previous + side * w, point + side * w, point - side * w},
                      {0.0f, 1.0f, 0.0f}, {rachis, rachis, rachis, rachis}, {0, 1, 2, 0, 2, 3});
      if (s < q) {
        // Leaflet size along the frond, largest at g = 0.45. The maximum stops the sine from
        // turning negative once g passes 0.95.
        const float e = std::max(std::sin((g + 0.05f) * PI), 0.0f);
        const float w2 = 0.028f + 0.054f * e;
        const float l2 = 0.59f + 0.22f * e;
        const fw::Vec3 root = point - dir * (0.55f * th);
        const fw::Vec3 root_minus = root - dir * (l2 * th), root_plus = root + dir * (l2 * th);
        for (float sigma : {-1.0f, 1.0f}) {
          const float ll = 0.065f + plant_draw(shape) * 0.043000005f;
          const float dr = 0.022f + plant_draw(shape) * 0.035f;
          const fw::Vec3 tip = point + dir * w2 + side * (sigma * e * ll) - fw::Vec3{0.0f, dr * e, 0.0f};
          // Raised above the straight line from root to tip, so the leaflet is creased along the
          // edge from middle to tip that its two triangles share.
          const fw::Vec3 middle = lerp(root, tip, 0.4f) + fw::Vec3{0.0f, 0.012f, 0.0f};
          push_fixed_quad(mesh.leaves, {root_minus, middle, root_plus, tip}, leaflet_normal,
                          {opaque(frond * 0.75f), opaque(frond * 1.11f), opaque(frond * 0.9f), opaque(frond * 1.06f)},
                          {0, 1, 3, 1, 2, 3});
        }
      }
      previous = point;
    }
  }
  return mesh;
}

}  // namespace

std::uint64_t bark_column(std::size_t species) { return species < BARK_COLUMN.size() ? BARK_COLUMN[species] : 1; }

fw::Vec3 linear_colour(const Srgb8& c) {
  return {fw::srgb_to_linear(static_cast<float>(c[0]) / 255.0f), fw::srgb_to_linear(static_cast<float>(c[1]) / 255.0f),
          fw::srgb_to_linear(static_cast<float>(c[2]) / 255.0f)};
}

// The low bits of such a generator repeat quickly, so 8 are dropped. The other 24 fit a float
// exactly, so rounding can never yield 1. State 0 becomes 1013904223 and returns about 0.236.
float plant_draw(std::uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return static_cast<float>(state >> 8) * (1.0f / 16777216.0f);
}


// Writes one ring of sides + 1 vertices per point and leaves the ends open. The last vertex of a
// ring doubles the first, since the texture needs both a left and a right u there. A call uses 3 *
// sides draws per point, so the level 0 trunk takes 150.
void add_tube(MeshStreams& out, const std::vector<TubePoint>& points, std::uint64_t sides, const TubeStyle& style,
              std::uint32_t& stream) {
  const std::size_t n = points.size();
  const auto base = static_cast<std::uint32_t>(out.vertex_count());
  const auto s = static_cast<std::uint32_t>(sides);
  const float column = static_cast<float>(style.atlas_column);
  for (std::size_t i = 0; i < n; ++i) {
    const TubePoint& p = points[i];
    // Points towards the next point from the previous one, or from the point itself at the ends.
    // The two must differ, or there is no direction to normalise.
    const fw::Vec3 tangent = (xyz(points[std::min(i + 1, n - 1)]) - xyz(points[i == 0 ? 0 : i - 1])).normalize();
    // Switches axis when the tube runs nearly along z, where the cross product would be close to
    // zero.
    const fw::Vec3 reference = std::abs(tangent.z) < 0.94f ? fw::Vec3{0.0f, 0.0f, 1.0f} : fw::Vec3{1.0f, 0.0f, 0.0f};
    const fw::Vec3 n1 = tangent.cross(reference).normalize();
    const fw::Vec3 n2 = tangent.cross(n1).normalize();
    const float h = std::clamp((p.y + 0.04f) / 1.12f, 0.0f, 1.0f);
    // Maps height onto the last atlas row, from v = 0.996 at the foot to 0.893 at the top.
    const float v = (8.96f - 0.92f * h) / 9.0f;
    float first[3] = {0.0f, 0.0f, 0.0f};
    for (std::uint32_t j = 0; j <= s; ++j) {
      float u1, u2, u3;
      if (j < s) {
        u1 = plant_draw(stream), u2 = plant_draw(stream), u3 = plant_draw(stream);
        if (j == 0) first[0] = u1, first[1] = u2, first[2] = u3;
      } else {
        u1 = first[0], u2 = first[1], u3 = first[2];
      }
      // Wraps the seam vertex to 0, so it matches the first in angle, jitter and highlight and
      // only its u differs.
      const std::uint32_t around = j % s;
      const float theta = (static_cast<float>(around) / static_cast<float>(s)) * TWO_PI;
      const fw::Vec3 dir = n1 * std::cos(theta) + n2 * std::sin(theta);
      out.positions.push_back(xyz(p) + (dir * p.radius) * (0.96f + u1 * 0.07999998f));
      out.normals.push_back(dir);
      out.uvs.push_back({(column + 0.036f + 0.928f * static_cast<float>(j) / static_cast<float>(s)) * 0.25f, v});
      fw::Vec3 colour = lerp(style.colour_a, style.colour_b, 0.26f * u2) * (0.92f + u3 * 0.20999998f);
      // Brightens every fifth vertex, with the pattern shifted from ring to ring: vertices 0 and 5
      // on ring 0 of a ten-sided tube, 2 and 7 on ring 1.
      if ((3 * i + around) % 5 == 0) colour = colour + fw::Vec3{0.27f, 0.27f, 0.27f};
      out.colours.push_back(opaque(colour));
    }
    if (i >= 1) {
      for (std::uint32_t j = 0; j < s; ++j) {
        // The stride is s + 1 because of the seam vertex. With 5 sides and base 0, the first quad
        // is (0, 1, 6) and (1, 7, 6).
        const std::uint32_t a = base + static_cast<std::uint32_t>(i - 1) * (s + 1) + j;
        const std::uint32_t c = base + static_cast<std::uint32_t>(i) * (s + 1) + j;
        out.indices.insert(out.indices.end(), {a, a + 1, c, a + 1, c + 1, c});
      }
    }
  }
}

// The index must belong to the record passed with it, as it also selects the form, the bark column
// and the atlas row of the leaves.
PlantMesh build_plant_mesh(const Species& species, std::uint64_t species_index, std::uint32_t seed, std::uint32_t lod,
                           bool dense) {
  if (species_index == FROND_SPECIES) return build_fronds(species, seed, lod, dense);
  return build_tree(species, species_index, seed, lod, dense);
}

}  // namespace kelvo::game::vegetation
