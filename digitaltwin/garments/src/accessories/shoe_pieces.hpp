#pragma once
// The shoe builder's per-call measures, flags and colours, the per-foot
// sampler contexts and the pieces in emission order. Each piece appends
// grid parts for one foot and reads only the frame and the foot.

#include <cstdint>
#include <string_view>

#include "kelvo/digitaltwin/garments/body_clearance.hpp"
#include "kelvo/digitaltwin/garments/garment_data.hpp"
#include "kelvo/digitaltwin/garments/garment_mesh_builder.hpp"
#include "kelvo/digitaltwin/garments/shoe_surfaces.hpp"

namespace kelvo::garments::accessories {

// The bare foot's heel lies this far in front of the last's heel z.
using fit::FOOT_HEEL_AHEAD;

struct ShoeFrame {
  const GarmentSpec* spec = nullptr;
  FitBody body;
  MeshDetail detail;
  std::string_view shape, number;
  float sole_height = 0.0f, collar_height = 0.0f, width_scale = 1.0f;
  // Segments S, rings R, S / 2 and 2 S / 3.
  std::uint32_t segments = 0, rings = 0, half = 0, two_thirds = 0;
  // Per-sex foot measures.
  float heel_z = 0.0f, toe_z = 0.0f, foot_offset = 0.0f, toe_out = 0.0f, half_width_factor = 0.0f;
  float foot_mid_z = 0.0f, half_length = 0.0f;
  bool open = false, heel_block = false, sporty = false, tall = false, textured = false;
  fw::Vec3 sole_colour{};
  GarmentDataRow data;
  AccessoryWords words;
};

// The sampler contexts of one foot; they point into this record, so it is
// built in place and never copied.
struct ShoeFoot {
  float side = 1.0f;
  ShoeLastContext last;
  ShoeSoleContext sole;
  ShoeUpperContext upper;

  ShoeFoot(const ShoeFrame& frame, float side);
  ShoeFoot(const ShoeFoot&) = delete;
  ShoeFoot& operator=(const ShoeFoot&) = delete;
};

ShoeFrame derive_shoe_frame(const FitBody& body, const MeshDetail& detail, const GarmentSpec& spec,
                            std::string_view shape, float sole_height, float collar_height, float width_scale);

// Sole wall, then the bottom and top caps.
void build_sole(GarmentMeshBuilder& builder, const ShoeFrame& frame, const ShoeFoot& foot);
// Heel column and top lift (heel-block rows).
void build_heel(GarmentMeshBuilder& builder, const ShoeFrame& frame, const ShoeFoot& foot);
// The closed or front-only upper with its swatch pass.
void build_upper(GarmentMeshBuilder& builder, const ShoeFrame& frame, const ShoeFoot& foot);
// Boot shaft with its swatch pass (tall shoes).
void build_boot_shaft(GarmentMeshBuilder& builder, const ShoeFrame& frame, const ShoeFoot& foot);
// Ankle strap, back strap and, when detailed, the ankle buckle ("ankle").
void build_ankle_strap(GarmentMeshBuilder& builder, const ShoeFrame& frame, const ShoeFoot& foot);
// Straps over the foot (open shoes, "strap", rows 14, 23, 41).
void build_shoe_straps(GarmentMeshBuilder& builder, const ShoeFrame& frame, const ShoeFoot& foot);
// Row 29's toe loop.
void build_toe_loop(GarmentMeshBuilder& builder, const ShoeFrame& frame, const ShoeFoot& foot);
// The detailed trims: laces, zip, bow, pull tab, lugs.
void build_shoe_trims(GarmentMeshBuilder& builder, const ShoeFrame& frame, const ShoeFoot& foot);
// The ultra trims: welt stitches, then tread bars for sporty shoes.
void build_outsole_details(GarmentMeshBuilder& builder, const ShoeFrame& frame, const ShoeFoot& foot);

// The leg point at unscaled height h and angle a (0 front, pi/2 towards
// +x) with clearances dx across and dz in depth.
fw::Vec3 leg_point(const ShoeFrame& frame, float side, float h, float a, float dx, float dz);
// Pushes p clear of the scanned leg with the leg-table row of unscaled
// height h; outside 0.075 <= h < 0.755 p comes back unchanged.
fw::Vec3 clear_leg_at(const ShoeFrame& frame, float side, float h, fw::Vec3 p);

}  // namespace kelvo::garments::accessories
