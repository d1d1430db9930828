#include "kelvo/updater/answer_decoder.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelvo::updater {
namespace {

using Json = nlohmann::json;

// Keys match exactly or, failing that, without regard to ASCII letter case.
// None of the envelope's names fold onto another, so the order of the two
// tests cannot pick a different field.
bool key_matches(std::string_view key, std::string_view name) {
  if (key.size() != name.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  return true;
}

// Reads the answer as a stream of parse events, so unknown parts of any depth
// or size are skipped without being built, and a wrong type in a known key
// stops the parse at once.
class AnswerReader {
public:
  // Which field the next value fills.
  enum class Slot { top, data, service, slug, last_version, code, version, url, ignored };
  // Which record an open object (or skipped container) fills.
  enum class Frame { envelope, data, service, release, skipped };

  bool null() {
    if (take_slot() == Slot::last_version) answer_.latest.reset();
    // A null elsewhere leaves the field as it was; the later checks refuse
    // the empty defaults.
    return true;
  }

  bool boolean(bool) { return take_slot() == Slot::ignored; }

  bool number_integer(Json::number_integer_t value) {
    const Slot slot = take_slot();
    if (slot == Slot::code) {
      answer_.latest->code = value;
      return true;
    }
    return slot == Slot::ignored;
  }

  bool number_unsigned(Json::number_unsigned_t value) {
    const Slot slot = take_slot();
    if (slot == Slot::code) {
      if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
      answer_.latest->code = static_cast<std::int64_t>(value);
      return true;
    }
    return slot == Slot::ignored;
  }

  // "208.0" or "2.08e2" are not integers, whatever their value.
  bool number_float(Json::number_float_t, const Json::string_t&) { return take_slot() == Slot::ignored; }

  bool string(Json::string_t& value) {
    switch (take_slot()) {
      case Slot::slug: answer_.slug = std::move(value); return true;
      case Slot::version: answer_.latest->version = std::move(value); return true;
      case Slot::url: answer_.latest->url = std::move(value); return true;
      case Slot::ignored: return true;
      case Slot::top:
      case Slot::data:
      case Slot::service:
      case Slot::last_version:
      case Slot::code: return false;
    }
    return false;
  }

  bool binary(Json::binary_t&) { return false; }

  bool start_object(std::size_t) {
    switch (take_slot()) {
      case Slot::top: frames_.push_back(Frame::envelope); return true;
      case Slot::data: frames_.push_back(Frame::data); return true;
      case Slot::service: frames_.push_back(Frame::service); return true;
      case Slot::last_version:
        // A repeated "last_version" object is read into the same release.
        if (!answer_.latest) answer_.latest.emplace();
        frames_.push_back(Frame::release);
        return true;
      case Slot::ignored: frames_.push_back(Frame::skipped); return true;
      case Slot::slug:
      case Slot::code:
      case Slot::version:
      case Slot::url: return false;
    }
    return false;
  }

  bool key(Json::string_t& key) {
    pending_ = slot_for_key(frames_.back(), key);
    return true;
  }

  bool end_object() {
    frames_.pop_back();
    return true;
  }

  bool start_array(std::size_t) {
    if (take_slot() != Slot::ignored) return false;
    frames_.push_back(Frame::skipped);
    return true;
  }

  bool end_array() {
    frames_.pop_back();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  ServiceAnswer take_answer() { return std::move(answer_); }

private:
  static Slot slot_for_key(Frame frame, std::string_view key) {
    switch (frame) {
      case Frame::envelope: return key_matches(key, "data") ? Slot::data : Slot::ignored;
      case Frame::data: return key_matches(key, "service") ? Slot::service : Slot::ignored;
      case Frame::service:
        if (key_matches(key, "slug")) return Slot::slug;
        if (key_matches(key, "last_version")) return Slot::last_version;
        return Slot::ignored;
      case Frame::release:
        if (key_matches(key, "version_code")) return Slot::code;
        if (key_matches(key, "version_name")) return Slot::version;
        if (key_matches(key, "download_url")) return Slot::url;
        return Slot::ignored;
      case Frame::skipped: return Slot::ignored;
    }
    return Slot::ignored;
  }

  // Every value consumes the slot; inside arrays and after the top value
  // everything is ignored.
  Slot take_slot() {
    const Slot slot = pending_;
    pending_ = Slot::ignored;
    return slot;
  }

  Slot pending_ = Slot::top;
  std::vector<Frame> frames_;
  ServiceAnswer answer_;
};

}  // namespace

std::optional<ServiceAnswer> decode_answer(std::string_view body) {
  // The JSON reader would skip a byte-order mark; the answer must be JSON
  // text and nothing else.
  if (body.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // The reader takes a NUL byte for the end of its input, so a valid answer
  // with "\0junk" after it would pass. No NUL is valid anywhere in JSON text
  // (inside strings it must be escaped), so any NUL ends the check.
  if (body.find('\0') != std::string_view::npos) return std::nullopt;
  AnswerReader reader;
  try {
    // Strict: exactly one value, only whitespace after it, no comments.
    const bool ok = Json::sax_parse(body.begin(), body.end(), &reader, Json::input_format_t::json,
                                    /*strict=*/true, /*ignore_comments=*/false);
    if (!ok) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return reader.take_answer();
}

}  // namespace kelvo::updater
