/*
 * Builds the list of named reference cases for the shading functions. Each case made here pairs
 * fixed input rows and a random input generator with a function that evaluates the code on one
 * Vec4 and returns one Vec4. Since that is the sole channel in and out, integers, 32-bit words and
 * structs are squeezed into floats on the way. Cases for larger topics come from the add_ helpers,
 * which append to the same vector.
 */
#include "kelvo/lit_renderer/reference/pbr_cases.hpp"

#include "pbr_case_rows.hpp"

namespace kelvo::lit_renderer::reference {

using namespace case_rows;

std::vector<ReferenceCase> pbr_reference_cases() {
  std::vector<ReferenceCase> cases;
  add_random_cases(cases);
  cases.push_back(make(
      "interleaved_gradient_noise", 2e-3f, {{0, 0, 0, 0}, {13.5f, 7.25f, 63, 0}, {1919, 1079, 200, 0}},
      [](std::mt19937& rng) { return Vec4{uniform(rng, 0, 2048), uniform(rng, 0, 2048), std::floor(uniform(rng, 0, 1000)), 0}; },
      [](Vec4 v) {
        // The same pixel is evaluated at two counters 64 frames apart, so one row shows how the
        // noise treats both. The row with z = 63 covers frames 63 and 127.
        const auto frame = static_cast<std::uint32_t>(v.z);
        return Vec4{interleaved_gradient_noise({v.x, v.y}, frame), interleaved_gradient_noise({v.x, v.y}, frame + 64u), 0, 0};
      },
      kRandomInputs, true));
  cases.push_back(make(
      "hammersley_2d", 1e-6f, {{0, 1, 0, 0}, {1, 4, 0, 0}, {255, 256, 0, 0}},
      [](std::mt19937& rng) {
        // The count is drawn first because the index range depends on it. Both are whole numbers
        // up to 65536, which a float holds exactly, so the casts below lose nothing.
        const float n = std::floor(uniform(rng, 1, 65536));
        return Vec4{std::floor(uniform(rng, 0, n)), n, 0, 0};
      },
      [](Vec4 v) {
        const Vec2 h = hammersley_2d(static_cast<std::uint32_t>(v.x), static_cast<std::uint32_t>(v.y));
        return Vec4{h.x, h.y, 0, 0};
      }));
  cases.push_back(make(
      "square_to_disk", 1e-5f, {{0, 0, 1, 0}, {0, 0, 2.5f, 0}, {1, 1, 1, 0}, {-1, 0.5f, 3, 0}},
      [](std::mt19937& rng) { return Vec4{uniform(rng, -1, 1), uniform(rng, -1, 1), uniform(rng, 0.1f, 10), 0}; },
      [](Vec4 v) {
        const Vec2 d = square_to_disk({v.x, v.y}, v.z);
        return Vec4{d.x, d.y, 0, 0};
      }));
  cases.push_back(make(
      "cube direction and uv", 1e-5f, {{0.5f, 0.5f, 0, 0}, {0.1f, 0.9f, 3, 0}, {0.99f, 0.01f, 5, 0}},
      [](std::mt19937& rng) {
        // The margin of 0.001 keeps uv off the face borders, where two faces share a direction and
        // the round trip could return the other face.
        return Vec4{uniform(rng, 0.001f, 0.999f), uniform(rng, 0.001f, 0.999f), static_cast<float>(rng() % 6), 0};
      },
      [](Vec4 v) {
        const CubeUV back = dir_to_cube_uv(sample_cube_dir({v.x, v.y}, static_cast<std::uint32_t>(v.z)));
        return Vec4{back.uv.x, back.uv.y, static_cast<float>(back.face), sample_cube_dir({v.x, v.y}, static_cast<std::uint32_t>(v.z)).x};
      }));
  // The first two rows have equal magnitude on all three axes, so they pin which face wins a tie.
  // The row {0, -2, 0} is not unit length.
  cases.push_back(make(
      "dir_to_cube_uv", 1e-5f, {{1, 1, 1, 0}, {-1, 1, -1, 0}, {0, -2, 0, 0}, {0.3f, 0.2f, -0.9f, 0}},
      [](std::mt19937& rng) { return v3(unit(rng)); },
      [](Vec4 v) {
        const CubeUV c = dir_to_cube_uv({v.x, v.y, v.z});
        return Vec4{c.uv.x, c.uv.y, static_cast<float>(c.face), 0};
      }));
  // The second operand is the first one reversed, so four numbers supply both colours. {1, 0, 0,
  // 0.5} is paired with {0.5, 0, 0, 1}.
  cases.push_back(make(
      "porter_duff_over", 1e-6f, {{1, 0, 0, 0.5f}, {0, 0, 0, 0}, {1, 1, 1, 1}},
      [](std::mt19937& rng) { return Vec4{uniform(rng, 0, 1), uniform(rng, 0, 1), uniform(rng, 0, 1), uniform(rng, 0, 1)}; },
      [](Vec4 v) { return porter_duff_over(v, {v.w, v.z, v.y, v.x}); }));
  // The two rows are opposite corners of the viewport used below: 10 + 640 = 650 and 20 + 360 =
  // 380. The random range also reaches points outside it.
  cases.push_back(make(
      "coords_to_viewport_uv", 1e-6f, {{10, 20, 0, 0}, {650, 380, 0, 0}},
      [](std::mt19937& rng) { return Vec4{uniform(rng, 0, 700), uniform(rng, 0, 400), 0, 0}; },
      [](Vec4 v) {
        const Vec2 uv = coords_to_viewport_uv({v.x, v.y}, {10, 20, 640, 360});
        return Vec4{uv.x, uv.y, 0, 0};
      }));
  cases.push_back(make(
      "vec3_to_rgb9e5_", 0,
      {{1, 0, 0, 0}, {1.999f, 0, 0, 0}, {65408, 0, 0, 0}, {1e9f, 2, 0, 0}, {-1, -0.5f, -65408, 0}, {0, 0, 0, 0},
       {0.5f, 0.25f, 0.125f, 0}},
      [](std::mt19937& rng) {
        // Drawing the exponent uniformly spreads the inputs over many magnitudes, up to 2^17 =
        // 131072, beyond the 65408 row. The first channel may go slightly negative.
        const float top = std::exp2(uniform(rng, -20, 17));
        return Vec4{top * uniform(rng, -0.1f, 1), top * uniform(rng, 0, 1), top * uniform(rng, 0, 1), 0};
      },
      [](Vec4 v) { return halves(vec3_to_rgb9e5_({v.x, v.y, v.z})); }));
  // A float carries 24 significant bits, so a 32-bit word travels as two halves and is joined
  // again before the call.
  cases.push_back(make("rgb9e5_to_vec3_", 0, {halves(0), halves(0xFFFFFFFFu), halves(16u << 27 | 256u)}, random_halves,
                       [](Vec4 v) { return v3(rgb9e5_to_vec3_(joined(v.x, v.y))); }));
  // Two functions share each row: x feeds floor_log2_, while y and z form the word for
  // extract_bits. The exponential draw keeps x positive, as a logarithm needs.
  cases.push_back(make(
      "floor_log2_ and extract_bits", 0, {{1, 0, 0, 0}, {0.75f, 0xFFFF, 0xFFFF, 0}, {65408, 0x1234, 0xABCD, 0}},
      [](std::mt19937& rng) {
        const Vec4 h = random_halves(rng);
        return Vec4{std::exp2(uniform(rng, -30, 30)), h.x, h.y, 0};
      },
      [](Vec4 v) {
        return Vec4{static_cast<float>(floor_log2_(v.x)), static_cast<float>(extract_bits(joined(v.y, v.z), 5u, 11u)), 0, 0};
      }));
  // The fixed rows hold values outside 0 to 1 and values halfway between two byte steps, such as
  // 0.5 * 255 = 127.5. The random ones are exact multiples of 1/255, so rounding ties do not
  // decide them.
  cases.push_back(make(
      "pack_unorm4x8_", 0, {{0, 1, 0.5f, 2}, {-1, 0.5f / 255.0f, 0, 0}},
      [](std::mt19937& rng) {
        auto byte = [&] { return static_cast<float>(rng() % 256) / 255.0f; };
        return Vec4{byte(), byte(), byte(), byte()};
      },
      [](Vec4 v) { return halves(pack_unorm4x8_(v)); }));
  cases.push_back(make("unpack_unorm4x8_", 1e-7f, {halves(0), halves(0xFF80FF00u)}, random_halves,
                       [](Vec4 v) { return unpack_unorm4x8_(joined(v.x, v.y)); }));
  cases.push_back(make(
      "pack_24bit_normal_and_flags", 0, {{0, 1, 0x1AB, 0}, {0.5f, 0.25f, 0, 0}},
      [](std::mt19937& rng) {
        // Steps of 1/4095 match 12 bits per normal component. The flags are drawn from 10 bits
        // although 24 bits of normal leave room for 8, so words above 0xFF, like 0x1AB, are passed
        // as well.
        auto step = [&] { return static_cast<float>(rng() % 4096) / 4095.0f; };
        return Vec4{step(), step(), static_cast<float>(rng() % 1024), 0};
      },
      [](Vec4 v) { return halves(pack_24bit_normal_and_flags({v.x, v.y}, static_cast<std::uint32_t>(v.z))); }));
  cases.push_back(make("unpack_24bit_normal and unpack_flags", 1e-7f, {halves(0xABFFF000u)}, random_halves, [](Vec4 v) {
    const std::uint32_t w = joined(v.x, v.y);
    const Vec2 n = unpack_24bit_normal(w);
    return Vec4{n.x, n.y, static_cast<float>(unpack_flags(w)), 0};
  }));
  cases.push_back(make("deferred flags", 0, {halves(1u << 29, (1u << 5) | (1u << 8)), halves(0, 0)},
                       [](std::mt19937& rng) { return halves(any_u32(rng), any_u32(rng)); },
                       [](Vec4 v) {
                         // The mesh word comes from x and y, the material word from z and w. The
                         // output records the packed flags and what the reverse conversion
                         // recovers from them.
                         const std::uint32_t d = deferred_flags_from_mesh_material_flags(joined(v.x, v.y), joined(v.z, v.w));
                         const FlagPair back = mesh_material_flags_from_deferred_flags(d);
                         return Vec4{static_cast<float>(d), static_cast<float>(back.material), hi(back.mesh), 0};
                       }));
  // Here x is merely a row index for material_row and input_row. A row added to either helper is
  // not evaluated until its loop limit grows too.
  std::vector<Vec4> material_rows, input_rows;
  for (int r = 0; r < 12; ++r) material_rows.push_back({static_cast<float>(r), 0, 0, 0});
  for (int r = 0; r < 11; ++r) input_rows.push_back({static_cast<float>(r), 0, 0, 0});
  // The trailing 0 stands where another case passes kRandomInputs. The generator is a stub, since
  // a random row index would have no meaning.
  cases.push_back(make("standard_material_new", 0, material_rows, [](std::mt19937&) { return Vec4{}; },
                       [](Vec4 v) { return material_row(static_cast<int>(v.x)); }, 0));
  cases.push_back(make("pbr_input_new", 0, input_rows, [](std::mt19937&) { return Vec4{}; },
                       [](Vec4 v) { return input_row(static_cast<int>(v.x)); }, 0));
  add_view_cases(cases);
  add_deferred_cases(cases);
  add_lighting_cases(cases);
  add_cluster_cases(cases);
  add_cluster_lookup_cases(cases);
  add_shadow_lookup_cases(cases);
  add_lightmap_probe_cases(cases);
  add_fragment_cases(cases);
  add_light_probe_cases(cases);
  add_fog_cases(cases);
  add_volumetric_fog_cases(cases);
  add_ssao_cases(cases);
  return cases;
}

}  // namespace kelvo::lit_renderer::reference
