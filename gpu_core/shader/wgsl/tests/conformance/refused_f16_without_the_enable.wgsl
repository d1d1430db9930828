// expect: error validation
// features: f16
// at: 5:17
// message: needs 'enable f16;'
var<private> x: f16;
