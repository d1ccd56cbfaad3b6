// SPDX-License-Identifier: GPL-3.0-or-later
// Download targets are real files in a temporary folder: nothing a download
// did not create is ever opened, overwritten or deleted.
#include "CCallbackRegistry.h"
#include "CDiskWriter.h"
#include "CDownload.h"
#include "Clock.h"
#include "TargetName.h"
#include "TempXdg.h"
#include "TestFiles.h"

#include <dirent.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

namespace lumora {
namespace {

size_t CountFiles(const std::string& folder)
{
    size_t n = 0;
    DIR* dir = ::opendir(folder.c_str());
    while (const dirent* e = dir ? ::readdir(dir) : nullptr)
        n += e->d_name[0] != '.';
    if (dir)
        ::closedir(dir);
    return n;
}

struct Fixture {
    Fixture() : folder(test::MakeTempFolder("targets")), writer(registry, nullptr, nullptr) {}

    // A download of `name` with number `number`, as the download pass makes it.
    CDownload* Make(int number, const std::string& name)
    {
        GnutellaGuid guid{};
        auto* d = new CDownload(guid, "get/1/" + name, BuildTargetPath(folder, number, name));
        const std::string f = folder;
        d->SetTargetChooser([f, number, name](int attempt) { return BuildTargetPath(f, number + attempt, name); });
        return d;
    }
    // Writes `bytes` and finishes, or abandons half-way.
    std::string Run(CDownload* d, const std::string& bytes, bool keep)
    {
        CDiskWriter::JobPtr job = writer.Begin(d);
        job->Write(bytes.data(), bytes.size());
        keep ? job->Finish() : job->Abandon();
        const std::string path = d->GetLocalPath();
        d->Release();
        return path;
    }
    std::string Name(const std::string& path) { return path.substr(folder.size() + 1); }

    std::string folder;
    ManualClock clock;
    CCallbackRegistry registry{clock};
    CDiskWriter writer;
};

TEST(DownloadTarget, NeverOverwritesOrDeletesWhatItDidNotCreate)
{
    struct Case {
        const char* what;
        std::map<std::string, std::string> before; // the user's files
        bool keep;
        std::string expectedName; // "" when the download leaves nothing
    };
    const std::string longName = std::string(255, 'n') + ".jpg"; // 259 characters
    const std::string cut9 = BuildTargetPath("", 9, longName), cut10 = BuildTargetPath("", 10, longName);
    const Case cases[] = {
        {"restart with numbered files", {{"1_a.jpg", "kept1"}, {"2_a.jpg", "kept2"}}, true, "3_a.jpg"},
        {"refused beside a kept one", {{"1_a.jpg", "kept1"}}, false, ""},
        {"name too long for the path", {{cut9, "kept9"}}, true, cut10},
    };
    for (const Case& c : cases) {
        Fixture f;
        for (const auto& [name, bytes] : c.before)
            test::WriteFile(f.folder + "/" + name, bytes);
        const bool isLong = std::string(c.what).find("long") != std::string::npos;
        const std::string path = f.Run(f.Make(isLong ? 9 : 1, isLong ? longName : "a.jpg"), "new", c.keep);
        for (const auto& [name, bytes] : c.before)
            EXPECT_EQ(test::ReadAll(f.folder + "/" + name), bytes) << c.what;
        if (c.expectedName.empty()) {
            EXPECT_EQ(CountFiles(f.folder), c.before.size()) << c.what;
        } else {
            EXPECT_EQ(f.Name(path), c.expectedName) << c.what;
            EXPECT_LE(c.expectedName.size(), kMaxFileNameBytes) << c.what;
            EXPECT_EQ(test::ReadAll(path), "new") << c.what;
        }
    }
}

// A file that took the place of the download's own is not deleted with it.
TEST(DownloadTarget, OnlyTheSameFileIsDeleted)
{
    Fixture f;
    CDownload* d = f.Make(1, "a.jpg");
    CDiskWriter::JobPtr job = f.writer.Begin(d);
    job->Write("x", 1);
    const std::string path = d->GetLocalPath();
    test::WriteFile(f.folder + "/user.jpg", "user");
    ASSERT_EQ(std::rename((f.folder + "/user.jpg").c_str(), path.c_str()), 0);
    job->Abandon();
    d->Release();
    EXPECT_EQ(test::ReadAll(path), "user");
}

// Two searches at once, each with its own counter, aim at the same name.
TEST(DownloadTarget, TwoSearchesAtOnce)
{
    Fixture f;
    f.writer.Start();
    CDownload* a = f.Make(1, "a.jpg");
    CDownload* b = f.Make(1, "a.jpg");
    CDiskWriter::JobPtr ja = f.writer.Begin(a), jb = f.writer.Begin(b);
    ja->Write("first", 5);
    jb->Write("second", 6);
    ja->Finish();
    jb->Finish();
    f.writer.Stop();
    EXPECT_NE(a->GetLocalPath(), b->GetLocalPath());
    EXPECT_EQ(test::ReadAll(a->GetLocalPath()), "first");
    EXPECT_EQ(test::ReadAll(b->GetLocalPath()), "second");
    ja.reset();
    jb.reset();
    a->Release();
    b->Release();
}

} // namespace
} // namespace lumora
