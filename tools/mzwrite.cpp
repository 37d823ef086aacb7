// flx_mzwrite: puts an MZ header in front of FLX's load module.
//
//   flx_mzwrite IMAGE.bin INFO.bin OUT.EXE
//
// IMAGE.bin is the load module as the linker laid it out from offset 0 (the
// program's segment, then the payload). INFO.bin is the linker's .mz_info
// section: the entry offset, the initial stack pointer, the image's size in
// paragraphs, a spare word, then the offset of every word of the image that
// holds a segment relative to the image's start. DOS adds the load segment
// to each of those words. The program starts with CS = SS = the load
// segment, owns all free memory above it, and needs nothing beyond the
// image (its BSS and stack lie inside it).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot read: " + std::strerror(errno));
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint16_t word_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

void put_word(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    out[at] = static_cast<std::uint8_t>(value);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

std::vector<std::uint8_t> make_exe(const std::vector<std::uint8_t>& image, const std::vector<std::uint8_t>& info) {
    if (info.size() < 8 || info.size() % 2 != 0) throw std::runtime_error("the .mz_info section is malformed");
    const std::uint16_t entry = word_at(info, 0);
    const std::uint16_t stack_top = word_at(info, 2);
    const std::uint16_t paragraphs = word_at(info, 4);
    if ((image.size() + 15) / 16 != paragraphs) {
        throw std::runtime_error("the image is " + std::to_string(image.size()) + " bytes; the linker laid out " +
                                 std::to_string(paragraphs) + " paragraphs");
    }
    if (entry >= stack_top || stack_top > image.size()) throw std::runtime_error("entry or stack outside the image");

    std::vector<std::uint16_t> relocs;
    for (std::size_t at = 8; at < info.size(); at += 2) {
        const std::uint16_t offset = word_at(info, at);
        if (offset + 2u > image.size() || offset + 2u > 0x10000) throw std::runtime_error("a relocation lies outside the program's segment");
        // A relocated word is a paragraph of the image: anything else would
        // send a segment register beyond the program.
        if (word_at(image, offset) >= paragraphs) {
            throw std::runtime_error("the word at " + std::to_string(offset) + " is no paragraph of the image");
        }
        relocs.push_back(offset);
    }

    const std::size_t header = (28 + 4 * relocs.size() + 15) / 16 * 16;
    const std::size_t total = header + image.size();
    if (relocs.size() > 0xFFFF || total / 512 + 1 > 0xFFFF) throw std::runtime_error("image too large for an MZ file");
    std::vector<std::uint8_t> out(header, 0);
    out[0] = 'M';
    out[1] = 'Z';
    put_word(out, 0x02, total % 512);                 // bytes in the last page (0: full)
    put_word(out, 0x04, (total + 511) / 512);         // pages
    put_word(out, 0x06, relocs.size());
    put_word(out, 0x08, header / 16);                 // header paragraphs
    put_word(out, 0x0A, 0);                           // nothing needed beyond the image
    put_word(out, 0x0C, 0xFFFF);                      // loaded low, owning free memory
    put_word(out, 0x0E, 0);                           // SS
    put_word(out, 0x10, stack_top);                   // SP
    put_word(out, 0x14, entry);                       // IP
    put_word(out, 0x16, 0);                           // CS
    put_word(out, 0x18, 0x1C);                        // relocation table
    for (std::size_t i = 0; i < relocs.size(); ++i) {
        put_word(out, 0x1C + 4 * i, relocs[i]);
        put_word(out, 0x1E + 4 * i, 0);
    }
    out.insert(out.end(), image.begin(), image.end());
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: flx_mzwrite IMAGE.bin INFO.bin OUT.EXE\n";
        return 2;
    }
    try {
        const std::vector<std::uint8_t> exe = make_exe(read_file(argv[1]), read_file(argv[2]));
        const std::string temporary = std::string(argv[3]) + ".tmp";
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(exe.data()), static_cast<std::streamsize>(exe.size()));
            if (!out) throw std::runtime_error(temporary + ": cannot write");
        }
        if (std::rename(temporary.c_str(), argv[3]) != 0) throw std::runtime_error(std::string(argv[3]) + ": cannot write");
    } catch (const std::exception& e) {
        std::cerr << "flx_mzwrite: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
