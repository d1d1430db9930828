#pragma once
// Where the contact code is built twice: with the baseline SSE encoding,
// and with AVX's three-operand (VEX) encoding of the same operations
// (GCC on x86-64). Both builds perform the same IEEE operations in the
// same order (AVX alone brings no fused multiply-add), so they give the
// same bits; the VEX one spends fewer instructions copying registers.

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KELVO_CONTACT_VEX 1

namespace kelvo::geometry::detail {

// Whether this processor runs the VEX builds. Read at load time, not
// behind a function-local static, whose guard made each picking call save
// registers and take a frame around its two jumps. A call made before
// the initialiser runs finds it false and takes the SSE build, which
// gives the same bits.
extern const bool processor_has_avx;

}  // namespace kelvo::geometry::detail
#endif
