// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace lumora {

// The lines of a result list that the download pass turns into downloads,
// with the state that every search of the run shares: the peer of the last
// download started (`LastHost`) and the counter that numbers the target files.
class CDownloadQueue {
public:
    struct Candidate {
        std::string url;        // the line, cut at its first CR
        std::string host;       // the peer address
        std::string targetPath; // "<folder>/<number>_<name>"
        int number = 0;
        std::string previousHost; // `LastHost` before this candidate
    };

    // Lines whose peer is no address to fetch from: this machine, the local
    // networks, link-local, multicast, broadcast, reserved or not a number
    // (see PeerAddress.h; LUMORA_ALLOW_LOOPBACK_PEERS=1 lets 127/8 pass).
    static bool IsPrivateAddressLine(const std::string& line);
    // The text after "http://" up to the first ':' (or the first '/' when the
    // line has no port).
    static std::string PeerOfLine(const std::string& line);
    // Removes the line end and anything after the first CR.
    static std::string CutAtCarriageReturn(const std::string& line);

    // Looks at one line of a result list. Returns the download to start, or
    // nullopt when the line is skipped: private address, no '/', or the same
    // peer as `LastHost`. A line that gets as far as the peer test uses up a
    // number even when it is skipped there. A returned candidate has already
    // become `LastHost`.
    std::optional<Candidate> Consider(const std::string& rawLine, const std::string& downloadFolder);

    // A completed download frees the next line from the peer test.
    void MarkCompleted();
    // A download that could not even start never reached its peer: the
    // peer test goes on as if the line had not been there.
    void MarkNotStarted(const Candidate& candidate);

    // A download took a higher number because lower ones were taken: the
    // counter goes on from there.
    void NoteNumberUsed(int number);

    std::string LastHost() const;
    int DownloadCounter() const;

private:
    mutable std::mutex mutex_;
    std::string lastHost_ = "0.0.0.0";
    int downloadCounter_ = 0;
};

} // namespace lumora
