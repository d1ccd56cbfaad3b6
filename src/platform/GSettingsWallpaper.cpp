// SPDX-License-Identifier: GPL-3.0-or-later
#include <gio/gio.h>

#include "GSettingsWallpaper.h"

#include "Trace.h"
#include "WallpaperAlias.h"
#include "WallpaperFields.h"

namespace lumora {

const char* const GSettingsWallpaper::kOptionsKey = "picture-options";

GSettingsWallpaper::Kind GSettingsWallpaper::Gnome()
{
    // Each Kind gives a short name, the schema, the picture keys in order and whether their values
    // are file URIs; MATE stores a plain path and has no dark key.
    return {"gnome", "org.gnome.desktop.background", {"picture-uri", "picture-uri-dark"}, true};
}

GSettingsWallpaper::Kind GSettingsWallpaper::Cinnamon()
{
    return {"cinnamon", "org.cinnamon.desktop.background", {"picture-uri"}, true};
}

GSettingsWallpaper::Kind GSettingsWallpaper::Mate()
{
    return {"mate", "org.mate.background", {"picture-filename"}, false};
}

// Keys are kept only if the installed schema has them, and settings_ is made only when at least
// one is kept, so every method that checks settings_ may use keys_.front().
GSettingsWallpaper::GSettingsWallpaper(Kind kind)
    : kind_(std::move(kind))
{
    // g_settings_new aborts the process on a schema that is not installed.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    // TRUE makes the lookup search parent schema sources as well.
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, kind_.schema.c_str(), TRUE) : nullptr;
    if (!schema) {
        Trace("wallpaper: schema %s is not installed", kind_.schema.c_str());
        return;
    }
    for (const std::string& key : kind_.keys) {
        if (g_settings_schema_has_key(schema, key.c_str()))
            keys_.push_back(key);
    }
    hasOptions_ = g_settings_schema_has_key(schema, kOptionsKey);
    if (!keys_.empty())
        settings_ = g_settings_new_full(schema, nullptr, nullptr);
    // Releases the reference the lookup returned.
    g_settings_schema_unref(schema);
}

GSettingsWallpaper::~GSettingsWallpaper()
{
    if (settings_)
        g_object_unref(settings_);
}

// Callers make sure settings_ is non-null; a null string from GLib reads as empty.
std::string GSettingsWallpaper::ReadKey(const std::string& key) const
{
    gchar* value = g_settings_get_string(settings_, key.c_str());
    std::string result = value ? value : "";
    g_free(value);
    return result;
}

bool GSettingsWallpaper::WriteKey(const std::string& key, const std::string& value)
{
    // g_settings_set_string answers false for a key that cannot be written.
    if (!g_settings_set_string(settings_, key.c_str(), value.c_str())) {
        Trace("wallpaper: %s %s is not writable", kind_.schema.c_str(), key.c_str());
        return false;
    }
    return true;
}

std::string GSettingsWallpaper::Get()
{
    if (!settings_)
        return {};
    // Values are packed in keys_ order with the options last; Restore reads them back by these
    // positions.
    std::vector<std::string> values;
    for (const std::string& key : keys_)
        values.push_back(ReadKey(key));
    // A canvas of several screens changes how the picture is placed; a record
    // of an older Lumora has no such field and leaves the placement alone.
    if (hasOptions_)
        values.push_back(ReadKey(kOptionsKey));
    return PackWallpaperFields(values);
}

bool GSettingsWallpaper::Set(const std::string& imagePath)
{
    if (!settings_)
        return false;
    PutBackOptions();
    return ShowFile(imagePath);
}

bool GSettingsWallpaper::ShowFile(const std::string& imagePath)
{
    // The first key's current value, as a path for URI kinds, goes to MakeWallpaperAlias; an empty
    // alias or URI means nothing is written.
    const std::string shown = ReadKey(keys_.front());
    const std::string alias = MakeWallpaperAlias(imagePath, kind_.valuesAreUris ? PathFromFileUri(shown) : shown);
    if (alias.empty())
        return false;
    const std::string value = kind_.valuesAreUris ? FileUriFromPath(alias) : alias;
    if (value.empty())
        return false;
    bool ok = true;
    // Every key gets the same value, and WriteKey stands first in each && so the keys after a
    // failed write are still written.
    for (const std::string& key : keys_)
        ok = WriteKey(key, value) && ok;
    // Without this a short-lived process can end before dconf has the value.
    g_settings_sync();
    return ok;
}

bool GSettingsWallpaper::SetKeyToFile(const std::string& key, const std::string& imagePath)
{
    // Each key's own current value goes to MakeWallpaperAlias, and the result is always stored as
    // a URI.
    const std::string alias = MakeWallpaperAlias(imagePath, PathFromFileUri(ReadKey(key)));
    const std::string value = alias.empty() ? std::string() : FileUriFromPath(alias);
    return !value.empty() && WriteKey(key, value);
}

bool GSettingsWallpaper::SetLightDark(const std::string& lightPath, const std::string& darkPath)
{
    if (!HasLightDark())
        return false;
    // keys_ keeps the order of Kind::keys: picture-uri, then picture-uri-dark.
    bool ok = SetKeyToFile(keys_[0], lightPath);
    ok = SetKeyToFile(keys_[1], darkPath) && ok;
    g_settings_sync();
    return ok;
}

bool GSettingsWallpaper::Restore(const std::string& saved)
{
    if (!settings_)
        return false;
    const std::vector<std::string> values = UnpackWallpaperFields(saved);
    bool ok = true;
    // A key with no saved field gets the first one: a record holding only picture-uri sets
    // picture-uri-dark to the same value.
    for (size_t i = 0; i < keys_.size(); ++i)
        ok = WriteKey(keys_[i], i < values.size() ? values[i] : values.front()) && ok;
    // The placement is put back only when the record has a field past the keys; such a restore
    // also clears userOptions_.
    if (hasOptions_ && values.size() > keys_.size()) {
        ok = WriteKey(kOptionsKey, values[keys_.size()]) && ok;
        userOptions_.clear();
    }
    g_settings_sync();
    return ok;
}

} // namespace lumora
