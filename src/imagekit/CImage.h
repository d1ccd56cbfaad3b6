// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <string>

class QPainter;
class QRect;

// Image format codes. The numbering is stored nowhere but is used throughout:
// the file-extension table maps to it and callers pass it to Load and Save.
enum ImageFormat : int {
    IMAGE_FORMAT_UNKNOWN = 0, // detect by content
    IMAGE_FORMAT_BMP = 1,
    IMAGE_FORMAT_GIF = 2,
    IMAGE_FORMAT_JPG = 3,
    IMAGE_FORMAT_PNG = 4,
    IMAGE_FORMAT_ICO = 5,
    IMAGE_FORMAT_TGA = 6,
    IMAGE_FORMAT_PCX = 7,
    IMAGE_FORMAT_WBMP = 8,
    IMAGE_FORMAT_WMF = 9,  // also EMF
    IMAGE_FORMAT_PGX = 10,
    IMAGE_FORMAT_PNM = 11,
    IMAGE_FORMAT_RAS = 12,
};

// The image kit: one picture held by value. Every decode, encode and draw in
// Lumora goes through this class.
class CImage {
public:
    // Code 0 gives an empty image; drawing an empty image draws nothing.
    explicit CImage(int format = IMAGE_FORMAT_UNKNOWN);

    // Tries `format` first; when that fails, or for code 0, detects the format
    // from the content in a fixed order. A failed load keeps the previous picture.
    bool Load(const std::string& fileName, int format);
    // Like Load, but decodes at most to about the given size (keeping the
    // aspect ratio), which JPEG does cheaply. For previews.
    bool LoadScaled(const std::string& fileName, int format, int maxWidth, int maxHeight);
    // Like Load, for a picture that will be cropped or stretched to cover
    // width x height (a screen): JPEG and JPEG-2000 decode at the smallest
    // scale (1/2, 1/4, 1/8) that is still at least that size both ways, which
    // takes a fraction of the time and memory; other formats decode whole.
    bool LoadToCover(const std::string& fileName, int format, int width, int height);
    // BMP is written as 24-bit, JPEG at quality 90. The file is written beside
    // the target and renamed over it. `Durability::Cache` skips forcing the
    // data to disk: for files that are rewritten often and can always be made
    // again (the wallpaper bitmap), where the sync costs more than the write.
    enum class Durability { Sync, Cache };
    bool Save(const std::string& fileName, int format, Durability durability = Durability::Sync) const;
    // Writes the picture Load would give for `fileName` to `bmpPath` as Save
    // does with format code 1, at the picture's own size. A JPEG goes from the
    // decoder to the file a band of rows at a time instead of being held
    // whole; other formats are loaded and saved.
    static bool SaveFileAsBmp(const std::string& fileName, int format, const std::string& bmpPath,
                              Durability durability = Durability::Sync);
    // A quarter turn counter-clockwise; false for an empty image.
    bool RotateLeft();
    // The whole picture stretched into `target`, aspect ratio not kept,
    // alpha blended over what the painter holds.
    void Draw(QPainter& painter, const QRect& target) const;
    void Destroy();
    bool IsEmpty() const;

    int Width() const;
    int Height() const;
    const QImage& Picture() const;
    void SetPicture(QImage picture);

private:
    QImage picture_;
};
