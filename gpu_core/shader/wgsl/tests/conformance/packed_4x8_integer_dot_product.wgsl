// expect: ok
// Four 8-bit lanes in a u32: packing (wrapping and clamping), unpacking
// (zero- and sign-extending) and the packed dot products, in plain integer
// instructions.
requires packed_4x8_integer_dot_product;
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@group(0) @binding(1) var<storage, read_write> lanes: array<vec4i>;

@compute @workgroup_size(1)
fn main() {
  let a = pack4xI8(lanes[0]);
  let b = pack4xU8(vec4u(lanes[1]));
  let c = pack4xI8Clamp(lanes[2]);
  let d = pack4xU8Clamp(vec4u(lanes[3]));
  lanes[4] = unpack4xI8(a) + vec4i(unpack4xU8(b));
  out[0] = dot4U8Packed(a, b) + u32(dot4I8Packed(c, d));
}
