struct Counters { total: atomic<u32>, low: atomic<i32>, items: array<u32> }
@group(0) @binding(0) var<storage, read_write> c: Counters;
@group(0) @binding(1) var<storage, read> input: array<vec2f>;
var<workgroup> tile: array<u32, 64>;
var<workgroup> flag: u32;
var<private> seed: u32 = 7u;
@compute @workgroup_size(64) fn main(@builtin(local_invocation_index) li: u32, @builtin(workgroup_id) g: vec3u) {
  let n = arrayLength(&c.items);
  tile[li] = countOneBits(li) + reverseBits(li) + firstLeadingBit(li) + countLeadingZeros(li)
      + countTrailingZeros(li) + extractBits(li, 2u, 3u) + insertBits(li, 5u, 1u, 40u);
  workgroupBarrier();
  let top = workgroupUniformLoad(&flag);
  let old = atomicAdd(&c.total, tile[63u - li]);
  atomicMin(&c.low, -i32(li));
  let r = atomicCompareExchangeWeak(&c.total, old, old + 1u);
  storageBarrier();
  seed = seed * 1664525u + 1013904223u;
  let packed = pack4x8unorm(vec4f(input[li % arrayLength(&input)], 0.5, 1.0)) ^ pack2x16float(vec2f(1.5));
  c.items[li + g.x * 64u] = packed + select(0u, 1u, r.exchanged) + top + atomicLoad(&c.total) + seed
      + u32(dot(unpack4x8snorm(packed), vec4f(1.0))) + u32(dot(vec3i(1, 2, 3), vec3i(i32(li))));
}
