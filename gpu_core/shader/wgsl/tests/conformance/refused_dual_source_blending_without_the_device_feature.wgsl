// expect: error missing_features
// message: DUAL_SOURCE_BLENDING
enable dual_source_blending;
