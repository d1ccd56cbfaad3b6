// SPDX-License-Identifier: GPL-3.0-or-later
#include "GroupBoxFrameStyle.h"

#include <QDir>
#include <QGroupBox>
#include <QImage>
#include <QLibraryInfo>
#include <QStyleFactory>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

namespace {

// Reads this process's memory map under /proc and looks for any mapped path that holds
// "/imageformats/", the folder Qt loads its image-format plugins from. If the map cannot be read,
// no line matches and the answer is false.
bool ImagePluginsMapped()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("/imageformats/") != std::string::npos)
            return true;
    return false;
}

struct BoxCase {
    const char* what;
    QString title;
    bool checkable;
};

// Titled or untitled, checkable or not, so every way of drawing the box is painted.
const BoxCase kBoxes[] = {
    {"titled", QStringLiteral("Lock screen picture"), false},
    {"untitled", QString(), false},
    {"checkable", QStringLiteral("Lock screen picture"), true},
    {"checkable, untitled", QString(), true},
};

// Renders a 220x90 box off screen into a transparent image with the given style, so two styles can
// be compared pixel for pixel.
QImage Paint(const BoxCase& c, QStyle* style)
{
    QGroupBox box(c.title);
    box.setCheckable(c.checkable);
    box.setStyle(style);
    box.resize(220, 90);
    QImage image(box.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    box.render(&image);
    return image;
}

} // namespace

// Run alone, as ctest runs every test: any image read before it would have
// loaded the plugins already.
TEST(GroupBoxFrameStyle, DrawsTheStylesPixelsWithoutLoadingImagePlugins)
{
    // A plugin loaded earlier in the process would make the check below meaningless.
    if (ImagePluginsMapped())
        GTEST_SKIP() << "image plugins were loaded before this test began";
    const char* const bases[] = {"Fusion", "Windows"};
    QImage mine[std::size(bases)][std::size(kBoxes)];
    for (size_t b = 0; b < std::size(bases); ++b) {
        // The wrapper is given a stock style, and what it paints must equal that stock style's
        // pixels exactly.
        GroupBoxFrameStyle ours(QStyleFactory::create(QString::fromLatin1(bases[b])));
        for (size_t i = 0; i < std::size(kBoxes); ++i)
            mine[b][i] = Paint(kBoxes[i], &ours);
    }
    EXPECT_FALSE(ImagePluginsMapped());
    for (size_t b = 0; b < std::size(bases); ++b) {
        const std::unique_ptr<QStyle> stock(QStyleFactory::create(QString::fromLatin1(bases[b])));
        ASSERT_NE(stock, nullptr) << bases[b];
        for (size_t i = 0; i < std::size(kBoxes); ++i)
            EXPECT_EQ(mine[b][i], Paint(kBoxes[i], stock.get())) << bases[b] << ", " << kBoxes[i].what;
    }
    // The check above can fail: the stock style did load them, where there
    // are any to load.
    const QDir plugins(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/imageformats"));
    // Expected only where plugin files are installed; with none installed, no mapping can appear.
    if (!plugins.entryList({QStringLiteral("*.so")}, QDir::Files).isEmpty()) {
        EXPECT_TRUE(ImagePluginsMapped());
    }
}
