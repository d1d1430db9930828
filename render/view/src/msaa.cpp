#include "kelvo/render/view/msaa.hpp"

#include <string>

#include "fw/core/fatal.hpp"

namespace kelvo::render {

Msaa msaa_from_sample_count(std::uint32_t count) {
  switch (count) {
    case 1: return Msaa::Off;
    case 2: return Msaa::Sample2;
    case 4: return Msaa::Sample4;
    case 8: return Msaa::Sample8;
    default: break;  // a count, not an enum: every other value is refused
  }
  fw::fatal("Unsupported MSAA sample count: " + std::to_string(count));
}

}  // namespace kelvo::render
