/*
 * Gives each edge, then each cell, then each bend the lowest of 128 colours not yet taken at any
 * of its particles, so two elements with the same colour share no particle. One Colourer carries
 * the per-particle masks through all three lists, which makes the result depend on element order.
 * colour_soft_body stores the count and overflow flag in the body and advances its topology
 * revision.
 */
#include "kelvo/physics/soft/soft_body_coloring.hpp"

#include <bit>
#include <vector>

#include "kelvo/physics/soft/soft_body.hpp"
#include "kelvo/physics/soft/checked_index.hpp"

namespace kelvo::physics {

namespace {

// One bit for each colour already used at a particle.
struct Mask {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
};

class Colourer {
public:
  explicit Colourer(std::uint32_t particle_count) : masks_(particle_count) {}

  template <std::size_t N>
  std::uint8_t colour(const std::array<std::uint32_t, N>& particles) {
    Mask used;
    for (const std::uint32_t p : particles) {
      const Mask& m = soft_detail::at(masks_, p);
      used.lo |= m.lo;
      used.hi |= m.hi;
    }
    std::uint32_t c;
    if (~used.lo != 0) {
      // The count of trailing ones is the lowest free colour: 0b1011 gives 2. The test above keeps
      // it below 64.
      c = static_cast<std::uint32_t>(std::countr_one(used.lo));
    } else if (~used.hi != 0) {
      c = 64 + static_cast<std::uint32_t>(std::countr_one(used.hi));
    } else {
      // The masks stay untouched here, so an uncoloured element does not block later ones.
      result.overflow = true;
      return UNCOLOURED;
    }
    for (const std::uint32_t p : particles) {
      Mask& m = masks_[p];
      if (c < 64) {
        m.lo |= std::uint64_t{1} << c;
      } else {
        m.hi |= std::uint64_t{1} << (c - 64);
      }
    }
    if (c + 1 > result.colour_count) result.colour_count = c + 1;
    return static_cast<std::uint8_t>(c);
  }

  ColouringResult result;

private:
  std::vector<Mask> masks_;
};

}  // namespace

ColouringResult color_soft_constraints(std::uint32_t particle_count, std::span<SoftBodyEdge> edges,
                                       std::span<SoftBodyCell> cells, std::span<SoftBodyBend> bends) {
  Colourer c(particle_count);
  // Colours are written as they are found: the processing order (edges,
  // cells, bends) is the order of the elements, so the outcome equals
  // colouring first and writing back afterwards.
  for (SoftBodyEdge& e : edges) e.colour = c.colour(e.particles);
  for (SoftBodyCell& t : cells) t.colour = c.colour(t.particles);
  for (SoftBodyBend& b : bends) b.colour = c.colour(b.particles);
  return c.result;
}

void colour_soft_body(SoftBody& body) {
  const ColouringResult r = color_soft_constraints(body.particle_count(), body.edges, body.cells, body.bends);
  body.colour_count = r.colour_count;
  body.colour_overflow = r.overflow ? 1 : 0;
  body.colouring_done = 1;
  ++body.topology_revision;
}

}  // namespace kelvo::physics
