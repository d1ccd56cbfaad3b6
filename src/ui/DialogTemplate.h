// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <span>

// One control of a dialog table. Positions and sizes are in dialog units.
enum class ControlKind {
    StaticText,
    StaticFrame,
    GroupBox,
    PushButton,
    AutoCheckBox,
    AutoRadioButton,
    Edit,
    DropDownList, // combo box without an edit field; its height includes the drop-down
    ListView,     // report style, one row per item
    MultiLineEdit,
    CheckListBox, // a list whose lines carry tick boxes
    Trackbar, // horizontal, no tick marks
};

enum ControlFlags : unsigned {
    CF_NONE = 0,
    CF_HIDDEN = 1u << 0,
    CF_DISABLED = 1u << 1,
    CF_GROUP = 1u << 2,    // starts a new group of controls (radio buttons)
    CF_NUMBER = 1u << 3,   // edit: digits only
    CF_RIGHT = 1u << 4,    // edit: right-aligned
    CF_AUTOHSCROLL = 1u << 5,
    CF_CENTER = 1u << 6,   // static text: centred
    CF_SORT = 1u << 7,     // drop-down list: items kept in alphabetical order
    CF_READONLY = 1u << 8, // edit: shown, not typed into
    CF_DEFAULT = 1u << 9,  // push button: the default button
};

struct DialogControl {
    int id; // -1 for controls nobody refers to
    ControlKind kind;
    const char* text;
    int x, y, width, height;
    unsigned flags;
    // What a screen reader calls the control, where its neighbouring labels
    // would not say it (two fields on one line, a unit); else the builder
    // takes the label above or beside it.
    const char* accessibleName = nullptr;
};

struct DialogTemplate {
    int id;
    const char* caption;
    int width, height;
    const char* fontName;
    int fontPointSize;
    std::span<const DialogControl> controls;
};

// The dialog tables of res/, by resource id; nullptr for an unknown id.
const DialogTemplate* FindDialogTemplate(int id);
// Every dialog table of res/.
std::span<const DialogTemplate> AllDialogTemplates();
