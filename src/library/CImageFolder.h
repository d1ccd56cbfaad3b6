// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

class CSettingsStream;

// One image folder of the library's list. An empty string stands for "none".
class CImageFolder {
public:
    CImageFolder() = default;
    explicit CImageFolder(const std::string& folderPath, bool isEnabled = true);
    // Unlinks the rest of the list one record at a time, so a long list
    // does not recurse through every destructor.
    virtual ~CImageFolder();
    CImageFolder(const CImageFolder&) = delete;
    CImageFolder& operator=(const CImageFolder&) = delete;

    // An empty text leaves the path unchanged.
    void SetPath(const std::string& text);
    // An empty text clears the keywords.
    void SetKeywords(const std::string& text);

    // enabled (1 byte), keywords, path.
    bool Write(CSettingsStream& stream) const;
    void Read(CSettingsStream& stream);

    bool enabled = true;                // an image source of the changer
    std::unique_ptr<CImageFolder> next; // the following record of the list
    std::string keywords;               // CR LF separated, used by "Save the image"
    std::string path;                   // full folder path, no trailing '/'
};
