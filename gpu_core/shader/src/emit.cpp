// Emission of a link: the kept tokens of each declaration with their
// replacements, and the white space between them as written.

#include <algorithm>
#include <string_view>

#include "linker.hpp"

namespace kelvo::gpu_core::shader {

namespace {

// Appends the white space as written, with the blanks left by comments
// trimmed from line ends and runs of empty lines kept to one. Appended in
// place: a link emits one gap per token, and a string per gap was a fifth of
// the link's allocations.
void append_collapsed(std::string& out, std::string_view gap) {
  const std::size_t newlines = static_cast<std::size_t>(std::count(gap.begin(), gap.end(), '\n'));
  if (newlines == 0) {
    if (!gap.empty()) out += ' ';
    return;
  }
  const std::size_t indent_at = gap.rfind('\n') + 1;
  out.append(std::min<std::size_t>(newlines, 2), '\n');
  out += gap.substr(indent_at);
}

}  // namespace

std::string Linker::emit() {
  std::string out;
  std::size_t source_bytes = 0;
  for (const auto& [path, state] : states_) source_bytes += state.parsed->code.size();
  out.reserve(source_bytes);  // the output is at most about the sources linked
  for (const auto& d : directives_) out += d + "\n";
  if (!directives_.empty()) out += "\n";
  std::vector<DeclRef> all = root_items_;
  all.insert(all.end(), order_.begin(), order_.end());
  bool first = true;
  for (const DeclRef& ref : all) {
    if (!first) out += "\n\n";
    first = false;
    if (!ref.module) {
      out += "const " + names_.at(ref) + " = " + defs_.at(ref.constant).wgsl_literal() + ";";
      continue;
    }
    const ParsedModule& m = *ref.module;
    DeclScopes& p = scopes_.at(ref);
    const Item& item = m.items[ref.item];
    if (item.is_declaration()) {
      const std::string& name = names_.at(ref);
      if (name != item.name) p.replacements.push_back(Replacement{item.name_token, item.name_token, name});
    }
    std::sort(p.replacements.begin(), p.replacements.end(),
              [](const Replacement& a, const Replacement& b) { return a.first < b.first; });
    std::size_t r = 0;
    for (std::size_t idx = 0; idx < p.kept.size(); ++idx) {
      const std::uint32_t k = p.kept[idx];
      if (idx > 0) {
        // The white space written before this token (after the last
        // dropped one when a conditional element was left out).
        const std::uint32_t prev = p.kept[idx - 1];
        const std::string_view code(m.code);
        std::string_view gap = code.substr(m.tokens[k - 1].end, m.tokens[k].begin - m.tokens[k - 1].end);
        if (prev + 1 != k && gap.find('\n') == std::string_view::npos) {
          gap = code.substr(m.tokens[prev].end, m.tokens[prev + 1].begin - m.tokens[prev].end);
        }
        append_collapsed(out, gap);
      }
      while (r < p.replacements.size() && p.replacements[r].last < k) ++r;
      if (r < p.replacements.size() && p.replacements[r].first == k) {
        if (map_) map_->add(static_cast<std::uint32_t>(out.size()), 0, m.file, m.code, m.tokens[k].begin);
        out += p.replacements[r].text;
        while (idx + 1 < p.kept.size() && p.kept[idx + 1] <= p.replacements[r].last) ++idx;
        continue;
      }
      if (map_) {
        map_->add(static_cast<std::uint32_t>(out.size()), m.tokens[k].end - m.tokens[k].begin, m.file, m.code,
                  m.tokens[k].begin);
      }
      out += m.text(k);
    }
  }
  out += "\n";
  return out;
}

}  // namespace kelvo::gpu_core::shader
