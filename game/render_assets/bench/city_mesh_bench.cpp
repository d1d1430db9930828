// Decoding a 20 MiB city-mesh payload against a plain loop that copies the
// same vertex bytes to floats (the floor of any decoder), and a baked-pack
// row read against a memcpy of its texel bytes.

#include <benchmark/benchmark.h>

#include <bit>
#include <cstring>
#include <vector>

#include "fw/math/vec3.hpp"
#include "fw/math/vec4.hpp"
#include "kelvo/game/render_assets/baked_texture_pack.hpp"
#include "kelvo/game/render_assets/city_mesh_part.hpp"

namespace kelvo::game::render_assets {
namespace {

constexpr std::uint32_t SIDE = 256;  // 65,536 vertices a part: 16-bit indices
constexpr std::uint32_t VERTICES = SIDE * SIDE;

// `parts` is kept beside the bytes because the readers loop by count; nothing in the bytes marks
// the end.
struct Payload {
  std::vector<std::uint8_t> bytes;
  std::uint32_t parts = 0;
};

// Grid parts of `kind` in the compact layout until the payload passes 20 MiB.
Payload payload(std::uint32_t kind) {
  Payload p;
  // Low byte first: 40000 is 0x9C40 and goes out as 40, 9C.
  auto u16 = [&](std::uint16_t v) {
    p.bytes.push_back(static_cast<std::uint8_t>(v));
    p.bytes.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p.bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto f32 = [&](float v) { u32(std::bit_cast<std::uint32_t>(v)); };
  const std::uint32_t quads = (SIDE - 1) * (SIDE - 1);
  // A part takes 20 + 65,536 * 24 + 65,025 * 12 = 2,353,184 bytes. Eight stay below the limit, so
  // the payload ends with nine whole parts, about 21.2 million bytes.
  while (p.bytes.size() < (20u << 20)) {  // 20 MiB
    // The 20-byte header: vertex count, index count, two floats and the kind.
    u32(VERTICES), u32(quads * 6), f32(0.5f), f32(0.0f), u32(kind);
    for (std::uint32_t z = 0; z < SIDE; ++z)
      for (std::uint32_t x = 0; x < SIDE; ++x) {
        // Each vertex is 24 bytes: three floats, then three 16-bit normal parts and three 16-bit
        // colour parts. `BM_plain_copy_to_floats` repeats these offsets, so the two must change
        // together.
        f32(float(x) * 0.5f), f32(float((x * 7 + z * 3) % 11) * 0.01f), f32(float(z) * 0.5f);
        u16(0), u16(32767), u16(0);
        u16(40000), u16(30000), u16(20000);
      }
    for (std::uint32_t z = 0; z + 1 < SIDE; ++z)
      for (std::uint32_t x = 0; x + 1 < SIDE; ++x) {
        const std::uint32_t a = z * SIDE + x;
        // Two triangles a quad; the first quad gives 0, 256, 1 and 1, 256, 257. The largest index
        // is 65,535, which just fits 16 bits.
        for (std::uint32_t i : {a, a + SIDE, a + 1, a + 1, a + SIDE, a + SIDE + 1}) u16(static_cast<std::uint16_t>(i));
      }
    ++p.parts;
  }
  return p;
}

// The payload is built before the timed loop. Decoding advances the cursor, so each iteration
// starts a new one at the first byte.
void decode_all(benchmark::State& state, std::uint32_t kind) {
  const Payload p = payload(kind);
  for (auto _ : state) {
    CityMeshCursor c{.bytes = ByteCursor(p.bytes.data(), p.bytes.size()), .compact = true};
    for (std::uint32_t i = 0; i < p.parts; ++i) {
      auto part = build_city_mesh(c);
      if (!part) state.SkipWithError("part refused");
      benchmark::DoNotOptimize(part);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.bytes.size()));
}

void BM_decode_payload_kind0(benchmark::State& state) { decode_all(state, 0); }
void BM_decode_payload_kind7_projected(benchmark::State& state) { decode_all(state, 7); }

// The floor: each part's vertex bytes copied to float positions, normals and
// colours in fresh lists, and its indices copied.
void BM_plain_copy_to_floats(benchmark::State& state) {
  const Payload p = payload(0);
  for (auto _ : state) {
    const std::uint8_t* at = p.bytes.data();
    for (std::uint32_t part = 0; part < p.parts; ++part) {
      // Steps over the header unread; the sizes come from the constants, which hold because
      // `payload` gives every part the same grid.
      at += 20;
      std::vector<fw::Vec3> pos(VERTICES), nrm(VERTICES);
      std::vector<fw::Vec4> col(VERTICES);
      for (std::uint32_t v = 0; v < VERTICES; ++v, at += 24) {
        // Copied by `memcpy` because a byte pointer promises no alignment for floats. The 16-bit
        // values are taken in the host's byte order, so this needs a little-endian machine.
        std::memcpy(&pos[v], at, 12);
        std::int16_t n[3];
        std::uint16_t c[3];
        std::memcpy(n, at + 12, 6);
        std::memcpy(c, at + 18, 6);
        // 32767 maps to 1.0, so the stored normal (0, 32767, 0) becomes (0, 1, 0).
        nrm[v] = {n[0] / 32767.0f, n[1] / 32767.0f, n[2] / 32767.0f};
        col[v] = {c[0] / 65535.0f, c[1] / 65535.0f, c[2] / 65535.0f, 1.0f};
      }
      const std::size_t index_bytes = std::size_t{(SIDE - 1) * (SIDE - 1) * 6} * 2;
      std::vector<std::uint16_t> idx(index_bytes / 2);
      std::memcpy(idx.data(), at, index_bytes);
      at += index_bytes;
      benchmark::DoNotOptimize(pos.data());
      benchmark::DoNotOptimize(nrm.data());
      benchmark::DoNotOptimize(col.data());
      benchmark::DoNotOptimize(idx.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.bytes.size()));
}

// Row 92: a 512 x 512 chain, the largest rows of the pack.
void BM_baked_image_facade(benchmark::State& state) {
  for (auto _ : state) {
    auto image = baked_image(BAKED_FACADE_COLOR_ROW, true, true);
    benchmark::DoNotOptimize(image);
  }
}

void BM_memcpy_facade_bytes(benchmark::State& state) {
  const auto pack = baked_texture_pack();
  // Ten levels take 512 down to 1 by halving.
  const std::size_t length = static_cast<std::size_t>(mip_chain_bytes(512, 512, 10));
  // The row's offset is four little-endian bytes at 4 + 4 * 92 = 372. The top byte is widened
  // before the shift, since 128 or more shifted by 24 would not fit a signed int.
  const std::uint32_t offset = static_cast<std::uint32_t>(pack[4 + 4 * 92]) | pack[5 + 4 * 92] << 8 |
                               pack[6 + 4 * 92] << 16 | static_cast<std::uint32_t>(pack[7 + 4 * 92]) << 24;
  for (auto _ : state) {
    // The texels start 16 bytes past the row's offset. A new vector each time keeps the allocation
    // in the measured cost.
    std::vector<std::uint8_t> copy(pack.begin() + offset + 16, pack.begin() + offset + 16 + length);
    benchmark::DoNotOptimize(copy.data());
  }
}

BENCHMARK(BM_decode_payload_kind0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_decode_payload_kind7_projected)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plain_copy_to_floats)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_baked_image_facade)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_memcpy_facade_bytes)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelvo::game::render_assets
