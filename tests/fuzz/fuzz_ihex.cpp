// fuzz_ihex: the Intel HEX import of the image tool (tools/hex_text.h), on
// any text. A text is refused with input_error, or its records keep every
// record rule: cut to records of at most 16 data bytes, as the tool carries
// them, they read back from their raw form with every checksum holding and
// describe the same firmware; and written out as HEX text again they parse
// to the same records.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "hex_text.h"
#include "ihex.h"

namespace {

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "fuzz_ihex: %s\n", what);
    std::abort();
}

std::string as_text(const std::vector<ihex::record>& records) {
    std::string s;
    char buf[8];
    for (const auto& r : records) {
        std::vector<std::uint8_t> raw;
        ihex::append_raw(raw, r);
        s += ':';
        for (std::uint8_t b : raw) {
            std::snprintf(buf, sizeof buf, "%02X", b);
            s += buf;
        }
        s += "\r\n";
    }
    return s;
}

std::vector<std::uint8_t> firmware_of(const std::vector<ihex::record>& records) {
    ihex::firmware_image image;
    for (const auto& r : records) {
        if (!image.apply(r).empty()) broken("a record of the tool's output breaks a record rule");
    }
    if (!image.ended()) broken("the tool's output has no end-of-file record");
    return image.bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<ihex::record> records;
    try {
        records = ihex::parse_hex_text(text, "fuzz.hex");
    } catch (const ihex::input_error&) {
        return 0;
    }
    std::vector<ihex::record> cut = ihex::split_long_records(records);
    for (const auto& r : cut) {
        if (r.type == ihex::type_data && r.data.size() > ihex::max_data_record) broken("a data record longer than 16");
    }
    std::vector<std::uint8_t> firmware = firmware_of(records);
    if (firmware_of(cut) != firmware) broken("cutting the records changed the firmware");
    ihex::image_check check = ihex::check_raw_image(ihex::to_raw(cut));
    if (!check.records_ok) {
        std::fprintf(stderr, "raw image: %s\n", check.error.c_str());
        broken("the raw form of the tool's records does not read back");
    }
    if (check.firmware != firmware) broken("the raw form describes another firmware");
    std::vector<ihex::record> again;
    try {
        again = ihex::parse_hex_text(as_text(records), "again.hex");
    } catch (const ihex::input_error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        broken("the records written out as text are refused");
    }
    if (again != records) broken("the records written out as text parse to others");
    return 0;
}
