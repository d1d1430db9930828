// expect: ok
// The right side of a decided `&&` or `||` is typed but not evaluated, so
// the division by zero and the overflow it holds are no errors.
const n = 0;
const_assert n == 0 || (10 / n > 1);
const safe = n != 0 && (10 % n == 0);
const_assert !safe;
const wide = false && (i32(4294967295) == 0);
@group(0) @binding(0) var<storage, read_write> out: u32;

@compute @workgroup_size(1)
fn main() {
  let guarded = n == 0 || (sqrt(-1.0) > 0.0);
  out = select(0u, 1u, guarded && !wide);
}
