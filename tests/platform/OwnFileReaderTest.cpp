// SPDX-License-Identifier: GPL-3.0-or-later
#include "OwnFileReader.h"
#include "TempXdg.h"
#include "TestFiles.h"
#include "Trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumora {
namespace {

TEST(OwnFileReader, LinesComeWholeWhereverTheReadsSplitThem)
{
    const std::string path = test::MakeTempFolder("lines") + "/list";
    // A line across the 64 KiB slices the reader takes, CR LF and LF ends,
    // an empty line and a last line without an end.
    const std::string across(64 * 1024 - 3, 'a');
    // The bytes are "one\r\n" (5), 65533 'a' plus "\r\n" (65535), "\n" (1), "two\n" (4) and "last"
    // (4): 65549 in all. The long line ends at byte 65540, across the 65536-byte slice.
    test::WriteFile(path, "one\r\n" + across + "\r\n\ntwo\nlast");
    std::vector<std::string> lines;
    // A maxLine of 70000 leaves room for the 65533-byte line, and with maxBytes 0 the whole file
    // is read.
    EXPECT_EQ(ForEachOwnFileLine(path, "test", 70000, 0,
                  [&](std::string_view line) {
                      lines.emplace_back(line);
                      return true;
                  }),
        LinesResult::Done);
    // CR is dropped along with LF, the empty line arrives as "", and the last line arrives without
    // an end.
    EXPECT_EQ(lines, (std::vector<std::string>{"one", across, "", "two", "last"}));

    const struct {
        const char* what;
        size_t maxLine, maxBytes;
        LinesResult result;
        size_t delivered;
    } bounds[] = {
        {"a line longer than allowed", 1000, 0, LinesResult::LineTooLong, 1},
        {"more bytes than allowed", 70000, 1000, LinesResult::TooLarge, 0},
    };
    for (const auto& b : bounds) {
        size_t delivered = 0;
        EXPECT_EQ(ForEachOwnFileLine(path, "test", b.maxLine, b.maxBytes,
                      [&](std::string_view) {
                          ++delivered;
                          return true;
                      }),
            b.result)
            << b.what;
        EXPECT_EQ(delivered, b.delivered) << b.what;
    }
}

TEST(OwnFileReader, WhatIsNoRegularFileIsRefusedWithOneLine)
{
    std::vector<std::string> traces;
    SetTraceSink([&](const std::string& line) { traces.push_back(line); });
    // For a FIFO, a device and a folder, ReadOwnFile returns NotRegular, empties content (which
    // held "old"), and traces exactly one line naming the path.
    for (const test::Hostile kind : {test::Hostile::Fifo, test::Hostile::Device, test::Hostile::Folder}) {
        const std::string path = test::MakeTempFolder("hostile") + "/file";
        test::MakeHostile(path, kind);
        traces.clear();
        std::string content = "old";
        EXPECT_EQ(ReadOwnFile(path, 1024, &content, "test file"), OwnFileRead::NotRegular) << test::HostileName(kind);
        EXPECT_EQ(content, "");
        ASSERT_EQ(traces.size(), 1u) << test::HostileName(kind);
        EXPECT_NE(traces[0].find(path), std::string::npos) << traces[0];
    }
    // The sink is reset before traces, the local it writes to, goes out of scope.
    SetTraceSink(nullptr);
    const std::string folder = test::MakeTempFolder("plain");
    std::string content;
    EXPECT_EQ(ReadOwnFile(folder + "/missing", 1024, &content, "test file"), OwnFileRead::Missing);
    test::WriteFile(folder + "/big", std::string(2000, 'x'));
    // The size limit is inclusive: a 2000-byte file fails at 1999 and is read whole at 2000.
    EXPECT_EQ(ReadOwnFile(folder + "/big", 1999, &content, "test file"), OwnFileRead::TooLarge);
    EXPECT_EQ(ReadOwnFile(folder + "/big", 2000, &content, "test file"), OwnFileRead::Ok);
    EXPECT_EQ(content.size(), 2000u);
}

} // namespace
} // namespace lumora
