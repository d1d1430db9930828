// expect: ok
// A loop inside a continuing block owns its breaks (a for, a while and a
// switch there too); only a break of the continuing block's own loop must
// be a break-if.
@group(0) @binding(0) var<storage, read_write> out: u32;

@compute @workgroup_size(1)
fn main() {
  var i = 0u;
  loop {
    i++;
    continuing {
      loop {
        if (i > 2u) { break; }
        i++;
      }
      for (var j = 0u; j < 3u; j++) { if (j == 1u) { break; } }
      while (true) { break; }
      switch i { case 7u: { break; } default: {} }
      break if i > 5u;
    }
  }
  out = i;
}
