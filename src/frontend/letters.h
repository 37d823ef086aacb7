// Letter case as the command line and the keyboard answer use it.
#ifndef FLX_LETTERS_H
#define FLX_LETTERS_H

// a to z become A to Z; every other character is unchanged.
inline char upper_case(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

#endif
