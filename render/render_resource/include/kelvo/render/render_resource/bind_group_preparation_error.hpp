#pragma once
// Why gathering a material's bindings did not finish. A retry means a GPU
// asset the material needs is not prepared yet: the material system tries
// again on a later update and discards what was appended so far. An invalid
// sampler type means a bound texture cannot be sampled the way the layout
// declares: trying again will not help until the texture changes.

#include <cstdint>
#include <optional>
#include <string>

#include "fw/gpu_types/texture_format.hpp"

namespace kelvo::render {

struct BindGroupPreparationError {
  enum class Kind : std::uint8_t { RetryNextUpdate, InvalidSamplerType };
  Kind kind = Kind::RetryNextUpdate;
  std::uint32_t binding = 0;  // invalid sampler type: the sampler's binding
  std::string found;          // invalid sampler type: the texture's sample type
  std::string expected;       // invalid sampler type: the sample types the binding takes

  static BindGroupPreparationError retry_next_update() { return {}; }
  static BindGroupPreparationError invalid_sampler_type(std::uint32_t binding, std::string found,
                                                        std::string expected) {
    return {Kind::InvalidSamplerType, binding, std::move(found), std::move(expected)};
  }
  // "Bind group preparation will retry on a later update" or "Binding 2
  // expects a texture sampled as [Float { filterable: true }], the texture
  // is sampled as Uint".
  std::string to_string() const;
  friend bool operator==(const BindGroupPreparationError&, const BindGroupPreparationError&) = default;
};

// The name of a sample type in these errors: "None" for a format that cannot
// be sampled, "Float { filterable: true }", "Float { filterable: false }",
// "Depth", "Sint", "Uint".
std::string sample_type_name(std::optional<fw::TextureSampleType> type);

}  // namespace kelvo::render
