// expect: ok
// features: f16
// f16 scalars, vectors and matrices in arithmetic and in storage buffers.
enable f16;
struct Half { v: vec4h, m: mat2x2h, s: f16 }
@group(0) @binding(0) var<storage, read_write> data: array<Half>;

@compute @workgroup_size(1)
fn main() {
  let h = data[0];
  let scaled = h.m * h.v.xy * 2.0h + vec2h(h.s);
  data[1].v = vec4h(scaled, f16(1.5), h.s * 0.5h);
  data[1].s = max(h.s, 1h);
}
