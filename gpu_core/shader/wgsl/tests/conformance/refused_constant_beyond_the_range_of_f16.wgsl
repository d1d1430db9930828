// expect: error validation
// at: 6:18
// message: does not fit in f16
// features: f16
enable f16;
const big: f16 = exp(12.0h);
