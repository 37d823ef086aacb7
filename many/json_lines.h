// flx-many's reading of JSON, one object per line: flx's event stream
// (docs/events.md) and its own JSON Lines reports read back (--resume,
// --append). The parsing is nlohmann/json's; this adds what a row needs: a
// line that is not one object is no row, a field missing or of another type
// reads as a default, and a string is the bytes its writer quoted.
#ifndef FLX_MANY_JSON_LINES_H
#define FLX_MANY_JSON_LINES_H

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace many {

using json_object = nlohmann::json;  // a JSON object, as parse_json_object gives it

// One whole JSON object (white space around it allowed); nullopt when the
// text is not one, with the reason.
std::optional<json_object> parse_json_object(const std::string& text, std::string* error = nullptr);

// Field access with a default when it is missing or of another type.
std::string text_of(const json_object& o, const std::string& key, const std::string& otherwise = "");
double number_of(const json_object& o, const std::string& key, double otherwise = 0);
bool flag_of(const json_object& o, const std::string& key, bool otherwise = false);

// A string value as bytes: flx and flx-many write each byte outside
// printable ASCII as \u00XX (a DOS byte as its Latin-1 code point), which
// the library reads as UTF-8; each code point below 0x100 is that byte
// again, any other a '?'.
std::string bytes_of(const nlohmann::json& string_value);

}  // namespace many

#endif
