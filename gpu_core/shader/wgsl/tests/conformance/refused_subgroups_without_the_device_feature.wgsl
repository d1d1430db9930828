// expect: error missing_features
// message: SUBGROUP
enable subgroups;
