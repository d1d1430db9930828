// A bounded, deterministic mutation loop over the scan-geometry decoder:
// every mutated file must decode or be refused without touching memory
// outside the input (the sanitizers judge), and what decodes must be a
// consistent mesh.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "kelvo/digitaltwin/scan_character/scan_geometry.hpp"
#include "kelvo/digitaltwin/scan_character/scan_geometry_writer.hpp"

namespace sc = kelvo::digitaltwin::scan_character;

namespace {

std::vector<std::byte> seed_file() {
  sc::ScanGeometryFile f;
  f.origin = {-0.4f, 0.0f, -0.2f};
  f.extent = {0.8f, 1.8f, 0.4f};
  for (int i = 0; i < 12; ++i)
    f.vertices.push_back({.x = static_cast<std::uint16_t>(i * 5000), .y = static_cast<std::uint16_t>(i * 3000),
                          .z = 7, .normal_a = static_cast<std::int8_t>(i * 9), .normal_b = -3, .u = 1, .v = 2});
  for (int i = 0; i < 30; ++i) f.indices.push_back(static_cast<std::uint32_t>((i * 7) % 12));
  return encode_scan_geometry(f);
}

TEST(ScanGeometryFuzz, mutated_files_decode_consistently_or_fail) {
  const std::vector<std::byte> seed = seed_file();
  ASSERT_TRUE(sc::decode_scan_geometry(seed));
  std::mt19937 rng(20261218);
  int accepted = 0;
  for (int round = 0; round < 20'000; ++round) {
    std::vector<std::byte> bytes = seed;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      switch (rng() % 4) {
        case 0:
          bytes[rng() % bytes.size()] ^= static_cast<std::byte>(1u << (rng() % 8));
          break;
        case 1:
          bytes[rng() % bytes.size()] = static_cast<std::byte>(rng());
          break;
        case 2:
          bytes.resize(rng() % (bytes.size() + 1));
          break;
        default:
          bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(rng() % (bytes.size() + 1)),
                       static_cast<std::byte>(rng()));
          break;
      }
      if (bytes.empty()) break;
    }
    const auto decoded = sc::decode_scan_geometry(bytes);
    if (!decoded) continue;
    ++accepted;
    const std::size_t vertices = decoded->mesh.count_vertices();
    const fw::Indices* idx = decoded->mesh.indices();
    ASSERT_NE(idx, nullptr);
    ASSERT_EQ(idx->len(), decoded->triangles * 3);
    for (std::size_t i = 0; i < idx->len(); ++i) ASSERT_LT((*idx)[i], vertices);
  }
  // Mutations of vertex payload keep a file valid; the loop must see some.
  EXPECT_GT(accepted, 0);
}

}  // namespace
