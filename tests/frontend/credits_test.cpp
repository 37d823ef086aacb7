// The credits screen as cells and attributes on the emulated screen, seen
// while the program waits for its key, and the screen after it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fresh_process.h"
#include "frontend/credits.h"
#include "pc/machine.h"

namespace {

using host::screen;

struct shot {
    std::vector<std::string> text = std::vector<std::string>(25);
    std::vector<std::vector<uint8_t>> attr = std::vector<std::vector<uint8_t>>(25);
    bool cleared_blank = true;  // every other cell blank on black
};

shot take(const screen& s) {
    shot t;
    for (int r = 0; r < screen::rows; ++r) {
        for (int c = 0; c < screen::columns; ++c) {
            t.text[r] += static_cast<char>(s.at(r, c).ch);
            t.attr[r].push_back(s.at(r, c).attr);
        }
    }
    return t;
}

struct placed {
    int column, row;  // 1-based
    uint8_t attr;
    std::string text;
};

TEST(Credits, ScreenShowsEachLineAtItsPlaceAndColourThenTheModeIsRestored) {
    FLX_FRESH({
        host::machine& m = host::machine::get();
        shot seen;
        bool waited = false;
        m.clock.schedule_in(2'000'000'000, [&] {
            seen = take(m.screen);
            waited = true;
            m.keyboard.type_ascii('k');
        });
        EXPECT_EQ(show_credits("nVk2"), 3);
        ASSERT_TRUE(waited);

        const char* c1 = "Design and programming of the downloader               : The FLX authors";
        const char* c2 = "Download protocol and payload images                   : The FLX authors";
        const char* c3 = "Testing on the emulated PC and in DOSBox               : FLX contributors";
        std::vector<placed> lines = {
            {20, 1, 0x5B, "Norvak Modem Software Downloader"},
            {33, 2, 0x4F, " Version 1.00 "},
            {8, 4, 0x0F, rights_line},
            {8, 7, 0x0E, c1},
            {8, 9, 0x02, c2},
            {8, 11, 0x0C, c3},
            {2, 25, 0x0F, "Hit any key..."},
        };
        std::vector<std::vector<bool>> used(25, std::vector<bool>(80, false));
        for (const auto& l : lines) {
            EXPECT_EQ(seen.text[l.row - 1].substr(l.column - 1, l.text.size()), l.text);
            for (std::size_t i = 0; i < l.text.size(); ++i) {
                EXPECT_EQ(seen.attr[l.row - 1][l.column - 1 + i], l.attr) << l.text;
                used[l.row - 1][l.column - 1 + i] = true;
            }
        }
        // The longest credit line ends in column 80.
        EXPECT_EQ(seen.text[10].back(), 's');
        EXPECT_EQ(std::string(c1).find(':'), 55u);
        // Everything else was cleared to blanks on a black background.
        for (int r = 0; r < 25; ++r)
            for (int c = 0; c < 80; ++c)
                if (!used[r][c]) {
                    EXPECT_EQ(seen.text[r][c], ' ');
                    EXPECT_EQ(seen.attr[r][c] & 0x70, 0);
                }

        // Afterwards: the start-up mode again, a clear screen, the key taken.
        EXPECT_EQ(m.screen.mode_sets(), 1);
        EXPECT_EQ(m.screen.video_mode(), 3);
        EXPECT_EQ(take(m.screen).text[0], std::string(80, ' '));
        EXPECT_EQ(m.screen.at(0, 0).attr, 0x07);
        EXPECT_TRUE(m.keyboard.buffer_empty());
        EXPECT_EQ(m.dos.stdout_bytes(), "");
    });
}

}  // namespace
