// Tonemapping: the curves that map scene-referred, unbounded linear RGB to
// display values, the three table transforms, colour grading and the
// screen-space dither. Exactly one method is compiled in, chosen by a
// TONEMAP_METHOD_* definition; a pipeline compiling a table method must
// define TONEMAPPING_LUT_TEXTURE_BINDING_INDEX and
// TONEMAPPING_LUT_SAMPLER_BINDING_INDEX to where its group 0 holds the table.
// Every function here has a C++ twin in the core passes' reference models.

import volmar_render::view::ColorGrading;
import volmar_render::color_operations::{hsv_to_rgb, rgb_to_hsv};
import volmar_render::maths::{PI_2, powsafe};
@if(TONEMAP_METHOD_AGX || TONEMAP_METHOD_TONY_MC_MAPFACE || TONEMAP_METHOD_BLENDER_FILMIC)
import package::tonemapping::lut_bindings::{dt_lut_texture, dt_lut_sampler};

const TONY_MC_MAPFACE_LUT_DIMS: f32 = 48.0;

// Half the width of each cross-fade between grading sections.
const LEVEL_MARGIN: f32 = 0.1;
const LEVEL_MARGIN_DIV: f32 = 0.5 / LEVEL_MARGIN;

// ---- tables

// The bound table at a normalised coordinate; magenta (and no binding at
// all) when the compiled method has no table.
@if(TONEMAP_METHOD_AGX || TONEMAP_METHOD_TONY_MC_MAPFACE || TONEMAP_METHOD_BLENDER_FILMIC)
fn sample_current_lut(p: vec3<f32>) -> vec3<f32> {
    return textureSampleLevel(dt_lut_texture, dt_lut_sampler, p, 0.0).rgb;
}

@if(!TONEMAP_METHOD_AGX && !TONEMAP_METHOD_TONY_MC_MAPFACE && !TONEMAP_METHOD_BLENDER_FILMIC)
fn sample_current_lut(p: vec3<f32>) -> vec3<f32> {
    return vec3<f32>(1.0, 0.0, 1.0);
}

// The unit cube onto the centres of the first and last texels.
fn lut3d_coordinate(image: vec3<f32>, block_size: f32) -> vec3<f32> {
    return image * ((block_size - 1.0) / block_size) + 0.5 / block_size;
}

fn applyLUT3D(image: vec3<f32>, block_size: f32) -> vec3<f32> {
    return sample_current_lut(lut3d_coordinate(image, block_size));
}

// ---- luminance and saturation

fn tonemapping_luminance(v: vec3<f32>) -> f32 {
    return dot(v, vec3<f32>(0.2126, 0.7152, 0.0722));
}

// Scales c to the luminance l_out. Black has no luminance to scale and stays
// black (dividing would give NaN, which later passes would spread).
fn tonemapping_change_luminance(c_in: vec3<f32>, l_out: f32) -> vec3<f32> {
    let l_in = tonemapping_luminance(c_in);
    if l_in == 0.0 {
        return vec3<f32>(0.0);
    }
    return c_in * (l_out / l_in);
}

// 1 keeps the colour, 0 makes it grey.
fn saturation(color: vec3<f32>, saturation_amount: f32) -> vec3<f32> {
    let luma = tonemapping_luminance(color);
    return mix(vec3<f32>(luma), color, vec3<f32>(saturation_amount));
}

// ---- analytic operators

fn tonemapping_reinhard(color: vec3<f32>) -> vec3<f32> {
    return color / (1.0 + color);
}

fn tonemapping_reinhard_luminance(color: vec3<f32>) -> vec3<f32> {
    let l_old = tonemapping_luminance(color);
    let l_new = l_old / (1.0 + l_old);
    return tonemapping_change_luminance(color, l_new);
}

fn RRTAndODTFit(v: vec3<f32>) -> vec3<f32> {
    let a = v * (v + 0.0245786) - 0.000090537;
    let b = v * (0.983729 * v + 0.4329510) + 0.238081;
    return a / b;
}

// A fit of the filmic reference rendering and output transforms: into the
// fit's working space, the curve, back to sRGB primaries, clamped.
fn ACESFitted(color: vec3<f32>) -> vec3<f32> {
    var c = vec3<f32>(
        dot(vec3<f32>(0.59719, 0.35458, 0.04823), color),
        dot(vec3<f32>(0.07600, 0.90834, 0.01566), color),
        dot(vec3<f32>(0.02840, 0.13383, 0.83777), color),
    );
    c = RRTAndODTFit(c);
    c = vec3<f32>(
        dot(vec3<f32>(1.60475, -0.53108, -0.07367), c),
        dot(vec3<f32>(-0.10208, 1.10813, -0.00605), c),
        dot(vec3<f32>(-0.00327, -0.07276, 1.07602), c),
    );
    return clamp(c, vec3<f32>(0.0), vec3<f32>(1.0));
}

fn rgb_to_ycbcr(col: vec3<f32>) -> vec3<f32> {
    return vec3<f32>(
        dot(vec3<f32>(0.2126, 0.7152, 0.0722), col),
        dot(vec3<f32>(-0.1146, -0.3854, 0.5), col),
        dot(vec3<f32>(0.5, -0.4542, -0.0458), col),
    );
}

fn tonemap_curve(v: f32) -> f32 {
    return 1.0 - exp(-v);
}

fn tonemap_curve3_(v: vec3<f32>) -> vec3<f32> {
    return vec3<f32>(tonemap_curve(v.r), tonemap_curve(v.g), tonemap_curve(v.b));
}

// Curves luminance, and desaturates towards white as chroma grows.
fn somewhat_boring_display_transform(col: vec3<f32>) -> vec3<f32> {
    let ycbcr = rgb_to_ycbcr(col);
    let bt = tonemap_curve(sqrt(ycbcr.y * ycbcr.y + ycbcr.z * ycbcr.z) * 2.4);
    var desat = max((bt - 0.7) * 0.8, 0.0);
    desat = desat * desat;
    let desat_col = mix(col, vec3<f32>(ycbcr.x), vec3<f32>(desat));
    let tm_luma = tonemap_curve(ycbcr.x);
    let tm0 = col * max(0.0, tm_luma / max(0.00001, tonemapping_luminance(col)));
    let tm1 = tonemap_curve3_(desat_col);
    return mix(tm0, tm1, vec3<f32>(bt * bt)) * 0.97;
}

// Khronos PBR Neutral: base colours up to 0.76 pass with a small offset,
// brighter ones are compressed towards white.
fn tonemapping_pbr_neutral(color: vec3<f32>) -> vec3<f32> {
    let starting_compression = 0.8 - 0.04;
    let desaturation = 0.15;
    let x = min(color.r, min(color.g, color.b));
    var offset = 0.04;
    if x < 0.08 {
        offset = x - 6.25 * x * x;
    }
    var result = color - offset;
    let peak = max(result.r, max(result.g, result.b));
    if peak < starting_compression {
        return result;
    }
    let d = 1.0 - starting_compression;
    let new_peak = 1.0 - d * d / (peak + d - starting_compression);
    result = result * (new_peak / peak);
    let g = 1.0 - 1.0 / (desaturation * (peak - new_peak) + 1.0);
    return mix(result, vec3<f32>(new_peak), vec3<f32>(g));
}

// ---- table encodings

// Log2 of the colour relative to mid-grey, clamped to the window and mapped
// to [0, 1]. Tiny values are lifted so log2 never sees 0.
fn convertOpenDomainToNormalizedLog2_(color: vec3<f32>, minimum_ev: f32, maximum_ev: f32) -> vec3<f32> {
    let in_midgray = 0.18;
    var normalized_color = max(vec3<f32>(0.0), color);
    normalized_color = select(normalized_color, normalized_color + 0.00001525878, normalized_color < vec3<f32>(0.00003051757));
    normalized_color = clamp(log2(normalized_color / in_midgray), vec3<f32>(minimum_ev), vec3<f32>(maximum_ev));
    let total_exposure = maximum_ev - minimum_ev;
    return (normalized_color - minimum_ev) / total_exposure;
}

// The inset matrix, then a 16.5-stop window around mid-grey.
fn applyAgXLog(image: vec3<f32>) -> vec3<f32> {
    var prepared = max(vec3<f32>(0.0), image);
    prepared = vec3<f32>(
        dot(prepared, vec3<f32>(0.84247906, 0.0784336, 0.07922375)),
        dot(prepared, vec3<f32>(0.04232824, 0.87846864, 0.07916613)),
        dot(prepared, vec3<f32>(0.04237565, 0.0784336, 0.87914297)),
    );
    prepared = convertOpenDomainToNormalizedLog2_(prepared, -10.0, 6.5);
    return clamp(prepared, vec3<f32>(0.0), vec3<f32>(1.0));
}

fn agx_lut_coordinate(color: vec3<f32>) -> vec3<f32> {
    return lut3d_coordinate(applyAgXLog(color), 32.0);
}

// A 23-stop window; the 64³ table holds the display value.
fn blender_filmic_lut_coordinate(stimulus: vec3<f32>) -> vec3<f32> {
    let normalized = saturate(convertOpenDomainToNormalizedLog2_(stimulus, -11.0, 12.0));
    return lut3d_coordinate(normalized, 64.0);
}

fn sample_blender_filmic_lut(stimulus: vec3<f32>) -> vec3<f32> {
    return sample_current_lut(blender_filmic_lut_coordinate(stimulus));
}

// Reinhard-encoded onto the 48³ table's texel centres.
fn tony_mc_mapface_lut_coordinate(stimulus: vec3<f32>) -> vec3<f32> {
    let uv = (stimulus / (stimulus + 1.0)) * ((TONY_MC_MAPFACE_LUT_DIMS - 1.0) / TONY_MC_MAPFACE_LUT_DIMS) + 0.5 / TONY_MC_MAPFACE_LUT_DIMS;
    return saturate(uv);
}

fn sample_tony_mc_mapface_lut(stimulus: vec3<f32>) -> vec3<f32> {
    return sample_current_lut(tony_mc_mapface_lut_coordinate(stimulus));
}

// The compiled method's operator; none of the definitions passes the colour.
fn apply_tonemapping_operator(in: vec3<f32>) -> vec3<f32> {
    var color = in;
    @if(TONEMAP_METHOD_REINHARD) color = tonemapping_reinhard(color);
    @if(TONEMAP_METHOD_REINHARD_LUMINANCE) color = tonemapping_reinhard_luminance(color);
    @if(TONEMAP_METHOD_ACES_FITTED) color = ACESFitted(color);
    @if(TONEMAP_METHOD_AGX) color = applyLUT3D(applyAgXLog(color), 32.0);
    @if(TONEMAP_METHOD_SOMEWHAT_BORING_DISPLAY_TRANSFORM) color = somewhat_boring_display_transform(color);
    @if(TONEMAP_METHOD_TONY_MC_MAPFACE) color = sample_tony_mc_mapface_lut(color);
    @if(TONEMAP_METHOD_BLENDER_FILMIC) color = sample_blender_filmic_lut(color);
    @if(TONEMAP_METHOD_PBR_NEUTRAL) color = tonemapping_pbr_neutral(color);
    return color;
}

// ---- grading

// Weights of shadows, midtones and highlights for an average level; the
// earlier rule wins where the margins overlap.
fn section_weights(level: f32, midtone_range: vec2<f32>) -> vec3<f32> {
    if level < midtone_range.x - LEVEL_MARGIN {
        return vec3<f32>(1.0, 0.0, 0.0);
    }
    if level < midtone_range.x + LEVEL_MARGIN {
        let midtones = (level - midtone_range.x) * LEVEL_MARGIN_DIV + 0.5;
        return vec3<f32>(1.0 - midtones, midtones, 0.0);
    }
    if level < midtone_range.y - LEVEL_MARGIN {
        return vec3<f32>(0.0, 1.0, 0.0);
    }
    if level < midtone_range.y + LEVEL_MARGIN {
        let highlights = (level - midtone_range.y) * LEVEL_MARGIN_DIV + 0.5;
        return vec3<f32>(0.0, 1.0 - highlights, highlights);
    }
    return vec3<f32>(0.0, 0.0, 1.0);
}

// Saturation, contrast around 0.5, then slope, offset and power, blended
// over the sections by level; ends with the exposure.
fn sectional_color_grading(in: vec3<f32>, color_grading: ptr<function, ColorGrading>) -> vec3<f32> {
    var color = in;
    let level = (color.r + color.g + color.b) / 3.0;
    let weights = section_weights(level, (*color_grading).midtone_range);
    let sat = dot(weights, (*color_grading).saturation);
    let contrast = dot(weights, (*color_grading).contrast);
    let gamma = dot(weights, (*color_grading).gamma);
    let gain = dot(weights, (*color_grading).gain);
    let lift = dot(weights, (*color_grading).lift);
    let luma = tonemapping_luminance(color);
    color = luma + sat * (color - luma);
    color = 0.5 + (color - 0.5) * contrast;
    color = powsafe(color * gain + lift, 1.0 / gamma);
    color = color * exp2((*color_grading).exposure);
    return max(color, vec3<f32>(0.0));
}

// Rotates the HSV hue; the remainder keeps the sign of a negative sum, which
// is wrapped up into [0, 2π). A grey has no hue (its HSV hue is 0/0, NaN,
// which the conversion back may spread) and is returned as it is.
fn rotate_hue(color: vec3<f32>, hue: f32) -> vec3<f32> {
    let hsv = rgb_to_hsv(color);
    if hsv.y == 0.0 {
        return color;
    }
    var h = (hsv.x + hue) % PI_2;
    if h < 0.0 {
        h = h + PI_2;
    }
    return hsv_to_rgb(vec3<f32>(h, hsv.y, hsv.z));
}

fn tone_mapping(in: vec4<f32>, in_color_grading: ColorGrading) -> vec4<f32> {
    var color = max(in.rgb, vec3<f32>(0.0));
    var color_grading = in_color_grading;
    @if(HUE_ROTATE) color = rotate_hue(color, color_grading.hue);
    @if(WHITE_BALANCE) color = max(color_grading.balance * color, vec3<f32>(0.0));
    @if(SECTIONAL_COLOR_GRADING) color = sectional_color_grading(color, &color_grading);
    @if(!SECTIONAL_COLOR_GRADING) color = color * exp2(color_grading.exposure);
    color = apply_tonemapping_operator(color);
    color = saturation(color, color_grading.post_saturation);
    return vec4<f32>(color, in.a);
}

// Fixed per pixel, not per frame: in [-0.5/255, 0.5/255) per channel.
fn screen_space_dither(frag_coord: vec2<f32>) -> vec3<f32> {
    var dither = vec3<f32>(dot(vec2<f32>(171.0, 231.0), frag_coord));
    dither = fract(dither / vec3<f32>(103.0, 71.0, 97.0));
    return (dither - 0.5) / 255.0;
}

// Brightness of a colour read back from an already tonemapped image, assuming
// a linear relation; an input that tonemaps to black is returned unchanged.
fn approximate_inverse_tone_mapping(in: vec4<f32>, color_grading: ColorGrading) -> vec4<f32> {
    let out = tone_mapping(in, color_grading);
    let out_length = length(out.rgb);
    if out_length == 0.0 {
        return in;
    }
    let approximate_ratio = length(in.rgb) / out_length;
    return vec4<f32>(in.rgb * approximate_ratio, in.a);
}
