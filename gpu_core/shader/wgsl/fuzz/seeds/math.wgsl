@fragment fn fs(@location(0) x: vec3f, @location(1) @interpolate(flat) k: vec2i) -> @location(0) vec4f {
  let a = abs(x) + acos(x) + asin(x) + atan(x) + atan2(x, x) + ceil(x) + cos(x) + cosh(x) + degrees(x)
      + exp(x) + exp2(x) + floor(x) + fract(x) + inverseSqrt(x) + log(x) + log2(x) + radians(x) + round(x)
      + sign(x) + sin(x) + sinh(x) + sqrt(x) + tan(x) + tanh(x) + trunc(x) + pow(x, x) + step(x, x)
      + smoothstep(vec3f(0.0), vec3f(1.0), x) + fma(x, x, x) + mix(x, x, 0.5) + mix(x, x, x) + clamp(x, x, x)
      + min(x, x) + max(x, x) + saturate(x) + cross(x, x) + normalize(x) + reflect(x, x) + refract(x, x, 0.5)
      + faceForward(x, x, x) + ldexp(x, vec3i(2)) + quantizeToF16(x);
  let i = abs(k) + min(k, k) + max(k, k) + clamp(k, k, k) + sign(k) + k / vec2i(3) + k % vec2i(3);
  return vec4f(a, length(x) + distance(x, x) + f32(i.x + i.y) + f32(all(k > vec2i(0)) || any(x < vec3f(1.0))));
}
