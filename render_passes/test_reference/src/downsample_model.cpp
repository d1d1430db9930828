/*
 * Runs both downsampling schemes on the CPU by looping over a workgroup's threads, one complete
 * loop per stage between barriers. A callable supplies the level-1 values; downsample_first turns
 * 64×64 source blocks into levels 1 to 6, and downsample_second reads level 6 back to make levels
 * 7 to 12, so it has to follow the first pass of all workgroups. Both end in downsample_tail,
 * which shrinks a 16×16 tile in place, and a reduce type selects average or minimum. The naive
 * chains reuse those reductions but index texels directly, bypassing the thread and tile
 * arithmetic.
 */
#include "kelvo/render_passes/reference/downsample_model.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace kelvo::render_passes::reference {

namespace {

constexpr std::uint32_t MAX_SHADER_LEVEL = 12;
constexpr std::uint32_t WORKGROUP_THREADS = 256;

// Reduction policy for the templates below: T is the texel type and reduce folds a 2×2 block.
// Callers pass top-left, top-right, bottom-left, bottom-right, so the float sum rounds alike on
// both paths.
struct ColorReduce {
  using T = Texel;
  static T reduce(const T& a, const T& b, const T& c, const T& d) {
    T out{};
    for (int k = 0; k < 4; ++k) out[k] = (a[k] + b[k] + c[k] + d[k]) * 0.25f;
    return out;
  }
};

struct DepthReduce {
  using T = float;
  static T reduce(T a, T b, T c, T d) { return std::min(std::min(a, b), std::min(c, d)); }
};

struct Position {
  std::uint32_t x, y;
};

// The shader's lane layout: four consecutive threads a 2×2 quad, sixteen a
// 4×4 block, sixty-four an 8×8 block of the 16×16 tile.
Position remap_for_wave_reduction(std::uint32_t i) {
  // Bits 0, 3 and 4 of the index form x, and bits 1, 2 and 5 form y; bits 6 and 7 select the 8×8
  // block. Index 13 (binary 1101) gives (3, 2), and index 64 gives (8, 0). The first 64, 16 or 4
  // indices therefore fill a compact square, which the shrinking loops in downsample_tail rely on.
  const std::uint32_t a = i % 64;
  const std::uint32_t x = (a & 1u) | (((a >> 3) & 1u) << 1) | (((a >> 4) & 1u) << 2);
  const std::uint32_t y = ((a >> 1) & 1u) | (((a >> 2) & 1u) << 1) | (((a >> 5) & 1u) << 2);
  return {x + 8 * ((i >> 6) & 1u), y + 8 * ((i >> 7) & 1u)};
}

// Shader levels 1 .. 12 (index = shader level); a store is kept when the
// level is at most `top` and the texel lies inside it.
template <class R>
struct Chain {
  using T = typename R::T;
  std::vector<Level<T>> levels;
  std::uint32_t top = 0;

  void store(std::uint32_t level, std::uint32_t x, std::uint32_t y, const T& v) {
    // Workgroups compute full tiles even where these overhang a level, so surplus texels are
    // dropped here. A level without storage has size 0×0 and loses its stores at the bounds test
    // below.
    if (level == 0 || level > MAX_SHADER_LEVEL || level > top || level >= levels.size()) return;
    Level<T>& l = levels[level];
    if (x >= l.width || y >= l.height) return;
    l.texels[std::size_t(y) * l.width + x] = v;
  }
  // Level 6 read back by the second entry point, clamped to the level.
  T load_6(std::uint32_t x, std::uint32_t y) const {
    // With six or fewer colour mips level 6 has no storage, yet the second pass still runs. It
    // then reads zeros, and its stores are dropped.
    if (levels.size() <= 6 || levels[6].width == 0) return T{};
    const Level<T>& l = levels[6];
    // The second pass covers 64×64 texels of level 6 whatever its real size, so reads past the
    // edge repeat the last row or column.
    return l.at(std::min(x, l.width - 1), std::min(y, l.height - 1));
  }
};

template <class R>
struct Workgroup {
  using T = typename R::T;
  // The 16×16 tile shared by the threads, indexed x first. The mask in at() wraps coordinates into
  // 0..15.
  std::array<std::array<T, 16>, 16> memory{};
  T& at(std::uint32_t x, std::uint32_t y) { return memory[x & 15u][y & 15u]; }
};

// One step of the quad path: every quad of the first `threads` loads its
// four values with `load`, averages them and its first lane stores.
template <class R, class Load, class Keep>
void quad_step(std::uint32_t threads, Load load, Keep keep) {
  // The four loads of a quad finish before keep runs, so keep may overwrite a slot its own quad
  // has read. Quads run one after another here, which matches parallel lanes as long as no quad
  // writes a slot that a later quad still has to read.
  for (std::uint32_t q = 0; q < threads; q += 4) {
    typename R::T v[4];
    Position p[4];
    for (std::uint32_t l = 0; l < 4; ++l) {
      p[l] = remap_for_wave_reduction(q + l);
      v[l] = load(p[l]);
    }
    // Lane 0 has both low position bits clear, so p[0] is the quad's top-left texel with even
    // coordinates, and halving it gives the output texel.
    keep(p[0], R::reduce(v[0], v[1], v[2], v[3]));
  }
}

// Levels b .. b + 3 from the tile of level b - 1 in workgroup memory.
template <class R>
void downsample_tail(Chain<R>& chain, Workgroup<R>& wg, std::uint32_t b, Position block, bool subgroups) {
  using T = typename R::T;
  auto& m = wg;
  // Each stage needs the previous one's tile, so the function stops at the first level above top.
  // A workgroup contributes 8×8, 4×4, 2×2 and finally 1 texel to the four levels.
  if (chain.top < b) return;
  if (subgroups) {
    quad_step<R>(WORKGROUP_THREADS, [&](Position p) { return m.at(p.x, p.y); }, [&](Position p, const T& v) {
      chain.store(b, 8 * block.x + p.x / 2, 8 * block.y + p.y / 2, v);
      m.at(p.x + (p.y / 2) % 2, p.y) = v;
    });
  } else {
    for (std::uint32_t i = 0; i < 64; ++i) {
      const auto [x, y] = remap_for_wave_reduction(i);
      const T v = R::reduce(m.at(2 * x, 2 * y), m.at(2 * x + 1, 2 * y), m.at(2 * x, 2 * y + 1), m.at(2 * x + 1, 2 * y + 1));
      chain.store(b, 8 * block.x + x, 8 * block.y + y, v);
      // The result for (x, y) goes to slot (2x + y % 2, 2y), inside the 2×2 block it was computed
      // from, so no other thread's input is overwritten. Odd rows sit one slot to the right, and
      // the next stage must read them there.
      m.at(2 * x + y % 2, 2 * y) = v;
    }
  }
  if (chain.top < b + 1) return;
  if (subgroups) {
    quad_step<R>(64, [&](Position p) { return m.at(2 * p.x + p.y % 2, 2 * p.y); }, [&](Position p, const T& v) {
      chain.store(b + 1, 4 * block.x + p.x / 2, 4 * block.y + p.y / 2, v);
      m.at(2 * p.x + p.y / 2, 2 * p.y) = v;
    });
  } else {
    for (std::uint32_t i = 0; i < 16; ++i) {
      const auto [x, y] = remap_for_wave_reduction(i);
      // These slots undo the previous stage's shift. Thread (1, 0) reads (4, 0), (6, 0), (5, 2)
      // and (7, 2), which hold texels (2, 0), (3, 0), (2, 1) and (3, 1) of level b.
      const T v = R::reduce(m.at(4 * x, 4 * y), m.at(4 * x + 2, 4 * y), m.at(4 * x + 1, 4 * y + 2), m.at(4 * x + 3, 4 * y + 2));
      chain.store(b + 1, 4 * block.x + x, 4 * block.y + y, v);
      m.at(4 * x + y, 4 * y) = v;
    }
  }
  if (chain.top < b + 2) return;
  if (subgroups) {
    quad_step<R>(16, [&](Position p) { return m.at(4 * p.x + p.y, 4 * p.y); }, [&](Position p, const T& v) {
      chain.store(b + 2, 2 * block.x + p.x / 2, 2 * block.y + p.y / 2, v);
      m.at(p.x / 2 + p.y, 0) = v;
    });
  } else {
    for (std::uint32_t i = 0; i < 4; ++i) {
      const auto [x, y] = remap_for_wave_reduction(i);
      // The 4×4 results were left at (4x + y, 4y). Thread (1, 1) thus reads (10, 8), (14, 8), (11,
      // 12) and (15, 12), holding texels (2, 2), (3, 2), (2, 3) and (3, 3) of level b + 1.
      const T v = R::reduce(m.at(8 * x + 2 * y, 8 * y), m.at(8 * x + 4 + 2 * y, 8 * y), m.at(8 * x + 1 + 2 * y, 8 * y + 4),
                            m.at(8 * x + 5 + 2 * y, 8 * y + 4));
      chain.store(b + 2, 2 * block.x + x, 2 * block.y + y, v);
      // The last four values are gathered in row 0, slots 0 to 3, in the order top-left,
      // top-right, bottom-left, bottom-right.
      m.at(x + 2 * y, 0) = v;
    }
  }
  if (chain.top < b + 3) return;
  if (subgroups) {
    // quad_step loads lanes 0 to 3 in order, so the counter equals the thread index, which the
    // position argument does not give directly.
    std::uint32_t lane = 0;
    quad_step<R>(4, [&](Position) { return m.at(lane++, 0); },
                 [&](Position, const T& v) { chain.store(b + 3, block.x, block.y, v); });
  } else {
    chain.store(b + 3, block.x, block.y, R::reduce(m.at(0, 0), m.at(1, 0), m.at(2, 0), m.at(3, 0)));
  }
}

// The first entry point for workgroup g; `first(tx, ty)` is the level-1
// value of the 2×2 block of the source whose top-left texel is (tx, ty).
template <class R, class First>
void downsample_first(Chain<R>& chain, Position g, bool subgroups, First first) {
  using T = typename R::T;
  Workgroup<R> wg;
  // Each thread keeps four values, one per 32×32 quadrant of the 64×64 source block.
  std::array<std::array<T, 4>, WORKGROUP_THREADS> v{};
  for (std::uint32_t i = 0; i < WORKGROUP_THREADS; ++i) {
    const auto [x, y] = remap_for_wave_reduction(i);
    for (std::uint32_t k = 0; k < 4; ++k) {
      const std::uint32_t ox = 32 * (k % 2), oy = 32 * (k / 2);
      // In workgroup (0, 0), thread 64 sits at (8, 0); for k = 3 it reads the source block at (48,
      // 32) and stores level-1 texel (24, 16).
      v[i][k] = first(64 * g.x + 2 * x + ox, 64 * g.y + 2 * y + oy);
      chain.store(1, 32 * g.x + x + ox / 2, 32 * g.y + y + oy / 2, v[i][k]);
    }
  }
  if (chain.top <= 1) return;
  if (subgroups) {
    for (std::uint32_t k = 0; k < 4; ++k) {
      const std::uint32_t sx = 8 * (k % 2), sy = 8 * (k / 2);
      for (std::uint32_t q = 0; q < WORKGROUP_THREADS; q += 4) {
        const Position p = remap_for_wave_reduction(q);
        // Four consecutive threads form a quad, so their values combine straight from v without
        // passing through the tile. The offsets place the four 8×8 results side by side as the
        // 16×16 tile of level 2.
        const T a = R::reduce(v[q][k], v[q + 1][k], v[q + 2][k], v[q + 3][k]);
        chain.store(2, 16 * g.x + p.x / 2 + sx, 16 * g.y + p.y / 2 + sy, a);
        wg.at(p.x / 2 + sx, p.y / 2 + sy) = a;
      }
    }
  } else {
    // Without quad swaps, a quadrant needs the whole tile to exchange its values, so the four go
    // through it in turn. Their results wait in v, because the next quadrant overwrites the tile;
    // the loop after this one assembles them.
    for (std::uint32_t k = 0; k < 4; ++k) {
      for (std::uint32_t i = 0; i < WORKGROUP_THREADS; ++i) {
        const auto [x, y] = remap_for_wave_reduction(i);
        wg.at(x, y) = v[i][k];
      }
      for (std::uint32_t i = 0; i < 64; ++i) {
        const auto [x, y] = remap_for_wave_reduction(i);
        v[i][k] = R::reduce(wg.at(2 * x, 2 * y), wg.at(2 * x + 1, 2 * y), wg.at(2 * x, 2 * y + 1), wg.at(2 * x + 1, 2 * y + 1));
        chain.store(2, 16 * g.x + x + 8 * (k % 2), 16 * g.y + y + 8 * (k / 2), v[i][k]);
      }
    }
    for (std::uint32_t i = 0; i < 64; ++i) {
      const auto [x, y] = remap_for_wave_reduction(i);
      wg.at(x, y) = v[i][0];
      wg.at(x + 8, y) = v[i][1];
      wg.at(x, y + 8) = v[i][2];
      wg.at(x + 8, y + 8) = v[i][3];
    }
  }
  downsample_tail(chain, wg, 3, g, subgroups);
}

// The second entry point: level 6 (read back) to levels 7 .. 12.
template <class R>
void downsample_second(Chain<R>& chain, bool subgroups) {
  using T = typename R::T;
  Workgroup<R> wg;
  std::array<std::array<T, 4>, WORKGROUP_THREADS> v{};
  for (std::uint32_t i = 0; i < WORKGROUP_THREADS; ++i) {
    const auto [x, y] = remap_for_wave_reduction(i);
    for (std::uint32_t k = 0; k < 4; ++k) {
      const std::uint32_t p = k % 2, q = k / 2;
      // Each thread owns a 4×4 block of level 6 and reduces its four 2×2 parts. Thread (3, 2) with
      // k = 1 reads from (14, 8) and stores level-7 texel (7, 4).
      const std::uint32_t bx = 4 * x + 2 * p, by = 4 * y + 2 * q;
      v[i][k] = R::reduce(chain.load_6(bx, by), chain.load_6(bx + 1, by), chain.load_6(bx, by + 1), chain.load_6(bx + 1, by + 1));
      chain.store(7, 2 * x + p, 2 * y + q, v[i][k]);
    }
  }
  if (chain.top < 8) return;
  for (std::uint32_t i = 0; i < WORKGROUP_THREADS; ++i) {
    const auto [x, y] = remap_for_wave_reduction(i);
    // The four level-7 values of one thread already form a 2×2 block, so level 8 needs no exchange
    // on either path.
    const T a = R::reduce(v[i][0], v[i][1], v[i][2], v[i][3]);
    chain.store(8, x, y, a);
    wg.at(x, y) = a;
  }
  downsample_tail(chain, wg, 9, Position{0, 0}, subgroups);
}

template <class T>
Level<T> sized(std::uint32_t w, std::uint32_t h) {
  return Level<T>{w, h, std::vector<T>(std::size_t(w) * h)};
}

// Rounds up so that a partly filled block still gets a workgroup: 64 texels need one, 65 need two.
std::uint32_t ceil_div(std::uint32_t a, std::uint32_t b) { return (a + b - 1) / b; }

// Appends levels to `out` (which holds at least one) until it has `count`:
// each the 2×2 reduction of the one above, children clamped to its edge.
template <class R>
void append_naive_levels(std::vector<Level<typename R::T>>& out, std::uint32_t count) {
  while (out.size() < count) {
    // This reference points into out, and the push_back below may move the elements, so the new
    // level is completed before it is appended.
    const Level<typename R::T>& up = out.back();
    // Halving rounds down: a side of 5 becomes 2, and column 4 is then not read. A side of 1 stays
    // 1, with the clamp supplying its single texel twice.
    Level<typename R::T> next = sized<typename R::T>(std::max(up.width / 2, 1u), std::max(up.height / 2, 1u));
    auto at = [&](std::uint32_t cx, std::uint32_t cy) { return up.at(std::min(cx, up.width - 1), std::min(cy, up.height - 1)); };
    for (std::uint32_t y = 0; y < next.height; ++y) {
      for (std::uint32_t x = 0; x < next.width; ++x) {
        next.texels[std::size_t(y) * next.width + x] =
            R::reduce(at(2 * x, 2 * y), at(2 * x + 1, 2 * y), at(2 * x, 2 * y + 1), at(2 * x + 1, 2 * y + 1));
      }
    }
    out.push_back(std::move(next));
  }
}

}  // namespace

std::uint32_t full_mip_count(std::uint32_t width, std::uint32_t height) noexcept {
  const std::uint32_t side = std::max({width, height, 1u});
  // This is the bit width of the longer side: 1 gives 1, 1000 gives 10 and 1024 gives 11. Raising
  // the side to at least 1 makes an empty size count as one level.
  return 32u - static_cast<std::uint32_t>(std::countl_zero(side));
}

std::vector<ColorLevel> spd_mip_chain(const ColorLevel& level0, std::uint32_t mips, bool subgroups) {
  Chain<ColorReduce> chain;
  // Storage exists for levels below mips, while top equals mips. With mips = 5, level 5 is still
  // computed, but store drops it because its size is 0×0.
  chain.top = mips;
  chain.levels.resize(MAX_SHADER_LEVEL + 1);
  for (std::uint32_t l = 1; l < mips && l <= MAX_SHADER_LEVEL; ++l) {
    chain.levels[l] = sized<Texel>(std::max(level0.width >> l, 1u), std::max(level0.height >> l, 1u));
  }
  auto texel = [&](std::uint32_t x, std::uint32_t y) {
    return level0.at(std::min(x, level0.width - 1), std::min(y, level0.height - 1));
  };
  auto first = [&](std::uint32_t tx, std::uint32_t ty) {
    return ColorReduce::reduce(texel(tx, ty), texel(tx + 1, ty), texel(tx, ty + 1), texel(tx + 1, ty + 1));
  };
  for (std::uint32_t gy = 0; gy < ceil_div(level0.height, 64); ++gy) {
    for (std::uint32_t gx = 0; gx < ceil_div(level0.width, 64); ++gx) downsample_first(chain, Position{gx, gy}, subgroups, first);
  }
  downsample_second(chain, subgroups);
  std::vector<ColorLevel> out{level0};
  for (std::uint32_t l = 1; l < mips && l <= MAX_SHADER_LEVEL; ++l) out.push_back(std::move(chain.levels[l]));
  return out;
}

std::vector<ColorLevel> naive_mip_chain(const ColorLevel& level0, std::uint32_t mips) {
  std::vector<ColorLevel> out{level0};
  append_naive_levels<ColorReduce>(out, mips);
  return out;
}

std::uint32_t virtual_side(std::uint32_t side) noexcept {
  // For 5 the highest bit is 4, giving 8; for 4 it also gives 8. The side has to stay below 2^31,
  // or the shift would reach the full width of the type.
  return side == 0 ? 1u : 1u << (32 - std::countl_zero(side));
}

std::uint32_t previous_power_of_two(std::uint32_t side) noexcept { return side == 0 ? 0u : std::bit_floor(side); }

float virtual_depth(const DepthSource& source, std::uint32_t x, std::uint32_t y) {
  // The gather's footprint: the texels below and above (t + 0.5) × size /
  // virtual size - 0.5, clamped to the source. Sides are powers of two or
  // small integers, so these products are exact in single precision.
  auto footprint = [](std::uint32_t t, std::uint32_t size) {
    // With size 5 the virtual side is 8. Texel 7 maps to 7.5 / 8 × 5 - 0.5 = 4.1875, so it reads
    // texels 4 and 5, the latter clamped to 4. Texel 0 maps to -0.1875, whose floor is -1, hence
    // the signed type until after the clamp.
    const float uv = (float(t) + 0.5f) / float(virtual_side(size));
    const float st = uv * float(size) - 0.5f;
    const std::int64_t lo = static_cast<std::int64_t>(std::floor(st));
    const std::int64_t last = std::int64_t(size) - 1;
    return std::array<std::uint32_t, 2>{static_cast<std::uint32_t>(std::clamp<std::int64_t>(lo, 0, last)),
                                        static_cast<std::uint32_t>(std::clamp<std::int64_t>(lo + 1, 0, last))};
  };
  const auto xs = footprint(x, source.width);
  const auto ys = footprint(y, source.height);
  float depth = source.at(0, xs[0], ys[0]);
  for (std::uint32_t s = 0; s < source.samples; ++s) {
    depth = std::min({depth, source.at(s, xs[0], ys[0]), source.at(s, xs[1], ys[0]), source.at(s, xs[0], ys[1]),
                      source.at(s, xs[1], ys[1])});
  }
  return depth;
}

std::vector<DepthLevel> spd_depth_pyramid(const DepthSource& source, std::uint32_t pyramid_width, std::uint32_t pyramid_height) {
  const std::uint32_t mip_count = full_mip_count(pyramid_width, pyramid_height);
  Chain<DepthReduce> chain;
  // Shader level k holds pyramid level k - 1, since the virtual source takes the place of level 0.
  // Top is therefore the mip count itself, and the sizes below shift by k - 1.
  chain.top = mip_count;
  chain.levels.resize(MAX_SHADER_LEVEL + 1);
  for (std::uint32_t k = 1; k <= mip_count && k <= MAX_SHADER_LEVEL; ++k) {
    chain.levels[k] = sized<float>(std::max(pyramid_width >> (k - 1), 1u), std::max(pyramid_height >> (k - 1), 1u));
  }
  auto first = [&](std::uint32_t tx, std::uint32_t ty) {
    return DepthReduce::reduce(virtual_depth(source, tx, ty), virtual_depth(source, tx + 1, ty),
                               virtual_depth(source, tx, ty + 1), virtual_depth(source, tx + 1, ty + 1));
  };
  const std::uint32_t vw = virtual_side(source.width), vh = virtual_side(source.height);
  for (std::uint32_t gy = 0; gy < ceil_div(vh, 64); ++gy) {
    for (std::uint32_t gx = 0; gx < ceil_div(vw, 64); ++gx) downsample_first(chain, Position{gx, gy}, false, first);
  }
  // Level 7 is the first that the second pass writes, so a shorter pyramid is complete already.
  if (mip_count >= 7) downsample_second(chain, false);
  std::vector<DepthLevel> out;
  for (std::uint32_t k = 1; k <= mip_count && k <= MAX_SHADER_LEVEL; ++k) out.push_back(std::move(chain.levels[k]));
  return out;
}

std::vector<DepthLevel> naive_depth_pyramid(const DepthSource& source, std::uint32_t pyramid_width, std::uint32_t pyramid_height) {
  const std::uint32_t mip_count = std::min(full_mip_count(pyramid_width, pyramid_height), MAX_SHADER_LEVEL);
  std::vector<DepthLevel> out;
  DepthLevel level0 = sized<float>(pyramid_width, pyramid_height);
  for (std::uint32_t y = 0; y < pyramid_height; ++y) {
    for (std::uint32_t x = 0; x < pyramid_width; ++x) {
      // Level 0 of the pyramid has half the virtual resolution, hence the doubled coordinates.
      // Later levels come from stored texels and no longer consult the source.
      level0.texels[std::size_t(y) * pyramid_width + x] =
          DepthReduce::reduce(virtual_depth(source, 2 * x, 2 * y), virtual_depth(source, 2 * x + 1, 2 * y),
                              virtual_depth(source, 2 * x, 2 * y + 1), virtual_depth(source, 2 * x + 1, 2 * y + 1));
    }
  }
  out.push_back(std::move(level0));
  append_naive_levels<DepthReduce>(out, mip_count);
  return out;
}

}  // namespace kelvo::render_passes::reference
