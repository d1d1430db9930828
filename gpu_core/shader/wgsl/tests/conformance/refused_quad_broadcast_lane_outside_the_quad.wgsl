// expect: error validation
// features: subgroups
// at: 6:47
// message: the lane of quadBroadcast is 0 to 3
enable subgroups;
fn f(v: f32) -> f32 { return quadBroadcast(v, 4u); }
