// expect: ok
// A function-scope const sizes a local array, alone and in an expression;
// it shadows a module-scope constant of the same name.
const taps = 2;
@group(0) @binding(0) var<storage, read_write> out: array<f32>;

@compute @workgroup_size(1)
fn main() {
  const taps = 5;
  var kernel: array<f32, taps>;
  var padded: array<f32, taps + 1>;
  kernel[4] = 1.0;
  padded[5] = kernel[4];
  out[0] = padded[5];
}
