// expect: ok
// Every atomic function on i32 and u32, in storage and workgroup memory.
struct Counters { hits: atomic<u32>, low: atomic<i32> }
@group(0) @binding(0) var<storage, read_write> counters: Counters;
var<workgroup> local_max: atomic<u32>;

@compute @workgroup_size(32)
fn main(@builtin(local_invocation_index) i: u32) {
  atomicStore(&local_max, 0u);
  let before = atomicAdd(&counters.hits, 1u);
  atomicSub(&counters.hits, 0u);
  atomicMax(&local_max, i);
  atomicMin(&counters.low, -i32(i));
  atomicAnd(&counters.hits, 0xFFFFu);
  atomicOr(&counters.hits, 1u);
  atomicXor(&counters.hits, 2u);
  _ = atomicExchange(&counters.low, 5);
  let swapped = atomicCompareExchangeWeak(&counters.hits, before, before + 1u);
  if (swapped.exchanged) { atomicAdd(&local_max, swapped.old_value); }
  _ = atomicLoad(&local_max);
}
