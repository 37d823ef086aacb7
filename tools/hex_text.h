// Intel HEX text files (":LLAAAATT<data>CC" lines) as a user supplies them.
#ifndef FLX_TOOLS_HEX_TEXT_H
#define FLX_TOOLS_HEX_TEXT_H

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ihex.h"

namespace ihex {

// A file that cannot be used, with a message that names the file and, where
// there is one, the line: "code.hex:12: bad checksum ...".
class input_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses the text of an Intel HEX file named `name` into its records, in file
// order, checking each line (colon, hexadecimal digits, length field,
// checksum) and each record against the record rules of the carried images
// (ihex::firmware_image::apply), end-of-file record present and last. Blank
// lines are skipped; a line may end in CR LF; a Ctrl-Z ends the text. Throws
// input_error naming the line of the first fault.
std::vector<record> parse_hex_text(std::string_view text, const std::string& name);

// The same records with every data record of more than 16 bytes cut into
// pieces of at most 16 at 16-byte address steps; the firmware is unchanged.
std::vector<record> split_long_records(const std::vector<record>& records);

}  // namespace ihex

#endif
