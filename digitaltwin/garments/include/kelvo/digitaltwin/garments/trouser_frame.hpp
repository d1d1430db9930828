#pragma once
// What the trouser builder derives from a row before its first vertex: the
// feature switches, the hem raised over a boot when the legs are tucked,
// stiffness, cling, grid sizes, colours and the contexts of the surfaces.
// Exposed so tests can check the derived values without building a mesh.

#include <cstddef>
#include <cstdint>

#include "fw/math/vec3.hpp"
#include "kelvo/digitaltwin/garments/body_fit.hpp"
#include "kelvo/digitaltwin/garments/garment_data.hpp"
#include "kelvo/digitaltwin/garments/garment_dispatch.hpp"
#include "kelvo/digitaltwin/garments/garment_spec.hpp"
#include "kelvo/digitaltwin/garments/trouser_surfaces.hpp"

namespace kelvo::garments::apparel {

struct TrouserFrame {
  const GarmentSpec* spec = nullptr;
  FitBody body;
  MeshDetail detail;
  TrousersParams params;
  patterns::TrouserWords words;
  GarmentDataRow data;

  float waist = 1.0f;       // W, the row's first number
  float crotch = patterns::TROUSER_CROTCH_HEIGHT;
  bool tucked = false;      // legs tucked into the boots
  float hem = 0.08f;        // hem height, raised over a boot when tucked
  bool denim = false;
  float cling = 0.95f;
  float stiffness = 0.39f;
  std::uint32_t seat_bands = 4;
  float leg_length = 0.1f;  // max(W - hem, 0.1)
  float height_scale = 1.0f;
  bool texture_mode = false;  // detail coordinates instead of baked palette colours

  fw::Vec3 stripe_colour{}, panel_colour{};
  fw::Vec3 piping_colour{};              // 0.67 colour
  fw::Vec3 welt_colour{}, patch_colour{};  // 0.68 and 0.9 colour
  fw::Vec3 thread_colour{};              // 1.2 (0.7 colour + 0.3 accent), not clamped

  patterns::TrouserHipContext hip;
  patterns::PleatFrame pleats;
};

// Whether the legs go into the boots: never for TRS-01 or without boots,
// otherwise when the hem width factor is under the boot threshold. Always
// the complement of the boot rule cutting the shaft under the trousers.
bool trousers_tucked(const GarmentSpec& spec, float hem_width_factor, float boot_top) noexcept;

TrouserFrame derive_trouser_frame(const FitBody& body, const MeshDetail& detail, const GarmentSpec& spec,
                                  const TrousersParams& params);

// The leg context of leg side -1 (first) or +1 (second).
patterns::TrouserLegContext trouser_leg_context(const TrouserFrame& frame, float side);

// The number of vertices the builder appends for this frame.
std::size_t trouser_vertex_count(const TrouserFrame& frame);

// One seat-and-hip vertex: the pleat offset, the fitted hip point, the
// patterned surface colour times `shade`, moved `out` along
// (sin theta, 0, cos theta) and `down` metres down. This form reads the
// row's feature words at each call; the builder passes them resolved.
void add_trouser_grid_vertex(GarmentMeshBuilder& builder, const GarmentSpec& spec,
                             const patterns::TrouserHipContext& hip, float waist, bool smooth, float theta, float h,
                             float u, float v, float shade, float out, float down, fw::Vec2 uv);
void add_trouser_grid_vertex(GarmentMeshBuilder& builder, const GarmentSpec& spec, const patterns::TrouserWords& words,
                             const patterns::TrouserHipContext& hip, const patterns::PleatFrame& pleats, bool smooth,
                             float theta, float h, float u, float v, float shade, float out, float down, fw::Vec2 uv);
// The same on the angle's turn and the body's outline at h worked out
// beforehand (same result): the seat grid shares them along columns and rings.
void add_trouser_grid_vertex(GarmentMeshBuilder& builder, const GarmentSpec& spec, const patterns::TrouserWords& words,
                             const patterns::TrouserHipContext& hip, const patterns::PleatFrame& pleats, bool smooth,
                             float theta, const fit::TorsoTurn& turn, const BodyOutline& outline_at_h, float h,
                             float u, float v, float shade, float out, float down, fw::Vec2 uv);
// The same from the fitted hip point (pleat offset and hip point of the
// vertex, same result): rings at one height share it.
void add_fitted_trouser_grid_vertex(GarmentMeshBuilder& builder, const GarmentSpec& spec,
                                    const patterns::TrouserWords& words, bool smooth, fw::Vec3 hip_point,
                                    const fit::TorsoTurn& turn, float u, float v, float shade, float out, float down,
                                    fw::Vec2 uv);

// The pattern pass over a finished seat or leg part: detail coordinates
// with white colours in texture mode, else the palette colour baked in.
// `mirror` runs the texture columns the other way (the second leg).
void apply_pattern_texture(GarmentMeshBuilder& builder, const TrouserFrame& frame, const GarmentPart& part,
                           bool mirror);

}  // namespace kelvo::garments::apparel
