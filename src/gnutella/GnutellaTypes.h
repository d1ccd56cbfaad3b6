// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

namespace lumora {

class CDescriptor;
class CDownload;

// 16 raw bytes. GUIDs made by the node carry 0xFF in byte 8 and 0x00 in
// byte 15, the marks of a current servent. The address of a query's or a
// download's GUID is the handle the application holds.
struct GnutellaGuid {
    uint8_t bytes[16] = {};

    bool operator==(const GnutellaGuid& other) const { return std::memcmp(bytes, other.bytes, 16) == 0; }
};

// Protocol handler kinds.
constexpr int KIND_HTTP = 1;
constexpr int KIND_GNUTELLA = 2;
constexpr int KIND_HANDSHAKE = 3;

// Handshake states.
constexpr int HS_FAILED = -1;
constexpr int HS_SEND_CONNECT = 0;
constexpr int HS_READ_STATUS = 1;
constexpr int HS_SKIP_HEADERS = 2;
constexpr int HS_SEND_REPLY = 3;
constexpr int HS_ESTABLISHED = 4;

// Descriptor exchange states; a connection counts as established in GN_RUNNING.
constexpr int GN_START = 0;
constexpr int GN_RUNNING = 5;

// HTTP download: handler states, download codes and event codes share one numbering.
constexpr int DL_FAILED = -1;
constexpr int DL_SEND_REQUEST = 0;
constexpr int DL_READ_STATUS = 6;
constexpr int DL_READ_HEADERS = 7; // event: status line received
constexpr int DL_RECEIVE_BODY = 8; // event: one chunk written
constexpr int DL_COMPLETE = 9;     // event: completed, file closed
constexpr int DL_IDLE = 10;
constexpr int DL_CLOSE = 11;       // event: closed, the last of every download
constexpr int DL_NEW = 12;
constexpr int DL_CLOSED = 13;
constexpr int DL_OPENED = 14;      // event: opened, delivered inside StartDownload
constexpr int DL_STARTED = 15;     // event: transfer started

// Called on the node's maintenance thread with one query hit; read it with a
// CQueryHitReader. The result is ignored.
using HitCallback = int (*)(CDescriptor* hit, void* context);
// Called with each event of a download: DL_OPENED on the thread that called
// StartDownload, the others on the maintenance thread. The result is ignored.
using DownloadEventCallback = int (*)(int code, CDownload* download, void* context);
// Receives the lines the client writes to the program's network log.
using LogSink = std::function<void(const std::string& text)>;

} // namespace lumora
