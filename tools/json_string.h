// A JSON string literal, for the two programs that write their JSON by hand:
// flx's event stream (docs/events.md) and flx-many's report (docs/many.md).
// Shared by both, which know nothing else of each other; it depends on
// nothing but the standard library.
#ifndef FLX_TOOLS_JSON_STRING_H
#define FLX_TOOLS_JSON_STRING_H

#include <string>

// `s` in double quotes, with " and \ escaped and every byte outside
// printable ASCII as \u00XX (a DOS byte above 0x7F as its Latin-1 code point).
std::string json_string(const std::string& s);

#endif
