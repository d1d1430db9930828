// expect: ok
// A module without entry points keeps each function with its pointer
// parameters (exported for linking); a call passing a part of a private or
// workgroup variable goes to a version of the callee for that part, since
// SPIR-V passes only whole variables and parameters.
struct S { a: f32, b: array<f32, 4> }
var<private> p: S;
var<workgroup> w: array<vec4f, 8>;
fn set(q: ptr<private, f32>) { *q = 1.0; }
fn twice(q: ptr<private, f32>) { set(q); let r = q; set(r); }
fn grow(q: ptr<workgroup, vec4f>) { *q += vec4f(2.0); }
fn g(i: i32) {
  set(&p.b[i]);
  set(&p.a);
  twice(&p.b[2]);
  let part = &p.b[1];
  twice(part);
  grow(&w[i]);
}
