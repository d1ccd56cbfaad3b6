// SPDX-License-Identifier: GPL-3.0-or-later
#include "CHttpHandler.h"

#include "CCallbackRegistry.h"
#include "CDownload.h"
#include "CGnutellaNode.h"
#include "CPeerConnection.h"

#include <poll.h>
#include <strings.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace lumora {

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

const char kAcceptedStatus[] = "HTTP/1.1 200 OK\r\n";

bool StartsWithNoCase(const std::string& text, const char* prefix)
{
    return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

std::string Trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

int ClampToInt(long long value)
{
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

} // namespace

CHttpHandler::CHttpHandler(CPeerConnection* connection, CGnutellaNode* node)
    : CProtocolHandler(connection, KIND_HTTP), node_(node)
{
    state_ = DL_IDLE;
}

CHttpHandler::~CHttpHandler()
{
    state_ = DL_CLOSED;
    // The file is abandoned before the close event, so that no chunk event
    // can follow it.
    FinishDownload(false);
}

std::string CHttpHandler::EscapePath(const std::string& path)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (const char c : path) {
        const auto b = static_cast<uint8_t>(c);
        if (b <= 0x20 || b == 0x7F || b == '%' || b >= 0x80) {
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0x0F]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string CHttpHandler::FormatRequest(const std::string& path, const std::string& hostAndPort, uint64_t first,
                                        long long last)
{
    std::string range = std::to_string(first) + "-";
    if (last >= 0)
        range += std::to_string(last);
    std::string request = "GET /" + EscapePath(path) +
                          " HTTP/1.1\r\nUser-Agent: Gnutella\r\nHost: " + hostAndPort +
                          "\r\nConnection: Keep-Alive\r\nRange: bytes=" + range + "\r\n\r\n";
    if (request.size() >= kMaxRequest)
        return std::string();
    return request;
}

namespace {

// Leading zeros aside, 18 digits always fit; the whole text must be digits.
bool ParseDecimal(const std::string& text, uint64_t& value)
{
    const size_t first = text.find_first_not_of('0');
    if (text.empty() || (first != std::string::npos && text.size() - first > 18))
        return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + uint64_t(c - '0');
    }
    return true;
}

} // namespace

bool CHttpHandler::ParseContentRange(const std::string& value, uint64_t& first, uint64_t& last, uint64_t& total)
{
    std::string range = Trim(value);
    if (!StartsWithNoCase(range, "bytes"))
        return false;
    range = Trim(range.substr(5));
    if (!range.empty() && range[0] == '=')
        range = Trim(range.substr(1));
    const size_t dash = range.find('-');
    const size_t slash = range.find('/');
    if (dash == std::string::npos || slash == std::string::npos || slash < dash)
        return false;
    return ParseDecimal(Trim(range.substr(0, dash)), first) &&
           ParseDecimal(Trim(range.substr(dash + 1, slash - dash - 1)), last) &&
           ParseDecimal(Trim(range.substr(slash + 1)), total) && first <= last && last < total;
}

long long CHttpHandler::ParseContentLength(const std::string& line)
{
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
        return -1;
    const std::string value = Trim(line.substr(colon + 1));
    // Leading zeros aside, 18 digits always fit in a long long.
    const size_t first = value.find_first_not_of('0');
    if (value.empty() || value.size() - (first == std::string::npos ? value.size() : first) > 18)
        return -1;
    long long n = 0;
    for (const char c : value) {
        if (c < '0' || c > '9')
            return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

void CHttpHandler::StartRequest(const GnutellaGuid& guid, const std::string& path, const std::string& localPath,
                                uint64_t maxLength)
{
    Guard guard(lock_);
    if (download_ != nullptr)
        download_->Release();
    download_ = new CDownload(guid, path, localPath);
    download_->SetMaxLength(maxLength);
    contentRange_.clear();
    declaredLength_ = -1;
    offset_ = 0;
    total_ = -1;
    head_.clear();
    headWanted_ = 0;
    headDecided_ = true;
    state_ = DL_SEND_REQUEST;
    download_->SetCode(DL_OPENED);
    // The application sets the download's head check here; the request goes
    // out only once this returns (it needs the lock held here).
    node_->Registry().DispatchNow(download_);
    headWanted_ = download_->HeadBytes();
    headDecided_ = headWanted_ == 0 || !download_->GetHeadCheck();
}

CDownload* CHttpHandler::CurrentDownload()
{
    Guard guard(lock_);
    return download_;
}

bool CHttpHandler::IsReusable()
{
    Guard guard(lock_);
    return state_ == DL_IDLE && download_ == nullptr && !connection_->IsDead() && !connection_->PeerClosed() &&
           connection_->ReceiveBuffer().UsedSpace() == 0;
}

void CHttpHandler::Cancel(const GnutellaGuid* key)
{
    Guard guard(lock_);
    if (download_ != nullptr && key != nullptr && download_->Guid() == *key)
        download_->SetCancelled();
}

bool CHttpHandler::DeadlinePassed(uint32_t nowTick)
{
    return (state_ == DL_READ_STATUS || state_ == DL_READ_HEADERS) && nowTick - requestTick_ > kHeaderDeadlineMs;
}

void CHttpHandler::OpenFile()
{
    node_->Log("Downloading: " + download_->GetLocalPath() + "\r\n");
    AbandonFile();
    file_ = node_->Writer().Begin(download_);
}

void CHttpHandler::AbandonFile()
{
    if (file_)
        file_->Abandon();
    file_.reset();
}

// Every step of a running download first looks whether it still has one:
// none sends the handler back to idle, a cancelled one on to its close.
bool CHttpHandler::DownloadEnded()
{
    if (download_ == nullptr) {
        state_ = DL_IDLE;
        return true;
    }
    if (!download_->IsCancelled())
        return false;
    AbandonFile();
    download_->SetCode(DL_CLOSE);
    state_ = DL_CLOSE;
    return true;
}

void CHttpHandler::FinishDownload(bool closeConnection)
{
    Guard guard(lock_);
    AbandonFile();
    if (download_ != nullptr) {
        download_->SetCode(DL_CLOSE);
        node_->Registry().QueueEvent(download_);
        download_->Release();
        download_ = nullptr;
    }
    if (closeConnection)
        connection_->SetDead();
}

int CHttpHandler::Step()
{
    switch (state_) {
    case DL_SEND_REQUEST: {
        Guard guard(lock_);
        // A request that cannot be queued keeps this state, and queuing
        // counts as activity: only a cancel ends such a download.
        if (DownloadEnded())
            break;
        const long long last = headDecided_ ? -1 : static_cast<long long>(headWanted_) - 1;
        const std::string request =
            FormatRequest(download_->GetRequestPath(),
                          connection_->RemoteAddressText() + ":" + std::to_string(connection_->Port()), offset_,
                          last);
        if (request.empty()) {
            download_->SetCode(DL_CLOSE);
            state_ = DL_CLOSE;
            break;
        }
        // Whatever arrived before our request cannot be its answer.
        connection_->ReceiveBuffer().Clear();
        if (connection_->SendString(request) == 1) {
            state_ = DL_READ_STATUS;
            requestTick_ = node_->Clock().TickMs();
            headLines_ = 0;
            headBytes_ = 0;
            contentRange_.clear();
            declaredLength_ = -1;
        }
        break;
    }
    case DL_READ_STATUS:
        StepReadStatus();
        break;
    case DL_READ_HEADERS:
        StepReadHeaders();
        break;
    case DL_RECEIVE_BODY:
        StepReceiveBody();
        break;
    case DL_COMPLETE: {
        // The writer raises the complete event once the file is closed;
        // the close event waits for it.
        Guard guard(lock_);
        if (DownloadEnded())
            break;
        if (file_) {
            if (!file_->Done()) {
                connection_->TouchActivity();
                break;
            }
            const bool failed = file_->Failed();
            file_.reset();
            if (failed) {
                download_->SetCode(DL_CLOSE);
                state_ = DL_CLOSE;
                break;
            }
        }
        state_ = DL_IDLE;
        break;
    }
    case DL_IDLE: {
        Guard guard(lock_);
        // A request started while this step waited for the lock.
        if (state_ != DL_IDLE)
            break;
        if (download_ != nullptr) {
            FinishDownload(false);
        } else if (connection_->ReceiveBuffer().UsedSpace() > 0) {
            // Bytes beyond the last answer (a body longer than its
            // Content-Length, or one we did not read) would be taken for
            // the next status line: such a connection is not reused.
            connection_->SetDead();
        }
        break;
    }
    case DL_CLOSE:
    case DL_FAILED:
        state_ = DL_CLOSED;
        FinishDownload(true);
        break;
    default:
        break;
    }
    return 1;
}

void CHttpHandler::RefuseHead(const char* why)
{
    node_->Log(why);
    download_->SetCode(DL_CLOSE);
    state_ = DL_CLOSE;
}

bool CHttpHandler::ReadHeadLine(std::string& line)
{
    // A full buffer without a line end holds the start of a line too long
    // to ever be taken; waiting for the rest would only stall.
    const bool full = connection_->ReceiveBuffer().FreeSpace() == 0;
    char buffer[kMaxHeaderLine + 1];
    if (connection_->ReadLine(buffer, kMaxHeaderLine) != 1) {
        if (full)
            RefuseHead("Header line longer than 8192 bytes, download refused\r\n");
        else if (connection_->PeerClosed())
            RefuseHead("Connection closed by the server\r\n");
        return false;
    }
    line = buffer;
    ++headLines_;
    headBytes_ += static_cast<int>(line.size());
    if (headLines_ > kMaxHeaderLines || headBytes_ > kMaxHeaderBytes) {
        RefuseHead("Answer head too large, download refused\r\n");
        return false;
    }
    node_->Log(line);
    return true;
}

void CHttpHandler::StepReadStatus()
{
    if (DownloadEnded())
        return;
    std::string line;
    if (!ReadHeadLine(line))
        return;
    state_ = DL_READ_HEADERS;
    download_->SetCode(DL_READ_HEADERS);
    download_->SetStatusLine(line);
    node_->Registry().QueueEvent(download_);
}

void CHttpHandler::StepReadHeaders()
{
    if (DownloadEnded())
        return;
    std::string line;
    if (!ReadHeadLine(line))
        return;
    if (StartsWithNoCase(line, "content-type:")) {
        download_->SetContentType(line);
    } else if (StartsWithNoCase(line, "Content-length:")) {
        // A value we cannot read counts as no length at all: the body is
        // then left unread, never stored cut as if it were complete.
        declaredLength_ = ParseContentLength(line);
        if (declaredLength_ >= 0)
            download_->SetContentLength(ClampToInt(declaredLength_));
        else
            node_->Log("Content-Length not understood\r\n");
    } else if (StartsWithNoCase(line, "Content-Range:")) {
        contentRange_ = line.substr(14);
    } else if (line == "\r\n") {
        EndOfHeaders();
    }
}

void CHttpHandler::Unusable(const std::string& why)
{
    node_->Log(why + ", download ended\r\n");
    AbandonFile();
    download_->SetCode(DL_CLOSE);
    state_ = DL_CLOSE;
}

void CHttpHandler::EndOfHeaders()
{
    const std::string status = download_->GetStatusLine();
    const bool whole = strcasecmp(status.c_str(), kAcceptedStatus) == 0;
    const bool part = StartsWithNoCase(status, "HTTP/1.1 206 ");
    if (!whole && !part) {
        AbandonFile();
        download_->SetCode(DL_CLOSE);
        state_ = DL_CLOSE;
        return;
    }
    // Without a length the body runs to the end of the connection: nothing
    // of it is read, and the connection cannot carry another request.
    if (declaredLength_ < 0) {
        AbandonFile();
        download_->SetCode(DL_CLOSE);
        state_ = DL_CLOSE;
        return;
    }
    uint64_t first = 0, last = 0, total = 0;
    if (whole) {
        // The whole file again, after we have a part of it, would have to be
        // read from its start to be checked: not worth it.
        if (offset_ > 0) {
            Unusable("Whole file sent where a part was asked for");
            return;
        }
        total = uint64_t(declaredLength_);
        last = total > 0 ? total - 1 : 0;
    } else {
        if (!ParseContentRange(contentRange_, first, last, total)) {
            Unusable("Content-Range not understood");
            return;
        }
        if (first != offset_) {
            Unusable("Content-Range starts at " + std::to_string(first) + ", not at " + std::to_string(offset_));
            return;
        }
        if (total_ >= 0 && total != uint64_t(total_)) {
            Unusable("Content-Range names another length of the file");
            return;
        }
        if (uint64_t(declaredLength_) != last - first + 1) {
            Unusable("Content-Length does not match the Content-Range");
            return;
        }
    }
    // The bounds apply to the whole file, whatever the part. The counters
    // of a download are ints: a longer file could not be counted to its end.
    if (total_ < 0) {
        const uint64_t maxLength = download_->GetMaxLength();
        if ((maxLength > 0 && total > maxLength) || total > uint64_t(INT_MAX)) {
            node_->Log("Body larger than allowed, abandoned\r\n");
            download_->MarkTooLarge();
            download_->SetCode(DL_CLOSE);
            state_ = DL_CLOSE;
            return;
        }
        total_ = static_cast<long long>(total);
        download_->SetContentLength(ClampToInt(total_));
        if (total_ == 0) {
            state_ = DL_IDLE;
            return;
        }
        OpenFile();
        node_->Log("Start download\r\n");
        download_->SetCode(DL_STARTED);
        node_->Registry().QueueEvent(download_);
    }
    bodyLeft_ = static_cast<int>(declaredLength_);
    state_ = DL_RECEIVE_BODY;
}

void CHttpHandler::CheckHead(const char* data, int n)
{
    if (headDecided_)
        return;
    head_.append(data, static_cast<size_t>(n));
    // A file no longer than what is asked for arrives whole; it is checked
    // as a whole.
    if (head_.size() < headWanted_ || offset_ >= static_cast<uint64_t>(total_))
        return;
    const HeadCheck check = download_->GetHeadCheck();
    const HeadVerdict verdict = check ? check(head_, static_cast<uint64_t>(total_)) : HeadVerdict{};
    if (verdict.action == HeadVerdict::More && verdict.wantBytes > head_.size()) {
        headWanted_ = verdict.wantBytes;
        return;
    }
    if (verdict.action != HeadVerdict::Refuse) {
        headDecided_ = true;
        head_.clear();
        head_.shrink_to_fit();
        return;
    }
    const std::string why = verdict.why.empty() ? std::string("refused") : verdict.why;
    node_->Log(why + " after " + std::to_string(offset_) + " bytes, download ended\r\n");
    download_->SetRefusal(why, verdict.reason);
    AbandonFile();
    download_->SetCode(DL_CLOSE);
    // A part read to its end leaves the connection fit for another request;
    // a body that goes on (a server that ignored the range) is not read.
    if (bodyLeft_ <= 0) {
        state_ = DL_IDLE;
    } else {
        state_ = DL_CLOSE;
    }
}

// Every whole chunk already buffered goes to the writer while it has room,
// one event each once written; the last chunk may be shorter. A file that
// could not be written abandons the download, its body unread.
void CHttpHandler::StepReceiveBody()
{
    if (DownloadEnded())
        return;
    if (!file_ || file_->Failed()) {
        AbandonFile();
        download_->SetCode(DL_CLOSE);
        state_ = DL_CLOSE;
        return;
    }
    char chunk[kChunk];
    for (;;) {
        const int n = bodyLeft_ < kChunk ? bodyLeft_ : kChunk;
        if (!file_->Reserve(static_cast<size_t>(n))) {
            // Waiting for the disk is no silence of the peer.
            connection_->TouchActivity();
            return;
        }
        if (n > 0 && connection_->Read(chunk, n) != 1) {
            // Everything the server sent is in the buffer: the rest of the
            // body will never come.
            if (connection_->PeerClosed()) {
                node_->Log("Connection closed by the server\r\n");
                AbandonFile();
                download_->SetCode(DL_CLOSE);
                state_ = DL_CLOSE;
            }
            return;
        }
        bodyLeft_ -= n;
        offset_ += static_cast<uint64_t>(n);
        file_->Write(chunk, static_cast<size_t>(n));
        CheckHead(chunk, n);
        if (state_ != DL_RECEIVE_BODY)
            return;
        if (bodyLeft_ <= 0) {
            if (offset_ >= static_cast<uint64_t>(total_)) {
                file_->Finish();
                state_ = DL_COMPLETE;
            } else {
                // The next part, on the same connection.
                state_ = DL_SEND_REQUEST;
            }
            return;
        }
    }
}

int CHttpHandler::ReceiveReady(int budget)
{
    int taken = 0;
    while (state_ == DL_RECEIVE_BODY && !connection_->IsDead()) {
        // Whole chunks already buffered go first, making room for more.
        StepReceiveBody();
        if (state_ != DL_RECEIVE_BODY || taken >= budget)
            break;
        // A full writer queue leaves the rest in the socket.
        if (file_ && !file_->Reserve(static_cast<size_t>(bodyLeft_ < kChunk ? bodyLeft_ : kChunk)))
            break;
        const int n = connection_->OnReadable();
        if (n <= 0)
            break;
        taken += n;
    }
    return taken;
}

int CHttpHandler::NextWait()
{
    Guard guard(lock_);
    if (connection_->IsDead())
        return 0;
    // A socket the peer has closed always polls readable: nothing more will
    // come, and the inactivity rule ends the connection. Nor can a full
    // receive buffer take anything in.
    const short input = connection_->PeerClosed() || connection_->ReceiveRoom() <= 0 ? 0 : POLLIN;
    const bool sending = !connection_->IsConnected() || connection_->SendBuffer().UsedSpace() > 0;
    switch (state_) {
    case DL_SEND_REQUEST:
        if (!connection_->IsConnected())
            return POLLOUT;
        return download_ == nullptr || connection_->HasRoom(kMaxRequest) ? kReadyNow : POLLOUT;
    case DL_READ_STATUS:
    case DL_READ_HEADERS: {
        // A complete line, or a full buffer without one (refused), is for
        // the next step.
        uint8_t scan[kMaxHeaderLine];
        const int n = connection_->ReceiveBuffer().Peek(scan, kMaxHeaderLine);
        if (std::memchr(scan, '\n', static_cast<size_t>(n)) != nullptr || n == kMaxHeaderLine ||
            connection_->PeerClosed() || download_ == nullptr || download_->IsCancelled())
            return kReadyNow;
        return input | (sending ? POLLOUT : 0);
    }
    case DL_RECEIVE_BODY: {
        if (download_ == nullptr || download_->IsCancelled() || !file_ || file_->Failed())
            return kReadyNow;
        const int chunk = bodyLeft_ < kChunk ? bodyLeft_ : kChunk;
        // The writer wakes the socket thread once it has room again.
        if (!file_->Reserve(static_cast<size_t>(chunk)))
            return 0;
        if (connection_->ReceiveBuffer().UsedSpace() >= chunk || connection_->PeerClosed())
            return kReadyNow;
        return input;
    }
    case DL_COMPLETE:
        // The writer wakes the socket thread once the file is closed.
        if (download_ != nullptr && !download_->IsCancelled() && file_ && !file_->Done())
            return 0;
        return kReadyNow;
    case DL_CLOSE:
    case DL_FAILED:
        return kReadyNow;
    case DL_IDLE:
        return download_ != nullptr ? kReadyNow : 0;
    default:
        return 0;
    }
}

} // namespace lumora
