// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CDiskWriter.h"
#include "CProtocolHandler.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace lumora {

class CDownload;
class CGnutellaNode;

// Runs HTTP/1.1 GETs on one keep-alive connection, one download at a time,
// handing the body to the node's disk writer. A server may hand a file out
// in parts (206 with a Content-Range): each next part is asked for on the
// same connection, from where the last one ended, into the same file. A
// download with a head check asks for the file's first bytes alone and
// fetches the rest only once the check accepts them.
class CHttpHandler : public CProtocolHandler {
public:
    static constexpr int kChunk = 4096;
    static constexpr int kMaxRequest = 4096;
    // The whole answer head must arrive this soon after the request, however
    // slowly its bytes trickle in.
    static constexpr uint32_t kHeaderDeadlineMs = 30000;
    // A line of the answer head may fill the whole receive buffer, CR LF
    // included, as common servers allow; a longer one is refused as soon as
    // the buffer is full without its end.
    static constexpr int kMaxHeaderLine = 8192;
    // However fast its lines come, a head of more lines or bytes than any
    // server sends is refused, so that it cannot fill the network log.
    static constexpr int kMaxHeaderLines = 100;
    static constexpr int kMaxHeaderBytes = 64 * 1024;
    // What one socket cycle may move of a body, so that one fast download
    // cannot hold up the other connections.
    static constexpr int kBodyBytesPerCycle = 1 << 20;
    // What NextWait() answers when the handler can go on without waiting.
    static constexpr int kReadyNow = -1;

    CHttpHandler(CPeerConnection* connection, CGnutellaNode* node);
    ~CHttpHandler() override;

    // Attaches a new download and delivers DL_OPENED at once. A body longer
    // than maxLength bytes (0: no bound) is refused at the header.
    void StartRequest(const GnutellaGuid& guid, const std::string& path, const std::string& localPath,
                      uint64_t maxLength = 0);
    int Step() override;
    void Cancel(const GnutellaGuid* key) override;
    bool DeadlinePassed(uint32_t nowTick) override;
    // After the cycle's step: while a body is being received, takes in
    // everything the socket has ready, up to `budget` bytes, handing it to
    // the disk writer chunk by chunk while the writer has room for it.
    // Returns the bytes taken.
    int ReceiveReady(int budget);
    // What a download on this connection waits for before its next step:
    // kReadyNow when it can go on at once, else the poll() events (POLLIN,
    // POLLOUT) that let it go on, or 0 when it waits for nothing.
    int NextWait();

    // The file is created, written and closed by the disk writer.
    void OpenFile();
    // Whatever the writer still holds is dropped and the file deleted.
    void AbandonFile();

    // DL_IDLE without a download and nothing unread: fit for the next request.
    bool IsReusable();
    CDownload* CurrentDownload();

    // The request line and headers for a path, asking for the bytes from
    // `first` to `last` (both included; last < 0: to the end); empty when
    // it would not fit.
    static std::string FormatRequest(const std::string& path, const std::string& hostAndPort,
                                     uint64_t first = 0, long long last = -1);
    // Every byte that cannot stand in a request line, percent-encoded.
    static std::string EscapePath(const std::string& path);
    // "bytes <first>-<last>/<total>" (blanks around, "bytes=" as some
    // servers write it); false for anything else, an unknown total ("*")
    // or a range that does not lie inside the total.
    static bool ParseContentRange(const std::string& value, uint64_t& first, uint64_t& last, uint64_t& total);
    // The value of a "Content-Length:" line: blanks around it allowed, and
    // nothing but decimal digits; -1 for anything else.
    static long long ParseContentLength(const std::string& line);

private:
    // One whole line of the answer head, counted against its bounds; false
    // while none is complete, or once the head is refused (DL_CLOSE).
    bool ReadHeadLine(std::string& line);
    void RefuseHead(const char* why);
    void StepReadStatus();
    void StepReadHeaders();
    void StepReceiveBody();
    void EndOfHeaders();
    // Ends the download (and the connection) for an answer it cannot use.
    void Unusable(const std::string& why);
    // After each piece of body: asks the head check once enough has come.
    void CheckHead(const char* data, int n);
    bool DownloadEnded();
    void FinishDownload(bool closeConnection);

    CGnutellaNode* node_;
    std::recursive_mutex lock_;
    CDiskWriter::JobPtr file_;
    // Body bytes not yet read from the connection.
    int bodyLeft_ = 0;
    CDownload* download_ = nullptr;
    std::string contentRange_;
    // As announced, before clamping to int; -1 while no Content-Length came.
    long long declaredLength_ = -1;
    uint32_t requestTick_ = 0;
    int headLines_ = 0;
    int headBytes_ = 0;
    // Body bytes of the file received so far, over all parts: where the
    // next part starts.
    uint64_t offset_ = 0;
    // The file's whole length, from the first answer; -1 before.
    long long total_ = -1;
    // The start of the file while its head check has not decided, and the
    // length it waits for before asking.
    std::string head_;
    size_t headWanted_ = 0;
    bool headDecided_ = true;
};

} // namespace lumora
