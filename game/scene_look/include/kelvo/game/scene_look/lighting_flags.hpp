#pragma once
// The command-line switches of the optional ray-traced lighting path and
// the resource whose presence turns the path on. Without any of the four
// flags the game lights its scene with raster lighting alone and none of
// this exists in the world.
//
// "--dlss", "--restir", "--raylit" and "--ray-reconstruction" are matched
// as whole byte strings, case-sensitive; anything else (a different case,
// "--dlss=1", bytes that are not UTF-8) is ignored, and repeating a flag
// changes nothing. The program path (first argument) is never a flag.

#include <cstdint>
#include <span>
#include <string>

#include "fw/app/app.hpp"
#include "fw/core/uuid.hpp"
#include "kelvo/render/dlss/dlss.hpp"

namespace kelvo::game {

struct LightingFlags {
  // 2: no lighting flag; 1: ray-traced lighting with ReSTIR sampling;
  // 0: ray-traced lighting without ReSTIR.
  std::uint8_t mode = 2;
  std::uint8_t ray_reconstruction = 0;  // 1 with "--ray-reconstruction"
  std::uint8_t dlss = 0;                // 1 with "--dlss"

  // The three bytes as one value, mode lowest; byte 3 is zero.
  constexpr std::uint32_t packed() const noexcept {
    return static_cast<std::uint32_t>(mode) | static_cast<std::uint32_t>(ray_reconstruction) << 8 |
           static_cast<std::uint32_t>(dlss) << 16;
  }
  constexpr bool path_wanted() const noexcept { return mode != 2; }
  // DLSS super resolution or ray reconstruction is asked for.
  constexpr bool dlss_wanted() const noexcept { return ray_reconstruction != 0 || dlss != 0; }
  friend bool operator==(const LightingFlags&, const LightingFlags&) = default;
};

// The process's own command line.
LightingFlags parse_lighting_flags();
// The same over given arguments, program path first, as raw bytes.
LightingFlags parse_lighting_flags(std::span<const std::string> args);

// Resource of the main world; its presence switches the ray-traced path
// on. Inserted once by the path's installation, removed when the adapter
// lacks ray tracing, never re-inserted.
struct NativeRaylit {
  bool restir = false;              // ReSTIR sampling
  bool ray_reconstruction = false;  // DLSS ray reconstruction asked for
  bool dlss = false;                // DLSS super resolution asked for
  friend bool operator==(const NativeRaylit&, const NativeRaylit&) = default;
};

namespace native_raylit {

// The identifier by which the DLSS runtime knows this program,
// cc57590b-2a58-4793-91cd-f23ea8601129. Fixed: changing it makes the
// runtime treat the game as a different application.
inline constexpr fw::Uuid DLSS_PROJECT_ID = fw::Uuid::from_u64_pair(0xcc57590b2a584793ull, 0x91cdf23ea8601129ull);

// Inserts the DLSS package's DlssProjectId with DLSS_PROJECT_ID when DLSS
// is wanted; otherwise does nothing.
void insert_dlss_resource(LightingFlags flags, fw::App& app);

}  // namespace native_raylit
}  // namespace kelvo::game
