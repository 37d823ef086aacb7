// FLX as DOSBox shows it, in screenshots that DOSBox takes itself (Ctrl-F5,
// on an Xvfb display), read cell by cell (8x16 pixels). The credits screen,
// taken while FLX waits for its key, is held against the emulated PC's
// screen at the same point: without a font to draw the glyphs, each cell is
// checked for what its character and attribute allow (only the background
// colour for a blank, only the foreground for a full block, both and no
// other colour for any other character). The progress bar, taken halfway
// through the code stream, is a row of 50 cells that fill from the left.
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

// A screenshot is kept for a test that failed, and dropped otherwise.
void drop_screenshot(const flxtest::dosbox_result& r) {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(r.screenshot).parent_path(), ignored);
}

// What a cell shows: the set of palette colours of its pixels.
std::set<int> cell_colours(const picture& pic, int row, int col) {
    std::set<int> seen;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 8; ++x) {
            const std::size_t at = 3u * static_cast<std::size_t>((row * 16 + y) * 640 + col * 8 + x);
            seen.insert(colour_of(&pic.pixels[at]));
        }
    }
    return seen;
}

TEST(DosBoxLook, CreditsScreenAsDosBoxShowsItMatchesTheEmulatedScreen) {
    // The emulated PC's screen at the key wait: with no key to come, the
    // run ends right there and its report holds the screen as it stands.
    flxtest::flx_run host = flxtest::run_flx({"/nvk"}, "", flxtest::flx_binary(), "", {{"FLX_COM2", "absent"}});
    ASSERT_FALSE(host.report.empty()) << host.err;
    ASSERT_NE(host.report.text(0, 0, 80).find("Norvak Modem Software Downloader"), std::string::npos)
        << "the report shows the credits screen";

    flxtest::dosbox_scenario s;
    s.args = {"/nvk"};
    s.screenshot = true;
    s.typed = {{6.0, {"key", "ctrl+F5"}}, {8.0, {"key", "x"}}};  // FLX waits from about 1.5 s on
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
            const std::set<int> seen = cell_colours(pic, row, col);
            std::set<int> expected;
            if (ch == ' ' || ch == 0x00 || ch == 0xFF) expected = {bg};
            else if (ch == 0xDB) expected = {fg};
            else expected = {fg, bg};
            EXPECT_EQ(seen, expected) << "cell at row " << row << ", column " << col << ": character 0x" << std::hex
                                      << int{ch} << ", attribute 0x" << attr;
            if (seen != expected && ++checked > 20) FAIL() << "more cells differ";
        }
    }
    if (!HasFailure()) drop_screenshot(r);
}

TEST(DosBoxLook, ProgressBarFillsFromTheLeftAsDosBoxShowsIt) {
    // Standard output on the console this time, as a user sees it.
    flxtest::dosbox_scenario s;
    s.args = {"/b=115200"};
    s.redirect_output = false;
    s.modem = flxtest::modem_peer{};
    s.time_limit_s = 240;
    s.screenshot = true;
    s.typed = {{2.5, {"key", "y"}}, {22.0, {"key", "ctrl+F5"}}};
    flxtest::dosbox_result r = flxtest::run_dosbox(s);
    ASSERT_TRUE(r.finished) << r.failure;
    EXPECT_EQ(r.exit_code, 0);
    ASSERT_FALSE(r.screenshot.empty()) << "DOSBox saved no screenshot; it said:\n" << r.log;
    picture pic = read_png(r.screenshot);
    ASSERT_TRUE(pic.error.empty()) << pic.error;
    ASSERT_EQ(pic.width, 640);
    ASSERT_EQ(pic.height, 400);

    // The bar: two blank cells, then filled cells (light grey only), then
    // cells still to fill (a shade: grey on black), then blank.
    const std::set<int> blank = {0}, filled = {7}, to_fill = {0, 7};
    int bar_row = -1, filled_cells = 0;
    for (int row = 0; row < 25 && bar_row < 0; ++row) {
        if (cell_colours(pic, row, 0) != blank || cell_colours(pic, row, 1) != blank) continue;
        int k = 0;
        while (k < 50 && cell_colours(pic, row, 2 + k) == filled) ++k;
        int rest = k;
        while (rest < 50 && cell_colours(pic, row, 2 + rest) == to_fill) ++rest;
        if (rest == 50 && k > 0 && k < 50) {
            bar_row = row;
            filled_cells = k;
        }
    }
    ASSERT_GE(bar_row, 0) << "no row shows a bar partly filled: " << r.screenshot;
    std::printf("[ figure ] progress bar at the screenshot: %d of 50 cells filled, row %d\n", filled_cells, bar_row);

    // At the end the same row holds 50 full blocks, as the screen's cells
    // show after the run.
    ASSERT_TRUE(r.screen.has_value()) << r.log;
    bool full_bar = false;
    for (const std::string& text : r.screen->chars) {
        if (text.substr(0, 52) == "  " + std::string(50, '\xDB')) full_bar = true;
    }
    EXPECT_TRUE(full_bar) << "a row of 50 full blocks at the end";
    if (!HasFailure()) drop_screenshot(r);
}

}  // namespace
