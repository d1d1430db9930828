#pragma once
// How much of the primary directional light reaches the ground, on a coarse
// 16 × 16 grid of world cells: the renderer multiplies the light by the
// value of the cell a point lies in. Main-world resource; the render world
// gets a copy each frame it changed. The game's cloud shadows write it.

#include <array>

#include "fw/math/vec4.hpp"

namespace kelvo::lit_renderer {

struct PrimaryDirectionalTransmission {
  static constexpr std::size_t SIDE = 16;
  // Cell (row r, column c) is component c % 4 of vector 4 r + c / 4.
  std::array<fw::Vec4, SIDE * SIDE / 4> grid = filled(1.0f);
  // (origin x, origin z, 1 / extent, 0): row r lies at z = origin z + r ·
  // extent / 15, column c at x = origin x + c · extent / 15. A scale of 0
  // means no grid: everything is in full light.
  fw::Vec4 placement{0.0f, 0.0f, 0.0f, 0.0f};

  float cell(std::size_t row, std::size_t column) const { return grid[4 * row + column / 4][static_cast<int>(column % 4)]; }
  float& cell(std::size_t row, std::size_t column) { return grid[4 * row + column / 4][static_cast<int>(column % 4)]; }

  static constexpr std::array<fw::Vec4, SIDE * SIDE / 4> filled(float v) {
    std::array<fw::Vec4, SIDE * SIDE / 4> out{};
    for (auto& e : out) e = fw::Vec4{v, v, v, v};
    return out;
  }
  friend bool operator==(const PrimaryDirectionalTransmission&, const PrimaryDirectionalTransmission&) = default;
};

}  // namespace kelvo::lit_renderer
