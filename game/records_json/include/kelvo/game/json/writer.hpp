#pragma once
// The compact JSON writer: no whitespace anywhere, values appended to a
// byte buffer the caller owns. Member order is the caller's.
//
// Strings: the quotation mark and the reverse solidus are escaped with a
// reverse solidus; U+0008, U+0009, U+000A, U+000C and U+000D as \b \t \n
// \f \r; every other byte below 0x20 as \u00XX with lower-case hex digits;
// everything else, non-ASCII included, goes out as its own bytes.
//
// Reals: the shortest decimal that reads back to the same double, with ".0"
// on whole numbers in plain notation (1.0, 100.0, 1e16, 1.5e-7); a 32-bit
// real is widened first (0.1f → 0.10000000149011612). NaN and infinities
// are written as null.

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvo::game::json {

void write_string(std::string& out, std::string_view text);
void write_u64(std::string& out, std::uint64_t value);
void write_i64(std::string& out, std::int64_t value);
void write_bool(std::string& out, bool value);
void write_null(std::string& out);
void write_real(std::string& out, double value);
inline void write_real(std::string& out, float value) { write_real(out, static_cast<double>(value)); }
// `"key":`
void write_key(std::string& out, std::string_view key);

}  // namespace kelvo::game::json
