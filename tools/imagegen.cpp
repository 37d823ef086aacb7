// flx_imagegen: makes the host source that carries FLX's payload.
//
//   flx_imagegen --cpp OUT.cpp [--code CODE.hex] [--loader LOADER.hex]
//                [--corrupt] [--small] [--code-raw OUT.bin] [--loader-raw OUT.bin]
//                [--dos-asm OUT.S --dos-storage OUT.bin]
//
// Without --code or --loader the images are the synthetic ones made from a
// fixed seed; with them, the user's Intel HEX text files are converted to
// raw records (the code image cut into six chunks as evenly as possible).
// --corrupt changes one byte inside chunk 3 of the code image while keeping
// the CRC of the unchanged image, for tests of the corrupt-image stop.
// --small takes the small synthetic images (a whole download of a few hundred
// bytes, for the fuzz targets and the campaign) in place of the full ones.
// --code-raw and --loader-raw also write the raw images as binary files.
// --dos-asm and --dos-storage write the same payload for FLX.EXE: the
// storage block as a binary file and the assembly source that includes it.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "hex_text.h"
#include "ihex.h"
#include "payload_source.h"
#include "synthetic_image.h"

namespace {

struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ihex::input_error(path + ": cannot read: " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A regular file (or a new one) is written whole to a temporary file and
// renamed over it, so a failed run leaves no half-written output. Anything
// else, such as /dev/stdout or a symbolic link, is written through its name
// and stays what it is.
void write_file(const std::string& path, const void* bytes, std::size_t n) {
    struct stat st;
    const bool replaceable = ::lstat(path.c_str(), &st) != 0 ? errno == ENOENT : S_ISREG(st.st_mode);
    if (!replaceable) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(n));
        out.flush();
        if (!out) throw std::runtime_error(path + ": cannot write");
        return;
    }
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(n));
        if (!out) throw std::runtime_error(path + ": cannot write");
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        throw std::runtime_error(path + ": cannot write: " + std::strerror(errno));
    }
}

std::vector<std::uint8_t> convert(const std::string& path) {
    const std::vector<ihex::record> records = ihex::parse_hex_text(read_file(path), path);
    return ihex::to_raw(ihex::split_long_records(records));
}

int run(int argc, char** argv) {
    std::string cpp_path, code_hex, loader_hex, code_raw, loader_raw, dos_asm, dos_storage;
    bool corrupt = false, small = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw usage_error(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--cpp") cpp_path = value();
        else if (arg == "--code") code_hex = value();
        else if (arg == "--loader") loader_hex = value();
        else if (arg == "--code-raw") code_raw = value();
        else if (arg == "--loader-raw") loader_raw = value();
        else if (arg == "--dos-asm") dos_asm = value();
        else if (arg == "--dos-storage") dos_storage = value();
        else if (arg == "--corrupt") corrupt = true;
        else if (arg == "--small") small = true;
        else throw usage_error("unknown argument " + arg);
    }
    if (dos_asm.empty() != dos_storage.empty()) throw usage_error("--dos-asm and --dos-storage go together");
    if (cpp_path.empty() && code_raw.empty() && loader_raw.empty() && dos_asm.empty()) {
        throw usage_error("nothing to write");
    }
    if (small && (!code_hex.empty() || !loader_hex.empty())) {
        throw usage_error("--small takes the synthetic images, not --code or --loader");
    }

    imagegen::payload p;
    if (loader_hex.empty()) {
        p.loader = small ? imagegen::generated_small_loader() : imagegen::generated_loader();
    } else {
        p.loader = convert(loader_hex);
        if (p.loader.size() > imagegen::max_chunk) {
            throw ihex::input_error(loader_hex + ": the loader is " + std::to_string(p.loader.size()) +
                                    " bytes as raw records; it must fit one chunk of at most 65535 bytes");
        }
    }
    if (code_hex.empty()) {
        p.code = small ? imagegen::generated_small_code() : imagegen::generated_code();
        const std::size_t* chunks = small ? imagegen::generated_small_chunks : imagegen::generated_chunks;
        std::copy(chunks, chunks + imagegen::chunk_count, p.chunks.begin());
        if (imagegen::cut_on_record_boundary(p.code, p.chunks)) {
            throw std::logic_error("a chunk cut of the generated image falls between two records");
        }
    } else {
        p.code = convert(code_hex);
        try {
            p.chunks = imagegen::even_chunks(p.code.size());
        } catch (const std::invalid_argument& e) {
            throw ihex::input_error(code_hex + ": " + e.what() + " (as raw records)");
        }
    }
    p.origin = (code_hex.empty() ? std::string(small ? "the small synthetic code image" : "the synthetic code image") : code_hex) + " and " +
               (loader_hex.empty() ? std::string(small ? "the small synthetic loader" : "the synthetic loader") : loader_hex);
    p.expected_crc = ihex::crc16(p.code);
    if (corrupt) {
        const std::size_t at = imagegen::damage_position(p.code, p.chunks);
        p.code[at] ^= 0xFF;
        p.origin += ", with code byte " + std::to_string(at) + " changed";
    }

    if (!cpp_path.empty()) {
        const std::string source = imagegen::payload_cpp(p);
        write_file(cpp_path, source.data(), source.size());
    }
    if (!dos_asm.empty()) {
        const std::vector<std::uint8_t> storage = imagegen::payload_storage(p);
        write_file(dos_storage, storage.data(), storage.size());
        const std::string source = imagegen::payload_dos_asm(p, dos_storage);
        write_file(dos_asm, source.data(), source.size());
    }
    if (!code_raw.empty()) write_file(code_raw, p.code.data(), p.code.size());
    if (!loader_raw.empty()) write_file(loader_raw, p.loader.data(), p.loader.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const usage_error& e) {
        std::cerr << "flx_imagegen: " << e.what() << "\n"
                  << "usage: flx_imagegen --cpp OUT.cpp [--code CODE.hex] [--loader LOADER.hex] [--corrupt] [--small]\n"
                  << "                    [--code-raw OUT.bin] [--loader-raw OUT.bin]\n"
                  << "                    [--dos-asm OUT.S --dos-storage OUT.bin]\n";
        return 2;
    } catch (const ihex::input_error& e) {
        std::cerr << "flx_imagegen: refused: " << e.what() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "flx_imagegen: " << e.what() << "\n";
        return 1;
    }
}
