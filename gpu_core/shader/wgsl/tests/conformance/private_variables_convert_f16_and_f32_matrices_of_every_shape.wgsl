// expect: ok
// features: f16
// Private variables initialised with a conversion between f16 and f32
// matrices, both ways, in each of the nine matrix shapes: the constant is
// converted (and rounded to f16) when the module is checked.
enable f16;

const half22 = mat2x2<f16>(1.5, 2.5, 3.5, 4.5);
const single22 = mat2x2f(0.1, 1.1, 2.1, 3.1);
var<private> to_f32_22 = mat2x2<f32>(half22);
var<private> to_f16_22: mat2x2<f16> = mat2x2<f16>(single22);
const half23 = mat2x3<f16>(1.5, 2.5, 3.5, 4.5, 5.5, 6.5);
const single23 = mat2x3f(0.1, 1.1, 2.1, 3.1, 4.1, 5.1);
var<private> to_f32_23 = mat2x3<f32>(half23);
var<private> to_f16_23: mat2x3<f16> = mat2x3<f16>(single23);
const half24 = mat2x4<f16>(1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5);
const single24 = mat2x4f(0.1, 1.1, 2.1, 3.1, 4.1, 5.1, 6.1, 7.1);
var<private> to_f32_24 = mat2x4<f32>(half24);
var<private> to_f16_24: mat2x4<f16> = mat2x4<f16>(single24);
const half32 = mat3x2<f16>(1.5, 2.5, 3.5, 4.5, 5.5, 6.5);
const single32 = mat3x2f(0.1, 1.1, 2.1, 3.1, 4.1, 5.1);
var<private> to_f32_32 = mat3x2<f32>(half32);
var<private> to_f16_32: mat3x2<f16> = mat3x2<f16>(single32);
const half33 = mat3x3<f16>(1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5);
const single33 = mat3x3f(0.1, 1.1, 2.1, 3.1, 4.1, 5.1, 6.1, 7.1, 8.1);
var<private> to_f32_33 = mat3x3<f32>(half33);
var<private> to_f16_33: mat3x3<f16> = mat3x3<f16>(single33);
const half34 = mat3x4<f16>(1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5, 10.5, 11.5, 12.5);
const single34 = mat3x4f(0.1, 1.1, 2.1, 3.1, 4.1, 5.1, 6.1, 7.1, 8.1, 9.1, 10.1, 11.1);
var<private> to_f32_34 = mat3x4<f32>(half34);
var<private> to_f16_34: mat3x4<f16> = mat3x4<f16>(single34);
const half42 = mat4x2<f16>(1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5);
const single42 = mat4x2f(0.1, 1.1, 2.1, 3.1, 4.1, 5.1, 6.1, 7.1);
var<private> to_f32_42 = mat4x2<f32>(half42);
var<private> to_f16_42: mat4x2<f16> = mat4x2<f16>(single42);
const half43 = mat4x3<f16>(1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5, 10.5, 11.5, 12.5);
const single43 = mat4x3f(0.1, 1.1, 2.1, 3.1, 4.1, 5.1, 6.1, 7.1, 8.1, 9.1, 10.1, 11.1);
var<private> to_f32_43 = mat4x3<f32>(half43);
var<private> to_f16_43: mat4x3<f16> = mat4x3<f16>(single43);
const half44 = mat4x4<f16>(1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5, 10.5, 11.5, 12.5, 13.5, 14.5, 15.5, 16.5);
const single44 = mat4x4f(0.1, 1.1, 2.1, 3.1, 4.1, 5.1, 6.1, 7.1, 8.1, 9.1, 10.1, 11.1, 12.1, 13.1, 14.1, 15.1);
var<private> to_f32_44 = mat4x4<f32>(half44);
var<private> to_f16_44: mat4x4<f16> = mat4x4<f16>(single44);
@group(0) @binding(0) var<storage, read_write> out: array<f32, 9>;

@compute @workgroup_size(1)
fn main() {
  out[0] = to_f32_22[1][1] + f32(to_f16_22[0][1]);
  out[1] = to_f32_23[1][2] + f32(to_f16_23[0][1]);
  out[2] = to_f32_24[1][3] + f32(to_f16_24[0][1]);
  out[3] = to_f32_32[2][1] + f32(to_f16_32[0][1]);
  out[4] = to_f32_33[2][2] + f32(to_f16_33[0][1]);
  out[5] = to_f32_34[2][3] + f32(to_f16_34[0][1]);
  out[6] = to_f32_42[3][1] + f32(to_f16_42[0][1]);
  out[7] = to_f32_43[3][2] + f32(to_f16_43[0][1]);
  out[8] = to_f32_44[3][3] + f32(to_f16_44[0][1]);
}
