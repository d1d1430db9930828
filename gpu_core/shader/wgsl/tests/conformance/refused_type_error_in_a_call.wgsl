// expect: error validation
// at: 5:29
// message: cannot use
fn half(x: f32) -> f32 { return x * 0.5; }
fn f() -> f32 { return half(true); }
