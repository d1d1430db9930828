#pragma once
// A tiny text asset and loader for the asset tests. A file is lines:
//   label:NAME=VALUE   a labelled sub-asset NAME holding VALUE
//   dep:PATH           loads PATH as a dependency
//   fail:MESSAGE       the load fails with MESSAGE
// everything else is the text itself.

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fw/app.hpp"
#include "fw/asset.hpp"

namespace asset_test {

struct Text {
  std::string value;
  std::vector<fw::Handle<Text>> deps;
};

FW_TYPE_PATH(Text, "asset_test::Text")

struct TextError {
  std::string message;
};
inline void fw_display(std::string& out, const TextError& e) { out += e.message; }

// Loads that ran to the end of the loader, for tests that wait on the pool.
inline std::atomic<int> g_loads_finished{0};

struct TextLoader {
  using Asset = Text;
  struct Settings {
    std::string suffix;
  };
  using Error = TextError;
  static std::span<const std::string_view> extensions() {
    static constexpr std::string_view exts[] = {"txt"};
    return exts;
  }
  fw::Expected<Text, TextError> load(fw::Reader& reader, const Settings& settings, fw::LoadContext& ctx) const {
    std::vector<std::byte> bytes;
    if (auto r = reader.read_to_end(bytes); !r) {
      std::string text;
      fw::write_display(text, r.error());
      return fw::unexpected(TextError{text});
    }
    std::string all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    Text out;
    std::size_t pos = 0;
    while (pos <= all.size()) {
      auto nl = all.find('\n', pos);
      std::string line = all.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      pos = nl == std::string::npos ? all.size() + 1 : nl + 1;
      if (line.starts_with("label:")) {
        auto eq = line.find('=');
        ctx.add_labeled_asset(line.substr(6, eq - 6), Text{line.substr(eq + 1), {}});
      } else if (line.starts_with("dep:")) {
        out.deps.push_back(ctx.load<Text>(fw::AssetPath(line.substr(4))));
      } else if (line.starts_with("fail:")) {
        return fw::unexpected(TextError{line.substr(5)});
      } else {
        out.value += line;
      }
    }
    out.value += settings.suffix;
    g_loads_finished.fetch_add(1);
    return out;
  }
};

FW_TYPE_PATH(TextLoader, "asset_test::TextLoader")
FW_TYPE_PATH(TextLoader::Settings, "asset_test::TextLoader::Settings")

// An in-memory source. Paths in `gated` block until open_gate(); paths in
// `io_errors` fail with their message.
class MemoryReader final : public fw::AssetReader {
public:
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    std::map<std::string, std::string> files;
    std::map<std::string, std::string> io_errors;
    std::set<std::string> gated;
    bool gate_open = false;
    int reads = 0;
    void open_gate() {
      {
        std::lock_guard l(mutex);
        gate_open = true;
      }
      cv.notify_all();
    }
  };

  explicit MemoryReader(std::shared_ptr<Shared> s) : s_(std::move(s)) {}

  fw::Expected<std::unique_ptr<fw::Reader>, fw::AssetReaderError> read(const std::filesystem::path& path) override {
    std::unique_lock l(s_->mutex);
    ++s_->reads;
    const std::string key = path.generic_string();
    if (s_->gated.count(key)) s_->cv.wait(l, [&] { return s_->gate_open; });
    if (auto e = s_->io_errors.find(key); e != s_->io_errors.end())
      return fw::unexpected(fw::AssetReaderError::io(path, e->second));
    auto it = s_->files.find(key);
    if (it == s_->files.end()) return fw::unexpected(fw::AssetReaderError::not_found(path));
    std::vector<std::byte> bytes(it->second.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::byte>(it->second[i]);
    return std::unique_ptr<fw::Reader>(std::make_unique<fw::VecReader>(std::move(bytes)));
  }
  fw::Expected<std::unique_ptr<fw::Reader>, fw::AssetReaderError> read_meta(const std::filesystem::path& path) override {
    return fw::unexpected(fw::AssetReaderError::not_found(path));
  }
  fw::Expected<std::vector<std::filesystem::path>, fw::AssetReaderError> read_directory(
      const std::filesystem::path& path) override {
    return fw::unexpected(fw::AssetReaderError::not_found(path));
  }
  fw::Expected<bool, fw::AssetReaderError> is_directory(const std::filesystem::path&) override { return false; }

private:
  std::shared_ptr<Shared> s_;
};

// An app with the memory reader as its default source, Text registered and
// its loader. Inline tasks unless `pool` is set.
inline fw::App text_app(const std::shared_ptr<MemoryReader::Shared>& files, bool pool = false) {
  fw::App app;
  if (pool) app.add_plugins(fw::TaskPoolPlugin{});
  fw::register_asset_source(app, fw::AssetSourceId::Default(),
                            fw::AssetSourceBuilder{[files] { return std::make_unique<MemoryReader>(files); }});
  fw::AssetPlugin plugin;
  plugin.server_settings.inline_tasks = !pool;
  app.add_plugins(std::move(plugin));
  fw::init_asset<Text>(app);
  fw::register_asset_loader(app, TextLoader{});
  return app;
}

// Reads the asset events written since the last call.
class EventLog {
public:
  std::vector<fw::AssetEvent<Text>> take(fw::World& w) {
    std::vector<fw::AssetEvent<Text>> out;
    for (const auto& e : cursor_.read(w.resource<fw::Messages<fw::AssetEvent<Text>>>())) out.push_back(e);
    return out;
  }

private:
  fw::MessageCursor<fw::AssetEvent<Text>> cursor_;
};

}  // namespace asset_test

