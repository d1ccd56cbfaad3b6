// SPDX-License-Identifier: GPL-3.0-or-later
// The HTTP response head and body of a download, from an arbitrary server.
#include "CDescriptor.h"
#include "CHttpHandler.h"
#include "FuzzRig.h"

#include <unistd.h>

#include <string>

namespace {

int Ignore(int, lumora::CDownload*, void*)
{
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string local = "/tmp/lumora-fuzz-http-" + std::to_string(::getpid());
    lumora::fuzz::FuzzRig rig;
    auto* handler = new lumora::CHttpHandler(rig.connection, &rig.node);
    rig.connection->SetHandler(handler);
    auto* guid = new lumora::GnutellaGuid;
    lumora::MakeGuid(*guid, rig.clock);
    rig.node.Registry().AddDownload(guid, Ignore, nullptr);
    handler->StartRequest(*guid, "get/1/a b.jpg", local);
    rig.Step(); // the request goes out before the answer comes
    rig.Run(data, size);
    while (rig.node.Registry().DispatchOne()) {
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto split = text.find('\n');
    (void)lumora::CHttpHandler::IsAcceptedStatus(text.substr(0, split), split == std::string::npos ? "" : text.substr(split));
    return 0;
}
