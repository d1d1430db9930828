// The globals uniform: the clock and frame counter of the frame being drawn,
// written once a frame by the render world (12 bytes). Devices that need
// 16-byte uniform structs get an explicit padding member.

struct Globals {
    // Seconds since start-up, wrapped by the clock's wrap period (an hour by
    // default), so it keeps its precision in long sessions.
    time: f32,
    // Seconds since the previous frame.
    delta_time: f32,
    // Frames since start-up; wraps to 0 after the u32 maximum.
    frame_count: u32,
    @if(SIXTEEN_BYTE_ALIGNMENT) _webgl2_padding: f32,
}
