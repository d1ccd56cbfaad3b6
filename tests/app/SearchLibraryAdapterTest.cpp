// SPDX-License-Identifier: GPL-3.0-or-later
#include "CWallpaperLibrary.h"
#include "SearchLibraryAdapter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <gtest/gtest.h>

TEST(SearchLibraryAdapter, PassesTheLibrarySettingsThrough)
{
    CWallpaperLibrary library(std::string("/pics"));
    // With no settings changed, the adapter passes on the library's defaults.
    SearchLibraryAdapter adapter(library);
    lumora::SearchSettings s = adapter.GetSearchSettings();
    EXPECT_FALSE(s.keywords.has_value()) << "no keywords is none, not an empty text";
    EXPECT_TRUE(s.searchJpg);
    EXPECT_EQ(s.minSizeKb, 40);
    EXPECT_EQ(s.maxSizeKb, 1024);
    EXPECT_EQ(s.maxNameLength, 20);
    EXPECT_EQ(s.cacheMaxFiles, 100);
    // The download folder is the library folder with "lumora" appended.
    EXPECT_EQ(adapter.GetDownloadFolder(), "/pics/lumora");

    library.SetKeywords("sunset beach");
    // The excluded words are separated by CR LF. "my cat.jpg" is refused because its name contains
    // "cat".
    library.SetExcludedWords("dog\r\ncat");
    library.searchPng = true;
    library.cacheMaxFiles = 3;
    // The adapter reads the library again on each call, so changes made after its construction
    // show up.
    s = adapter.GetSearchSettings();
    EXPECT_EQ(s.keywords, std::optional<std::string>("sunset beach"));
    EXPECT_TRUE(s.searchPng);
    EXPECT_FALSE(adapter.AcceptsName("my cat.jpg"));
    EXPECT_TRUE(adapter.AcceptsName("my bird.jpg"));

    // The count is kept in the library: two increments read back as 2, and a reset reads back as
    // 0.
    adapter.IncrementResultCount();
    adapter.IncrementResultCount();
    EXPECT_EQ(library.ReadResultCount(), 2);
    adapter.ResetResultCount();
    EXPECT_EQ(library.ReadResultCount(), 0);

    // The callback receives the library's own list and cacheMaxFiles (3) as the limit, so what it
    // adds stays in the library.
    adapter.UpdateDownloadedFiles([](std::vector<std::string>& files, int max) {
        EXPECT_EQ(max, 3);
        files.push_back("/pics/lumora/1_a.jpg");
    });
    EXPECT_EQ(library.downloadedFiles, std::vector<std::string>{"/pics/lumora/1_a.jpg"});
}

// The header check that the search layer cannot make itself: a page of HTML
// named .jpg is no picture, a real picture gives its size from its header.
TEST(SearchLibraryAdapter, ReadsPictureHeadersWithTheImageKit)
{
    CWallpaperLibrary library(std::string("/pics"));
    SearchLibraryAdapter adapter(library);
    // The process id in the folder name keeps parallel test runs apart.
    const QString folder = QDir::temp().filePath(QStringLiteral("lumora-adapter-%1").arg(QCoreApplication::applicationPid()));
    QDir().mkpath(folder);
    const std::string html = (folder + QStringLiteral("/page.jpg")).toStdString();
    {
        QFile f(QString::fromStdString(html));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<!DOCTYPE html><html><body>Not found</body></html>\n");
    }
    EXPECT_FALSE(adapter.ReadPictureHeader(html).picture);
    // A missing file is likewise reported as no picture.
    EXPECT_FALSE(adapter.ReadPictureHeader(html + ".missing").picture);

    // PNG data under a .jpg name: the header is judged by its contents, not by the file extension.
    const std::string png = (folder + QStringLiteral("/small.jpg")).toStdString();
    QImage image(200, 150, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    ASSERT_TRUE(image.save(QString::fromStdString(png), "PNG"));
    const lumora::PictureHeader header = adapter.ReadPictureHeader(png);
    EXPECT_TRUE(header.picture);
    EXPECT_EQ(header.width, 200);
    EXPECT_EQ(header.height, 150);
    // The first bytes of a download that is still running say the same.
    QFile pngFile(QString::fromStdString(png));
    ASSERT_TRUE(pngFile.open(QIODevice::ReadOnly));
    const QByteArray all = pngFile.readAll();
    // Only the first 64 bytes and the full size are passed. A PNG gives its width and height in
    // its first 24 bytes.
    const std::string head(all.constData(), size_t(std::min<qsizetype>(all.size(), 64)));
    const lumora::PictureHeader fromBytes = adapter.ReadPictureHeaderBytes(head, all.size());
    EXPECT_TRUE(fromBytes.picture);
    EXPECT_EQ(fromBytes.width, 200);
    EXPECT_EQ(fromBytes.height, 150);
    // 21 is the length of the HTML text, which is no picture either.
    EXPECT_FALSE(adapter.ReadPictureHeaderBytes("<!DOCTYPE html><html>", 21).picture);

    library.smallestPictureWidth = 960;
    library.smallestPictureHeight = 540;
    const lumora::SearchSettings s = adapter.GetSearchSettings();
    EXPECT_EQ(s.minPictureWidth, 960);
    EXPECT_EQ(s.minPictureHeight, 540);
    QDir(folder).removeRecursively();
}
