/*
 * Uploads material texture models as GPU images and runs probe shaders that read a material back,
 * one pixel per probe. image() rewrites the model to the values the chosen format can hold, so
 * device results can be compared with the reference on equal terms. pipeline() builds the probe
 * pipeline for one entry point and binding form, and run() draws with it and reads the target. The
 * two share probe_layout() and the group order 0 probes, 1 and 2 empty, 3 material; a change to
 * either must be made on both sides.
 */
#include "material_gpu.hpp"

#include <cmath>

#include "fw/core/fatal.hpp"

namespace kelvo::lit_renderer::testing {

namespace {

// Clamping comes before scaling so the cast cannot wrap. Halves round away from zero: 0.5 gives
// 127.5, stored as 128.
std::uint8_t unorm8(float v) { return static_cast<std::uint8_t>(std::lround(std::fmin(std::fmax(v, 0.0f), 1.0f) * 255.0f)); }

struct FormatModel {
  std::uint32_t channels;
  bool half;  // f16 channels, else unorm8
};

// Formats outside this list, sRGB variants among them, end in a fatal error, since image() has no
// conversion that would keep model and device equal.
FormatModel format_model(fw::TextureFormat format) {
  using F = fw::TextureFormat;
  switch (format) {
    case F::R8Unorm: return {1, false};
    case F::Rg8Unorm: return {2, false};
    case F::Rgba8Unorm: return {4, false};
    case F::R16Float: return {1, true};
    case F::Rg16Float: return {2, true};
    case F::Rgba16Float: return {4, true};
    default: break;
  }
  fw::fatal("the material test images are unorm8 or f16 formats");
}

// Anything other than Repeat becomes ClampToEdge, so a new address mode needs its own case here or
// device and reference would sample differently.
gpu_core::AddressMode address_of(ref::TextureAddress a) {
  return a == ref::TextureAddress::Repeat ? gpu_core::AddressMode::Repeat : gpu_core::AddressMode::ClampToEdge;
}
gpu_core::FilterMode filter_of(ref::TextureFilter f) {
  return f == ref::TextureFilter::Linear ? gpu_core::FilterMode::Linear : gpu_core::FilterMode::Nearest;
}

}  // namespace

// Takes the model by value and edits that copy in place, leaving the caller's texels as they were.
// For Rg8Unorm a texel (0.5, 2, 0.3, 0.2) uploads bytes 128 and 255, and the returned model holds
// (128/255, 1, 0, 1).
ModelImage MaterialGpu::image(fw::TextureFormat format, ref::Texture2d model, ref::TextureSampling sampling) const {
  const FormatModel f = format_model(format);
  std::vector<std::byte> bytes;
  // The model holds what the shader reads back: stored values, missing
  // channels as the sampler fills them.
  for (ref::Vec4& t : model.texels) {
    float* c[4] = {&t.x, &t.y, &t.z, &t.w};
    for (std::uint32_t i = 0; i < 4; ++i) {
      // Channels the format lacks add no bytes; the upload stays tightly packed at the format's
      // texel size.
      if (i >= f.channels) {
        *c[i] = i == 3 ? 1.0f : 0.0f;
        continue;
      }
      if (f.half) {
        const std::uint16_t h = fw::f32_to_f16(*c[i]);
        *c[i] = fw::f16_to_f32(h);
        // Low byte first: 1.0 is 0x3C00 and goes out as 00 3C.
        bytes.push_back(static_cast<std::byte>(h & 0xFF));
        bytes.push_back(static_cast<std::byte>(h >> 8));
      } else {
        const std::uint8_t b = unorm8(*c[i]);
        *c[i] = static_cast<float>(b) / 255.0f;
        bytes.push_back(static_cast<std::byte>(b));
      }
    }
  }
  gpu_api::TextureDescriptor d;
  d.label = "material test image";
  d.size = {model.width, model.height, 1};
  d.format = format;
  d.usage = gpu_core::texture_usage::TEXTURE_BINDING | gpu_core::texture_usage::COPY_DST;
  render::Texture texture = device.create_texture_with_data(queue, d, gpu_api::TextureDataOrder::LayerMajor, bytes);
  render::TextureView view = render::create_view(texture);
  gpu_api::SamplerDescriptor s;
  s.label = "material test sampler";
  s.address_mode_u = s.address_mode_v = s.address_mode_w = address_of(sampling.address);
  s.mag_filter = s.min_filter = filter_of(sampling.filter);
  render::GpuImage gpu{.texture = std::move(texture),
                       .texture_view = std::move(view),
                       .texture_format = format,
                       .sampler = device.create_sampler(s),
                       .texture_descriptor = d,
                       .texture_view_descriptor = std::nullopt,
                       .had_data = true};
  return ModelImage{std::move(model), sampling, std::move(gpu)};
}

render::BindGroupLayoutDescriptor MaterialGpu::probe_layout() const {
  render::BindGroupLayoutEntry params = render::layout_entry(0, render::shader_stage::FRAGMENT,
                                                             gpu_core::BindingKind::UniformBuffer);
  render::BindGroupLayoutEntry inputs = render::layout_entry(1, render::shader_stage::FRAGMENT,
                                                             gpu_core::BindingKind::ReadOnlyStorageBuffer);
  return {"material probes", {params, inputs}};
}

// Queues the pipeline and processes the queue at once, so the result can be fetched in the same
// call. The returned pointer refers to a pipeline held by the cache.
std::variant<const render::RenderPipeline*, std::string> MaterialGpu::pipeline(const std::string& entry, bool bindless,
                                                                             bool relief) {
  // Both stages get the same defines. BINDLESS switches the module's imports and reads, so it must
  // agree with the material layout chosen below.
  render::ShaderDefs defs = {{"MATERIAL_BIND_GROUP", render::ShaderDefValue::uint32(MATERIAL_GROUP)}};
  if (bindless) defs.push_back({"BINDLESS", render::ShaderDefValue::boolean(true)});
  if (relief) defs.push_back({"RELIEF_MAPPING", render::ShaderDefValue::boolean(true)});
  const auto probe = shader(PROBE_PATH);
  render::RenderPipelineDescriptor d;
  d.label = "material probe " + entry;
  d.layout = {probe_layout(), {"empty", {}}, {"empty", {}}, material_layout(bindless)};
  d.vertex.stage = {probe, "vs", defs, {}};
  render::FragmentStateDescriptor f;
  f.stage = {probe, entry, defs, {}};
  f.targets.push_back(gpu_core::ColorTargetState{gpu_core::TextureFormat::Rgba32Float, 0xF, std::nullopt});
  d.fragment = std::move(f);
  const render::CachedRenderPipelineId id = cache.queue_render_pipeline(std::move(d));
  cache.process_queue();
  if (const render::RenderPipeline* p = cache.get_render_pipeline(id)) return p;
  const render::CachedPipeline* entry_state = cache.pipeline(id.id);
  if (entry_state == nullptr) return std::string("not queued");
  if (const auto* err = std::get_if<render::pipeline_state::Err>(&entry_state->state)) return err->display();
  return std::string("not ready");
}

// The material group must have the binding form the pipeline was built for. Needs at least one
// probe, as zero would give a target of height 0.
std::vector<ref::Vec4> MaterialGpu::run(const render::RenderPipeline& pipeline, const render::BindGroup& material_group,
                                        std::uint32_t mesh_slot, std::uint32_t texture,
                                        const std::vector<Probe>& probes) {
  constexpr std::uint32_t WIDTH = 32;
  const auto count = static_cast<std::uint32_t>(probes.size());
  // Rounds up to whole rows: 33 probes take 2 rows, and the shader writes zero to the 31 spare
  // pixels.
  const std::uint32_t height = (count + WIDTH - 1) / WIDTH;
  // Same order as the fields of the shader's Probes struct.
  const std::uint32_t params[4] = {mesh_slot, WIDTH, count, texture};
  std::vector<float> inputs;
  // Eight floats per probe make two vec4s, with zeros as padding. Probe 3 fills vec4s 6 and 7,
  // which the shader reads as 2p and 2p + 1.
  for (const Probe& p : probes) inputs.insert(inputs.end(), {p.uv.x, p.uv.y, 0.0f, 0.0f, p.vt.x, p.vt.y, p.vt.z, 0.0f});
  const render::Buffer params_buffer = device.create_buffer_with_data(
      "probe parameters", std::as_bytes(std::span(params)), gpu_core::buffer_usage::UNIFORM);
  const render::Buffer inputs_buffer = device.create_buffer_with_data(
      "probe inputs", std::as_bytes(std::span(inputs)), gpu_core::buffer_usage::STORAGE);
  const render::BindGroupLayout layout = cache.get_bind_group_layout(probe_layout());
  gpu_api::BindGroupDescriptor g;
  g.label = "material probes";
  g.layout = &layout.object;
  g.entries.push_back({0, {gpu_api::BufferBinding{&params_buffer.object, 0, std::nullopt}}});
  g.entries.push_back({1, {gpu_api::BufferBinding{&inputs_buffer.object, 0, std::nullopt}}});
  const render::BindGroup probe_group = device.create_bind_group(g);
  const render::BindGroupLayout empty_layout = cache.get_bind_group_layout({"empty", {}});
  gpu_api::BindGroupDescriptor e;
  e.label = "empty";
  e.layout = &empty_layout.object;
  const render::BindGroup empty = device.create_bind_group(e);

  gpu_api::TextureDescriptor t;
  t.label = "material probe target";
  t.size = {WIDTH, height, 1};
  // Must equal the colour target format set in pipeline().
  t.format = gpu_core::TextureFormat::Rgba32Float;
  t.usage = gpu_core::texture_usage::RENDER_ATTACHMENT | gpu_core::texture_usage::COPY_SRC;
  const render::Texture target = device.create_texture(t);
  const render::TextureView target_view = render::create_view(target);

  // The pass lives in its own block so that it is gone before the encoder is moved and finished.
  gpu_api::CommandEncoder encoder = device.device.create_command_encoder("material probes");
  {
    gpu_api::RenderPassDescriptor pass_descriptor;
    pass_descriptor.label = "material probes";
    gpu_api::RenderPassColorAttachment color;
    color.view = &target_view.object;
    color.load = gpu_core::LoadOpKind::Clear;
    pass_descriptor.color_attachments.push_back(color);
    gpu_api::RenderPass pass = encoder.begin_render_pass(pass_descriptor);
    pass.set_pipeline(pipeline.object);
    pass.set_bind_group(0, &probe_group.object, {});
    pass.set_bind_group(1, &empty.object, {});
    pass.set_bind_group(2, &empty.object, {});
    pass.set_bind_group(MATERIAL_GROUP, &material_group.object, {});
    // No vertex buffer is bound: vs derives the corners (-1, -1), (3, -1) and (-1, 3) from the
    // vertex index, which covers the whole target.
    pass.draw(0, 3, 0, 1);
  }
  (void)queue.queue.submit(std::move(encoder).finish());
  (void)device.device.poll(gpu_api::DevicePollRequest{true, std::nullopt, std::nullopt});

  const std::vector<std::byte> bytes = core().debug_read_texture(target.object.id());
  std::vector<ref::Vec4> out(count);
  // A single copy spans rows, so it relies on them being contiguous; a row is 32 * 16 = 512 bytes.
  // If the readback is shorter than the probes need, the result keeps its initial values but still
  // has one entry per probe.
  if (bytes.size() >= std::size_t(count) * sizeof(ref::Vec4)) std::memcpy(out.data(), bytes.data(), count * sizeof(ref::Vec4));
  return out;
}

}  // namespace kelvo::lit_renderer::testing
