/*
 * Computes how many elements fill a slot of whole 4-byte words and picks the usage word for slab
 * labels.
 */
#include "kelvo/render/slab_allocator/element_layout.hpp"

#include "kelvo/gpu_core/types.hpp"

namespace kelvo::render {

ElementLayout ElementLayout::make(std::uint8_t element_class, std::uint64_t element_size, std::uint32_t usages) {
  // Smallest count whose total size divides by 4: 14-byte elements leave 2, so two make a 28-byte
  // slot.
  static constexpr std::uint32_t PER_SLOT_BY_REMAINDER[4] = {1, 4, 2, 4};
  return ElementLayout{.element_size = element_size,
                       .elements_per_slot = PER_SLOT_BY_REMAINDER[element_size % 4],
                       .usages = usages,
                       .element_class = element_class};
}

const char* slab_class_word(std::uint32_t usages) {
  namespace u = gpu_core::buffer_usage;
  // The first match wins, so VERTEX with INDEX reads as vertex.
  if (usages & u::VERTEX) return "vertex ";
  if (usages & u::INDEX) return "index ";
  if (usages & u::STORAGE) return "storage ";
  return "";
}

}  // namespace kelvo::render
