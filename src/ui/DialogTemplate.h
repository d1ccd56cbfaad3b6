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
};

struct DialogControl {
    int id; // -1 for controls nobody refers to
    ControlKind kind;
    const char* text;
    int x, y, width, height;
    unsigned flags;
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
