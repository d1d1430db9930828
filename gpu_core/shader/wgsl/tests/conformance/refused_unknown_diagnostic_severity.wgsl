// expect: error parse
// at: 4:12
// message: unknown severity 'loud'
diagnostic(loud, derivative_uniformity);
