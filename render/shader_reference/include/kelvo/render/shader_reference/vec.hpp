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
struct Mat4 {
  Vec4 c[4];
};
struct Mat3x2 {  // three columns of two rows (a 2D affine map)
  Vec2 c[3];
};
struct Mat4x3 {  // four columns of three rows (a 3D affine map)
  Vec3 c[4];
};
struct Mat3x4 {  // three columns of four rows (a transposed 3D affine map)
  Vec4 c[3];
};
struct Mat2x4 {
  Vec4 c[2];
};

}  // namespace kelvo::render::shader_reference
