// expect: ok
// Module-scope private variables initialised with composite constants
// (written as OpConstantComposite initialisers).
// spirv: OpConstantComposite %mat2v2float
struct Particle { mass: f32, velocity: vec2f, tags: array<u32, 2> }
const origin = vec2f(0.5, -0.5);
const start = Particle(2.0, origin, array<u32, 2>(7u, 9u));

var<private> rotation: mat2x2f = mat2x2f(0.0, 1.0, -1.0, 0.0);
var<private> columns = mat2x2f(vec2f(1.0, 0.0), vec2f(0.0, 1.0));
var<private> weights: array<f32, 3> = array<f32, 3>(0.25, 0.5, 0.25);
var<private> counts = array(1, 2, 3);
var<private> particle: Particle = Particle(1.0, vec2f(2.0, 3.0), array<u32, 2>(4u, 5u));
var<private> from_const = start;
var<private> nested = array<mat2x2f, 2>(mat2x2f(), mat2x2f(1.0, 2.0, 3.0, 4.0));

@group(0) @binding(0) var<storage, read_write> out: array<f32>;

@compute @workgroup_size(1)
fn main() {
  particle.velocity = rotation * particle.velocity;
  out[0] = particle.velocity.x + weights[1] + f32(counts[2]) + columns[1].y + from_const.mass + nested[1][1].x;
  out[1] = f32(from_const.tags[1] + particle.tags[0]);
}
