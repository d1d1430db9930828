/*
 * Builds a box of nx by ny by nz cubes as a soft body, first laying out the grid particles and
 * then cutting each cube into five tetrahedra that index them.
 */
#include "kelvo/physics/soft/tetrahedral_bar.hpp"

#include <array>

namespace kelvo::physics {

SoftBodyBuilder tetrahedral_bar(std::uint32_t nx, std::uint32_t ny, std::uint32_t nz, float cell, Vec3 origin) {
  SoftBodyBuilder d;
  const std::uint32_t mx = nx + 1, my = ny + 1;
  // Numbers the grid with x running fastest, matching the push order below. For nx = 2 and ny = 1,
  // point (1, 1, 1) is 1 + 3 · (1 + 2 · 1) = 10.
  const auto id = [&](std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x + mx * (y + my * z); };
  for (std::uint32_t z = 0; z <= nz; ++z)
    for (std::uint32_t y = 0; y <= ny; ++y)
      for (std::uint32_t x = 0; x <= nx; ++x)
        d.positions.push_back(origin + Vec3{float(x), float(y), float(z)} * cell);
  using Split = std::array<std::array<int, 4>, 5>;
  // The two splits mirror each other and alternate by parity, so neighbouring cubes cut their
  // common face along the same diagonal.
  constexpr Split EVEN{{{0, 1, 2, 4}, {3, 2, 1, 7}, {5, 4, 7, 1}, {6, 7, 4, 2}, {1, 2, 4, 7}}};
  constexpr Split ODD{{{1, 0, 5, 3}, {2, 3, 6, 0}, {4, 5, 0, 6}, {7, 6, 3, 5}, {0, 3, 5, 6}}};
  for (std::uint32_t z = 0; z < nz; ++z)
    for (std::uint32_t y = 0; y < ny; ++y)
      for (std::uint32_t x = 0; x < nx; ++x) {
        std::array<std::uint32_t, 8> v{};
        for (std::uint32_t i = 0; i < 8; ++i) v[i] = id(x + (i & 1), y + ((i >> 1) & 1), z + ((i >> 2) & 1));
        for (const auto& t : ((x + y + z) & 1) == 0 ? EVEN : ODD) {
          std::array<std::uint32_t, 4> c{v[std::size_t(t[0])], v[std::size_t(t[1])], v[std::size_t(t[2])],
                                         v[std::size_t(t[3])]};
          const Vec3 p0 = d.positions[c[0]];
          // Swapping two corners turns a negative signed volume positive.
          if (dot(d.positions[c[1]] - p0, cross(d.positions[c[2]] - p0, d.positions[c[3]] - p0)) < 0.f)
            std::swap(c[2], c[3]);
          d.tetrahedra.push_back(c);
        }
      }
  return d;
}

}  // namespace kelvo::physics
