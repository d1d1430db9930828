#version 450
layout(push_constant) uniform Colour { vec4 value; } colour_in;
layout(location = 0) out vec4 colour;
void main() { colour = colour_in.value; }
