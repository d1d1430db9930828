#pragma once

// Plain single-precision vectors for the shader references: every operation
// rounds to f32 like the shader does (no contraction, no wider temporaries).

namespace kelvo::render::shader_reference {

struct Vec2 {
  float x = 0, y = 0;
};
struct Vec3 {
  float x = 0, y = 0, z = 0;
};
struct Vec4 {
  float x = 0, y = 0, z = 0, w = 0;
};
// Columns, as WGSL's matCxR.
struct Mat3 {
  Vec3 c[3];
};

}  // namespace kelvo::render::shader_reference
