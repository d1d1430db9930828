// expect: error validation
// at: 5:36
// message: uniform storage requires that array elements are aligned to 16 bytes
// Without the device's standard uniform layout, the 16-byte rules hold.
@group(0) @binding(0) var<uniform> u: array<f32, 4>;
@group(0) @binding(1) var<storage, read_write> out: f32;

@compute @workgroup_size(1)
fn main() { out = u[1]; }
