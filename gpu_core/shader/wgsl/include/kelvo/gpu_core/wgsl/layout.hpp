#pragma once
// Host-shareable memory layout of structures, one implementation for both
// sides of the CPU/GPU contract: the translator places the members of every
// struct it checks with it, and the host layout engine (gpu_core/shader/layout)
// places the records the CPU writes with it, so a record described on the
// host lands at exactly the offsets a shader declaring it reads.
//
// Scalar, vector, matrix and array sizes and alignments are those of
// types.hpp (align_of, size_of, array_stride); this file adds member
// placement and the uniform address space's extra rules.

#include <cstdint>
#include <optional>
#include <string>

#include "kelvo/gpu_core/wgsl/types.hpp"

namespace kelvo::gpu_core::wgsl {

// Places members one after another: each at the next multiple of its
// alignment; the struct's alignment is the largest member alignment and its
// size the end of the last member rounded up to that alignment.
class StructPlacer {
public:
  // The largest structure either side accepts (offsets stay signed 32-bit).
  static constexpr std::uint64_t MAX_SIZE = 0x7FFFFFFFull;

  // The member's offset, or nothing when the struct would grow past MAX_SIZE.
  std::optional<std::uint32_t> place(std::uint32_t align, std::uint32_t size);
  std::uint32_t align() const { return align_; }
  std::uint32_t size() const { return round_up(align_, end_); }

private:
  std::uint32_t end_ = 0;
  std::uint32_t align_ = 1;
};

// The uniform address space's stricter layout: array strides multiples of 16,
// struct and array members at multiples of roundUp(16, alignment), and
// roundUp(16, size) bytes of room after a struct member. Returns the first
// violation as text (naming `where`, the variable or struct that holds t),
// nothing when t may be used in a uniform buffer.
std::optional<std::string> uniform_layout_problem(const Type* t, const std::string& where);

}  // namespace kelvo::gpu_core::wgsl
