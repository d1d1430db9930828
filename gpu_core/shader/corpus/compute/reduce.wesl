import package::util::sizes::{GROUP, LIMIT};
@if(HASHED) import package::util::hash::pcg;

const_assert GROUP <= LIMIT;

@group(0) @binding(0) var<storage, read_write> values: array<f32>;

var<workgroup> partial: array<f32, GROUP>;

@compute @workgroup_size(GROUP)
fn reduce(@builtin(local_invocation_index) li: u32, @builtin(workgroup_id) wg: vec3u) {
  var v = values[wg.x * GROUP + li];
  @if(HASHED)
  v = v + f32(pcg(li) & 1u);
  partial[li] = v;
  workgroupBarrier();
  for (var stride = GROUP / 2u; stride > 0u; stride = stride / 2u) {
    if (li < stride) {
      partial[li] = partial[li] + partial[li + stride];
    }
    workgroupBarrier();
  }
  if (li == 0u) {
    values[wg.x] = partial[0];
  }
}
