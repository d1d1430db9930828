#version 450
layout(set = 0, binding = 0) uniform texture2D colour_texture;
layout(set = 0, binding = 1) uniform sampler colour_sampler;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 colour;
void main() { colour = texture(sampler2D(colour_texture, colour_sampler), v_uv); }
