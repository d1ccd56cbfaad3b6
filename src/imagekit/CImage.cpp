// SPDX-License-Identifier: GPL-3.0-or-later
#include "CImage.h"

#include "ImageDetection.h"
#include "ImageLimits.h"
#include "ImageOps.h"

#include "FileNames.h"

#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <functional>

namespace {

bool ReadWholeFile(const std::string& fileName, QByteArray& bytes)
{
    QFile file;
    if (!lumora::OpenFileByName(file, fileName, QIODevice::ReadOnly)) return false;
    const qint64 size = file.size();
    if (size <= 0 || size > lumora::kMaxFileBytes) return false;
    bytes = file.read(size);
    return bytes.size() == size;
}

QImage Decode(const std::string& fileName, int format, QSize box, lumora::ScaleRule rule = lumora::ScaleRule::Fit)
{
    QByteArray bytes;
    if (!ReadWholeFile(fileName, bytes)) return {};
    return lumora::DecodeImage(bytes, format, box, rule);
}

// Writes `target` through `encode`, beside it first and renamed over it, so a
// reader of the old file (the desktop reading its wallpaper) never sees a
// half-written one.
bool WriteReplacing(const std::string& fileName, CImage::Durability durability,
                    const std::function<bool(QIODevice&)>& encode)
{
    // By the name's bytes throughout: a name that is no UTF-8 keeps them.
    std::string temp = fileName + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok;
    {
        QFile file;
        ok = file.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle) && encode(file) && file.flush();
    }
    if (ok && durability == CImage::Durability::Sync) ok = ::fsync(fd) == 0;
    // A picture rewritten (Rotate) keeps its permissions; a new file is 0644.
    struct stat old {};
    const mode_t mode = ::stat(fileName.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    ok = ::fchmod(fd, mode) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok && std::rename(temp.c_str(), fileName.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

const char* QtWriterFormat(int format)
{
    switch (format) {
    case IMAGE_FORMAT_JPG:
        return "jpeg";
    case IMAGE_FORMAT_PNG:
        return "png";
    case IMAGE_FORMAT_ICO:
        return "ico";
    case IMAGE_FORMAT_WBMP:
        return "wbmp";
    case IMAGE_FORMAT_PNM:
        return "ppm";
    default:
        return nullptr;
    }
}

} // namespace

CImage::CImage(int /*format*/) {}

bool CImage::Load(const std::string& fileName, int format)
{
    return LoadScaled(fileName, format, 0, 0);
}

bool CImage::LoadScaled(const std::string& fileName, int format, int maxWidth, int maxHeight)
{
    const QSize box = maxWidth > 0 && maxHeight > 0 ? QSize(maxWidth, maxHeight) : QSize();
    QImage image = Decode(fileName, format, box);
    if (image.isNull()) return false;
    picture_ = std::move(image);
    return true;
}

bool CImage::LoadToCover(const std::string& fileName, int format, int width, int height)
{
    const QSize box = width > 0 && height > 0 ? QSize(width, height) : QSize();
    QImage image = Decode(fileName, format, box, lumora::ScaleRule::Cover);
    if (image.isNull()) return false;
    picture_ = std::move(image);
    return true;
}

bool CImage::Save(const std::string& fileName, int format, Durability durability) const
{
    if (picture_.isNull()) return false;
    const bool bmp = format == IMAGE_FORMAT_BMP;
    const char* qtFormat = bmp ? nullptr : QtWriterFormat(format);
    if (!bmp && !qtFormat) return false;
    const auto encode = [&](QIODevice& device) {
        if (bmp) return lumora::WriteBmp24(picture_, device);
        QImageWriter writer(&device, qtFormat);
        if (format == IMAGE_FORMAT_JPG) writer.setQuality(90);
        return writer.write(picture_);
    };
    return WriteReplacing(fileName, durability, encode);
}

bool CImage::SaveFileAsBmp(const std::string& fileName, int format, const std::string& bmpPath, Durability durability)
{
    QByteArray bytes;
    if (!ReadWholeFile(fileName, bytes)) return false;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    const auto size = static_cast<std::size_t>(bytes.size());
    // Detection tries BMP before JPEG, and none of these formats' signatures
    // begins like a JPEG, so with these codes a JPEG's content decodes as
    // JPEG whichever way Load goes (a rotated x.png holds JPEG data).
    const bool signed_ = format == IMAGE_FORMAT_UNKNOWN || format == IMAGE_FORMAT_JPG || format == IMAGE_FORMAT_BMP ||
                         format == IMAGE_FORMAT_GIF || format == IMAGE_FORMAT_PNG || format == IMAGE_FORMAT_ICO ||
                         format == IMAGE_FORMAT_PNM;
    const bool jpeg = signed_ && size >= 2 && data[0] == 0xFF && data[1] == 0xD8;
    if (jpeg && WriteReplacing(bmpPath, durability,
                               [&](QIODevice& device) { return lumora::WriteJpegAsBmp24(data, size, device); }))
        return true;
    CImage image;
    image.SetPicture(lumora::DecodeImage(bytes, format));
    bytes.clear();
    return image.Save(bmpPath, IMAGE_FORMAT_BMP, durability);
}

bool CImage::RotateLeft()
{
    if (picture_.isNull()) return false;
    QImage turned = lumora::RotatedLeft(picture_);
    if (turned.isNull()) return false;
    picture_ = std::move(turned);
    return true;
}

void CImage::Draw(QPainter& painter, const QRect& target) const
{
    if (picture_.isNull() || target.isEmpty()) return;
    // The painter's default source-over mode blends alpha and the transparent
    // colour of GIFs over what is already there.
    painter.drawImage(QRectF(target), picture_, QRectF(picture_.rect()));
}

void CImage::Destroy()
{
    picture_ = QImage();
}

bool CImage::IsEmpty() const
{
    return picture_.isNull();
}

int CImage::Width() const
{
    return picture_.width();
}

int CImage::Height() const
{
    return picture_.height();
}

const QImage& CImage::Picture() const
{
    return picture_;
}

void CImage::SetPicture(QImage picture)
{
    picture_ = std::move(picture);
}
