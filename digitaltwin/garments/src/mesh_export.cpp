/*
 * Writes a garment mesh as text, either OBJ or ASCII PLY. Both writers emit the vertices first and
 * then the indices three at a time, and print floats through the same helper. OBJ keeps colours as
 * the stored floats, while PLY encodes them as bytes. Normals, uvs and colours must have one entry
 * per vertex.
 */
#include "kelvo/digitaltwin/garments/mesh_export.hpp"

#include <charconv>
#include <cmath>
#include <string>

namespace kelvo::garments {

namespace {

// Without a precision, to_chars gives the shortest text that reads back as the same float,
// whatever the locale. It writes no terminator, so the string is cut at r.ptr.
std::string num(float v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Clamps to 0..1, then applies the sRGB curve: linear 0.5 becomes about 0.735 and is written as
// 188.
int colour_byte(float linear) {
  const float c = linear < 0.0f ? 0.0f : (linear > 1.0f ? 1.0f : linear);
  const float s = c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
  return static_cast<int>(std::lround(s * 255.0f));
}

}  // namespace

void write_obj(std::ostream& out, const GarmentMeshData& mesh) {
  out << "# garment mesh: " << mesh.vertex_count() << " vertices, " << mesh.index_count() / 3 << " triangles\n";
  for (std::size_t i = 0; i < mesh.vertex_count(); ++i) {
    const auto& p = mesh.positions[i];
    const auto& c = mesh.colors[i];
    out << "v " << num(p.x) << ' ' << num(p.y) << ' ' << num(p.z) << ' ' << num(c.x) << ' ' << num(c.y) << ' '
        << num(c.z) << '\n';
  }
  for (const auto& uv : mesh.uvs) out << "vt " << num(uv.x) << ' ' << num(uv.y) << '\n';
  for (const auto& n : mesh.normals) out << "vn " << num(n.x) << ' ' << num(n.y) << ' ' << num(n.z) << '\n';
  // Leaves out an incomplete last triangle, which agrees with the rounded-down count in the header
  // line.
  for (std::size_t t = 0; t + 2 < mesh.index_count(); t += 3) {
    out << 'f';
    for (std::size_t k = 0; k < 3; ++k) {
      // OBJ counts from 1. One number serves position, uv and normal because the three lists run
      // in parallel.
      const std::uint32_t i = mesh.index_at(t + k) + 1;
      out << ' ' << i << '/' << i << '/' << i;
    }
    out << '\n';
  }
}

// The order of the properties in the header fixes the order of the values on each vertex line;
// change both together. Unlike OBJ, face indices here start at 0.
void write_ply(std::ostream& out, const GarmentMeshData& mesh) {
  out << "ply\nformat ascii 1.0\ncomment garment mesh\n"
      << "element vertex " << mesh.vertex_count() << '\n'
      << "property float x\nproperty float y\nproperty float z\n"
      << "property float nx\nproperty float ny\nproperty float nz\n"
      << "property float s\nproperty float t\n"
      << "property uchar red\nproperty uchar green\nproperty uchar blue\n"
      << "element face " << mesh.index_count() / 3 << '\n'
      << "property list uchar uint vertex_indices\nend_header\n";
  for (std::size_t i = 0; i < mesh.vertex_count(); ++i) {
    const auto& p = mesh.positions[i];
    const auto& n = mesh.normals[i];
    const auto& uv = mesh.uvs[i];
    const auto& c = mesh.colors[i];
    out << num(p.x) << ' ' << num(p.y) << ' ' << num(p.z) << ' ' << num(n.x) << ' ' << num(n.y) << ' ' << num(n.z)
        << ' ' << num(uv.x) << ' ' << num(uv.y) << ' ' << colour_byte(c.x) << ' ' << colour_byte(c.y) << ' '
        << colour_byte(c.z) << '\n';
  }
  for (std::size_t t = 0; t + 2 < mesh.index_count(); t += 3)
    out << "3 " << mesh.index_at(t) << ' ' << mesh.index_at(t + 1) << ' ' << mesh.index_at(t + 2) << '\n';
}

}  // namespace kelvo::garments
