// SPDX-License-Identifier: GPL-3.0-or-later
#include "NetworkServices.h"

#include "Clock.h"
#include "INetSearchControl.h"

struct NetworkServices::Impl {
    explicit Impl(lumora::IClock&) {}
    INetSearchControl* control = nullptr;
};

NetworkServices::NetworkServices(lumora::IClock& clock)
    : impl_(std::make_unique<Impl>(clock))
{
}

NetworkServices::~NetworkServices() = default;

INetSearchControl* NetworkServices::Control()
{
    return impl_->control;
}
