// expect: error validation
// at: 5:10
// message: offset + count must be at most 32
fn f() -> u32 {
  return extractBits(0xFFu, 28u, 8u);
}
