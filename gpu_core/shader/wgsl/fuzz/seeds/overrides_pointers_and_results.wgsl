enable subgroups;
enable primitive_index;

override block: u32 = 8u;
@id(3) override gain: f32 = 2.0;
override half_block = block / 2u;
var<workgroup> tile: array<u32, block>;
var<workgroup> halves: array<f32, half_block * 2u>;
var<private> bias: u32 = half_block + 1u;

struct Items { count: u32, values: array<f32> }
@group(0) @binding(0) var<storage, read_write> items: Items;
@group(0) @binding(1) var<storage, read_write> words: array<u32>;

fn words_in(p: ptr<storage, array<u32>, read_write>) -> u32 { return arrayLength(p); }
fn last_word(p: ptr<storage, array<u32>, read_write>) -> u32 { return (*p)[words_in(p) - 1u]; }
fn items_in(p: ptr<storage, Items, read_write>) -> u32 { return arrayLength(&(*p).values); }
fn scale_item(p: ptr<storage, Items, read_write>, i: u32) { (*p).values[i] = (*p).values[i] * gain; }

@compute @workgroup_size(block) fn main(@builtin(local_invocation_index) i: u32, @builtin(subgroup_size) lanes: u32) {
  tile[i] = i + bias;
  halves[i] = f32(i) * gain;
  workgroupBarrier();
  let f = frexp(halves[i] + 1.0);
  let m = modf(vec2<f32>(halves[i], -1.25));
  let v = frexp(vec3<f32>(1.0, 2.0, 3.0));
  words[i] = tile[(i + 1u) % block] + u32(f.exp) + u32(m.whole.x) + u32(v.exp.z) + words_in(&words) + last_word(&words);
  scale_item(&items, i);
  items.count = items_in(&items) + subgroupAdd(lanes);
}

@fragment fn shade(@builtin(primitive_index) primitive: u32) -> @location(0) vec4<f32> {
  let parts = modf(f32(primitive) * 0.5);
  return vec4<f32>(parts.fract, parts.whole, 0.0, 1.0);
}
