// expect: ok
// array(f(), 2)[1] is not a constant expression: f still runs.
// spirv: OpFunctionCall %int %bump
var<private> calls: i32;
fn bump() -> i32 { calls += 1; return calls; }
@group(0) @binding(0) var<storage, read_write> out: array<i32>;

@compute @workgroup_size(1)
fn main() {
  out[0] = array(bump(), 2)[1] + calls;
}
