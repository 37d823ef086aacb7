#include "json.h"

#include <cstdio>
#include <cstdlib>

namespace many {

namespace {

// Refers to the caller's text without copying it, so that text must outlive the reader. The
// position only moves forward; there is no backtracking.
struct reader {
    const std::string& s;
    std::size_t at = 0;
    std::string error;

    void blank() {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r')) ++at;
    }
    // Keeps the first error, which is nearest the cause, and returns false so that callers can
    // fail in one statement. Positions count from 0.
    bool fail(const std::string& why) {
        if (error.empty()) error = why + " at character " + std::to_string(at);
        return false;
    }
    bool literal(const char* word) {
        std::string w = word;
        if (s.compare(at, w.size(), w) != 0) return fail("expected " + w);
        at += w.size();
        return true;
    }
    // Appends the decoded text to out, which callers pass in empty, and leaves the position after
    // the closing quote.
    bool string(std::string& out) {
        if (at >= s.size() || s[at] != '"') return fail("expected a string");
        ++at;
        while (at < s.size() && s[at] != '"') {
            char c = s[at++];
            // The cast matters where char is signed: bytes from 0x80 up would be negative and be
            // refused as control characters, while here they pass through unchanged.
            if (static_cast<unsigned char>(c) < 0x20) return fail("a control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at >= s.size()) return fail("a string cut short");
            char e = s[at++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                if (at + 4 > s.size()) return fail("a \\u cut short");
                unsigned v = static_cast<unsigned>(std::strtoul(s.substr(at, 4).c_str(), nullptr, 16));
                at += 4;
                out += v < 0x100 ? static_cast<char>(v) : '?';  // the stream writes bytes only
                break;
            }
            default: return fail("an unknown escape");
            }
        }
        if (at >= s.size()) return fail("a string without its end");
        ++at;
        return true;
    }
    bool value(json_value& v, int depth) {
        // Bounds the recursion so that deep nesting cannot use up the stack. A member of the outer
        // object is read at depth 0, so a value inside 17 nested arrays is at depth 17 and is
        // refused.
        if (depth > 16) return fail("nested too deep");
        blank();
        if (at >= s.size()) return fail("expected a value");
        char c = s[at];
        if (c == '{') {
            v.type = json_value::kind::object;
            return object(v.members, depth + 1);
        }
        if (c == '[') {
            v.type = json_value::kind::array;
            ++at;
            blank();
            if (at < s.size() && s[at] == ']') return ++at, true;
            for (;;) {
                v.items.emplace_back();
                // The element is parsed in place. After a comma another value must follow, so [1,]
                // fails at the bracket.
                if (!value(v.items.back(), depth + 1)) return false;
                blank();
                if (at < s.size() && s[at] == ',') {
                    ++at;
                    continue;
                }
                if (at < s.size() && s[at] == ']') return ++at, true;
                return fail("expected , or ]");
            }
        }
        if (c == '"') {
            v.type = json_value::kind::string;
            return string(v.text);
        }
        if (c == 't' || c == 'f') {
            v.type = json_value::kind::boolean;
            v.flag = c == 't';
            return literal(c == 't' ? "true" : "false");
        }
        // The type needs no setting, since a fresh json_value is already null.
        if (c == 'n') return literal("null");
        if (c == '-' || (c >= '0' && c <= '9')) {
            const char* begin = s.c_str() + at;
            char* end = nullptr;
            v.type = json_value::kind::number;
            v.num = std::strtod(begin, &end);
            if (end == begin) return fail("a bad number");
            // The number's spelling is kept beside its value: 12.50 gives num 12.5 and text
            // "12.50". text_of still does not return it, as the type is number.
            v.text.assign(begin, static_cast<std::size_t>(end - begin));
            at += static_cast<std::size_t>(end - begin);
            return true;
        }
        return fail("unexpected character");
    }
    bool object(json_object& o, int depth) {
        blank();
        if (at >= s.size() || s[at] != '{') return fail("expected {");
        ++at;
        blank();
        if (at < s.size() && s[at] == '}') return ++at, true;
        for (;;) {
            blank();
            std::string key;
            if (!string(key)) return false;
            blank();
            if (at >= s.size() || s[at] != ':') return fail("expected :");
            ++at;
            json_value v;
            // The depth is passed on unchanged because value has already added one for a nested
            // object.
            if (!value(v, depth)) return false;
            // When a key comes twice, the later value replaces the earlier.
            o[key] = std::move(v);
            blank();
            if (at < s.size() && s[at] == ',') {
                ++at;
                continue;
            }
            if (at < s.size() && s[at] == '}') return ++at, true;
            return fail("expected , or }");
        }
    }
};

}  // namespace

// Nothing but white space may follow the object, so two objects on one line are refused. On
// failure the part already read is dropped; error is written only then and may be null.
std::optional<json_object> parse_json_object(const std::string& text, std::string* error) {
    reader r{text, 0, {}};
    json_object o;
    bool ok = r.object(o, 0);
    r.blank();
    if (ok && r.at != text.size()) ok = r.fail("text after the object");
    if (!ok) {
        if (error) *error = r.error;
        return std::nullopt;
    }
    return o;
}

std::string text_of(const json_object& o, const std::string& key, const std::string& otherwise) {
    auto it = o.find(key);
    return it != o.end() && it->second.type == json_value::kind::string ? it->second.text : otherwise;
}

// There is no conversion: a field holding the string "5" gives the default, not 5.
double number_of(const json_object& o, const std::string& key, double otherwise) {
    auto it = o.find(key);
    return it != o.end() && it->second.type == json_value::kind::number ? it->second.num : otherwise;
}

bool flag_of(const json_object& o, const std::string& key, bool otherwise) {
    auto it = o.find(key);
    return it != o.end() && it->second.type == json_value::kind::boolean ? it->second.flag : otherwise;
}

}  // namespace many
