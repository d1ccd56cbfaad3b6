// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScreenSaverRegistration.h"
#include "TempXdg.h"
#include "TestFiles.h"
#include "XScreenSaverFile.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

using namespace lumora;
using lumora::test::ReadAll;
using lumora::test::WriteFile;

namespace {

// The path both the table and the file tests register; kCommand below is the line it must turn
// into.
const std::string kSaver = "/opt/lumora lib/lumora.scr"; // a blank makes it quoted
// IndexOfLumora finds our entry by this exact substring, so an entry naming the program by any
// other path is not counted as ours.
const std::string kCommand = "'/opt/lumora lib/lumora.scr' --root";

// The system's defaults, shaped like the app-defaults file.
const std::string kDefaults = "*mode:\t\t\trandom\n"
                              "*programs:\t\t\t\t\t\t\t\t      \\\n"
                              "\t\t\t\tmaze --root\t\t\t\t    \\n\\\n"
                              "- GL: \t\t\t\tsuperquadrics --root\t\t\t    \\n\\\n"
                              "\t\t\t\tattraction --root\t\t\t    \\n\n"
                              "\n"
                              "*hacks.maze.name: Maze\n";

// A file as XScreenSaver writes it when the user saves the settings.
const std::string kWritten = "# XScreenSaver Preferences File\n"
                             "# Written by xscreensaver-settings 6.06 for nobody on Wed Dec 16 18:00:00 2026.\n"
                             "# https://www.jwz.org/xscreensaver/\n"
                             "\n"
                             "timeout:\t0:10:00\n"
                             "cycle:\t\t0:10:00\n"
                             "lock:\t\tFalse\n"
                             "mode:\t\trandom\n"
                             "selected:\t2\n"
                             "textMode:\tdate\n"
                             "\n"
                             "programs:\t\t\t\t\t\t\t\t      \\\n"
                             "\t\t\t\tmaze --root\t\t\t\t    \\n\\\n"
                             "- GL: \t\t\t\tsuperquadrics --root\t\t\t    \\n\\\n"
                             "\t\t\t\tattraction --root\t\t\t    \\n\\\n"
                             "  \"Blit Spin\"\t\t\tblitspin --root\t\t\t    \\n\\\n"
                             "\t\t\t\tgreynetic --root\t\t\t    \\n\n"
                             "\n"
                             "\n"
                             "pointerHysteresis:\t10\n";

// Comments, odd spacing, a line without a final line end.
const std::string kOdd = "! my own notes\n"
                         "#  more notes\n"
                         "   mode :   blank   \n"
                         "programs: \\\n"
                         "  maze --root \\n  attraction --root \\n\\\n"
                         "      greynetic --root\n"
                         "\n"
                         "lock:True";

// Already holds our entry as the second of three programs, with mode one but selected 0;
// registering must reuse that entry at index 1 rather than add a fourth.
const std::string kHolding = "mode:\t\tone\n"
                             "selected:\t0\n"
                             "programs:\t\\\n"
                             "\t\tmaze --root\t\\n\\\n"
                             "\t\t\"Lumora\"  '/opt/lumora lib/lumora.scr' --root\t\\n\\\n"
                             "\t\tgreynetic --root\t\\n\n";

// std::getline splits at each line end: a last line without one is still returned, and a final
// line end adds no empty element.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// A line registering may rewrite: after leading blanks it starts with mode or selected, or
// anywhere in it stands lumora.scr.
bool IsOurs(const std::string& line)
{
    const auto start = line.find_first_not_of(" \t");
    const std::string t = start == std::string::npos ? "" : line.substr(start);
    return t.rfind("mode", 0) == 0 || t.rfind("selected", 0) == 0 || line.find("lumora.scr") != std::string::npos;
}

// Every line that registering may not touch, in order.
std::vector<std::string> OtherLines(const std::string& text)
{
    std::vector<std::string> out;
    for (const auto& l : Lines(text))
        if (!IsOurs(l))
            out.push_back(l);
    return out;
}

std::string ValueOfKey(const std::string& text, const std::string& key)
{
    for (const auto& l : Lines(text)) {
        const auto start = l.find_first_not_of(" \t");
        if (start == std::string::npos || l.compare(start, key.size(), key) != 0)
            continue;
        // A line with no colon gives npos, and npos + 1 wraps to 0, so the whole line is taken.
        std::string v = l.substr(l.find(':') + 1);
        v.erase(0, v.find_first_not_of(" \t"));
        v.erase(v.find_last_not_of(" \t\r") + 1);
        return v;
    }
    return "<none>";
}

// The program entries in order, as XScreenSaver numbers them.
std::vector<std::string> Programs(const std::string& text)
{
    std::string joined;
    bool in = false;
    for (const auto& l : Lines(text)) {
        // Only the first programs line counts; its continuation lines are appended whole until one
        // does not end in a backslash.
        if (!in && l.rfind("programs:", 0) == 0) {
            in = true;
            joined += l.substr(9);
        } else if (in) {
            joined += l;
        } else {
            continue;
        }
        // The list ends at the first line without a trailing backslash; that backslash is dropped
        // before the next line is joined.
        if (joined.empty() || joined.back() != '\\') {
            break;
        }
        joined.pop_back();
    }
    // The joined text is split at the two characters backslash and n, each piece trimmed of blanks
    // and tabs. For kOdd the pieces are maze, attraction and greynetic, each with --root, in that
    // order.
    std::vector<std::string> entries;
    size_t pos = 0;
    // Testing with <= lets the text after the last separator be read; when empty it is dropped.
    while (pos <= joined.size()) {
        size_t end = joined.find("\\n", pos);
        std::string e = joined.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        e.erase(0, e.find_first_not_of(" \t"));
        e.erase(e.find_last_not_of(" \t") + 1);
        if (!e.empty())
            entries.push_back(e);
        if (end == std::string::npos)
            break;
        pos = end + 2;
    }
    return entries;
}

// Returns the zero-based position that XScreenSaver's selected key uses, or -1 when no entry holds
// kCommand.
int IndexOfLumora(const std::string& text)
{
    const auto entries = Programs(text);
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].find(kCommand) != std::string::npos)
            return int(i);
    return -1;
}

} // namespace

// A plain path gets only --root added; a single quote inside a quoted path is closed, given in
// double quotes and reopened; a line end or a backslash makes the result empty, which the tests
// read as refused.
TEST(XScreenSaverCommand, QuotesOnlyWhenNeededAndRefusesWhatCannotStandInTheFile)
{
    EXPECT_EQ(XScreenSaverCommand("/usr/lib/lumora/lumora.scr"), "/usr/lib/lumora/lumora.scr --root");
    EXPECT_EQ(XScreenSaverCommand(kSaver), kCommand);
    EXPECT_EQ(XScreenSaverCommand("/a/it's/lumora.scr"), "'/a/it'\"'\"'s/lumora.scr' --root");
    EXPECT_EQ(XScreenSaverCommand("/a\nb/lumora.scr"), "");
    EXPECT_EQ(XScreenSaverCommand("/a\\b/lumora.scr"), "");
}

// One starting file for the tick-then-untick table; name becomes the test's suffix through the
// instantiation's lambda.
struct FileCase {
    const char* name;
    // std::nullopt stands for no file at all.
    std::optional<std::string> before;
    int userSelection;     // the hack the user had selected, -1 for none
    std::string userMode;  // "<none>" when there was no mode line
    bool hasList = true;   // the file has a program list of its own
};

class XScreenSaverFileTable : public ::testing::TestWithParam<FileCase> {};

// Tick, then untick: what is written each time, and that every line the
// registration does not own stays as it was.
TEST_P(XScreenSaverFileTable, TickThenUntick)
{
    const FileCase& c = GetParam();
    // No state is passed in because nothing is remembered yet; on.state is what the later calls
    // hand back so untick can restore the user's values.
    const XScreenSaverEdit on = EditXScreenSaverFile(c.before, kSaver, true, std::nullopt, kDefaults);
    ASSERT_TRUE(on.ok) << on.error;
    ASSERT_TRUE(on.writeFile);
    EXPECT_EQ(ValueOfKey(on.content, "mode"), "one");
    // Our entry must exist and the selected key must hold its position, so XScreenSaver runs it.
    const int ours = IndexOfLumora(on.content);
    ASSERT_GE(ours, 0) << on.content;
    EXPECT_EQ(ValueOfKey(on.content, "selected"), std::to_string(ours));
    // Exactly one entry of ours.
    const auto entries = Programs(on.content);
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const std::string& e) { return e.find("lumora.scr") != std::string::npos; }),
              1);
    // A file without a program list gets the system's list appended, so the user's lines come
    // first, byte for byte.
    if (c.before && !c.hasList) {
        // The system's list is added after the user's lines.
        EXPECT_EQ(on.content.substr(0, c.before->size()), *c.before);
        // The defaults' three programs plus ours.
        EXPECT_EQ(entries.size(), 4u);
    } else if (c.before) {
        // Apart from mode, selected and our entry, every line is unchanged and in the same order.
        EXPECT_EQ(OtherLines(on.content), OtherLines(*c.before));
        // The user's other entries are all there, in their order.
        auto others = Programs(on.content);
        // Removing ours must leave exactly the old list without any earlier entry of ours.
        others.erase(others.begin() + ours);
        auto old = Programs(*c.before);
        old.erase(std::remove_if(old.begin(), old.end(),
                                 [](const std::string& e) { return e.find("lumora.scr") != std::string::npos; }),
                  old.end());
        EXPECT_EQ(others, old);
    } else {
        // A new file takes the system's list, so the user keeps every other saver.
        EXPECT_EQ(entries.front(), "maze --root");
        EXPECT_EQ(entries.size(), 4u);
    }

    // Ticking again changes nothing and keeps what was remembered.
    const XScreenSaverEdit again = EditXScreenSaverFile(on.content, kSaver, true, on.state, kDefaults);
    ASSERT_TRUE(again.ok);
    EXPECT_FALSE(again.writeFile);
    EXPECT_FALSE(again.writeState);

    const XScreenSaverEdit off = EditXScreenSaverFile(on.content, kSaver, false, on.state, kDefaults);
    ASSERT_TRUE(off.ok) << off.error;
    EXPECT_TRUE(off.removeState);
    // The user's mode comes back: random for kWritten, blank for kOdd, and no mode line at all
    // where there was none.
    EXPECT_EQ(ValueOfKey(off.content, "mode"), c.userMode);
    const std::string selected = ValueOfKey(off.content, "selected");
    if (c.userSelection < 0) {
        EXPECT_EQ(selected, "<none>");
    } else {
        // Still the same hack the user had chosen, though ours may sit before it now.
        ASSERT_NE(selected, "<none>");
        // Compares entries by text, not by number: in kWritten selected 2 names attraction --root,
        // and after untick the selected number must still point at that entry.
        EXPECT_EQ(Programs(off.content)[size_t(std::stoi(selected))], Programs(*c.before)[size_t(c.userSelection)]);
    }
    // Only files that had a list of their own are expected to come back unchanged apart from our
    // entry.
    if (c.before && c.hasList) {
        EXPECT_EQ(OtherLines(off.content), OtherLines(*c.before));
        // Our entry stays available; without it (and the selection's number,
        // which may have moved with it) the file is the user's again, byte for byte.
        auto mine = [](const std::string& l) {
            // The selected line counts as ours here too, since its number can shift when our entry
            // stays in the list.
            return l.find("lumora.scr") != std::string::npos || l.rfind("selected:", 0) == 0;
        };
        std::string withoutOurs;
        for (const auto& l : Lines(off.content))
            if (!mine(l))
                withoutOurs += l + "\n";
        std::string beforeWithoutOurs;
        for (const auto& l : Lines(*c.before))
            if (!mine(l))
                beforeWithoutOurs += l + "\n";
        EXPECT_EQ(withoutOurs, beforeWithoutOurs);
    }
}

// hasList keeps its default of true except in no_program_list; kOdd has no selected line, hence
// -1.
INSTANTIATE_TEST_SUITE_P(Files, XScreenSaverFileTable,
                         ::testing::Values(FileCase{"none_yet", std::nullopt, -1, "<none>"},
                                           FileCase{"as_xscreensaver_writes_it", kWritten, 2, "random"},
                                           FileCase{"selection_on_the_last_entry",
                                                    [] {
                                                        std::string s = kWritten;
                                                        // Eleven characters are exactly "selected:\t2", so
                                                        // the user's choice moves to entry 4, greynetic, the
                                                        // last one.
                                                        s.replace(s.find("selected:\t2"), 11, "selected:\t4");
                                                        return s;
                                                    }(),
                                                    4, "random"},
                                           FileCase{"comments_and_odd_spacing", kOdd, -1, "blank"},
                                           FileCase{"no_program_list", std::string("lock:\tFalse\n"), -1, "<none>", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(XScreenSaverFile, AnEntryAlreadyThereIsUsedNotDoubled)
{
    // The file starts with mode one and selected 1, the position of the entry already there, with
    // three programs still listed.
    const XScreenSaverEdit on = EditXScreenSaverFile(kHolding, kSaver, true, std::nullopt, kDefaults);
    ASSERT_TRUE(on.ok);
    EXPECT_EQ(on.content.find("mode:\t\tone\nselected:\t1\n"), 0u) << on.content;
    EXPECT_EQ(Programs(on.content).size(), 3u);
    EXPECT_EQ(OtherLines(on.content), OtherLines(kHolding));

    // An entry of an older place of the program is brought up to date in place.
    std::string stale = kHolding;
    // The 28 characters are the quoted path; an unquoted other path leaves a line that still names
    // lumora.scr, which registering must rewrite in place, keeping it at index 1 and dropping the
    // old folder.
    stale.replace(stale.find("'/opt/lumora lib/lumora.scr'"), 28, "/usr/old/lumora.scr");
    const XScreenSaverEdit moved = EditXScreenSaverFile(stale, kSaver, true, std::nullopt, kDefaults);
    ASSERT_TRUE(moved.ok);
    EXPECT_EQ(Programs(moved.content).size(), 3u);
    EXPECT_EQ(IndexOfLumora(moved.content), 1);
    EXPECT_EQ(moved.content.find("/usr/old/"), std::string::npos);
}

// After ticking, the user set mode to blank; the untick must then write nothing to the file but
// still drop the remembered state.
TEST(XScreenSaverFile, AModeTheUserChoseSinceIsKeptOnUntick)
{
    const XScreenSaverEdit on = EditXScreenSaverFile(kWritten, kSaver, true, std::nullopt, kDefaults);
    std::string changed = on.content;
    changed.replace(changed.find("mode:\t\tone"), 11, "mode:\t\tblank");
    const XScreenSaverEdit off = EditXScreenSaverFile(changed, kSaver, false, on.state, kDefaults);
    ASSERT_TRUE(off.ok);
    EXPECT_FALSE(off.writeFile);
    EXPECT_TRUE(off.removeState);
}

TEST(XScreenSaverFile, UntickWithoutAFileWritesNothing)
{
    // No file and nothing to undo: the edit succeeds without writing.
    const XScreenSaverEdit off = EditXScreenSaverFile(std::nullopt, kSaver, false, std::nullopt, kDefaults);
    EXPECT_TRUE(off.ok);
    EXPECT_FALSE(off.writeFile);
}

TEST(XScreenSaverFile, FilesThatCannotBeParsedAreRefused)
{
    // A line without a colon, control bytes, a file ending in a continuation backslash, and a
    // duplicated mode key; each must be refused with a message and no write.
    for (const std::string& bad : {std::string("mode:\trandom\nthis is no setting\n"),
                                   std::string("mode:\trandom\0\x01\x02", 16),
                                   std::string("programs:\t\\\n  maze --root \\n\\"),
                                   std::string("mode: one\nmode: random\n")}) {
        const XScreenSaverEdit e = EditXScreenSaverFile(bad, kSaver, true, std::nullopt, kDefaults);
        EXPECT_FALSE(e.ok) << bad;
        EXPECT_FALSE(e.error.empty());
        EXPECT_FALSE(e.writeFile);
    }
}

// Each test gets a fresh temporary root holding a home folder, a data folder under
// home/.local/share, and an app-defaults file with kDefaults.
class RegistrationFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = test::MakeTempFolder("reg");
        home = root + "/home";
        data = home + "/.local/share";
        std::filesystem::create_directories(home);
        WriteFile(root + "/app-defaults", kDefaults);
    }
    // The registration reads home/.xscreensaver, keeps its state under data/lumora and falls back
    // to the app-defaults file.
    XScreenSaverRegistration XS() { return XScreenSaverRegistration(home, data + "/lumora", root + "/app-defaults"); }

    std::string root, home, data;
};

TEST_F(RegistrationFiles, RoundTripThroughTheFilesKeepsModeAndPermissions)
{
    const std::string file = home + "/.xscreensaver";
    WriteFile(file, kWritten);
    ::chmod(file.c_str(), 0600);
    auto xs = XS();
    std::string error;
    ASSERT_TRUE(xs.Register(kSaver, true, error)) << error;
    EXPECT_EQ(ValueOfKey(ReadAll(file), "mode"), "one");
    EXPECT_TRUE(std::filesystem::exists(xs.StatePath()));
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary file is left behind.
    for (const auto& e : std::filesystem::directory_iterator(home))
        EXPECT_TRUE(e.path().filename() == ".xscreensaver" || e.path().filename() == ".local") << e.path();

    ASSERT_TRUE(xs.Register(kSaver, false, error)) << error;
    EXPECT_EQ(ValueOfKey(ReadAll(file), "mode"), "random");
    // Untick brings back the user's mode and the number of the hack they had selected.
    EXPECT_EQ(ValueOfKey(ReadAll(file), "selected"), "2");
    EXPECT_FALSE(std::filesystem::exists(xs.StatePath()));
}

TEST_F(RegistrationFiles, ALinkedFileIsWrittenWhereTheLinkPoints)
{
    WriteFile(root + "/dotfiles-xscreensaver", kWritten);
    std::filesystem::create_symlink(root + "/dotfiles-xscreensaver", home + "/.xscreensaver");
    std::string error;
    ASSERT_TRUE(XS().Register(kSaver, true, error)) << error;
    // The link itself must survive; the content goes to the file it points at.
    EXPECT_TRUE(std::filesystem::is_symlink(home + "/.xscreensaver"));
    EXPECT_EQ(ValueOfKey(ReadAll(root + "/dotfiles-xscreensaver"), "mode"), "one");
}

TEST_F(RegistrationFiles, UnreadableOrUnparsableFilesAreLeftAloneAndTheUserIsTold)
{
    // Root reads any file, so "unreadable" is a folder in the file's place.
    std::filesystem::create_directory(home + "/.xscreensaver");
    std::string error;
    EXPECT_FALSE(XS().Register(kSaver, true, error));
    EXPECT_NE(error.find(".xscreensaver"), std::string::npos) << error;
    EXPECT_TRUE(std::filesystem::is_directory(home + "/.xscreensaver"));

    std::filesystem::remove(home + "/.xscreensaver");
    // Twelve bytes that include NULs; the file must stay exactly as it was and no state may be
    // kept.
    const std::string junk("\x7f" "ELF\0\0binary", 12);
    WriteFile(home + "/.xscreensaver", junk);
    error.clear();
    EXPECT_FALSE(XS().Register(kSaver, true, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ReadAll(home + "/.xscreensaver"), junk);
    EXPECT_FALSE(std::filesystem::exists(XS().StatePath()));
}

TEST_F(RegistrationFiles, DesktopFileForTheMateAndXfceSavers)
{
    DesktopFileSaverRegistration desktop(data);
    std::string error;
    ASSERT_TRUE(desktop.Register(kSaver, true, error)) << error;
    EXPECT_EQ(desktop.FilePath(), data + "/applications/screensavers/lumora.desktop");
    const std::string text = ReadAll(desktop.FilePath());
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.find("\nCategories=Screensaver;\n"), std::string::npos);
    // The desktop entry's Exec uses double quotes, unlike the single-quoted XScreenSaver command.
    EXPECT_NE(text.find("\nExec=\"/opt/lumora lib/lumora.scr\" --root\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
}

TEST_F(RegistrationFiles, TheCombinedRegistrationTriesEveryBackendAndJoinsErrors)
{
    std::filesystem::create_directory(home + "/.xscreensaver");
    // A folder stands in place of .xscreensaver, so the XScreenSaver backend fails while the
    // desktop-file backend can still succeed.
    auto all = CreateScreenSaverRegistration(home, data, data + "/lumora");
    std::string error;
    EXPECT_FALSE(all->Register(kSaver, true, error));
    EXPECT_NE(error.find("XScreenSaver"), std::string::npos);
    // The desktop file is written all the same.
    EXPECT_TRUE(std::filesystem::exists(data + "/applications/screensavers/lumora.desktop"));
}

TEST(XScreenSaverFile, AListOnOneLineGetsOurEntryAfterIt)
{
    for (const std::string& head : {std::string("programs:\tmaze --root"), std::string("programs:\tmaze --root \\n"),
                                    std::string("programs:")}) {
        const std::string before = "mode:\trandom\n" + head + "\nlock:\tFalse\n";
        const XScreenSaverEdit on = EditXScreenSaverFile(before, kSaver, true, std::nullopt, kDefaults);
        ASSERT_TRUE(on.ok) << on.error;
        const auto entries = Programs(on.content);
        // A bare programs key has no entries, so ours becomes entry 0; otherwise maze is 0 and
        // ours is 1.
        const size_t expected = head == "programs:" ? 0 : 1;
        ASSERT_EQ(entries.size(), expected + 1) << on.content;
        EXPECT_EQ(IndexOfLumora(on.content), int(expected));
        EXPECT_EQ(ValueOfKey(on.content, "selected"), std::to_string(expected));
        // The line after the list must survive, so the one-line list must not swallow it.
        EXPECT_NE(on.content.find("\nlock:\tFalse\n"), std::string::npos);
    }
}
