// A small JSON reader for the event stream's lines (docs/events.md) and a
// writer of the values flx-many reports: one object per line, values that
// are strings, numbers, booleans, null, or (read only) nested objects and
// arrays.
#ifndef FLX_MANY_JSON_H
#define FLX_MANY_JSON_H

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace many {

struct json_value {
    enum class kind { null, boolean, number, string, object, array };
    kind type = kind::null;
    bool flag = false;
    double num = 0;
    std::string text;
    std::map<std::string, json_value> members;  // an object
    std::vector<json_value> items;              // an array
};

using json_object = std::map<std::string, json_value>;

// One whole JSON object (white space around it allowed); nullopt when the
// text is not one, with the reason.
std::optional<json_object> parse_json_object(const std::string& text, std::string* error = nullptr);

// Field access with a default when it is missing or of another type.
std::string text_of(const json_object& o, const std::string& key, const std::string& otherwise = "");
double number_of(const json_object& o, const std::string& key, double otherwise = 0);
bool flag_of(const json_object& o, const std::string& key, bool otherwise = false);

// A JSON string literal of `s`; bytes outside printable ASCII as \u00XX.
std::string json_quote(const std::string& s);

}  // namespace many

#endif
