#include "protocol/text_file.h"

#include "platform.h"

namespace {

constexpr char ctrl_z = 0x1A;

constexpr int16_t end_of_file = -1;
constexpr int16_t block_used = -2;

// The next character, end_of_file, or block_used when the block is used up
// and `may_read` is false. A block read clears `may_read`.
int16_t next_char(text_file& f, bool& may_read) {
    for (;;) {
        if (f.ended) return end_of_file;
        if (f.next == f.filled) {
            if (!may_read) return block_used;
            may_read = false;
            uint16_t n = 0;
            uint16_t error = dos_read(f.handle, f.block, text_block_size, &n);
            if (error != 0 || n == 0) {  // a read error, or the end: both end the file
                f.ended = 1;
                return end_of_file;
            }
            f.filled = n;
            f.next = 0;
        }
        char c = f.block[f.next++];
        if (c == ctrl_z) {
            f.ended = 1;
            return end_of_file;
        }
        if (c != '\r') return static_cast<uint8_t>(c);
    }
}

}  // namespace

bool text_open(text_file& f, const char* name) {
    f.handle = dos_open(name);
    f.next = 0;
    f.filled = 0;
    f.ended = 0;
    return f.handle >= 0;
}

void text_close(text_file& f) { dos_close(f.handle); }

uint16_t text_read_piece(text_file& f, char* buffer, uint16_t size) {
    uint16_t n = 0;
    bool may_read = true;
    while (n + 1 < size) {
        int16_t c = next_char(f, may_read);
        if (c < 0) break;
        buffer[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buffer[n] = '\0';
    return n;
}
