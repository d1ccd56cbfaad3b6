// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

class CWallpaperLibrary;

// What the main panel asks of the network search controller. The application
// connects it to the program's search controller; without one the panel runs
// without a network.
class INetSearchControl {
public:
    virtual ~INetSearchControl() = default;
    // Starts the node; the result is not used by the panel.
    virtual bool Start(CWallpaperLibrary& library) = 0;
    virtual void Stop() = 0;
    // True when a search thread was started (never with fewer than 4 connections).
    virtual bool StartSearch() = 0;
    virtual bool IsConnected() = 0;
    virtual bool IsConnecting() = 0;
    // False while the machine has no network at all (no way out).
    virtual bool HasNetwork() { return true; }
    virtual std::string GetLog() = 0;
    virtual void AppendLog(const std::string& text) = 0;
    // "Delete" on a downloaded picture, before its file goes: the network
    // never brings that content back.
    virtual void RecordDeletedPicture(const std::string& path) { (void)path; }
    // "Smallest picture" was lowered: pictures refused as too small may fit now.
    virtual void ForgetRefusedPictures() {}
    // What became of the last search's results: "12 kept, 3 duplicates, ...";
    // empty before any search.
    virtual std::string ResultSummary() { return std::string(); }
};
