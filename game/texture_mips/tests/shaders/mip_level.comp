#version 450
// One mip level from the one above, exactly as the CPU generator makes it:
// a 2x2 box in linear light through the same integer sRGB tables, odd edges
// read twice, optionally alpha-weighted with alpha raised by a tenth.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0) readonly buffer Src { uint px[]; } src;
layout(set = 0, binding = 1) writeonly buffer Dst { uint px[]; } dst;
layout(set = 0, binding = 2) readonly buffer ToLinear { uint v[]; } to_linear;
layout(set = 0, binding = 3) readonly buffer ToSrgb { uint v[]; } to_srgb;
layout(set = 0, binding = 4) uniform Level { uint w; uint h; uint nw; uint nh; uint alpha_weighted; } level;
uint channel(uint p, uint c) { return (p >> (8u * c)) & 255u; }
void main() {
  uvec2 o = gl_GlobalInvocationID.xy;
  if (o.x >= level.nw || o.y >= level.nh) return;
  uint x0 = min(2u * o.x, level.w - 1u), x1 = min(2u * o.x + 1u, level.w - 1u);
  uint y0 = min(2u * o.y, level.h - 1u), y1 = min(2u * o.y + 1u, level.h - 1u);
  uint p[4] = uint[4](src.px[y0 * level.w + x0], src.px[y0 * level.w + x1], src.px[y1 * level.w + x0], src.px[y1 * level.w + x1]);
  uint a_sum = channel(p[0], 3u) + channel(p[1], 3u) + channel(p[2], 3u) + channel(p[3], 3u);
  bool weighted = level.alpha_weighted != 0u && a_sum != 0u;
  uint divisor = weighted ? a_sum : 4u;
  uint result = 0u;
  for (uint c = 0u; c < 3u; ++c) {
    uint sum = 0u;
    for (int i = 0; i < 4; ++i) {
      uint lin = to_linear.v[channel(p[i], c)];
      sum += weighted ? lin * channel(p[i], 3u) : lin;
    }
    result |= to_srgb.v[(sum + divisor / 2u) / divisor] << (8u * c);
  }
  uint alpha = level.alpha_weighted != 0u ? min(a_sum * 11u / 40u, 255u) : a_sum / 4u;
  dst.px[o.y * level.nw + o.x] = result | (alpha << 24u);
}
