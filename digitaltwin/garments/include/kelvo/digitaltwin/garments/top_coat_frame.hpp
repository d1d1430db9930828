#pragma once
// What the top and coat builder derives from a row before its first vertex:
// the switches its feature words select, the ease, stiffness and cling, the
// grid sizes of the body, and the sampler contexts every piece and the
// detail pass share. Exposed so tests can check the derived values against
// the rules without building a mesh.
//
// The frame holds pointers to the row and to itself (the torso context
// refers to the neckline context), so it is neither copied nor moved: make
// it in place with derive_top_coat_frame and keep the row alive meanwhile.

#include <cstddef>
#include <cstdint>

#include "kelvo/digitaltwin/garments/body_fit.hpp"
#include "kelvo/digitaltwin/garments/garment_dispatch.hpp"
#include "kelvo/digitaltwin/garments/garment_spec.hpp"
#include "kelvo/digitaltwin/garments/upper_surfaces.hpp"

namespace kelvo::garments::apparel {

struct TopCoatFrame {
  const GarmentSpec* spec = nullptr;
  FitBody body;
  MeshDetail detail;
  // The row's UpperNumbers as the builder reads them (TopOrCoatParams).
  float hem_height = 0.0f, ease_factor = 1.0f, sleeve_length = 0.0f;
  patterns::UpperWords words;

  bool is_coat = false;
  bool open_front = false;
  bool coat_open = false;
  bool double_tailored = false;
  bool boxy_rib_crew = false;
  bool cape = false, racer = false, straps_or_racer = false;
  bool sleeveless_no_cape = false;
  bool hide_sleeves = false;
  bool detail_uvs = false;
  float ease = 0.0f;
  float stiffness = 0.39f;
  float cling = 0.94f;
  float section_exponent = 0.91f;

  // Body columns S, rings N (raised for long open coats and sleeveless
  // rows at the coarse tiers) and body rows R (a multiple of 4).
  std::uint32_t segments = 12, rings = 6, rows = 8;
  // Armhole half width in columns and its bottom and top rows.
  std::uint32_t armhole_half = 1, armhole_bottom = 4, armhole_top = 7;
  // Rows of the back vent (0 without one).
  std::uint32_t vent_rows = 0;

  patterns::FrontOpening opening;
  patterns::NecklineContext neckline;
  patterns::TorsoSampleContext torso;

  TopCoatFrame() = default;
  TopCoatFrame(const TopCoatFrame&) = delete;
  TopCoatFrame& operator=(const TopCoatFrame&) = delete;
};

// Fills `frame` from the row. The catalog resolves OutfitContext::trousers;
// an absent row or one not of the trousers kind counts as no trousers.
void derive_top_coat_frame(TopCoatFrame& frame, const FitBody& body, const MeshDetail& detail,
                           const GarmentSpec& spec, const TopOrCoatParams& params, const GarmentCatalog& catalog);

// The number of vertices the builder appends for this frame, its detail
// pass included; the builder sizes its lists with it.
std::size_t top_coat_vertex_count(const TopCoatFrame& frame);

// Height fraction of body row `row` of `rows`: three quarters of the rows
// reach the top line at 0.8, the last quarter the shoulders.
float body_row_height(std::uint32_t row, std::uint32_t rows) noexcept;

}  // namespace kelvo::garments::apparel
