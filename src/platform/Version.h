// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The number the window, the About box and --version show beside the
// release (the project's version, LUMORA_VERSION from the build): the
// program's history counts its versions this way.
#define LUMORA_ALPHA_VERSION "alpha 0.0.23"
