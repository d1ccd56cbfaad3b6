// SPDX-License-Identifier: GPL-3.0-or-later
#include "CProtocolHandler.h"

namespace lumora {

// Base versions do nothing and Step returns 0; handlers that need these override them.
void CProtocolHandler::Cancel(const GnutellaGuid*) {}

int CProtocolHandler::SendQuery(const std::string&, GnutellaGuid)
{
    return 0;
}

int CProtocolHandler::Step()
{
    return 0;
}

} // namespace lumora
