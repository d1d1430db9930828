/*
 * Rasterises triangle meshes in software and saves the picture as an 8-bit RGB PNG. write_view_png
 * shades each triangle with one flat colour, project maps its corners to pixels and
 * Image::triangle fills it under a depth test. One Image is shared by the whole mesh list, so
 * garments hide one another by depth and not by list order. encode runs last and leaves closing
 * the file to its caller.
 */
#include "png_view.hpp"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "fw/color/color.hpp"

namespace kelvo::garments::tools {

namespace {

constexpr int WIDTH = 512, HEIGHT = 768;
// A fixed frame around a standing body so views of different rows compare.
constexpr float FLOOR_Y = -0.05f, TOP_Y = 1.85f;
// Pixels per unit of length, used on both axes: 768 / 1.9 is about 404, so a point at height 0
// lands near row 748 and the width covers about 0.63 to either side of the centre.
constexpr float SCALE = static_cast<float>(HEIGHT) / (TOP_Y - FLOOR_Y);

struct Projected {
  float x, y, depth;
};

// Larger depth means nearer: the front view keeps the highest z, the side view the highest x.
// Image y grows downwards, hence TOP_Y - p.y.
Projected project(fw::Vec3 p, ViewSide side) {
  const float across = side == ViewSide::Front ? p.x : p.z;
  const float depth = side == ViewSide::Front ? p.z : p.x;
  return {static_cast<float>(WIDTH) / 2.0f + across * SCALE, (TOP_Y - p.y) * SCALE, depth};
}

struct Image {
  std::vector<std::uint8_t> rgb = std::vector<std::uint8_t>(WIDTH * HEIGHT * 3, 235);
  // Starts at minus infinity so that the first finite depth at a pixel beats the background.
  std::vector<float> depth = std::vector<float>(WIDTH * HEIGHT, -std::numeric_limits<float>::infinity());

  void triangle(const Projected& a, const Projected& b, const Projected& c, const std::array<std::uint8_t, 3>& colour) {
    // Twice the signed area. Dividing the weights by it cancels the winding sign, so triangles
    // facing either way are drawn; near-zero areas are dropped before that division.
    const float area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    if (std::abs(area) < 1e-12f) return;
    const int x0 = std::max(0, static_cast<int>(std::floor(std::min({a.x, b.x, c.x}))));
    const int x1 = std::min(WIDTH - 1, static_cast<int>(std::ceil(std::max({a.x, b.x, c.x}))));
    const int y0 = std::max(0, static_cast<int>(std::floor(std::min({a.y, b.y, c.y}))));
    const int y1 = std::min(HEIGHT - 1, static_cast<int>(std::ceil(std::max({a.y, b.y, c.y}))));
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
        const float w0 = ((b.x - px) * (c.y - py) - (b.y - py) * (c.x - px)) / area;
        const float w1 = ((c.x - px) * (a.y - py) - (c.y - py) * (a.x - px)) / area;
        const float w2 = 1.0f - w0 - w1;
        if (w0 < 0.0f || w1 < 0.0f || w2 < 0.0f) continue;
        const float d = w0 * a.depth + w1 * b.depth + w2 * c.depth;
        const std::size_t i = static_cast<std::size_t>(y) * WIDTH + static_cast<std::size_t>(x);
        // On equal depth the triangle drawn earlier stays.
        if (d <= depth[i]) continue;
        depth[i] = d;
        std::copy(colour.begin(), colour.end(), rgb.begin() + static_cast<std::ptrdiff_t>(i * 3));
      }
  }
};

std::uint8_t to_byte(float linear) {
  const float s = fw::linear_to_srgb(std::clamp(linear, 0.0f, 1.0f));
  return static_cast<std::uint8_t>(std::lround(s * 255.0f));
}

// libpng reports errors by longjmp; nothing here changes after setjmp.
bool encode(FILE* file, const std::uint8_t* rgb) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // The null test must come first, as setjmp is then skipped and the cleanup passes no info
  // struct.
  if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, WIDTH, HEIGHT, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < HEIGHT; ++y) png_write_row(png, rgb + static_cast<std::size_t>(y) * WIDTH * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool write_view_png(const std::string& path, const std::vector<const GarmentMeshData*>& meshes, ViewSide side) {
  Image image;
  const fw::Vec3 light = fw::Vec3{0.3f, 0.5f, 0.8f}.normalize();
  // Swapping x and z keeps the light in the same place relative to the picture in both views.
  const fw::Vec3 view_light = side == ViewSide::Front ? light : fw::Vec3{light.z, light.y, light.x};
  for (const GarmentMeshData* mesh : meshes) {
    for (std::size_t t = 0; t + 2 < mesh->index_count(); t += 3) {
      const std::uint32_t i0 = mesh->index_at(t), i1 = mesh->index_at(t + 1), i2 = mesh->index_at(t + 2);
      const fw::Vec3 p0 = mesh->positions[i0], p1 = mesh->positions[i1], p2 = mesh->positions[i2];
      const fw::Vec3 n = (p1 - p0).cross(p2 - p0);
      const float len = n.length();
      // Brightness runs from 0.35 edge-on to 1.0 facing the light; a zero-length normal takes 0.35
      // and avoids dividing by zero.
      const float lit = len > 0.0f ? 0.35f + 0.65f * std::abs(n.dot(view_light)) / len : 0.35f;
      const fw::Vec4 c = (mesh->colors[i0] + mesh->colors[i1] + mesh->colors[i2]) / 3.0f;
      image.triangle(project(p0, side), project(p1, side), project(p2, side),
                     {to_byte(c.x * lit), to_byte(c.y * lit), to_byte(c.z * lit)});
    }
  }
  FILE* const file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = encode(file, image.rgb.data());
  // fclose comes first so the file is closed even when encoding failed, and buffered data that
  // cannot be flushed still gives false.
  return std::fclose(file) == 0 && ok;
}

}  // namespace kelvo::garments::tools
