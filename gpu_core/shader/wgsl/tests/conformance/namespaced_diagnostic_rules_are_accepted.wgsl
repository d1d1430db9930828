// expect: ok
// Rules of other tools (a.b) and unknown rules change nothing here.
diagnostic(warning, vendor.some_lint);
@diagnostic(off, another_rule)
@compute @workgroup_size(1) fn main() {}
