// A small JSON reader for the event stream's lines (docs/events.md): one
// object per line, values that are strings, numbers, booleans, null, nested
// objects and arrays. The report's strings are written by json_string
// (tools/json_string.h).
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

}  // namespace many

#endif
