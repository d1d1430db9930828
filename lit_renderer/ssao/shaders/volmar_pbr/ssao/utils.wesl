// Ambient occlusion seen as several bounces: light reflected by nearby
// surfaces of the same colour brightens what the visibility alone would
// leave dark, more so for bright base colours (a cubic fit per channel).

fn ssao_multibounce(visibility: f32, base_color: vec3<f32>) -> vec3<f32> {
    let a = 2.0404 * base_color - 0.3324;
    let b = -4.7951 * base_color + 0.6417;
    let c = 2.7552 * base_color + 0.6903;
    let x = vec3<f32>(visibility);
    return max(x, ((x * a + b) * x + c) * x);
}
