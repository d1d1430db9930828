#pragma once
// What kind of data a slab holds: element size, how many elements make one
// slot (the unit of allocation, always a whole number of 4-byte words so
// every GPU write is aligned), the buffer usages the data needs and a class
// byte chosen by the user. Slabs are shared only by equal layouts, so
// classes never mix even when their sizes agree.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kelvo::render {

struct ElementLayout {
  std::uint64_t element_size = 0;
  std::uint32_t elements_per_slot = 1;
  std::uint32_t usages = 0;
  std::uint8_t element_class = 0;

  // Slots of 1, 2 or 4 elements, by element_size mod 4 (0 → 1, 2 → 2, odd → 4).
  static ElementLayout make(std::uint8_t element_class, std::uint64_t element_size, std::uint32_t usages);

  std::uint64_t slot_size() const { return element_size * elements_per_slot; }
  friend bool operator==(const ElementLayout&, const ElementLayout&) = default;
};

// "vertex " / "index " / "storage " / "" for the union of the layout's and
// the allocator's usages: the class word of slab buffer labels.
const char* slab_class_word(std::uint32_t usages);

}  // namespace kelvo::render

template <>
struct std::hash<kelvo::render::ElementLayout> {
  std::size_t operator()(const kelvo::render::ElementLayout& l) const noexcept {
    std::size_t h = std::hash<std::uint64_t>{}(l.element_size);
    h = h * 31 + l.elements_per_slot;
    h = h * 31 + l.usages;
    return h * 31 + l.element_class;
  }
};
