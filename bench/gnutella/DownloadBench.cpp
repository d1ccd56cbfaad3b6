// SPDX-License-Identifier: GPL-3.0-or-later
// Download speed of the node on loopback, side by side with libcurl fetching
// the same files from the same servers, and the CPU an idle node costs.
//   download_bench [repeats] [idle-seconds]
//
// The servers (HTTP file servers and small Gnutella peers) run in child
// processes, so the CPU times below are the node's (or curl's) alone.
#include "CDownload.h"
#include "CGnutellaNode.h"
#include "Clock.h"
#include "GnutellaTypes.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

using namespace lumora;

namespace {

// Added to every download goal in SideBySide, so a node download may wait out one maintenance
// pause and still meet it.
constexpr double kMaintenanceCycleMs = CGnutellaNode::kMaintenancePauseMs;

// The process CPU clock sums every thread of this process, so the node's worker threads count
// toward it. The server children, being other processes, do not.
double CpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Uses the steady clock, so changes to the system time do not affect it. Only the difference of
// two readings means anything.
double WallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A linear congruential generator; each byte takes bits 23 to 30 of the state. The same size and
// seed always give the same bytes, which lets a fetched file be compared against Body(size).
std::string Noise(size_t n, uint32_t seed)
{
    std::string s(n, '\0');
    for (char& c : s) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 23);
    }
    return s;
}

// Loops because send may take only part of the buffer. MSG_NOSIGNAL turns a closed peer into an
// error return instead of SIGPIPE. An error or a zero return gives false.
bool SendAll(int fd, const char* data, size_t n)
{
    while (n > 0) {
        const ssize_t sent = ::send(fd, data, n, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        n -= size_t(sent);
    }
    return true;
}

// Reads up to and including the empty line that ends a head; false at EOF.
bool ReadHead(int fd, std::string& pending, std::string& head)
{
    for (;;) {
        const size_t end = pending.find("\r\n\r\n");
        if (end != std::string::npos) {
            head = pending.substr(0, end + 4);
            // Bytes past the terminator stay in pending for the next call, so a second request or
            // descriptor that arrived in the same recv is kept. pending must therefore live as
            // long as the connection.
            pending.erase(0, end + 4);
            return true;
        }
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        pending.append(buffer, size_t(n));
    }
}

// Binds port 0 on loopback so the kernel picks a free port, which getsockname reads back. A bind
// or listen failure ends the program.
int Listen(uint16_t* port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 16) != 0) {
        std::perror("listen");
        std::exit(1);
    }
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    *port = ntohs(sa.sin_port);
    return fd;
}

// 2 MiB and 20 MiB; Body, and so the HTTP server, knows only these sizes.
constexpr size_t kSizes[] = {size_t(2) * 1024 * 1024, size_t(20) * 1024 * 1024};

// The files, made once before the servers start (shared with them).
const std::string& Body(size_t size)
{
    // Holds one lazily filled string per size. main fills both before forking, so each server
    // child inherits them instead of generating its own. A size not in kSizes gets the empty
    // string, which ServeHttp answers with 404.
    static std::string bodies[std::size(kSizes)];
    for (size_t i = 0; i < std::size(kSizes); ++i) {
        if (kSizes[i] == size) {
            if (bodies[i].empty())
                bodies[i] = Noise(size, uint32_t(size));
            return bodies[i];
        }
    }
    static const std::string none;
    return none;
}

// An HTTP/1.1 server with keep-alive, one process per client, serving
// "/get/<size>/<name>": the body of that size.
void ServeHttp(int client)
{
    std::string pending;
    std::string head;
    while (ReadHead(client, pending, head)) {
        const size_t at = head.find("/get/");
        // strtoull stops at the slash after the digits, so "/get/2097152/picture.jpg" gives
        // 2097152. A head without "/get/" gives 0, and Body(0) is empty.
        const size_t size = at == std::string::npos ? 0 : std::strtoull(head.c_str() + at + 5, nullptr, 10);
        const std::string& body = Body(size);
        if (body.empty()) {
            const char notFound[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
            SendAll(client, notFound, sizeof notFound - 1);
            // continue keeps the connection open for the client's next request, as keep-alive
            // expects.
            continue;
        }
        const std::string answer = "HTTP/1.1 200 OK\r\nServer: bench\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                                   std::to_string(size) + "\r\n\r\n";
        // A failed send means the client is gone; returning ends this process through
        // StartServer's _exit.
        if (!SendAll(client, answer.data(), answer.size()) || !SendAll(client, body.data(), body.size()))
            return;
    }
}

// A Gnutella peer that accepts the handshake and answers pings with a pong
// for itself, as a quiet ultrapeer does.
void ServeGnutella(int client)
{
    std::string pending;
    std::string head;
    // The handshake has three steps: the client's connect head, this 200 reply, then the client's
    // final reply. That reply must be consumed before descriptors are parsed.
    if (!ReadHead(client, pending, head))
        return;
    const char ok[] = "GNUTELLA/0.6 200 OK\r\nX-Ultrapeer: True\r\n\r\n";
    SendAll(client, ok, sizeof ok - 1);
    if (!ReadHead(client, pending, head)) // the final reply
        return;
    char buffer[4096];
    for (;;) {
        // Each descriptor has a 23-byte header whose bytes 19 to 22 hold the payload length,
        // little-endian. A descriptor is handled only once its header and full payload are
        // buffered.
        while (pending.size() >= 23) {
            const auto* p = reinterpret_cast<const uint8_t*>(pending.data());
            const size_t length = size_t(p[19]) | size_t(p[20]) << 8 | size_t(p[21]) << 16 | size_t(p[22]) << 24;
            if (pending.size() < 23 + length)
                break;
            // Only type byte 0 (a ping) gets an answer. The pong copies the ping's 16-byte GUID so
            // the node can match it; other descriptors are dropped unanswered.
            if (p[16] == 0x00) {
                std::string pong = pending.substr(0, 16);
                pong += std::string("\x01\x01\x00\x0E\x00\x00\x00", 7);
                pong += std::string("\xCA\x18\x7F\x00\x00\x01", 6) + std::string(8, '\0');
                SendAll(client, pong.data(), pong.size());
            }
            pending.erase(0, 23 + length);
        }
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        pending.append(buffer, size_t(n));
    }
}

struct Server {
    pid_t pid = -1;
    uint16_t port = 0;
};

Server StartServer(void (*serve)(int))
{
    Server server;
    const int fd = Listen(&server.port);
    // The child accepts forever and forks once more per client, so several downloads are served at
    // once. Ignoring SIGCHLD lets the kernel reap those grandchildren.
    server.pid = ::fork();
    if (server.pid == 0) {
        ::signal(SIGCHLD, SIG_IGN);
        for (;;) {
            const int client = ::accept(fd, nullptr, nullptr);
            if (client < 0)
                continue;
            if (::fork() == 0) {
                ::close(fd);
                serve(client);
                ::_exit(0);
            }
            ::close(client);
        }
    }
    ::close(fd);
    // The parent keeps only the pid and port; the listening socket lives on in the child alone.
    return server;
}

// Signals only the accept-loop child; waitpid reaps it so no zombie remains.
void StopServer(const Server& server)
{
    ::kill(server.pid, SIGTERM);
    ::waitpid(server.pid, nullptr, 0);
}

std::string Url(const Server& server, size_t size, const char* name)
{
    return "http://127.0.0.1:" + std::to_string(server.port) + "/get/" + std::to_string(size) + "/" + name;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Waiter {
    // Runs on the node's side, so lock guards the fields against Wait and later reads. closedAt is
    // taken here, so the measured time excludes how long Wait takes to wake.
    static int Callback(int code, CDownload*, void* context)
    {
        auto* self = static_cast<Waiter*>(context);
        std::lock_guard<std::mutex> guard(self->lock);
        if (code == DL_RECEIVE_BODY)
            ++self->chunks;
        if (code == DL_COMPLETE)
            self->completed = true;
        if (code == DL_CLOSE) {
            self->closedAt = WallSeconds();
            self->closed = true;
            self->done.notify_all();
        }
        return 0;
    }
    void Wait()
    {
        std::unique_lock<std::mutex> guard(lock);
        // Returns only after DL_CLOSE; a download that never closes keeps this blocked.
        done.wait(guard, [this] { return closed; });
    }
    std::mutex lock;
    std::condition_variable done;
    bool closed = false;
    // Set only by DL_COMPLETE, so a close without it marks a failed download.
    bool completed = false;
    size_t chunks = 0;
    double closedAt = 0;
};

struct Run {
    double seconds = 0;
    double cpu = 0;
};

// No write callback is set, so libcurl writes the body into the FILE with its default writer. The
// timing includes handle setup and cleanup.
Run CurlFetch(const std::string& url, const std::string& path)
{
    const double wall = WallSeconds();
    const double cpu = CpuSeconds();
    FILE* out = std::fopen(path.c_str(), "wb");
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, out);
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    std::fclose(out);
    Run run{WallSeconds() - wall, CpuSeconds() - cpu};
    if (result != CURLE_OK)
        std::fprintf(stderr, "curl failed: %s\n", curl_easy_strerror(result));
    return run;
}

Run NodeFetch(CGnutellaNode& node, const std::string& url, const std::string& path, bool* ok)
{
    Waiter waiter;
    const double wall = WallSeconds();
    const double cpu = CpuSeconds();
    // A null return means the download never started; the run is then reported as zero time and
    // not ok.
    if (node.StartDownload(url, Waiter::Callback, &waiter, path) == nullptr) {
        *ok = false;
        return {};
    }
    waiter.Wait();
    // CPU is read after the close, so it covers every node thread's work on this download.
    Run run{waiter.closedAt - wall, CpuSeconds() - cpu};
    *ok = waiter.completed;
    // Every run opens a connection of its own, as curl's does.
    node.RemoveConnections(true);
    return run;
}

// Takes the upper middle for even counts: {4, 1, 3, 2} sorts to {1, 2, 3, 4} and gives 3. An empty
// vector gives 0.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

bool SideBySide(CGnutellaNode& node, const Server& server, size_t size, int repeats, const std::string& folder)
{
    const std::string& expected = Body(size);
    // Sizes are in MiB, so CPU per MB below is CPU seconds divided by MiB.
    const double mb = double(size) / (1024.0 * 1024.0);
    std::vector<double> curlTime, curlCpu, nodeTime, nodeCpu;
    bool allOk = true;
    for (int i = 0; i < repeats; ++i) {
        const std::string curlPath = folder + "/curl.jpg";
        const std::string nodePath = folder + "/node.jpg";
        // curl goes first in each repeat, on the same server and URL as the node. Both write to
        // fixed paths that the next repeat overwrites.
        const Run c = CurlFetch(Url(server, size, "picture.jpg"), curlPath);
        bool ok = false;
        const Run n = NodeFetch(node, Url(server, size, "picture.jpg"), nodePath, &ok);
        // A run counts only if the node reported completion and both files equal Body(size) byte
        // for byte.
        ok = ok && ReadFile(nodePath) == expected && ReadFile(curlPath) == expected;
        allOk = allOk && ok;
        curlTime.push_back(c.seconds);
        curlCpu.push_back(c.cpu / mb);
        nodeTime.push_back(n.seconds);
        nodeCpu.push_back(n.cpu / mb);
    }
    const double ct = Median(curlTime) * 1000, nt = Median(nodeTime) * 1000;
    // Example: a curl median of 10 ms gives a goal of 20 ms plus one maintenance pause.
    const double goal = 2 * ct + kMaintenanceCycleMs;
    std::printf("%6.1f MB  curl %8.1f ms %7.2f ms CPU/MB | node %8.1f ms %7.2f ms CPU/MB | goal <= %.1f ms: %s%s\n",
                mb, ct, Median(curlCpu) * 1000, nt, Median(nodeCpu) * 1000, goal, nt <= goal ? "met" : "MISSED",
                allOk ? "" : "  (CONTENT MISMATCH)");
    return allOk && nt <= goal;
}

// Starts one download per server in servers[0] to servers[3], then waits on each in turn. The time
// runs to the latest close, so it spans the whole batch.
void FourAtOnce(CGnutellaNode& node, const std::vector<Server>& servers, size_t size, const std::string& folder)
{
    Waiter waiters[4];
    const double wall = WallSeconds();
    const double cpu = CpuSeconds();
    for (int i = 0; i < 4; ++i) {
        const std::string path = folder + "/four" + std::to_string(i) + ".jpg";
        node.StartDownload(Url(servers[size_t(i)], size, "picture.jpg"), Waiter::Callback, &waiters[i], path);
    }
    double last = wall;
    int completed = 0;
    for (Waiter& w : waiters) {
        w.Wait();
        last = std::max(last, w.closedAt);
        completed += w.completed ? 1 : 0;
    }
    const double seconds = last - wall;
    // Total MiB of all four, e.g. 4 × 20 MiB = 80 for the large size, so MB/s and CPU/MB are for
    // the batch.
    const double mb = 4 * double(size) / (1024.0 * 1024.0);
    std::printf("4 x %.1f MB from 4 servers at once: %.1f ms, %.1f MB/s in total, %.2f ms CPU/MB, %d of 4 complete\n",
                double(size) / (1024.0 * 1024.0), seconds * 1000, mb / seconds, (CpuSeconds() - cpu) * 1000 / mb,
                completed);
    node.RemoveConnections(true);
}

// Uses a fresh node of its own, told only of the Gnutella peers through a host cache file.
void Idle(std::vector<Server>& peers, double seconds, const std::string& folder)
{
    const std::string cache = folder + "/cache";
    {
        std::ofstream out(cache, std::ios::binary);
        for (const Server& p : peers)
            out << "127.0.0.1:" << p.port << ",0,0,0\r\n";
    }
    CGnutellaNode node(DefaultClock(), folder);
    node.LoadHostCache(cache);
    node.Start();
    // Waits at most 30 s for all four peers. With fewer, it prints the count and skips the
    // measurement.
    const double deadline = WallSeconds() + 30;
    while (node.GetConnectedCount() < 4 && WallSeconds() < deadline)
        ::usleep(50000);
    if (node.GetConnectedCount() < 4) {
        std::printf("idle: only %d connections established\n", node.GetConnectedCount());
        return;
    }
    // Let the connections settle (first pings and pongs).
    ::sleep(2);
    const double wall = WallSeconds();
    const double cpu = CpuSeconds();
    ::usleep(useconds_t(seconds * 1e6));
    // CPU over wall time, in percent. For example, 0.03 s of CPU during a 30 s sleep is 0.1 %,
    // which misses the strict goal.
    const double share = (CpuSeconds() - cpu) / (WallSeconds() - wall) * 100;
    std::printf("idle, %d established connections, %.0f s: %.4f %% of a core (goal < 0.1 %%): %s\n",
                node.GetConnectedCount(), seconds, share, share < 0.1 ? "met" : "MISSED");
    node.Stop();
}

} // namespace

int main(int argc, char** argv)
{
    // Line buffering prints each result line as soon as it is complete, even when stdout is a
    // pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const double idleSeconds = argc > 2 ? std::atof(argv[2]) : 30;
    char folderTemplate[] = "/tmp/lumora-download-bench-XXXXXX";
    const std::string folder = ::mkdtemp(folderTemplate);

    // Fills both bodies before any fork, so every server child inherits them.
    for (const size_t size : kSizes)
        Body(size);
    // Children first, before any thread of this process exists.
    std::vector<Server> http;
    for (int i = 0; i < 4; ++i)
        http.push_back(StartServer(ServeHttp));
    std::vector<Server> peers;
    for (int i = 0; i < 4; ++i)
        peers.push_back(StartServer(ServeGnutella));

    curl_global_init(CURL_GLOBAL_DEFAULT);
    bool met = true;
    {
        CGnutellaNode node(DefaultClock(), folder);
        node.Start();
        std::printf("median of %d runs, each on a connection of its own; node time is from StartDownload to "
                    "event 11\n",
                    repeats);
        for (const size_t size : kSizes)
            met = SideBySide(node, http[0], size, repeats, folder) && met;
        // The four-server run is printed but does not change the exit status.
        FourAtOnce(node, http, kSizes[1], folder);
        node.Stop();
    }
    Idle(peers, idleSeconds, folder);
    curl_global_cleanup();

    // The servers are stopped only after both nodes are gone, so no download or idle connection is
    // cut off mid-run.
    for (const Server& s : http)
        StopServer(s);
    for (const Server& s : peers)
        StopServer(s);
    std::string command = "rm -rf '" + folder + "'";
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", folder.c_str());
    // Exit status 1 when any side-by-side goal or content check failed.
    return met ? 0 : 1;
}
