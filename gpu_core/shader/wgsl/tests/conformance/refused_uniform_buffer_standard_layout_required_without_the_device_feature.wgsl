// expect: error missing_features
// at: 4:10
// message: UNIFORM_BUFFER_STANDARD_LAYOUT
requires uniform_buffer_standard_layout;
