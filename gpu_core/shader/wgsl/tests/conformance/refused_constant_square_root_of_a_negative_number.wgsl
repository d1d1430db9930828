// expect: error validation
// at: 4:20
// message: 'sqrt' of -4 is outside its domain [0, inf)
const root = 2.0 * sqrt(-4.0);
