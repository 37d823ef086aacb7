#include "json_lines.h"

namespace many {

std::optional<json_object> parse_json_object(const std::string& text, std::string* error) {
    json_object o;
    try {
        o = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        if (error) *error = e.what();
        return std::nullopt;
    }
    if (!o.is_object()) {
        if (error) *error = std::string("a JSON ") + o.type_name() + ", not an object";
        return std::nullopt;
    }
    return o;
}

std::string text_of(const json_object& o, const std::string& key, const std::string& otherwise) {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? bytes_of(*it) : otherwise;
}

double number_of(const json_object& o, const std::string& key, double otherwise) {
    auto it = o.find(key);
    return it != o.end() && it->is_number() ? it->get<double>() : otherwise;
}

bool flag_of(const json_object& o, const std::string& key, bool otherwise) {
    auto it = o.find(key);
    return it != o.end() && it->is_boolean() ? it->get<bool>() : otherwise;
}

std::string bytes_of(const nlohmann::json& string_value) {
    const std::string& utf8 = string_value.get_ref<const std::string&>();
    std::string out;
    out.reserve(utf8.size());
    // The library has checked the UTF-8: a lead byte tells the length.
    for (std::size_t at = 0; at < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[at]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++at;
        } else if ((c & 0xE0) == 0xC0 && at + 1 < utf8.size()) {
            unsigned point = (c & 0x1Fu) << 6 | (static_cast<unsigned char>(utf8[at + 1]) & 0x3Fu);
            out += point < 0x100 ? static_cast<char>(point) : '?';
            at += 2;
        } else {
            out += '?';
            ++at;
            while (at < utf8.size() && (static_cast<unsigned char>(utf8[at]) & 0xC0) == 0x80) ++at;
        }
    }
    return out;
}

}  // namespace many
