struct Globals {
  time: f32,
  delta_time: f32,
  frame_count: u32,
  @if(SIXTEEN_BYTE_ALIGNMENT)
  _webgl2_padding: f32,
}
