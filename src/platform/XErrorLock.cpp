// SPDX-License-Identifier: GPL-3.0-or-later
#include "XErrorLock.h"

namespace lumora {

std::recursive_mutex& XErrorHandlerLock()
{
    static std::recursive_mutex lock;
    return lock;
}

} // namespace lumora
