@group(0) @binding(0) var<storage, read_write> out: array<i32>;
fn f(x: i32) -> i32 {
  var v = 0;
  loop { v += 1; if (v == 3) { continue; } continuing { break if v > x; } }
  for (var i = 0; i < 4 && v < 100; i++) { v = v * 2; if (v > 50) { break; } }
  while (v > 10 || x < 0) { v -= 3; }
  switch v { case 1, 2: { v = 10; } case 3: { return 7; } default: { v += x / (x - x); } }
  return v % 5 + (x >> 33u) + (x << 2u);
}
@compute @workgroup_size(8, 2) fn main(@builtin(global_invocation_id) id: vec3u) {
  out[id.x] = f(i32(id.x));
}
