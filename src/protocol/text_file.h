// A file read in text mode, as a DOS C runtime reads it: CR characters are
// dropped and a Ctrl-Z ends the file. Built on raw DOS reads, so both
// targets read alike.
#ifndef FLX_PROTOCOL_TEXT_FILE_H
#define FLX_PROTOCOL_TEXT_FILE_H

#include <stdint.h>

constexpr uint16_t text_block_size = 128;

struct text_file {
    int16_t handle;
    uint16_t next;    // next unread byte of block
    uint16_t filled;  // bytes in block
    uint8_t ended;    // end of file, Ctrl-Z or a read error seen
    char block[text_block_size];
};

// Opens `name` for reading; false when it cannot be opened.
bool text_open(text_file& f, const char* name);
void text_close(text_file& f);
// Reads characters up to and including the first LF, at most size - 1, and
// ends them with a NUL. Returns the count; 0 with `ended` set at the end
// of the file. A piece reads at most one block from the file: it also ends
// where that block is used up, so a caller with a time limit looks at it
// between blocks, however many CRs (which give no characters) they hold.
uint16_t text_read_piece(text_file& f, char* buffer, uint16_t size);

#endif
