# Writes the C++ source of the two skin digests the hair-card build accepts:
# the SHA-256 of the generated male and female ultra body files.
#   cmake -DMALE=<file> -DFEMALE=<file> -DOUT=<source> -P skin_digests.cmake
foreach(f MALE FEMALE)
  if(NOT EXISTS "${${f}}")
    message(FATAL_ERROR "skin digests: missing body file ${${f}}")
  endif()
  file(SHA256 "${${f}}" ${f}_DIGEST)
endforeach()
set(text "// Generated at build time from the generated body files; not kept in the repository.
#include \"kelvo/digitaltwin/human_hair/skin_digests.hpp\"

namespace kelvo::digitaltwin::hair {

std::string_view neutral_skin_digest() noexcept { return \"${MALE_DIGEST}\"; }
std::string_view research_skin_digest() noexcept { return \"${FEMALE_DIGEST}\"; }

}  // namespace kelvo::digitaltwin::hair
")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${text}")
