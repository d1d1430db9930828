// expect: ok
// features: subgroups
// The subgroup functions (shuffles, quad operations, reductions, scans,
// votes, ballots) and the subgroup built-ins of a compute shader.
// spirv: OpGroupNonUniformShuffleXor
// spirv: OpGroupNonUniformShuffleUp
// spirv: OpGroupNonUniformShuffleDown
// spirv: OpGroupNonUniformQuadBroadcast
// spirv: OpGroupNonUniformQuadSwap
// spirv: BuiltIn SubgroupId
// spirv: BuiltIn NumSubgroups
enable subgroups;
@group(0) @binding(0) var<storage, read_write> out: array<f32>;

@compute @workgroup_size(64)
fn main(@builtin(subgroup_invocation_id) lane: u32, @builtin(subgroup_size) size: u32,
        @builtin(subgroup_id) group: u32, @builtin(num_subgroups) groups: u32) {
  let v = f32(lane);
  let shuffled = subgroupShuffle(v, 0u) + subgroupShuffleXor(v, 1u) + subgroupShuffleUp(v, 1u) + subgroupShuffleDown(v, 1u);
  let quads = quadBroadcast(v, 2u) + quadSwapX(v) + quadSwapY(v) + quadSwapDiagonal(vec2f(v)).y;
  let scans = subgroupAdd(v) + subgroupInclusiveAdd(v) + subgroupExclusiveMul(v) + subgroupMax(v) + subgroupMin(v);
  let all = subgroupAll(v >= 0.0);
  let any = subgroupAny(v > 1.0);
  let votes = select(0.0, 1.0, all && any) + f32(subgroupBallot(lane == 0u).x);
  out[lane + group * size] = shuffled + quads + scans + votes + subgroupBroadcastFirst(v) + subgroupBroadcast(v, 1u) + f32(groups);
  // Every lane takes part in the reduction; only the elected one stores it.
  let ored = subgroupOr(lane);
  if (subgroupElect()) { out[0] = f32(ored); }
}
