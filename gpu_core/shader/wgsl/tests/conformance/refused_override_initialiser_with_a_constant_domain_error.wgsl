// expect: error validation
// at: 4:19
// message: 'log' of 0 is outside its domain
override o: f32 = log(0.0);
