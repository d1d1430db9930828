// Build-time generator of the authored garment meshes: the five tops, the
// coat and the jeans that ship authored, for both body builds at the four
// levels of detail, built by the procedural garment builders on a bare
// body and written in the 26-byte vertex format.
//
//   authored_garment_gen <out-dir>   writes authored_<id>_<male|female>.bin
//
// Texture regions: the garment's grid parts (shell, sleeves, legs) are fabric
// (0); facings, bands, cuffs, ribbons and stitching are trim (1); small
// ellipsoids (buttons) take swatch 2. Raw u and v are chosen so that the
// decoder's per-slot formulas land the fabric in the atlas' first five
// eighths and the trim in the next two. Deterministic: the same build
// writes the same bytes.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fw/color/color.hpp"
#include "kelvo/digitaltwin/apparel/catalog/garment_catalog.hpp"
#include "kelvo/digitaltwin/garments/garment_dispatch.hpp"

namespace {

using kelvo::garments::GarmentMeshBuilder;

struct Authored {
  const char* id;
  const char* file;
  float scale, fabric_offset;  // the slot's texture constants
};
constexpr std::array<Authored, 7> GARMENTS = {{{"TOP-01", "top_01", 3.79f, 0.01f},
                                               {"TOP-02", "top_02", 3.79f, 0.01f},
                                               {"TOP-03", "top_03", 3.79f, 0.01f},
                                               {"TOP-04", "top_04", 3.79f, 0.01f},
                                               {"TOP-11", "top_11", 3.79f, 0.01f},
                                               {"COA-01", "coa_01", 3.65f, 0.01f},
                                               {"TRS-01", "trs_01", 3.94f, 1.0f}}};

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}
std::int16_t fixed(float v, float unit) {
  return static_cast<std::int16_t>(std::clamp(std::lround(v / unit), -32767L, 32767L));
}
std::uint8_t snorm8(float v) {
  return static_cast<std::uint8_t>(static_cast<std::int8_t>(std::clamp(std::lround(v * 127.0f), -127L, 127L)));
}
std::uint8_t unorm8(float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v * 255.0f), 0L, 255L)); }

// Region of every vertex from the part it belongs to.
std::vector<std::uint8_t> regions_of(const GarmentMeshBuilder& g) {
  std::vector<std::uint8_t> region(g.positions.size(), 1);
  for (std::size_t k = 0; k < g.parts.size(); ++k) {
    const auto& part = g.parts[k];
    std::uint8_t r = 1;
    if (part.segments >= 8 && part.bands >= 3) r = 0;
    else if (part.closed && part.bands == 6 && part.vertex_count() <= 120) r = 2;
    const std::uint64_t end = std::min<std::uint64_t>(part.first_vertex + part.vertex_count(), g.positions.size());
    for (std::uint64_t v = part.first_vertex; v < end; ++v) region[v] = r;
  }
  return region;
}

bool append_level(std::vector<std::uint8_t>& out, const GarmentMeshBuilder& g, const Authored& a, bool arm_slot) {
  const std::size_t n = g.positions.size();
  if (n >= 0xFFFF) return false;
  const std::vector<std::uint8_t> region = regions_of(g);
  std::vector<std::uint16_t> twin(n, 0xFFFF);
  for (const auto& w : g.welds)
    if (w.target < n && w.source < n) twin[w.target] = static_cast<std::uint16_t>(w.source);
  put32(out, static_cast<std::uint32_t>(n));
  put32(out, static_cast<std::uint32_t>(g.indices.size()));
  for (std::size_t v = 0; v < n; ++v) {
    const fw::Vec3 p = g.positions[v];
    put16(out, static_cast<std::uint16_t>(fixed(p.x, 0.0001f)));
    put16(out, static_cast<std::uint16_t>(fixed(p.y, 0.0001f)));
    put16(out, static_cast<std::uint16_t>(fixed(p.z, 0.0001f)));
    const fw::Vec3 nr = g.normals[v];
    out.insert(out.end(), {snorm8(nr.x), snorm8(nr.y), snorm8(nr.z)});
    const fw::Vec4 t = g.tangents[v];
    out.insert(out.end(), {snorm8(t.x), snorm8(t.y), snorm8(t.z), snorm8(t.w < 0.0f ? -1.0f : 1.0f)});
    // Raw v picks the tile column, raw u the repeat along the garment.
    const fw::Vec2 uv = g.uvs[v];
    const float across = uv.x - std::floor(uv.x);
    float tile = 0.0f;
    if (region[v] == 1) tile = 0.01f + 1.97f * across - 0.006f;
    else tile = 0.01f + 4.97f * across - a.fabric_offset;
    put16(out, static_cast<std::uint16_t>(fixed(tile * 4096.0f / a.scale, 1.0f)));
    put16(out, static_cast<std::uint16_t>(fixed(std::clamp(uv.y, -7.9f, 7.9f) * 4096.0f / a.scale, 1.0f)));
    const fw::Vec4 c = g.colors[v];
    out.insert(out.end(), {unorm8(fw::linear_to_srgb(c.x)), unorm8(fw::linear_to_srgb(c.y)),
                           unorm8(fw::linear_to_srgb(c.z))});
    const float limb = v < g.sway_aux.size() ? g.sway_aux[v] : 0.0f;
    out.push_back(unorm8(limb));
    out.push_back(0);
    out.push_back(region[v]);
    out.push_back(arm_slot && limb > 0.3f ? 1 : 0);
    put16(out, twin[v]);
  }
  for (std::uint32_t i : g.indices) put16(out, static_cast<std::uint16_t>(i));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: authored_garment_gen <out-dir>\n");
    return 2;
  }
  const std::string dir = argv[1];
  const kelvo::garments::GarmentCatalog rows = kelvo::apparel::catalog_rows();
  for (const Authored& a : GARMENTS) {
    const kelvo::garments::GarmentSpec* row = kelvo::apparel::find_garment(a.id);
    if (row == nullptr) {
      std::fprintf(stderr, "authored_garment_gen: %s is not in the catalog\n", a.id);
      return 1;
    }
    const bool arm_slot = row->slot <= 1;
    for (std::uint8_t female = 0; female < 2; ++female) {
      const kelvo::garments::FitBody body = kelvo::garments::fit::fit_body(female);
      std::vector<std::uint8_t> out;
      for (std::uint8_t tier = 0; tier < 4; ++tier) {
        const auto detail = kelvo::garments::MeshDetail::for_tier(static_cast<kelvo::garments::QualityTier>(tier));
        const GarmentMeshBuilder g =
            kelvo::garments::apparel::build_garment_mesh(*row, body, detail, kelvo::garments::OutfitContext{}, rows);
        if (!append_level(out, g, a, arm_slot)) {
          std::fprintf(stderr, "authored_garment_gen: %s tier %u has too many vertices\n", a.id, tier);
          return 1;
        }
      }
      const std::string path = dir + "/authored_" + a.file + (female ? "_female" : "_male") + ".bin";
      std::FILE* f = std::fopen(path.c_str(), "wb");
      if (f == nullptr || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "authored_garment_gen: cannot write %s\n", path.c_str());
        return 1;
      }
    }
  }
  return 0;
}
