// SPDX-License-Identifier: GPL-3.0-or-later
#include <gio/gio.h>

#include "WallpaperFields.h"

namespace lumora {

// Fields are joined by bare newlines; inside a field, backslash, newline and carriage return
// become two-character escapes, so a raw newline only ever separates fields. Example: {"a\nb",
// "c"} packs to a, backslash, n, b, newline, c.
std::string PackWallpaperFields(const std::vector<std::string>& fields)
{
    std::string out;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += '\n';
        for (char c : fields[i]) {
            if (c == '\\')
                out += "\\\\";
            else if (c == '\n')
                out += "\\n";
            else if (c == '\r')
                out += "\\r";
            else
                out += c;
        }
    }
    return out;
}

std::vector<std::string> UnpackWallpaperFields(const std::string& packed)
{
    // One empty field to start with, so an empty text unpacks to one empty field. After a
    // backslash, n and r restore line ends and any other character stands for itself; a lone
    // backslash at the very end is kept as it is.
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < packed.size(); ++i) {
        const char c = packed[i];
        if (c == '\n') {
            fields.emplace_back();
        } else if (c == '\\' && i + 1 < packed.size()) {
            const char e = packed[++i];
            fields.back() += e == 'n' ? '\n' : e == 'r' ? '\r' : e;
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

std::string FileUriFromPath(const std::string& path)
{
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri)
        return {};
    std::string result(uri);
    g_free(uri);
    return result;
}

std::string PathFromFileUri(const std::string& uri)
{
    gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    if (!path)
        return {};
    std::string result(path);
    g_free(path);
    return result;
}

} // namespace lumora
