// The credits screen as DOSBox shows it: a screenshot that DOSBox takes
// itself (Ctrl-F5, on an Xvfb display) while FLX waits for its key, read
// cell by cell (8x16 pixels) against the screen of the emulated PC at the
// same point. Without a font to draw the glyphs, each cell is checked for
// what its character and attribute allow: only the background colour for a
// blank, only the foreground for a full block, and both, and no other
// colour, for any other character.
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "dosbox_run.h"
#include "run_flx.h"

namespace {

struct rgb {
    int r, g, b;
};

// The 16 colours of the text mode's standard palette.
constexpr std::array<rgb, 16> text_palette = {{
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
}};

// The palette index of a pixel, or -1 when it is none of the 16 (DOSBox's
// DAC has 6 bits a component: 0xA8 for 0xAA).
int colour_of(const png_byte* p) {
    for (int i = 0; i < 16; ++i) {
        const rgb& c = text_palette[static_cast<std::size_t>(i)];
        if (std::abs(p[0] - c.r) <= 8 && std::abs(p[1] - c.g) <= 8 && std::abs(p[2] - c.b) <= 8) return i;
    }
    return -1;
}

struct picture {
    int width = 0, height = 0;
    std::vector<png_byte> pixels;  // RGB
    std::string error;
};

picture read_png(const std::string& path) {
    picture pic;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        pic.error = image.message;
        return pic;
    }
    image.format = PNG_FORMAT_RGB;
    pic.width = static_cast<int>(image.width);
    pic.height = static_cast<int>(image.height);
    pic.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pic.pixels.data(), 0, nullptr)) pic.error = image.message;
    return pic;
}

TEST(DosBoxLook, CreditsScreenAsDosBoxShowsItMatchesTheEmulatedScreen) {
    // The emulated PC's screen at the key wait: with no key to come, the
    // run ends right there and its report holds the screen as it stands.
    flxtest::flx_run host = flxtest::run_flx({"/nvk"}, "", flxtest::flx_binary(), "", {{"FLX_COM2", "none"}});
    ASSERT_FALSE(host.report.empty()) << host.err;
    ASSERT_NE(host.report.text(0, 0, 80).find("Norvak Modem Software Downloader"), std::string::npos)
        << "the report shows the credits screen";

    flxtest::dosbox_scenario s;
    s.args = {"/nvk"};
    s.screenshot = true;
    s.typed = {{3.0, {"key", "ctrl+F5"}}, {4.5, {"key", "x"}}};
    flxtest::dosbox_result r = flxtest::run_dosbox(s);
    ASSERT_TRUE(r.finished) << r.failure;
    EXPECT_EQ(r.exit_code, 3);
    ASSERT_FALSE(r.screenshot.empty()) << "DOSBox saved no screenshot; it said:\n" << r.log;
    picture pic = read_png(r.screenshot);
    ASSERT_TRUE(pic.error.empty()) << pic.error;
    ASSERT_EQ(pic.width, 640);
    ASSERT_EQ(pic.height, 400);

    int cursor_row = -1, cursor_column = -1;
    std::sscanf(host.report.fields.at("cursor").c_str(), "%d %d", &cursor_row, &cursor_column);
    int checked = 0;
    for (int row = 0; row < 25; ++row) {
        for (int col = 0; col < 80; ++col) {
            if (row == cursor_row && col == cursor_column) continue;  // the cursor blinks there
            const auto ch = static_cast<unsigned char>(host.report.chars[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)]);
            const int attr = host.report.attrs[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)];
            const int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;  // bit 7 blinks
            std::set<int> seen;
            for (int y = 0; y < 16; ++y) {
                for (int x = 0; x < 8; ++x) {
                    const std::size_t at = 3u * static_cast<std::size_t>((row * 16 + y) * 640 + col * 8 + x);
                    seen.insert(colour_of(&pic.pixels[at]));
                }
            }
            std::set<int> expected;
            if (ch == ' ' || ch == 0x00 || ch == 0xFF) expected = {bg};
            else if (ch == 0xDB) expected = {fg};
            else expected = {fg, bg};
            EXPECT_EQ(seen, expected) << "cell at row " << row << ", column " << col << ": character 0x" << std::hex
                                      << int{ch} << ", attribute 0x" << attr;
            if (seen != expected && ++checked > 20) FAIL() << "more cells differ";
        }
    }
}

}  // namespace
