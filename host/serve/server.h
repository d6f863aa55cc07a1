// server.h - sdcserve's HTTP side: libmicrohttpd's daemon, the routes, the
// spooled bodies, the dispatcher that hands them to the worker pool, the
// metrics and the request log.
//
// Threads: libmicrohttpd's own (a pool of polling threads, epoll) parse
// requests and spool bodies; one dispatcher thread owns the worker pool
// (host/batch/pool.h), starts the queued jobs on idle workers, waits for
// their results and resumes the suspended connections. A connection waits
// for its body in full before its document is queued, so a slow client holds
// a connection, never a worker; and a connection only so long: per address
// and in all (--per-address, --connections), by idle time (--idle-timeout),
// and by two deadlines every request has, for its headers (--header-timeout,
// from the connection's start or the answer before) and for its body
// (--body-timeout, from its headers), checked by a thread of their own that
// ends a connection whose deadline passed. Past seven eighths of
// --connections, each new connection ends the one that has waited longest
// for its headers, so that clients sending a byte now and then cannot keep
// out a request that comes whole. The main thread waits for SIGTERM or
// SIGINT and drains: new requests get 503, the requests in flight finish,
// then the daemon stops.
//
// Memory: a body below --spool-memory is held in memory (a memfd), a larger
// one in an unlinked file in the spool folder; at most --connections bodies
// at once, each at most --max-body, all together at most --spool-max (past
// it a body is refused with 503, queue-full). Outputs are files in the spool folder,
// unlinked as soon as their response holds them open. Nothing has a name
// once its request ends; the spool folder goes when the server does.
#ifndef SDCSERVE_SERVER_H
#define SDCSERVE_SERVER_H

#include <cstdint>
#include <optional>
#include <string>

namespace sdchost {
class Filter;
}

namespace sdcserve {

constexpr uint16_t kDefaultPort = 9980;

struct Settings {
    std::string host = "127.0.0.1";
    uint16_t port = kDefaultPort;      // 0: any free port (the log's first line names it)
    unsigned workers = 0;              // 0: the processors
    double timeout = 120;              // seconds per document; 0: none
    uint64_t memoryLimitMb = 4096;     // each worker's address space; 0: none
    uint64_t maxBodyMb = 256;
    std::optional<uint64_t> maxOutputMb;  // the host library's default bound when not given
    unsigned queue = 0;                // documents waiting for a worker; 0: 16 per worker
    unsigned connections = 256;        // connections at once
    unsigned perAddress = 64;          // connections at once from one address
    unsigned idleTimeout = 30;         // seconds a connection may send nothing
    double headerTimeout = 20;         // seconds a request's headers may take in all; 0: no bound
    double bodyTimeout = 300;          // seconds a body may take in all; 0: no bound
    uint64_t spoolMemoryKb = 1024;     // bodies up to this size stay in memory
    uint64_t spoolMaxMb = 2048;        // the bodies of all requests at once, memory and disk
    std::string spool;                 // the spool folder's parent ("" = $TMPDIR or /tmp)
    // make web's build/web/: its module and scripts (*.js, *.wasm) served
    // beside the page, which then converts in the browser by default and on
    // the server when asked ("": on the server only).
    std::string web;
    unsigned threads = 4;              // libmicrohttpd's polling threads
    bool quiet = false;                // no request log
};

// Serves until SIGTERM or SIGINT (blocked by the caller before any thread
// starts), then drains; returns the exit status (0, or 1 when it could not
// start, with the reason on stderr).
int Serve(const sdchost::Filter &filter, const Settings &settings);

}  // namespace sdcserve

#endif
