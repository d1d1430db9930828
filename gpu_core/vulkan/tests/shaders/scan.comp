#version 450
// Inclusive prefix sum of 256-element blocks (Hillis-Steele in shared
// memory); each workgroup writes its block total to `totals`.
layout(local_size_x = 256) in;
layout(set = 0, binding = 0) buffer Data { uint values[]; } data;
layout(set = 0, binding = 1) buffer Totals { uint values[]; } totals;
shared uint scratch[256];
void main() {
  uint i = gl_GlobalInvocationID.x;
  uint l = gl_LocalInvocationID.x;
  scratch[l] = data.values[i];
  barrier();
  for (uint step = 1u; step < 256u; step <<= 1u) {
    uint add = l >= step ? scratch[l - step] : 0u;
    barrier();
    scratch[l] += add;
    barrier();
  }
  data.values[i] = scratch[l];
  if (l == 255u) totals.values[gl_WorkGroupID.x] = scratch[l];
}
