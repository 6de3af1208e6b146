// The HTTP side of the server: event-driven (Boost.Asio and Boost.Beast), a
// few threads carrying every connection, so a connection costs a socket and
// a few KiB, not a thread, and a thousand slow or idle clients hold up no
// one else. Each request is read, checked and answered here; routes come
// from a Router, and what a route leaves for later runs on the work pool.
//
// Why Beast and not Debian's other event-driven library, libmicrohttpd: its
// connection timeout is an idle timeout, started again by every byte that
// arrives, so a client sending a byte every few seconds is never cut off,
// and it has no cap on the number of header fields; Beast reads a head
// under one deadline for the whole of it and leaves every check to us.
// (cpp-httplib, which this replaced, gives each connection a thread of a
// fixed pool: 64 slow clients stopped the server.)
//
// What every connection gets:
// - TCP_NODELAY, so a small answer on a kept-alive connection is not held
//   back waiting for the client's delayed ACK;
// - one deadline for the whole request head (and the wait before it on a
//   kept-alive connection): a client sending a byte at a time is cut off
//   when it passes, not kept alive by each byte;
// - caps on the head's size and its number of fields (431), on the path
//   (414), no body (413), GET and HEAD only (405), and after any refusal the
//   connection is closed;
// - a Host field naming this server: the bound address, the address the
//   client reached, localhost, 127.0.0.1 or [::1], with this port or none
//   (421 otherwise), so a page of another site whose name resolves to this
//   machine cannot read through it;
// - pipelined requests answered in order; Range ignored (always the whole
//   body, under 200);
// - a cap on connections open at once: one more is answered 503 and closed.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "server/http_router.h"
#include "server/task_threads.h"

namespace tilechart::server {

struct HttpLimits {
  std::chrono::milliseconds headDeadline{10000};
  std::chrono::milliseconds writeDeadline{30000};
  std::size_t maxHeadBytes = 16 * 1024;
  std::size_t maxHeaderFields = 64;
  std::size_t maxPathBytes = 4096;
  std::size_t maxConnections = 4096;
};

// What Bind could not do, in a sentence naming the address and the reason.
struct BindError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class HttpServer {
 public:
  // `router` and `pool` must outlive the server. `connectionThreads`: the
  // threads carrying the connections (0: half the processors, at least 2,
  // at most 8).
  HttpServer(const Router &router, TaskThreads &pool, const HttpLimits &limits,
             std::size_t connectionThreads);
  // Waits for work still running on the pool for a connection.
  ~HttpServer();
  HttpServer(const HttpServer &) = delete;
  HttpServer &operator=(const HttpServer &) = delete;

  // Listens on `address` (numeric, IPv4 or IPv6) at `port` (0: any free
  // one) and gives the port. Throws BindError: a port in use is refused,
  // never shared.
  int Bind(const std::string &address, int port);
  // Serves until Stop.
  void Run();
  // From any thread, a signal handler's waiter included.
  void Stop();

  struct State;  // what the connections share (in the .cpp)

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tilechart::server
