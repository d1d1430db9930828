// Colour-space conversions and colour mixing. Hues of the turn-based
// functions are in turns ([0, 1)); hsv_to_rgb and rgb_to_hsv use radians.

import package::maths::{PI_2, PI, FRAC_PI_3};

// Below this chroma or saturation a colour's hue is meaningless.
const HUE_GUARD: f32 = 0.0001;

// ---- sRGB transfer

// sRGB decode of one channel; negative and zero values pass unchanged.
fn gamma(value: f32) -> f32 {
    if value <= 0.0 {
        return value;
    }
    if value <= 0.04045 {
        return value / 12.92;
    }
    return pow((value + 0.055) / 1.055, 2.4);
}

// sRGB encode of one channel; negative and zero values pass unchanged.
fn inverse_gamma(value: f32) -> f32 {
    if value <= 0.0 {
        return value;
    }
    if value <= 0.0031308 {
        return value * 12.92;
    }
    return 1.055 * pow(value, 1.0 / 2.4) - 0.055;
}

fn srgb_to_linear_rgb(color: vec3<f32>) -> vec3<f32> {
    return vec3<f32>(gamma(color.x), gamma(color.y), gamma(color.z));
}

fn linear_rgb_to_srgb(color: vec3<f32>) -> vec3<f32> {
    return vec3<f32>(inverse_gamma(color.x), inverse_gamma(color.y), inverse_gamma(color.z));
}

fn srgb_to_linear(color: vec3<f32>) -> vec3<f32> {
    return srgb_to_linear_rgb(color);
}

fn linear_to_srgb(color: vec3<f32>) -> vec3<f32> {
    return linear_rgb_to_srgb(color);
}

// ---- Oklab

fn oklab_to_linear_rgb(c: vec3<f32>) -> vec3<f32> {
    let l_ = c.x + 0.3963377774 * c.y + 0.2158037573 * c.z;
    let m_ = c.x - 0.1055613458 * c.y - 0.0638541728 * c.z;
    let s_ = c.x - 0.0894841775 * c.y - 1.2914855480 * c.z;
    let l = l_ * l_ * l_;
    let m = m_ * m_ * m_;
    let s = s_ * s_ * s_;
    return vec3<f32>(
        4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
        -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
        -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s,
    );
}

fn linear_rgb_to_oklab(c: vec3<f32>) -> vec3<f32> {
    let l = 0.4122214708 * c.x + 0.5363325363 * c.y + 0.0514459929 * c.z;
    let m = 0.2119034982 * c.x + 0.6806995451 * c.y + 0.1073969566 * c.z;
    let s = 0.0883024619 * c.x + 0.2817188376 * c.y + 0.6299787005 * c.z;
    let l_ = pow(l, 1.0 / 3.0);
    let m_ = pow(m, 1.0 / 3.0);
    let s_ = pow(s, 1.0 / 3.0);
    return vec3<f32>(
        0.2104542553 * l_ + 0.7936177850 * m_ - 0.0040720468 * s_,
        1.9779984951 * l_ - 2.4285922050 * m_ + 0.4505937099 * s_,
        0.0259040371 * l_ + 0.7827717662 * m_ - 0.8086757660 * s_,
    );
}

// ---- OkHSL (inverse conversion)

fn okhsl_toe_inv(x: f32) -> f32 {
    let k_1 = 0.206;
    let k_2 = 0.03;
    let k_3 = (1.0 + k_1) / (1.0 + k_2);
    return (x * x + k_1 * x) / (k_3 * (x + k_2));
}

fn okhsl_to_ST(cusp: vec2<f32>) -> vec2<f32> {
    let L = cusp.x;
    let C = cusp.y;
    return vec2<f32>(C / L, C / (1.0 - L));
}

fn okhsl_get_ST_mid(a_: f32, b_: f32) -> vec2<f32> {
    let S = 0.11516993 + 1.0 / (7.44778970 + 4.15901240 * b_ + a_ * (-2.19557347 + 1.75198401 * b_ + a_ * (-2.13704948 - 10.02301043 * b_ + a_ * (-4.24894561 + 5.38770819 * b_ + 4.69891013 * a_))));
    let T = 0.11239642 + 1.0 / (1.61320320 - 0.68124379 * b_ + a_ * (0.40370612 + 0.90148123 * b_ + a_ * (-0.27087943 + 0.61223990 * b_ + a_ * (0.00299215 - 0.45399568 * b_ - 0.14661872 * a_))));
    return vec2<f32>(S, T);
}

// The largest saturation for a hue (a, b) that stays in gamut, with one
// Halley step.
fn okhsl_compute_max_saturation(a: f32, b: f32) -> f32 {
    var k0 = 0.0;
    var k1 = 0.0;
    var k2 = 0.0;
    var k3 = 0.0;
    var k4 = 0.0;
    var wl = 0.0;
    var wm = 0.0;
    var ws = 0.0;
    if -1.88170328 * a - 0.80936493 * b > 1.0 {
        // red
        k0 = 1.19086277; k1 = 1.76576728; k2 = 0.59662641; k3 = 0.75515197; k4 = 0.56771245;
        wl = 4.0767416621; wm = -3.3077115913; ws = 0.2309699292;
    } else if 1.81444104 * a - 1.19445276 * b > 1.0 {
        // green
        k0 = 0.73956515; k1 = -0.45954404; k2 = 0.08285427; k3 = 0.12541070; k4 = 0.14503204;
        wl = -1.2684380046; wm = 2.6097574011; ws = -0.3413193965;
    } else {
        // blue
        k0 = 1.35733652; k1 = -0.00915799; k2 = -1.15130210; k3 = -0.50559606; k4 = 0.00692167;
        wl = -0.0041960863; wm = -0.7034186147; ws = 1.7076147010;
    }
    var S = k0 + k1 * a + k2 * b + k3 * a * a + k4 * a * b;
    let k_l = 0.3963377774 * a + 0.2158037573 * b;
    let k_m = -0.1055613458 * a - 0.0638541728 * b;
    let k_s = -0.0894841775 * a - 1.2914855480 * b;
    let l_ = 1.0 + S * k_l;
    let m_ = 1.0 + S * k_m;
    let s_ = 1.0 + S * k_s;
    let l = l_ * l_ * l_;
    let m = m_ * m_ * m_;
    let s = s_ * s_ * s_;
    let l_dS = 3.0 * k_l * l_ * l_;
    let m_dS = 3.0 * k_m * m_ * m_;
    let s_dS = 3.0 * k_s * s_ * s_;
    let l_dS2 = 6.0 * k_l * k_l * l_;
    let m_dS2 = 6.0 * k_m * k_m * m_;
    let s_dS2 = 6.0 * k_s * k_s * s_;
    let f = wl * l + wm * m + ws * s;
    let f1 = wl * l_dS + wm * m_dS + ws * s_dS;
    let f2 = wl * l_dS2 + wm * m_dS2 + ws * s_dS2;
    S = S - f * f1 / (f1 * f1 - 0.5 * f * f2);
    return S;
}

// (L, C) of the cusp of the gamut triangle for a hue (a, b).
fn okhsl_find_cusp(a: f32, b: f32) -> vec2<f32> {
    let S_cusp = okhsl_compute_max_saturation(a, b);
    let rgb_at_max = oklab_to_linear_rgb(vec3<f32>(1.0, S_cusp * a, S_cusp * b));
    let L_cusp = pow(1.0 / max(max(rgb_at_max.r, rgb_at_max.g), rgb_at_max.b), 1.0 / 3.0);
    let C_cusp = L_cusp * S_cusp;
    return vec2<f32>(L_cusp, C_cusp);
}

// Where the line from (L0, 0) to (L1, C1) leaves the gamut, with one Halley
// step in the upper half.
fn okhsl_find_gamut_intersection(a: f32, b: f32, L1: f32, C1: f32, L0: f32, cusp: vec2<f32>) -> f32 {
    var t = 0.0;
    let side = (L1 - L0) * cusp.y - (cusp.x - L0) * C1;
    if side <= 0.0 {
        t = cusp.y * L0 / (C1 * cusp.x + cusp.y * (L0 - L1));
    } else {
        t = cusp.y * (L0 - 1.0) / (C1 * (cusp.x - 1.0) + cusp.y * (L0 - L1));
        let dL = L1 - L0;
        let dC = C1;
        let k_l = 0.3963377774 * a + 0.2158037573 * b;
        let k_m = -0.1055613458 * a - 0.0638541728 * b;
        let k_s = -0.0894841775 * a - 1.2914855480 * b;
        let l_dt = dL + dC * k_l;
        let m_dt = dL + dC * k_m;
        let s_dt = dL + dC * k_s;
        let L = L0 * (1.0 - t) + t * L1;
        let C = t * C1;
        let l_ = L + C * k_l;
        let m_ = L + C * k_m;
        let s_ = L + C * k_s;
        let l = l_ * l_ * l_;
        let m = m_ * m_ * m_;
        let s = s_ * s_ * s_;
        let ldt = 3.0 * l_dt * l_ * l_;
        let mdt = 3.0 * m_dt * m_ * m_;
        let sdt = 3.0 * s_dt * s_ * s_;
        let ldt2 = 6.0 * l_dt * l_dt * l_;
        let mdt2 = 6.0 * m_dt * m_dt * m_;
        let sdt2 = 6.0 * s_dt * s_dt * s_;
        let r = 4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s - 1.0;
        let r1 = 4.0767416621 * ldt - 3.3077115913 * mdt + 0.2309699292 * sdt;
        let r2 = 4.0767416621 * ldt2 - 3.3077115913 * mdt2 + 0.2309699292 * sdt2;
        let u_r = r1 / (r1 * r1 - 0.5 * r * r2);
        var t_r = -r * u_r;
        let g = -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s - 1.0;
        let g1 = -1.2684380046 * ldt + 2.6097574011 * mdt - 0.3413193965 * sdt;
        let g2 = -1.2684380046 * ldt2 + 2.6097574011 * mdt2 - 0.3413193965 * sdt2;
        let u_g = g1 / (g1 * g1 - 0.5 * g * g2);
        var t_g = -g * u_g;
        let bb = -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s - 1.0;
        let b1 = -0.0041960863 * ldt - 0.7034186147 * mdt + 1.7076147010 * sdt;
        let b2 = -0.0041960863 * ldt2 - 0.7034186147 * mdt2 + 1.7076147010 * sdt2;
        let u_b = b1 / (b1 * b1 - 0.5 * bb * b2);
        var t_b = -bb * u_b;
        let FLT_MAX = 3.40282346e38;
        t_r = select(FLT_MAX, t_r, u_r >= 0.0);
        t_g = select(FLT_MAX, t_g, u_g >= 0.0);
        t_b = select(FLT_MAX, t_b, u_b >= 0.0);
        t += min(t_r, min(t_g, t_b));
    }
    return t;
}

fn okhsl_get_Cs(L: f32, a_: f32, b_: f32) -> vec3<f32> {
    let cusp = okhsl_find_cusp(a_, b_);
    let C_max = okhsl_find_gamut_intersection(a_, b_, L, 1.0, L, cusp);
    let ST_max = okhsl_to_ST(cusp);
    let k = C_max / min((L * ST_max.x), (1.0 - L) * ST_max.y);
    let ST_mid = okhsl_get_ST_mid(a_, b_);
    let C_a = L * ST_mid.x;
    let C_b = (1.0 - L) * ST_mid.y;
    let C_mid = 0.9 * k * sqrt(sqrt(1.0 / (1.0 / (C_a * C_a * C_a * C_a) + 1.0 / (C_b * C_b * C_b * C_b))));
    let C_a0 = L * 0.4;
    let C_b0 = (1.0 - L) * 0.8;
    let C_0 = sqrt(1.0 / (1.0 / (C_a0 * C_a0) + 1.0 / (C_b0 * C_b0)));
    return vec3<f32>(C_0, C_mid, C_max);
}

fn okhsl_to_oklab(hsl: vec3<f32>) -> vec3<f32> {
    let h = hsl.x;
    let s = hsl.y;
    let l = hsl.z;
    if l >= 1.0 {
        return vec3<f32>(1.0, 0.0, 0.0);
    }
    if l <= 0.0 {
        return vec3<f32>(0.0, 0.0, 0.0);
    }
    let a_ = cos(PI_2 * h);
    let b_ = sin(PI_2 * h);
    let L = okhsl_toe_inv(l);
    let cs = okhsl_get_Cs(L, a_, b_);
    let C_0 = cs.x;
    let C_mid = cs.y;
    let C_max = cs.z;
    let mid = 0.8;
    let mid_inv = 1.25;
    var C = 0.0;
    if s < mid {
        let t = mid_inv * s;
        let k_1 = mid * C_0;
        let k_2 = 1.0 - k_1 / C_mid;
        C = t * k_1 / (1.0 - k_2 * t);
    } else {
        let t = (s - mid) / (1.0 - mid);
        let k_0 = C_mid;
        let k_1 = (1.0 - mid) * C_mid * C_mid * mid_inv * mid_inv / C_0;
        let k_2 = 1.0 - (k_1) / (C_max - C_mid);
        C = k_0 + t * k_1 / (1.0 - k_2 * t);
    }
    return vec3<f32>(L, C * a_, C * b_);
}

fn okhsl_to_linear_rgb(hsl: vec3<f32>) -> vec3<f32> {
    return oklab_to_linear_rgb(okhsl_to_oklab(hsl));
}

// ---- HSL, HSV, HWB, OkLCh

// Hue in turns; the sRGB-encoded result is decoded.
fn hsl_to_linear_rgb(hsl: vec3<f32>) -> vec3<f32> {
    let hue = hsl.x;
    let saturation = hsl.y;
    let lightness = hsl.z;
    let chroma = (1.0 - abs(2.0 * lightness - 1.0)) * saturation;
    let hue_prime = hue * 6.0;
    let x = chroma * (1.0 - abs(hue_prime % 2.0 - 1.0));
    let m = lightness - chroma / 2.0;
    var rgb = vec3<f32>(0.0);
    if 0.0 <= hue_prime && hue_prime < 1.0 {
        rgb = vec3<f32>(chroma, x, 0.0);
    } else if 1.0 <= hue_prime && hue_prime < 2.0 {
        rgb = vec3<f32>(x, chroma, 0.0);
    } else if 2.0 <= hue_prime && hue_prime < 3.0 {
        rgb = vec3<f32>(0.0, chroma, x);
    } else if 3.0 <= hue_prime && hue_prime < 4.0 {
        rgb = vec3<f32>(0.0, x, chroma);
    } else if 4.0 <= hue_prime && hue_prime < 5.0 {
        rgb = vec3<f32>(x, 0.0, chroma);
    } else if 5.0 <= hue_prime && hue_prime < 6.0 {
        rgb = vec3<f32>(chroma, 0.0, x);
    }
    return srgb_to_linear_rgb(rgb + vec3<f32>(m));
}

// Hue in turns; the sRGB-encoded result is decoded.
fn hsv_to_linear_rgb(hsv: vec3<f32>) -> vec3<f32> {
    let hue = hsv.x;
    let saturation = hsv.y;
    let value = hsv.z;
    let chroma = value * saturation;
    let hue_prime = hue * 6.0;
    let x = chroma * (1.0 - abs(hue_prime % 2.0 - 1.0));
    let m = value - chroma;
    var rgb = vec3<f32>(0.0);
    if 0.0 <= hue_prime && hue_prime < 1.0 {
        rgb = vec3<f32>(chroma, x, 0.0);
    } else if 1.0 <= hue_prime && hue_prime < 2.0 {
        rgb = vec3<f32>(x, chroma, 0.0);
    } else if 2.0 <= hue_prime && hue_prime < 3.0 {
        rgb = vec3<f32>(0.0, chroma, x);
    } else if 3.0 <= hue_prime && hue_prime < 4.0 {
        rgb = vec3<f32>(0.0, x, chroma);
    } else if 4.0 <= hue_prime && hue_prime < 5.0 {
        rgb = vec3<f32>(x, 0.0, chroma);
    } else if 5.0 <= hue_prime && hue_prime < 6.0 {
        rgb = vec3<f32>(chroma, 0.0, x);
    }
    return srgb_to_linear_rgb(rgb + vec3<f32>(m));
}

fn hwb_to_hsv(hwb: vec3<f32>) -> vec3<f32> {
    let value = 1.0 - hwb.z;
    let saturation = select(0.0, 1.0 - hwb.y / value, value != 0.0);
    return vec3<f32>(hwb.x, saturation, value);
}

fn hwb_to_linear_rgb(hwb: vec3<f32>) -> vec3<f32> {
    return hsv_to_linear_rgb(hwb_to_hsv(hwb));
}

fn oklch_to_linear_rgb(c: vec3<f32>) -> vec3<f32> {
    let h = PI_2 * c.z;
    return oklab_to_linear_rgb(vec3<f32>(c.x, c.y * cos(h), c.y * sin(h)));
}

// ---- hue mixing

// Hue in z, chroma in y: a grey takes the other colour's hue.
fn guard_hue_z(a: vec3<f32>, b: vec3<f32>) -> vec2<f32> {
    var h = a.z;
    var g = b.z;
    if a.y < HUE_GUARD {
        h = g;
    } else if b.y < HUE_GUARD {
        g = h;
    }
    return vec2<f32>(h, g);
}

// Hue in x, saturation in y.
fn guard_hue_x(a: vec3<f32>, b: vec3<f32>) -> vec2<f32> {
    var h = a.x;
    var g = b.x;
    if a.y < HUE_GUARD {
        h = g;
    } else if b.y < HUE_GUARD {
        g = h;
    }
    return vec2<f32>(h, g);
}

fn lerp_hue_short(h: f32, g: f32, t: f32) -> f32 {
    let d = g - h;
    var out = h;
    if abs(d) > 0.5 {
        out += select(d + 1.0, d - 1.0, d > 0.0) * t;
    } else {
        out += d * t;
    }
    return fract(out);
}

fn lerp_hue_long(h: f32, g: f32, t: f32) -> f32 {
    let d = g - h;
    var out = h;
    if abs(d) < 0.5 {
        out += select(d + 1.0, d - 1.0, d >= 0.0) * t;
    } else {
        out += d * t;
    }
    return fract(out);
}

fn mix_oklch(a: vec3<f32>, b: vec3<f32>, t: f32) -> vec3<f32> {
    let hg = guard_hue_z(a, b);
    return vec3<f32>(mix(a.xy, b.xy, vec2<f32>(t)), lerp_hue_short(hg.x, hg.y, t));
}

fn mix_oklch_long(a: vec3<f32>, b: vec3<f32>, t: f32) -> vec3<f32> {
    let hg = guard_hue_z(a, b);
    return vec3<f32>(mix(a.xy, b.xy, vec2<f32>(t)), lerp_hue_long(hg.x, hg.y, t));
}

fn mix_hsv(a: vec3<f32>, b: vec3<f32>, t: f32) -> vec3<f32> {
    let hg = guard_hue_x(a, b);
    return vec3<f32>(lerp_hue_short(hg.x, hg.y, t), mix(a.yz, b.yz, vec2<f32>(t)));
}

fn mix_hsv_long(a: vec3<f32>, b: vec3<f32>, t: f32) -> vec3<f32> {
    let hg = guard_hue_x(a, b);
    return vec3<f32>(lerp_hue_long(hg.x, hg.y, t), mix(a.yz, b.yz, vec2<f32>(t)));
}

fn mix_hsl(a: vec3<f32>, b: vec3<f32>, t: f32) -> vec3<f32> {
    let hg = guard_hue_x(a, b);
    let hue = fract(hg.x + (fract(hg.y - hg.x + 0.5) - 0.5) * t);
    return vec3<f32>(hue, mix(a.yz, b.yz, vec2<f32>(t)));
}

fn mix_hsl_long(a: vec3<f32>, b: vec3<f32>, t: f32) -> vec3<f32> {
    let hg = guard_hue_x(a, b);
    let d = fract(hg.y - hg.x + 0.5) - 0.5;
    let hue = fract(hg.x + select(d + 1.0, d - 1.0, d > 0.0) * t);
    return vec3<f32>(hue, mix(a.yz, b.yz, vec2<f32>(t)));
}

fn mix_okhsl(a: vec3<f32>, b: vec3<f32>, t: f32) -> vec3<f32> {
    return mix_hsl(a, b, t);
}

fn mix_okhsl_long(a: vec3<f32>, b: vec3<f32>, t: f32) -> vec3<f32> {
    return mix_hsl_long(a, b, t);
}

// ---- radians-based HSV (no sRGB decoding)

fn hsv_to_rgb(hsv: vec3<f32>) -> vec3<f32> {
    let n = vec3<f32>(5.0, 3.0, 1.0);
    let k = (n + hsv.x / FRAC_PI_3) % 6.0;
    return hsv.z - hsv.z * hsv.y * max(vec3<f32>(0.0), min(k, min(4.0 - k, vec3<f32>(1.0))));
}

fn rgb_to_hsv(rgb: vec3<f32>) -> vec3<f32> {
    let x_max = max(rgb.r, max(rgb.g, rgb.b));
    let x_min = min(rgb.r, min(rgb.g, rgb.b));
    let c = x_max - x_min;
    var swizzle = vec3<f32>(0.0);
    if x_max == rgb.r {
        swizzle = vec3<f32>(rgb.gb, 0.0);
    } else if x_max == rgb.g {
        swizzle = vec3<f32>(rgb.br, 2.0);
    } else {
        swizzle = vec3<f32>(rgb.rg, 4.0);
    }
    let h = FRAC_PI_3 * fract(((swizzle.x - swizzle.y) / c + swizzle.z) / 6.0) * 6.0;
    let s = select(c / x_max, 0.0, x_max == 0.0);
    return vec3<f32>(h, s, x_max);
}
