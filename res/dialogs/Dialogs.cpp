// SPDX-License-Identifier: GPL-3.0-or-later
// The dialog tables of the program, in dialog units.
#include "DialogTemplate.h"

namespace {

using K = ControlKind;

// 102: "Main panel".
constexpr DialogControl kMainPanel[] = {
    {1069, K::StaticText, "Preview", 4, 4, 283, 12, CF_NONE},
    {1031, K::StaticFrame, "", 11, 28, 179, 101, CF_HIDDEN},
    {1071, K::StaticText, "caption", 12, 133, 178, 9, CF_NONE},
    {1000, K::PushButton, "Next", 12, 145, 39, 33, CF_NONE},
    {1001, K::PushButton, "Rotate", 56, 145, 39, 33, CF_NONE},
    {1002, K::PushButton, "Delete", 100, 145, 39, 33, CF_NONE},
    {32775, K::PushButton, "Save", 144, 145, 39, 33, CF_NONE},
    {1053, K::StaticText, "Status", 4, 188, 197, 11, CF_NONE},
    {-1, K::GroupBox, "Change period", 203, 23, 86, 69, CF_GROUP},
    {1021, K::Edit, "", 221, 44, 22, 12, CF_NUMBER | CF_RIGHT | CF_AUTOHSCROLL},
    {-1, K::StaticText, "hours", 247, 46, 18, 8, CF_NONE},
    {1020, K::Edit, "", 221, 65, 22, 12, CF_NUMBER | CF_RIGHT | CF_AUTOHSCROLL},
    {-1, K::StaticText, "minutes", 247, 67, 25, 8, CF_NONE},
    {-1, K::GroupBox, "Work mode", 203, 96, 86, 79, CF_NONE},
    {1022, K::AutoRadioButton, "Sequential", 216, 109, 49, 10, CF_GROUP},
    {1023, K::AutoRadioButton, "Random", 216, 121, 43, 10, CF_NONE},
    {1024, K::AutoRadioButton, "Manual", 216, 133, 39, 10, CF_NONE},
    {1035, K::AutoCheckBox, "Taskbar cookie", 216, 147, 65, 10, CF_GROUP | CF_DISABLED},
    {1019, K::AutoCheckBox, "Work offline", 216, 158, 50, 14, CF_NONE},
};

// 100: the About box.
constexpr DialogControl kAbout[] = {
    {-1, K::StaticText, "Lumora Version alpha 0.0.23", 48, 12, 150, 8, CF_NONE},
    {-1, K::StaticText, "A wallpaper changer that finds its own pictures.", 48, 26, 170, 8, CF_NONE},
    {-1, K::StaticText, "Free software under the GNU GPL, version 3 or later.", 48, 40, 170, 8, CF_NONE},
    {1, K::PushButton, "OK", 178, 58, 50, 14, CF_GROUP},
};

// 106: "Screen saver".
constexpr DialogControl kScreenSaver[] = {
    {-1, K::StaticText, "Lumora is a screen saver too", 4, 7, 283, 15, CF_NONE},
    {1072, K::AutoCheckBox, "Enable Lumora as screen saver", 10, 38, 130, 10, CF_GROUP},
    {1073, K::AutoCheckBox, "Show time and date", 10, 59, 79, 10, CF_GROUP},
    {-1, K::StaticText, "Image change frequency", 35, 82, 80, 8, CF_NONE},
    {-1, K::StaticText, "30 sec", 41, 106, 22, 8, CF_NONE},
    {1074, K::Trackbar, "", 70, 105, 115, 15, CF_GROUP},
    {-1, K::StaticText, "2 minutes", 187, 107, 31, 8, CF_NONE},
};

constexpr DialogTemplate kTemplates[] = {
    {102, "Main panel", 293, 204, "MS Sans Serif", 8, kMainPanel},
    {100, "About Lumora", 235, 80, "MS Sans Serif", 8, kAbout},
    {106, "Screen saver", 293, 204, "MS Sans Serif", 8, kScreenSaver},
};

} // namespace

const DialogTemplate* FindDialogTemplate(int id)
{
    for (const auto& t : kTemplates)
        if (t.id == id)
            return &t;
    return nullptr;
}
