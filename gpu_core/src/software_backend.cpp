#include "software_backend.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string_view>

namespace kelvo::gpu_core {

namespace {

class HostMemory final : public DeviceMemory {
public:
  HostMemory(std::uint64_t size, std::shared_ptr<std::atomic<std::uint64_t>> counter)
      : bytes_(size), counter_(std::move(counter)) {}
  ~HostMemory() override { counter_->fetch_sub(bytes_.size()); }
  std::span<std::byte> bytes() override { return bytes_; }

private:
  std::vector<std::byte> bytes_;
  std::shared_ptr<std::atomic<std::uint64_t>> counter_;
};

// Position bookkeeping for the checker's error spans.
struct Cursor {
  std::uint32_t line = 1;
  std::uint32_t column = 1;
};

SourceLocation location_at(std::string_view src, std::size_t offset, std::size_t length) {
  Cursor c;
  for (std::size_t i = 0; i < offset && i < src.size(); ++i) {
    if (src[i] == '\n') {
      ++c.line;
      c.column = 1;
    } else {
      ++c.column;
    }
  }
  return SourceLocation{c.line, c.column, static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(length)};
}

bool ident_char(char ch) { return std::isalnum(static_cast<unsigned char>(ch)) != 0 || ch == '_'; }

// Blanks out comments so the scans below see only code (offsets unchanged).
std::string strip_comments(std::string_view src) {
  std::string out(src);
  std::size_t i = 0;
  while (i < out.size()) {
    if (out.compare(i, 2, "//") == 0) {
      while (i < out.size() && out[i] != '\n') out[i++] = ' ';
    } else if (out.compare(i, 2, "/*") == 0) {
      int depth = 0;
      while (i < out.size()) {
        if (out.compare(i, 2, "/*") == 0) {
          ++depth;
          out[i] = out[i + 1] = ' ';
          i += 2;
        } else if (out.compare(i, 2, "*/") == 0) {
          out[i] = out[i + 1] = ' ';
          i += 2;
          if (--depth == 0) break;
        } else {
          if (out[i] != '\n') out[i] = ' ';
          ++i;
        }
      }
    } else {
      ++i;
    }
  }
  return out;
}

std::optional<CoreError> check_brackets(std::string_view original, std::string_view code) {
  std::vector<std::pair<char, std::size_t>> stack;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char ch = code[i];
    if (ch == '{' || ch == '(' || ch == '[') {
      stack.emplace_back(ch, i);
    } else if (ch == '}' || ch == ')' || ch == ']') {
      const char want = ch == '}' ? '{' : ch == ')' ? '(' : '[';
      if (stack.empty() || stack.back().first != want) {
        SourceLocation loc = location_at(original, i, 1);
        return shader_error(ShaderErrorKind::Parse,
                            "expected an expression or declaration, found '" + std::string(1, ch) + "' at " +
                                std::to_string(loc.line_number) + ":" + std::to_string(loc.line_position),
                            {loc});
      }
      stack.pop_back();
    }
  }
  if (!stack.empty()) {
    SourceLocation loc = location_at(original, stack.back().second, 1);
    return shader_error(ShaderErrorKind::Parse,
                        "unclosed '" + std::string(1, stack.back().first) + "' opened at " +
                            std::to_string(loc.line_number) + ":" + std::to_string(loc.line_position),
                        {loc});
  }
  return std::nullopt;
}

std::size_t skip_space(std::string_view s, std::size_t i) {
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])) != 0) ++i;
  return i;
}

std::string read_ident(std::string_view s, std::size_t& i) {
  std::size_t start = i;
  while (i < s.size() && ident_char(s[i])) ++i;
  return std::string(s.substr(start, i - start));
}

}  // namespace

SoftwareBackend::SoftwareBackend(std::vector<AdapterConfig> adapters, std::uint64_t budget_bytes)
    : adapters_(std::move(adapters)), budget_(budget_bytes), in_use_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

std::shared_ptr<DeviceMemory> SoftwareBackend::allocate(std::uint64_t bytes) {
  std::uint64_t current = in_use_->load();
  do {
    if (bytes > budget_ || current > budget_ - bytes) return nullptr;
  } while (!in_use_->compare_exchange_weak(current, current + bytes));
  return std::make_shared<HostMemory>(bytes, in_use_);
}

fw::Expected<ShaderModuleInfo, CoreError> SoftwareBackend::compile_shader(const std::string& wgsl,
                                                                          const Features& features,
                                                                          const Limits& limits) {
  return check_wgsl(wgsl, features, limits);
}

fw::Expected<ShaderModuleInfo, CoreError> check_wgsl(const std::string& wgsl, const Features& features, const Limits& limits) {
  const std::string code = strip_comments(wgsl);
  if (auto e = check_brackets(wgsl, code)) return fw::unexpected(*e);

  ShaderModuleInfo info;
  std::map<std::string, std::size_t> functions;
  bool has_pending_stage = false;
  ShaderStage pending_stage = ShaderStage::Compute;
  std::array<std::uint32_t, 3> pending_size{1, 1, 1};
  std::size_t i = 0;
  while (i < code.size()) {
    if (code[i] == '@') {
      std::size_t j = i + 1;
      const std::string attr = read_ident(code, j);
      if (attr == "compute" || attr == "vertex" || attr == "fragment") {
        has_pending_stage = true;
        pending_stage = attr == "compute" ? ShaderStage::Compute : attr == "vertex" ? ShaderStage::Vertex : ShaderStage::Fragment;
      }
      if (attr == "group" || attr == "workgroup_size") {
        j = skip_space(code, j);
        if (j < code.size() && code[j] == '(') {
          std::size_t k = j + 1;
          std::uint32_t values[3] = {1, 1, 1};
          for (int n = 0; n < 3; ++n) {
            k = skip_space(code, k);
            std::uint32_t v = 0;
            bool any = false;
            while (k < code.size() && std::isdigit(static_cast<unsigned char>(code[k])) != 0) {
              v = v * 10 + static_cast<std::uint32_t>(code[k] - '0');
              any = true;
              ++k;
            }
            if (any) values[n] = v;
            while (k < code.size() && code[k] != ',' && code[k] != ')') ++k;
            if (k >= code.size() || code[k] == ')') break;
            ++k;
          }
          if (attr == "group") {
            info.uses_groups = true;
            if (values[0] > info.max_group_index) info.max_group_index = values[0];
            if (values[0] >= limits.max_bind_groups) {
              return fw::unexpected(shader_error(
                  ShaderErrorKind::BindGroupLimit,
                  "Shader global resource uses bind group index " + std::to_string(values[0]) +
                      ", which exceeds the device limit of " + std::to_string(limits.max_bind_groups)));
            }
          } else {
            pending_size = {values[0], values[1], values[2]};
          }
        }
      }
      i = j;
      continue;
    }
    if (ident_char(code[i]) && (i == 0 || !ident_char(code[i - 1]))) {
      std::size_t j = i;
      const std::string word = read_ident(code, j);
      if (word == "enable") {
        std::size_t k = skip_space(code, j);
        const std::string ext = read_ident(code, k);
        if (ext == "f16" && (features.webgpu & feature::SHADER_F16) == 0) {
          return fw::unexpected(shader_error(ShaderErrorKind::MissingFeatures,
                                             "Shader requires the feature SHADER_F16, which is not enabled"));
        }
      } else if (word == "fn") {
        std::size_t k = skip_space(code, j);
        const std::size_t name_at = k;
        const std::string name = read_ident(code, k);
        if (functions.count(name) != 0) {
          return fw::unexpected(shader_error(ShaderErrorKind::Validation,
                                             "Function '" + name + "' is defined more than once",
                                             {location_at(wgsl, name_at, name.size())}));
        }
        functions.emplace(name, name_at);
        if (has_pending_stage) info.entry_points.push_back(EntryPointInfo{name, pending_stage, pending_size});
        has_pending_stage = false;
        pending_size = {1, 1, 1};
      }
      i = j;
      continue;
    }
    ++i;
  }
  return info;
}

}  // namespace kelvo::gpu_core

namespace kelvo::gpu_core {

namespace {

// Moves bytes between host buffers and host texture layouts.
class HostExecutor final : public CommandExecutor {
public:
  void write_buffer(BufferTarget dst, std::span<const std::byte> data) override {
    std::memcpy(dst.memory->bytes().data() + dst.offset, data.data(), data.size());
  }
  void write_texture(TextureTarget dst, std::span<const std::byte> packed, const Extent3d& size) override {
    const std::uint64_t row = row_bytes(dst, size);
    rows(dst, size, const_cast<std::byte*>(packed.data()), row, rows_of(dst, size), true);
  }
  void copy_buffer_to_buffer(BufferTarget src, BufferTarget dst, std::uint64_t size) override {
    std::memmove(dst.memory->bytes().data() + dst.offset, src.memory->bytes().data() + src.offset, size);
  }
  void copy_texture_to_buffer(TextureTarget src, BufferTarget dst, std::uint64_t bytes_per_row, std::uint64_t rows_per_image,
                              const Extent3d& size) override {
    rows(src, size, dst.memory->bytes().data() + dst.offset, bytes_per_row, rows_per_image, false);
  }
  void copy_buffer_to_texture(BufferTarget src, std::uint64_t bytes_per_row, std::uint64_t rows_per_image, TextureTarget dst,
                              const Extent3d& size) override {
    rows(dst, size, src.memory->bytes().data() + src.offset, bytes_per_row, rows_per_image, true);
  }
  void copy_texture_to_texture(TextureTarget src, TextureTarget dst, const Extent3d& size) override {
    const std::uint64_t row = row_bytes(src, size);
    const std::uint64_t n = rows_of(src, size);
    std::vector<std::byte> tmp(row * n * size.depth_or_array_layers);
    rows(src, size, tmp.data(), row, n, false);
    rows(dst, size, tmp.data(), row, n, true);
  }
  void fill_buffer(BufferTarget dst, std::uint64_t size, std::byte value) override {
    std::memset(dst.memory->bytes().data() + dst.offset, static_cast<int>(value), size);
  }
  void clear_texture(TextureTarget dst, std::uint32_t layers, std::span<const std::byte> texel,
                     std::span<const std::byte> write_mask, const ClearValue&) override {
    const HostTextureLayout& l = *dst.layout;
    const bool whole = std::all_of(write_mask.begin(), write_mask.end(), [](std::byte b) { return b == std::byte{0xFF}; });
    for (std::uint32_t s = 0; s < layers; ++s) {
      std::byte* slice = dst.memory->bytes().data() + l.slice_offset(dst.mip_level, dst.origin.z + s);
      const std::uint64_t bytes = l.slice_bytes(dst.mip_level);
      for (std::uint64_t at = 0; at + texel.size() <= bytes; at += texel.size()) {
        if (whole) {
          std::memcpy(slice + at, texel.data(), texel.size());
          continue;
        }
        for (std::size_t i = 0; i < texel.size(); ++i) slice[at + i] = (slice[at + i] & ~write_mask[i]) | (texel[i] & write_mask[i]);
      }
    }
  }

private:
  static std::uint64_t row_bytes(const TextureTarget& t, const Extent3d& size) {
    return static_cast<std::uint64_t>(size.width / t.layout->facts.block_width) * t.layout->facts.block_bytes;
  }
  static std::uint64_t rows_of(const TextureTarget& t, const Extent3d& size) { return size.height / t.layout->facts.block_height; }

  // Copies the region's rows between the texture and `packed` (rows
  // `bytes_per_row` apart, slices `rows_per_image` rows apart).
  static void rows(const TextureTarget& t, const Extent3d& size, std::byte* packed, std::uint64_t bytes_per_row,
                   std::uint64_t rows_per_image, bool into_texture) {
    const HostTextureLayout& l = *t.layout;
    const FormatFacts& f = l.facts;
    const std::uint64_t row = row_bytes(t, size);
    const std::uint64_t n = rows_of(t, size);
    for (std::uint32_t z = 0; z < size.depth_or_array_layers; ++z) {
      std::byte* slice = t.memory->bytes().data() + l.slice_offset(t.mip_level, t.origin.z + z);
      for (std::uint64_t r = 0; r < n; ++r) {
        std::byte* tex = slice + (t.origin.y / f.block_height + r) * l.row_bytes(t.mip_level) +
                         static_cast<std::uint64_t>(t.origin.x / f.block_width) * f.block_bytes;
        std::byte* buf = packed + z * bytes_per_row * rows_per_image + r * bytes_per_row;
        if (into_texture) std::memcpy(tex, buf, row);
        else std::memcpy(buf, tex, row);
      }
    }
  }
};

}  // namespace

std::unique_ptr<CommandExecutor> SoftwareBackend::begin_execution() { return std::make_unique<HostExecutor>(); }

}  // namespace kelvo::gpu_core
