#pragma once
// The two skin digests the built-in hair fits: SHA-256 (64 lowercase
// hexadecimal characters) of the body file a digital human lists as its
// mesh source. Compiled in at build time from the generated scanned
// characters: the neutral skin is the male ultra body file, the research
// skin the female ultra body file.

#include <string_view>

namespace kelvo::digitaltwin::hair {

std::string_view neutral_skin_digest() noexcept;
std::string_view research_skin_digest() noexcept;

}  // namespace kelvo::digitaltwin::hair
