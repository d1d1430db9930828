#pragma once
// The scanned-character asset set as files: the generator writes it into the
// build's asset folder, tests write a tiny one into a temporary folder.
//
// No scan data is held by the project, so the bodies are generated from the
// same two bodies the garment tables measure: the torso and legs on the
// body surface's rings (BODY_SURFACE, topped by its shoulder field, closed
// at the hips and neck by the coarse fit outline), the feet on its foot
// fields, the arms on the fit's arm sections (closed at the fingertips),
// the neck risen from the shoulder field's crest and the head on the scalp
// chart (open round the eyes); garments and skin weights fit them. Eyes are
// two spheres on the eye line. Everything is deterministic.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kelvo/digitaltwin/scan_character/body.hpp"
#include "kelvo/digitaltwin/scan_character/scan_geometry_writer.hpp"

namespace kelvo::tools {

struct ScanAssetOptions {
  // Tiny meshes and 8 x 8 textures: for tests, where only behaviour counts.
  bool tiny = false;
};

digitaltwin::scan_character::ScanGeometryFile scan_body_file(digitaltwin::scan_character::BodySex sex,
                                                             digitaltwin::scan_character::QualityTier tier,
                                                             const ScanAssetOptions& options);
digitaltwin::scan_character::ScanGeometryFile scan_eyes_file(digitaltwin::scan_character::BodySex sex,
                                                             const ScanAssetOptions& options);
// Baseline JPEG of a width x height RGB image.
std::vector<std::uint8_t> encode_rgb_jpeg(const std::vector<std::uint8_t>& rgb, std::uint32_t width,
                                          std::uint32_t height, int quality);

// Writes DIR/scan-game/... (every file of the set); false and a message on
// failure.
// The bare skin of a build's body texture, RGB8 rows of `size` texels (what
// the JPEG files hold before compression; the brow tables paint over it).
std::vector<std::uint8_t> skin_image(digitaltwin::scan_character::BodySex sex, std::uint32_t size);

bool write_scan_assets(const std::filesystem::path& dir, const ScanAssetOptions& options, std::string& error);

}  // namespace kelvo::tools
