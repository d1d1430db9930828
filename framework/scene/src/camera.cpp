/*
 * Resolves a camera's render target into a normalized key and gives that key an order, a hash and
 * a debug text. Resolving replaces "the primary window" with a concrete window entity, so two
 * cameras that name the same window differently end up with the same key. Order and hash have to
 * agree: keys that compare as 0 must hash alike, which is why scale factors pass through matching
 * NaN and zero rules in both.
 */
#include "fw/scene/camera.hpp"

#include <bit>
#include <cmath>

#include "fw/core/hash.hpp"

namespace fw {

namespace {

// NaN equals NaN and sorts after every number; -0 equals +0.
int compare_scale(float a, float b) noexcept {
  // Plain `<` is false both ways for NaN, which would make it tie with every number and break the
  // ordering that sorted containers need.
  const bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
  return a < b ? -1 : (b < a ? 1 : 0);
}
template <class T>
int three_way(const T& a, const T& b) noexcept {
  return a < b ? -1 : (b < a ? 1 : 0);
}
std::uint64_t scale_bits(float v) noexcept {
  // Different NaN bit patterns, and +0 and -0, collapse to one value each, because `compare_scale`
  // calls them equal.
  if (std::isnan(v)) return 0x7fc00000u;
  if (v == 0.0f) return 0;
  return std::bit_cast<std::uint32_t>(v);
}

}  // namespace

// Orders by kind of target first, then by the fields of that kind; 0 means the same target. The
// case numbers follow the order of the variant's alternatives, and since a wrong `std::get` throws
// inside a noexcept function, reordering the variant without changing this switch ends the
// program.
int NormalizedRenderTarget::compare(const NormalizedRenderTarget& a, const NormalizedRenderTarget& b) noexcept {
  if (a.value.index() != b.value.index()) return a.value.index() < b.value.index() ? -1 : 1;
  switch (a.value.index()) {
    case 0: return three_way(std::get<Window>(a.value).window, std::get<Window>(b.value).window);
    case 1: {
      const Image& x = std::get<Image>(a.value);
      const Image& y = std::get<Image>(b.value);
      // Two views of one image at different scale factors remain distinct keys; the scale is
      // looked at when the ids tie.
      if (int c = three_way(x.handle.id(), y.handle.id())) return c;
      return compare_scale(x.scale_factor, y.scale_factor);
    }
    case 2: return three_way(std::get<TextureView>(a.value).handle.value, std::get<TextureView>(b.value).handle.value);
    default: {
      const None& x = std::get<None>(a.value);
      const None& y = std::get<None>(b.value);
      if (int c = three_way(x.width, y.width)) return c;
      return three_way(x.height, y.height);
    }
  }
}

std::size_t NormalizedRenderTargetHash::operator()(const NormalizedRenderTarget& t) const noexcept {
  // Starting from the alternative's index keeps targets of different kinds apart even when their
  // fields hold the same numbers.
  std::uint64_t h = detail::fixed_hash_u64(t.value.index());
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, NormalizedRenderTarget::Window>) {
          h = detail::hash_combine(h, v.window.to_bits());
        } else if constexpr (std::is_same_v<V, NormalizedRenderTarget::Image>) {
          const AssetId<fw::Image> id = v.handle.id();
          const auto& repr = id.repr();
          // An asset id is either an index with a generation or a UUID. The generation goes into
          // the upper 32 bits, so a reused index with a new generation hashes from a different
          // value.
          if (const auto* i = std::get_if<AssetIndex>(&repr)) {
            h = detail::hash_combine(h, (std::uint64_t(i->generation) << 32) | i->index);
          } else {
            const auto& bytes = std::get<Uuid>(repr).as_bytes();
            h = detail::hash_combine(h, detail::fixed_hash_bytes(bytes.data(), bytes.size()));
          }
          h = detail::hash_combine(h, scale_bits(v.scale_factor));
        } else if constexpr (std::is_same_v<V, NormalizedRenderTarget::TextureView>) {
          h = detail::hash_combine(h, v.handle.value);
        } else {
          // Packing the width above the height keeps 2 by 3 apart from 3 by 2, which a sum or an
          // xor would not.
          h = detail::hash_combine(h, (std::uint64_t(v.width) << 32) | v.height);
        }
      },
      t.value);
  return static_cast<std::size_t>(h);
}

void fw_debug(std::string& out, const NormalizedRenderTarget& t) {
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, NormalizedRenderTarget::Window>) {
          out += "Window(" + to_string(v.window) + ")";
        } else if constexpr (std::is_same_v<V, NormalizedRenderTarget::Image>) {
          out += "Image(";
          fw_debug(out, v.handle.id());
          // `std::to_string` prints six decimals, so a scale of 1.5 reads 1.500000, and scales
          // that differ by less than that may print alike.
          out += ", " + std::to_string(v.scale_factor) + ")";
        } else if constexpr (std::is_same_v<V, NormalizedRenderTarget::TextureView>) {
          out += "TextureView(" + std::to_string(v.handle.value) + ")";
        } else {
          out += "None { width: " + std::to_string(v.width) + ", height: " + std::to_string(v.height) + " }";
        }
      },
      t.value);
}

// Yields nullopt in one case: the target is the primary window and there is no primary. Callers
// must handle it as a camera with nowhere to draw for now.
std::optional<NormalizedRenderTarget> normalize_render_target(const RenderTarget& target, std::optional<Entity> primary) {
  return std::visit(
      [&](const auto& v) -> std::optional<NormalizedRenderTarget> {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, render_target::Window>) {
          // A window named explicitly wins, whether or not a primary exists.
          if (v.window.entity) return NormalizedRenderTarget::window(*v.window.entity);
          if (primary) return NormalizedRenderTarget::window(*primary);
          return std::nullopt;
        } else if constexpr (std::is_same_v<V, render_target::Image>) {
          return NormalizedRenderTarget{NormalizedRenderTarget::Image{v.handle, v.scale_factor}};
        } else if constexpr (std::is_same_v<V, render_target::TextureView>) {
          return NormalizedRenderTarget{NormalizedRenderTarget::TextureView{v.handle}};
        } else {
          return NormalizedRenderTarget{NormalizedRenderTarget::None{v.size.x, v.size.y}};
        }
      },
      target);
}

}  // namespace fw
