// SPDX-License-Identifier: GPL-3.0-or-later
#include "Resources.h"

#include "PngCodec.h"

#include <QFont>
#include <QPixmap>

namespace {

struct StringResource {
    int id;
    const char* text;
};

constexpr StringResource kStrings[] = {
    {101, "Information"},
    {1000, "Change the image"},
    {1001, "Rotate the image"},
    {1002, "Erase the image"},
    {32775, "Save the image"},
};

} // namespace

// Not through QImage(path) or QIcon::addFile: Qt's image reader would load
// all of its format plugins for the first of them, at every start.
QImage LoadBitmapResource(int id)
{
    return lumora::DecodePngFile(QStringLiteral(":/lumora/bitmaps/%1.png").arg(id));
}

QIcon LoadIconResource(int id)
{
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256}) {
        const QImage image = lumora::DecodePngFile(QStringLiteral(":/lumora/icons/%1-%2.png").arg(id).arg(size));
        if (!image.isNull())
            icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

QString LoadStringResource(int id)
{
    for (const auto& s : kStrings)
        if (s.id == id)
            return QString::fromLatin1(s.text);
    return QString();
}

QFont DialogFont()
{
    // The dialog tables were laid out for "MS Sans Serif" 8. Where it is
    // missing, a face with Arial's metrics comes closest and keeps the labels
    // whole; the default sans-serif substitute is wider and cut words off.
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Arimo"), QStringLiteral("Arial")});
    font.setPointSize(8);
    font.setStyleHint(QFont::SansSerif);
    return font;
}
