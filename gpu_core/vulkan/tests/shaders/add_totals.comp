#version 450
// Adds the running total of the blocks before each block (computed in
// place by one invocation per block) to every element of the block.
layout(local_size_x = 256) in;
layout(set = 0, binding = 0) buffer Data { uint values[]; } data;
layout(set = 0, binding = 1) buffer Totals { uint values[]; } totals;
void main() {
  uint block = gl_WorkGroupID.x;
  uint before = 0u;
  for (uint b = 0u; b < block; ++b) before += totals.values[b];
  data.values[gl_GlobalInvocationID.x] += before;
}
