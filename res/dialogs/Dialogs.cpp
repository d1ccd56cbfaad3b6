// SPDX-License-Identifier: GPL-3.0-or-later
// The dialog tables of the program, in dialog units.
#include "DialogTemplate.h"
#include "Version.h"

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
    {1021, K::Edit, "", 221, 44, 22, 12, CF_NUMBER | CF_RIGHT | CF_AUTOHSCROLL, "Change period, hours"},
    {-1, K::StaticText, "hours", 247, 46, 18, 8, CF_NONE},
    {1020, K::Edit, "", 221, 65, 22, 12, CF_NUMBER | CF_RIGHT | CF_AUTOHSCROLL, "Change period, minutes"},
    {-1, K::StaticText, "minutes", 247, 67, 25, 8, CF_NONE},
    {-1, K::GroupBox, "Work mode", 203, 96, 86, 79, CF_NONE},
    {1022, K::AutoRadioButton, "Sequential", 216, 109, 49, 10, CF_GROUP},
    {1023, K::AutoRadioButton, "Random", 216, 121, 43, 10, CF_NONE},
    {1024, K::AutoRadioButton, "Manual", 216, 133, 39, 10, CF_NONE},
    {1035, K::AutoCheckBox, "Taskbar cookie", 216, 147, 65, 10, CF_GROUP | CF_DISABLED},
    {1019, K::AutoCheckBox, "Work offline", 216, 158, 50, 14, CF_NONE},
    {-1, K::StaticText, "Screens", 12, 207, 28, 8, CF_NONE},
    {1080, K::DropDownList, "", 44, 205, 146, 50, CF_GROUP, "Screens"},
};

// 100: the About box.
constexpr DialogControl kAbout[] = {
    {-1, K::StaticText, "Lumora Version " LUMORA_ALPHA_VERSION, 48, 12, 150, 8, CF_NONE},
    {-1, K::StaticText, "A wallpaper changer that finds its own pictures.", 48, 26, 170, 8, CF_NONE},
    {-1, K::StaticText, "Free software under the GNU GPL, version 3 or later.", 48, 40, 170, 8, CF_NONE},
    {1, K::PushButton, "OK", 178, 58, 50, 14, CF_GROUP},
};

// 134: "Save the image". Labels are wide enough for their texts in any of
// the sans fonts that stand in for the dialog font.
constexpr DialogControl kSaveImage[] = {
    {-1, K::StaticText, "Move the current image in the folder related to the selected keyword.", 8, 10, 240, 10, CF_NONE},
    {-1, K::StaticText, "Destination folder", 8, 24, 70, 10, CF_NONE},
    {1039, K::DropDownList, "", 8, 34, 246, 77, CF_SORT | CF_GROUP},
    {1038, K::PushButton, "Browse", 204, 50, 50, 14, CF_GROUP},
    {-1, K::StaticText, "Folder from Keyword", 7, 65, 90, 9, CF_NONE},
    {1036, K::DropDownList, "", 8, 75, 87, 74, CF_SORT | CF_GROUP},
    {-1, K::StaticText, "Filename", 101, 65, 60, 9, CF_NONE},
    {1040, K::Edit, "", 102, 74, 149, 14, CF_AUTOHSCROLL | CF_GROUP},
    {2, K::PushButton, "Cancel", 149, 105, 50, 14, CF_GROUP},
    {1, K::PushButton, "OK", 204, 105, 50, 14, CF_GROUP},
};

// 135: "Downloaded images". Labels as wide as their texts need, as in 134.
constexpr DialogControl kDownloads[] = {
    {1069, K::StaticText, "Download settings", 4, 4, 283, 12, CF_NONE},
    {-1, K::StaticText, "Cache folder", 7, 24, 60, 10, CF_NONE},
    {1043, K::Edit, "", 7, 35, 272, 12, CF_READONLY | CF_AUTOHSCROLL | CF_GROUP},
    {1038, K::PushButton, "&Browse", 229, 49, 50, 14, CF_GROUP},
    {-1, K::StaticText, "Max number of file in cache", 7, 54, 104, 10, CF_NONE},
    {1016, K::Edit, "", 113, 54, 27, 14, CF_NUMBER | CF_RIGHT | CF_AUTOHSCROLL | CF_GROUP},
    {1058, K::PushButton, "Remove", 172, 47, 50, 14, CF_HIDDEN | CF_DISABLED | CF_GROUP},
    {-1, K::StaticText, "Downloads", 7, 82, 48, 10, CF_NONE},
    {1055, K::ListView, "", 16, 99, 202, 96, CF_GROUP},
    {-1, K::StaticText, "Preview", 229, 121, 40, 10, CF_NONE},
    {1031, K::StaticFrame, "", 229, 132, 54, 37, CF_DISABLED},
    {1057, K::PushButton, "Save", 231, 176, 50, 14, CF_GROUP},
    {-1, K::StaticText, "Bandwidth limit  Kb/s", 212, 207, 76, 10, CF_HIDDEN | CF_DISABLED},
    {1048, K::Edit, "", 249, 231, 27, 14, CF_NUMBER | CF_HIDDEN | CF_DISABLED | CF_GROUP},
};

// 129: "Search settings". The hidden fields still carry their settings
// through the page.
constexpr DialogControl kSearchSettings[] = {
    {1069, K::StaticText, "", 4, 4, 283, 12, CF_NONE},
    {-1, K::StaticText, "Keywords", 8, 25, 32, 8, CF_NONE},
    {1004, K::Edit, "", 8, 35, 117, 12, CF_AUTOHSCROLL},
    {1063, K::PushButton, "Search Now", 131, 33, 51, 14, CF_DEFAULT},
    {-1, K::StaticText, "Results:", 9, 55, 26, 8, CF_NONE},
    {1064, K::StaticText, "0", 39, 55, 37, 8, CF_NONE},
    {1094, K::AutoCheckBox, "Wait while on battery", 83, 54, 110, 10, CF_GROUP},
    {-1, K::StaticText, "Smallest picture", 9, 67, 56, 8, CF_NONE},
    {1092, K::Edit, "", 66, 65, 28, 11, CF_NUMBER | CF_RIGHT, "Smallest picture width"},
    {-1, K::StaticText, "x", 97, 67, 6, 8, CF_NONE},
    {1093, K::Edit, "", 104, 65, 28, 11, CF_NUMBER | CF_RIGHT, "height, pixels"},
    {-1, K::StaticText, "pixels", 135, 67, 24, 8, CF_NONE},
    {1091, K::StaticText, "", 9, 77, 278, 8, CF_NONE},
    {-1, K::GroupBox, "Extensions", 203, 20, 76, 52, CF_NONE},
    {1012, K::AutoCheckBox, "jpg", 212, 36, 25, 10, CF_GROUP},
    {1013, K::AutoCheckBox, "png", 243, 36, 28, 10, CF_NONE},
    {1014, K::AutoCheckBox, "gif", 212, 55, 23, 10, CF_NONE},
    {1015, K::AutoCheckBox, "pcx", 243, 53, 27, 10, CF_NONE},
    {1070, K::StaticText, "Network log", 4, 85, 283, 12, CF_NONE},
    {1059, K::MultiLineEdit, "", 10, 107, 272, 86, CF_READONLY},
    {-1, K::GroupBox, "Accept Files", 83, 102, 76, 102, CF_HIDDEN},
    {-1, K::StaticText, "Min size", 101, 112, 26, 8, CF_HIDDEN},
    {1005, K::Edit, "", 101, 121, 29, 14, CF_NUMBER | CF_RIGHT | CF_HIDDEN},
    {-1, K::StaticText, "Kb", 135, 123, 10, 8, CF_HIDDEN},
    {-1, K::StaticText, "Drop results containing words or partial words", 76, 134, 143, 8, CF_HIDDEN},
    {-1, K::StaticText, "Max size", 101, 142, 28, 8, CF_HIDDEN},
    {1003, K::MultiLineEdit, "", 76, 145, 177, 12, CF_HIDDEN},
    {1006, K::Edit, "", 101, 152, 29, 14, CF_NUMBER | CF_RIGHT | CF_HIDDEN},
    {-1, K::StaticText, "Kb", 135, 153, 10, 8, CF_HIDDEN},
    {-1, K::StaticText, "Max name length", 102, 174, 55, 8, CF_HIDDEN},
    {1032, K::Edit, "", 102, 184, 29, 14, CF_NUMBER | CF_RIGHT | CF_HIDDEN},
    {1016, K::Edit, "", 7, 183, 29, 14, CF_NUMBER | CF_RIGHT | CF_HIDDEN | CF_DISABLED},
};

// 130: "My local images".
constexpr DialogControl kLocalImages[] = {
    {1069, K::StaticText, "Mark a folder to select it as image source ", 4, 4, 283, 12, CF_NONE},
    {-1, K::StaticText,
     "For each folder one can associate multiples keywords so the downloaded files can be quickly "
     "moved by the user in the related folder using the save button in the main panel.",
     14, 28, 262, 25, CF_NONE},
    {-1, K::StaticText, "Folders", 14, 67, 24, 8, CF_NONE},
    {-1, K::StaticText, "Associated keywords", 214, 67, 68, 8, CF_NONE},
    {1026, K::CheckListBox, "", 13, 78, 194, 98, CF_NONE},
    {1027, K::MultiLineEdit, "", 214, 78, 68, 70, CF_DISABLED},
    {-1, K::StaticText, "Colour scheme", 214, 152, 68, 8, CF_NONE},
    {1090, K::DropDownList, "", 214, 162, 68, 48, CF_DISABLED},
    {1028, K::PushButton, "Add Folder", 13, 179, 52, 14, CF_NONE},
    {1018, K::PushButton, "Del Folder", 70, 179, 52, 14, CF_NONE},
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
    {1075, K::StaticText, "", 224, 107, 40, 8, CF_NONE}, // the slider's value, "45 s"
    {-1, K::GroupBox, "Lock screen picture", 10, 125, 275, 73, CF_NONE},
    {1080, K::AutoRadioButton, "as the desktop", 18, 140, 70, 10, CF_GROUP},
    {1081, K::AutoRadioButton, "its own folder", 18, 152, 70, 10, CF_NONE},
    {1082, K::AutoRadioButton, "leave it alone", 18, 164, 70, 10, CF_NONE},
    {1083, K::Edit, "", 92, 151, 140, 12, CF_READONLY | CF_AUTOHSCROLL, "Lock screen folder"},
    {1084, K::PushButton, "Browse...", 236, 150, 44, 14, CF_NONE},
    {1085, K::StaticText, "", 18, 178, 262, 17, CF_NONE},
};

// Each row gives the dialog id, its caption, its width and height in dialog units, the font name
// and point size those units are measured against, and its control table. The seven ids are
// distinct, so row order does not change what a lookup finds. Four pages share 293 by 204, and the
// main panel is 293 by 222. The 283 wide heading that five tables place at x 4 ends at 287, inside
// the 293 width. The control tables are constexpr arrays with static storage, so a template's
// pointer to them stays valid for the whole run.
constexpr DialogTemplate kTemplates[] = {
    {102, "Main panel", 293, 222, "MS Sans Serif", 8, kMainPanel},
    {100, "About Lumora", 235, 80, "MS Sans Serif", 8, kAbout},
    {134, "Save the image", 261, 126, "MS Sans Serif", 8, kSaveImage},
    {135, "Downloaded images", 293, 204, "MS Sans Serif", 8, kDownloads},
    {129, "Search settings", 293, 204, "MS Sans Serif", 8, kSearchSettings},
    {130, "My local images", 293, 204, "MS Sans Serif", 8, kLocalImages},
    {106, "Screen saver", 293, 204, "MS Sans Serif", 8, kScreenSaver},
};

} // namespace

// Walks the table in order and returns a pointer to the row whose id matches. An id with no row,
// such as 101, gives nullptr, so a caller passing an id it did not take from kTemplates has to
// check the result. The pointer refers into the static table, and the caller never frees it.
const DialogTemplate* FindDialogTemplate(int id)
{
    // A linear scan over the seven rows; adding a dialog needs only a new row, with no index to
    // keep in step.
    for (const auto& t : kTemplates)
        if (t.id == id)
            return &t;
    // Reached only when no row carries the id.
    return nullptr;
}

// Exposes every template in table order, starting with 102. The span views the static array, so it
// stays valid for the whole program and copies nothing.
std::span<const DialogTemplate> AllDialogTemplates()
{
    // The array converts to a span of its seven elements, its length fixed at compile time.
    return kTemplates;
}
