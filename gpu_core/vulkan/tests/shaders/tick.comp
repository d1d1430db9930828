#version 450
// The smallest useful dispatch: one invocation bumps one counter.
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) buffer Counter { uint value; } counter;
void main() { counter.value += 1u; }
