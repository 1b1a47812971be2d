/*
 * Checks how device names are made to fit a list entry of 31 characters: long names are shortened
 * with an ellipsis, equal names get their host API, and the default entry names its device. The
 * functions take plain strings, so no sound device is needed.
 */
#include <gtest/gtest.h>

#include "devices/device_names.h"

namespace bandix {
namespace {

// Counts UTF-8 characters by leaving out the continuation bytes (10xxxxxx): the two bytes of an
// "ä" and the three of the ellipsis count as one each.
std::size_t Characters(const std::string &s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

// A closing "(hw:0,0)" is kept, as it tells two similar devices apart: 21 characters, the ellipsis
// and 9 more make 31. Without one at the end, 30 characters and the ellipsis remain.
TEST(DeviceNamesTest, LongNamesAreShortenedToThirtyOneCharacters) {
    struct Case {
        const char *name;
        const char *shown;
    } cases[] = {
        {"pulse", "pulse"},
        {"0123456789012345678901234567890", "0123456789012345678901234567890"},  // exactly 31
        {"HDA Intel PCH: ALC892 Analog (hw:0,0)", "HDA Intel PCH: ALC892\u2026 (hw:0,0)"},
        {"HDA Intel PCH: ALC892 Digital (hw:0,1)", "HDA Intel PCH: ALC892\u2026 (hw:0,1)"},
        {"USB Audio Device: - (hw:1,0) with a long tail", "USB Audio Device: - (hw:1,0) w\u2026"},
        {"Gerät mit Umlauten äöü und noch mehr Text", "Gerät mit Umlauten äöü und noc\u2026"},
    };
    for (const Case &c : cases) {
        std::string shown = ShortenDeviceName(c.name);
        EXPECT_EQ(shown, c.shown) << c.name;
        EXPECT_LE(Characters(shown), 31u) << c.name;
    }
}

TEST(DeviceNamesTest, HostApiIsAddedOnlyWhereTwoShareAName) {
    std::vector<std::string> names = DeviceListNames({
        {"default", "ALSA"},
        {"default", "JACK Audio Connection Kit"},
        {"pulse", "ALSA"},
    });
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "default (ALSA)");
    // The added host API counts towards the 31 characters too.
    EXPECT_EQ(names[1], "default (JACK Audio Connection\u2026");
    EXPECT_EQ(names[2], "pulse");
}

TEST(DeviceNamesTest, DefaultEntryNamesTheDeviceItStandsFor) {
    EXPECT_EQ(DefaultDeviceListName("default"), "Standardgerät (default)");
    EXPECT_LE(Characters(DefaultDeviceListName("HDA Intel PCH: ALC892 Analog (hw:0,0)")), 31u);
}

} // namespace
} // namespace bandix
