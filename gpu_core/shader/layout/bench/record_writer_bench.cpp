// Packing 100,000 GPU records of the standard material's shape (192 bytes:
// colours, a mat3x3, scalars, a vec2, flags) through the layout engine's
// writer (slots resolved once by name, every write type- and bounds-checked)
// against a hand-written packer that memcpys at constant offsets. The ratio
// of the two is the writer's overhead; it must stay within 2x.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "kelvo/gpu_core/layout/record_writer.hpp"

namespace kelvo::gpu_core::layout {
namespace {

// Both benchmarks pack this many records per iteration from the same materials() input, so their
// times compare directly. At 192 bytes a record, one iteration fills 19,200,000 bytes.
constexpr std::size_t RECORDS = 100000;

// Host-side source values. Both packers copy member by member, so the order and padding of this
// struct need not match the GPU record.
struct Material {
  fw::Vec4 base_color, emissive, attenuation_color;
  fw::Mat3 uv_transform;
  fw::Vec3 reflectance;
  float roughness, metallic, diffuse_transmission, specular_transmission, thickness, ior, attenuation_distance,
      clearcoat, clearcoat_roughness, anisotropy_strength;
  fw::Vec2 anisotropy_rotation;
  std::uint32_t flags;
  float alpha_cutoff, parallax_depth_scale, max_parallax_layer_count, lightmap_exposure;
  std::uint32_t max_relief_steps, deferred_lighting_pass_id;
};

// Builds the input outside the timed loops. Many members take the index, so neighbouring records
// differ; every index below 100,000 is exact in a float.
std::vector<Material> materials() {
  std::vector<Material> out(RECORDS);
  for (std::size_t i = 0; i < RECORDS; ++i) {
    const float f = static_cast<float>(i);
    Material& m = out[i];
    m.base_color = {f, 1, 1, 1};
    m.emissive = {0, f, 0, 1};
    m.attenuation_color = {1, 1, f, 1};
    m.uv_transform = fw::Mat3::IDENTITY;
    m.reflectance = {0.5f, 0.5f, f};
    m.roughness = m.metallic = m.diffuse_transmission = m.specular_transmission = m.thickness = f;
    m.ior = 1.5f;
    m.attenuation_distance = m.clearcoat = m.clearcoat_roughness = m.anisotropy_strength = f;
    m.anisotropy_rotation = {1, 0};
    m.flags = static_cast<std::uint32_t>(i);
    m.alpha_cutoff = 0.5f;
    m.parallax_depth_scale = 0.1f;
    m.max_parallax_layer_count = 16;
    m.lightmap_exposure = 1;
    m.max_relief_steps = 5;
    m.deferred_lighting_pass_id = 1;
  }
  return out;
}

// Holds the resolved offset and type of each member, so the timed loop does no lookup by name. The
// slot types point into the LayoutSet that made them, which must outlive this struct because every
// put reads them.
struct Slots {
  FieldSlot base_color, emissive, attenuation_color, uv_transform, reflectance, roughness, metallic, diffuse,
      specular, thickness, ior, attenuation_distance, clearcoat, clearcoat_roughness, anisotropy_strength,
      anisotropy_rotation, flags, alpha_cutoff, parallax_depth_scale, max_layers, lightmap_exposure, relief_steps,
      pass_id;
  // Byte size of one record, used both as the stride between records and to size the output
  // buffer.
  std::uint32_t size;
};

// Describes the record, then resolves each member once. A record name may be described only once
// per LayoutSet, so a second call with the same set would stop the program.
Slots slots(LayoutSet& set) {
  const Type* f = set.f32();
  const Type* u = set.u32();
  const Type* r = set.record(
      "StandardMaterial",
      {{"base_color", set.vec(4, f)}, {"emissive", set.vec(4, f)}, {"attenuation_color", set.vec(4, f)},
       {"uv_transform", set.mat(3, 3, f)}, {"reflectance", set.vec(3, f)}, {"perceptual_roughness", f},
       {"metallic", f}, {"diffuse_transmission", f}, {"specular_transmission", f}, {"thickness", f}, {"ior", f},
       {"attenuation_distance", f}, {"clearcoat", f}, {"clearcoat_perceptual_roughness", f},
       {"anisotropy_strength", f}, {"anisotropy_rotation", set.vec(2, f)}, {"flags", u}, {"alpha_cutoff", f},
       {"parallax_depth_scale", f}, {"max_parallax_layer_count", f}, {"lightmap_exposure", f},
       {"max_relief_mapping_search_steps", u}, {"deferred_lighting_pass_id", u}});
  // The initializers are matched to Slots by position, not by name. Swapping two f32 members here
  // would pass the type check in put and silently write each value at the other's offset.
  return {field(r, "base_color"), field(r, "emissive"), field(r, "attenuation_color"), field(r, "uv_transform"),
          field(r, "reflectance"), field(r, "perceptual_roughness"), field(r, "metallic"),
          field(r, "diffuse_transmission"), field(r, "specular_transmission"), field(r, "thickness"),
          field(r, "ior"), field(r, "attenuation_distance"), field(r, "clearcoat"),
          field(r, "clearcoat_perceptual_roughness"), field(r, "anisotropy_strength"),
          field(r, "anisotropy_rotation"), field(r, "flags"), field(r, "alpha_cutoff"),
          field(r, "parallax_depth_scale"), field(r, "max_parallax_layer_count"), field(r, "lightmap_exposure"),
          field(r, "max_relief_mapping_search_steps"), field(r, "deferred_lighting_pass_id"), size_of(r)};
}

// Times the checked path. The set, slots, input and output buffer are all made before the loop,
// leaving zeroing, checks and copies to be measured.
void BM_LayoutWriter(benchmark::State& state) {
  LayoutSet set;
  const Slots s = slots(set);
  const std::vector<Material> ms = materials();
  std::vector<std::byte> out(RECORDS * s.size);
  for (auto _ : state) {
    for (std::size_t i = 0; i < RECORDS; ++i) {
      const Material& m = ms[i];
      // The writer spans exactly one record, so its bounds check stops a write that would spill
      // into the next one. Zeroing on every pass matches the memset in the hand-written packer and
      // clears the padding.
      RecordWriter w = RecordWriter::zeroed(std::span<std::byte>(out).subspan(i * s.size, s.size));
      w.put(s.base_color, m.base_color);
      w.put(s.emissive, m.emissive);
      w.put(s.attenuation_color, m.attenuation_color);
      w.put(s.uv_transform, m.uv_transform);
      w.put(s.reflectance, m.reflectance);
      w.put(s.roughness, m.roughness);
      w.put(s.metallic, m.metallic);
      w.put(s.diffuse, m.diffuse_transmission);
      w.put(s.specular, m.specular_transmission);
      w.put(s.thickness, m.thickness);
      w.put(s.ior, m.ior);
      w.put(s.attenuation_distance, m.attenuation_distance);
      w.put(s.clearcoat, m.clearcoat);
      w.put(s.clearcoat_roughness, m.clearcoat_roughness);
      w.put(s.anisotropy_strength, m.anisotropy_strength);
      w.put(s.anisotropy_rotation, m.anisotropy_rotation);
      w.put(s.flags, m.flags);
      w.put(s.alpha_cutoff, m.alpha_cutoff);
      w.put(s.parallax_depth_scale, m.parallax_depth_scale);
      w.put(s.max_layers, m.max_parallax_layer_count);
      w.put(s.lightmap_exposure, m.lightmap_exposure);
      w.put(s.relief_steps, m.max_relief_steps);
      w.put(s.pass_id, m.deferred_lighting_pass_id);
    }
    // Makes the packed bytes count as used and memory as observed, so the compiler cannot drop the
    // stores whose cost is being measured.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // Counts records rather than loop passes, so the reported rate is records per second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * RECORDS));
}
BENCHMARK(BM_LayoutWriter)->Unit(benchmark::kMillisecond);

// Copies the object's bytes with no bounds or type check. The width written is sizeof v, so the
// argument's type must match the WGSL member; memcpy also avoids any alignment demand on p.
template <class T>
void at(std::byte* p, std::size_t offset, const T& v) {
  std::memcpy(p + offset, &v, sizeof v);
}
// Goes through a plain array so that exactly 16 bytes in x, y, z, w order are written, whatever
// the memory layout of fw::Vec4.
void vec4_at(std::byte* p, std::size_t offset, fw::Vec4 v) {
  const float f[4] = {v.x, v.y, v.z, v.w};
  std::memcpy(p + offset, f, sizeof f);
}

// The baseline: same input, zeroing and member order as BM_LayoutWriter, but with offsets fixed in
// the code. A change to the record in slots() has to be repeated here by hand, or the two stop
// doing equal work.
void BM_HandWrittenPacker(benchmark::State& state) {
  const std::vector<Material> ms = materials();
  // The last member ends at 184 + 4 = 188, which rounds up to 192 because the vec4 members give
  // the record an alignment of 16.
  constexpr std::size_t SIZE = 192;
  std::vector<std::byte> out(RECORDS * SIZE);
  for (auto _ : state) {
    for (std::size_t i = 0; i < RECORDS; ++i) {
      const Material& m = ms[i];
      std::byte* p = out.data() + i * SIZE;
      std::memset(p, 0, SIZE);
      vec4_at(p, 0, m.base_color);
      vec4_at(p, 16, m.emissive);
      vec4_at(p, 32, m.attenuation_color);
      for (int c = 0; c < 3; ++c) {
        const fw::Vec3 col = m.uv_transform.col(c);
        // Each mat3x3 column takes 16 bytes, so the columns start at 48, 64 and 80 and the matrix
        // ends at 96. The fourth lane is padding, written as zero.
        vec4_at(p, 48 + 16 * static_cast<std::size_t>(c), fw::Vec4{col.x, col.y, col.z, 0.0f});
      }
      const float refl[3] = {m.reflectance.x, m.reflectance.y, m.reflectance.z};
      // Only 12 bytes are written: a vec3 is aligned to 16 but has size 12, so the roughness
      // scalar follows directly at 108.
      std::memcpy(p + 96, refl, sizeof refl);
      at(p, 108, m.roughness);
      at(p, 112, m.metallic);
      at(p, 116, m.diffuse_transmission);
      at(p, 120, m.specular_transmission);
      at(p, 124, m.thickness);
      at(p, 128, m.ior);
      at(p, 132, m.attenuation_distance);
      at(p, 136, m.clearcoat);
      at(p, 140, m.clearcoat_roughness);
      at(p, 144, m.anisotropy_strength);
      const float rot[2] = {m.anisotropy_rotation.x, m.anisotropy_rotation.y};
      // A vec2 of f32 is aligned to 8. The scalar before it ends at 148, so this starts at 152 and
      // bytes 148 to 151 stay zero from the memset.
      std::memcpy(p + 152, rot, sizeof rot);
      at(p, 160, m.flags);
      at(p, 164, m.alpha_cutoff);
      at(p, 168, m.parallax_depth_scale);
      at(p, 172, m.max_parallax_layer_count);
      at(p, 176, m.lightmap_exposure);
      at(p, 180, m.max_relief_steps);
      at(p, 184, m.deferred_lighting_pass_id);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * RECORDS));
}
BENCHMARK(BM_HandWrittenPacker)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvo::gpu_core::layout
