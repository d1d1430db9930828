// Fingerprints of finished trouser meshes. Speed work on the trouser surfaces
// must not move a single bit of the output: these hashes were taken before
// the per-column and per-ring caches went in (and again, on the old surface
// code, after the cord tubes' seam was closed exactly) and must never change
// unless the garment's shape is changed on purpose. They were taken anew
// when the ring clearance got its own arc tangent: over every catalog row,
// tier, body and context 0.6 % of the vertices moved, none by more than
// 1.2 micrometres, and every index list stayed the same. The fold over every
// trouser row was taken anew once more when the rows became the catalog's
// 50 (no builder changed; TRS-01 and TRS-49 kept their prints). Every print
// moved when the first leg's ring pull took the second leg's gain (1 rather
// than the leg's side): the second leg kept its bits, the first became its
// mirror.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "kelvo/digitaltwin/garments/garment_builders.hpp"
#include "kelvo/digitaltwin/garments/outfit_context.hpp"
#include "catalog_rows.hpp"

namespace kelvo::garments {
namespace {

constexpr QualityTier TIERS[] = {QualityTier::Eco, QualityTier::Balanced, QualityTier::Power, QualityTier::Ultra};

// FNV-1a over raw bytes: every bit of every list counts.
struct Fnv {
  std::uint64_t h = 1469598103934665603ull;
  void bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  }
  template <class T>
  void list(const std::vector<T>& v) {
    const std::uint64_t n = v.size();
    bytes(&n, sizeof n);
    if (!v.empty()) bytes(v.data(), v.size() * sizeof(T));
  }
};

std::uint64_t fingerprint(const GarmentMeshBuilder& b) {
  Fnv f;
  f.list(b.positions);
  f.list(b.normals);
  f.list(b.sway);
  f.list(b.sway_aux);
  f.list(b.colors);
  f.list(b.uvs);
  f.list(b.tangents);
  f.list(b.detail_uvs);
  f.list(b.indices);
  for (const GarmentPart& p : b.parts) {
    const std::uint64_t v[] = {p.first_vertex, p.segments, p.bands, p.closed ? 1u : 0u};
    f.bytes(v, sizeof v);
  }
  for (const WeldPair& w : b.welds) f.bytes(&w, sizeof w);
  for (const SeamPair& s : b.seams) f.bytes(&s, sizeof s);
  // The finished mesh too: seam normals and index narrowing happen there.
  const GarmentMeshData m = b.into_mesh_data(true);
  f.list(m.positions);
  f.list(m.normals);
  f.list(m.tangents);
  f.list(m.uvs);
  f.list(m.colors);
  std::visit([&](const auto& v) { f.list(v); }, m.indices);
  if (m.uvs_1) f.list(*m.uvs_1);
  return f.h;
}

std::string hex(std::uint64_t h) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

GarmentMeshBuilder build(const GarmentSpec& spec, QualityTier tier, const OutfitContext& outfit, const FitBody& body) {
  return apparel::build_garment_mesh(spec, body, MeshDetail::for_tier(tier), outfit, testing::catalog());
}

// TRS-01 in the demo outfit (over the SHO-33 boots) and TRS-49 alone, the
// default male body, every tier.
TEST(TrouserGolden, trs01_and_trs49_at_every_tier) {
  const auto outfit_rows = testing::demo_outfit();
  const OutfitContext sample = apparel::outfit_context({.top = outfit_rows[0], .coat = outfit_rows[1],
                                                        .trousers = outfit_rows[2], .shoes = outfit_rows[3],
                                                        .hat = outfit_rows[4], .backpack = outfit_rows[5]});
  const GarmentSpec* trs49 = testing::catalog_row("TRS-49");
  ASSERT_NE(trs49, nullptr);
  ASSERT_EQ(outfit_rows[2]->identifier, "TRS-01");
  const OutfitContext alone = apparel::outfit_context({.trousers = trs49});
  const FitBody body = fit::fit_body(0);
  const char* expected01[] = {"ec956c8a322de27a", "5d7a18623d89c97f", "7209f10b153d6a5d", "d87462f9a1139245"};
  const char* expected49[] = {"f027108a759c0ac6", "86bfd92ac9445875", "263df24270aad66e", "0c7f01e5579da0ce"};
  for (std::size_t t = 0; t < std::size(TIERS); ++t) {
    EXPECT_EQ(hex(fingerprint(build(*outfit_rows[2], TIERS[t], sample, body))), expected01[t]) << "TRS-01 tier " << t;
    EXPECT_EQ(hex(fingerprint(build(*trs49, TIERS[t], alone, body))), expected49[t]) << "TRS-49 tier " << t;
  }
}

// Every trouser catalog row, every tier, both bodies, alone, over the SHO-33
// boots and tucked into a tall boot, folded into one fingerprint.
TEST(TrouserGolden, every_catalog_row_every_tier_and_context) {
  const GarmentSpec* boots = testing::catalog_row("SHO-33");
  ASSERT_NE(boots, nullptr);
  const FitBody male = fit::fit_body(0, {0.0f, 1.62f, 0.01f});
  const FitBody female = fit::fit_body(1, {0.0f, 1.58f, 0.01f});
  Fnv all;
  for (const GarmentSpec* spec : testing::catalog_rows_of_slot(GarmentSlot::Trousers)) {
    OutfitContext tall = apparel::outfit_context({.trousers = spec});
    tall.boot_top = 0.3f;
    const OutfitContext outfits[] = {apparel::outfit_context({.trousers = spec}),
                                     apparel::outfit_context({.trousers = spec, .shoes = boots}), tall};
    for (const QualityTier tier : TIERS)
      for (const FitBody* body : {&male, &female})
        for (const OutfitContext& o : outfits) {
          const std::uint64_t h = fingerprint(build(*spec, tier, o, *body));
          all.bytes(&h, sizeof h);
        }
  }
  EXPECT_EQ(hex(all.h), "404ccb8206868513");
}

}  // namespace
}  // namespace kelvo::garments
