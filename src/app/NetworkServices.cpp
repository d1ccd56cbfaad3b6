// SPDX-License-Identifier: GPL-3.0-or-later
#include "NetworkServices.h"

#include "CGnutellaNode.h"
#include "CNetSearch.h"
#include "Clock.h"
#include "Folders.h"
#include "INetSearchControl.h"
#include "SearchLibraryAdapter.h"

#include <QMessageBox>

namespace {

// The main panel's view of the search controller.
class NetSearchControl final : public INetSearchControl {
public:
    explicit NetSearchControl(lumora::CNetSearch& search)
        : search_(search)
    {
    }

    bool Start(CWallpaperLibrary& library) override
    {
        // The adapter is rebuilt only when none exists yet or the library differs; each later
        // Start with the same library reuses it.
        if (!adapter_ || adapterLibrary_ != &library) {
            adapter_ = std::make_unique<SearchLibraryAdapter>(library);
            adapterLibrary_ = &library;
        }
        if (search_.Start(*adapter_))
            return true;
        // On failure the start error is shown in a box without a parent, and false is returned.
        QMessageBox::information(nullptr, QStringLiteral("Lumora"),
                                 QString::fromStdString(search_.StartError()));
        return false;
    }
    void Stop() override { search_.Stop(); }
    bool StartSearch() override { return search_.StartSearch(); }
    bool IsConnected() override { return search_.IsConnected(); }
    bool IsConnecting() override { return search_.IsConnecting(); }
    bool HasNetwork() override { return search_.HasNetwork(); }
    std::string GetLog() override { return lumora::CNetSearch::GetLog(); }
    void AppendLog(const std::string& text) override { lumora::CNetSearch::AppendLog(text); }
    void RecordDeletedPicture(const std::string& path) override { search_.RecordDeletedPicture(path); }
    void ForgetRefusedPictures() override { search_.ForgetRefusedPictures(); }
    std::string ResultSummary() override
    {
        // Gives an empty text until the first search has started.
        if (search_.SearchesStarted() == 0)
            return std::string();
        // A search that kept nothing says why in plain words; the details
        // stay in the network log.
        if (search_.RunningSearches() == 0) {
            const std::string why = search_.LastSearchExplanation();
            if (!why.empty())
                return why;
        }
        // While searches run, or when no explanation was left, the summary describes the last
        // results.
        return lumora::DescribeResults(search_.LastResults());
    }

private:
    lumora::CNetSearch& search_;
    std::unique_ptr<SearchLibraryAdapter> adapter_;
    const CWallpaperLibrary* adapterLibrary_ = nullptr;
};

} // namespace

struct NetworkServices::Impl {
    // Built in member order, each on the one before it: the node with the settings folder, the
    // search on the node, the control on the search.
    explicit Impl(lumora::IClock& clock)
        : node(clock, lumora::GetSettingsFolder())
        , search(node, clock)
        , control(search)
    {
    }
    // Destroyed in reverse: the controller stops the node before it goes.
    lumora::CGnutellaNode node;
    lumora::CNetSearch search;
    NetSearchControl control;
};

NetworkServices::NetworkServices(lumora::IClock& clock)
    : impl_(std::make_unique<Impl>(clock))
{
}

NetworkServices::~NetworkServices() = default;

INetSearchControl* NetworkServices::Control()
{
    // Points into Impl, so it stays valid only as long as this object.
    return &impl_->control;
}
