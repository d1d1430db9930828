// expect: ok
// arrayLength of a runtime-sized array reached through a let pointer, a
// pointer parameter, and a structure's last member through either.
struct Items { count: u32, values: array<f32> }
@group(0) @binding(0) var<storage, read_write> words: array<u32>;
@group(0) @binding(1) var<storage, read_write> items: Items;

fn length_of(p: ptr<storage, array<u32>, read_write>) -> u32 { return arrayLength(p); }
fn values_in(p: ptr<storage, Items, read_write>) -> u32 { return arrayLength(&p.values); }

@compute @workgroup_size(1)
fn main() {
  let w = &words;
  let it = &items;
  let v = &items.values;
  words[0] = arrayLength(w) + length_of(&words) + length_of(w);
  words[1] = arrayLength(&it.values) + values_in(&items) + values_in(it) + arrayLength(v);
}
