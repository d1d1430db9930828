// expect: ok
// Uniform and storage pointers as arguments (whole buffers, members,
// elements picked at run time, passed on again, held by let) need no
// variable pointers, and a swizzle through a pointer reads the vector.
// spirv-not: VariablePointers
// spirv: OpVectorShuffle %v4float
struct Light { color: vec4f, dir: vec4f }
struct Lights { count: u32, items: array<Light, 8> }
struct Particles { data: array<vec4f> }

@group(0) @binding(0) var<uniform> lights: Lights;
@group(0) @binding(1) var<storage, read_write> particles: Particles;
@group(0) @binding(2) var<storage, read_write> plain: array<vec4f>;

fn shade(l: ptr<uniform, Light>) -> vec4f { return (*l).color * l.dir.w; }
fn total(all: ptr<uniform, Lights>) -> vec4f {
  var sum = vec4f(0.0);
  for (var k = 0u; k < all.count; k++) { sum += shade(&all.items[k]); }
  return sum;
}
fn bump(p: ptr<storage, vec4f, read_write>) { *p = p.wzyx + vec4f(1.0); }
fn bump_all(ps: ptr<storage, Particles, read_write>, i: u32) {
  bump(&ps.data[i]);
  bump(&(*ps).data[i + 1u]);
}
fn first(a: ptr<storage, array<vec4f>, read_write>) -> vec4f { return a[0]; }
fn spin(v: ptr<function, vec4f>) -> vec4f { return v.zxyw; }

@compute @workgroup_size(16)
fn main(@builtin(global_invocation_id) id: vec3u) {
  let target = &particles.data[id.x];
  bump(target);
  bump_all(&particles, id.x);
  bump(&plain[id.x]);
  var v = total(&lights) + shade(&lights.items[2]) + first(&plain);
  let q = &v;
  plain[0] = spin(&v) + q.wzyx;
}
