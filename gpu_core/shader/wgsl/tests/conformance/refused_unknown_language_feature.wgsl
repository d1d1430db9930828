// expect: error validation
// at: 4:10
// message: unknown language feature 'teleportation'
requires teleportation;
