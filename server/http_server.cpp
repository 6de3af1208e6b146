/*
 * Answers HTTP requests on a few io_contexts, each run by one thread. Bind opens the State's
 * acceptor and must come before Run, which starts Accept; Accept re-arms itself and gives each
 * socket to a Session. A Session loops through ReadHead, OnHead, Write and OnWritten, with a
 * detour over the work pool when the route sets `later`; a refusal is written, then leaves the
 * loop through Drain and Close. Pending handlers keep a Session alive by shared pointer, while the
 * Session holds a plain reference to the State, so the State must outlive every Session.
 */
#include "server/http_server.h"

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <vector>

namespace tilechart::server {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// After a refusal the connection is closed, but only once what the client
// already sent has been read (up to this much, for up to this long):
// closing with unread data resets the connection, and the client might
// lose the answer.
constexpr std::size_t kDrainBytes = 64 * 1024;
constexpr std::chrono::seconds kDrainTime{1};
// After accept fails for want of descriptors, it is tried again this much
// later (the connections already open will close in time).
constexpr std::chrono::milliseconds kAcceptPause{100};

void Note(const std::string &text) { std::fprintf(stderr, "tilechart serve: %s\n", text.c_str()); }

// An address as a Host field names it: IPv6 in brackets.
std::string HostName(const asio::ip::address &address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
}

std::string_view View(beast::string_view text) { return {text.data(), text.size()}; }

std::string Lower(std::string_view text) {
  std::string out(text);
  // tolower is undefined for a negative char, hence the step through unsigned char.
  for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

struct HttpServer::State {
  State(const Router &r, TaskThreads &p, const HttpLimits &l, std::size_t threads)
      : router(r), pool(p), limits(l), threadCount(threads) {}

  static std::vector<std::unique_ptr<asio::io_context>> MakeContexts(std::size_t count) {
    std::vector<std::unique_ptr<asio::io_context>> made;
    for (std::size_t i = 0; i < count; ++i) made.push_back(std::make_unique<asio::io_context>(1));
    return made;
  }

  const Router &router;
  TaskThreads &pool;
  const HttpLimits limits;
  // Must stay declared before `contexts`, whose initializer reads it.
  const std::size_t threadCount;
  std::string boundName;
  int port = 0;
  // Connections open (refused ones included), and work for them on the
  // pool; declared before the context, so they outlive its connections.
  std::atomic<std::size_t> connections{0};
  std::mutex laterMutex;
  std::condition_variable laterDone;
  // Jobs given to the pool and not yet finished, guarded by laterMutex. OnHead raises it before
  // queueing a job, the job lowers it as its last step, and ~HttpServer waits for zero because
  // jobs use this State by reference.
  std::size_t laterRunning = 0;
  std::atomic<bool> descriptorsReported{false};

  // One context a thread, each connection on one of them in turn: a
  // connection's work never crosses threads, and the threads share no
  // queue or lock. The first also accepts.
  std::vector<std::unique_ptr<asio::io_context>> contexts = MakeContexts(threadCount);
  std::size_t nextContext = 0;  // on the first context's thread only
  // The acceptor and the timer refer to the first context, so they stay below `contexts` and are
  // destroyed before it.
  tcp::acceptor acceptor{*contexts.front()};
  asio::steady_timer acceptPause{*contexts.front()};

  bool HostAllowed(std::string_view host, const tcp::endpoint &local) const;
  void Accept();
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(HttpServer::State &state, tcp::socket socket)
      : state_(state), stream_(std::move(socket)) {}
  // Gives back the place Accept counted, refused connections included, once the last handler
  // holding the session is gone.
  ~Session() { --state_.connections; }

  void Start() {
    beast::error_code ignored;
    stream_.socket().set_option(tcp::no_delay(true), ignored);
    local_ = stream_.socket().local_endpoint(ignored);
    ReadHead();
  }

  // One connection too many: 503, then closed.
  void Busy() {
    beast::error_code ignored;
    stream_.socket().set_option(tcp::no_delay(true), ignored);
    Refuse(503, "the server has too many connections open; try again later");
  }

 private:
  void ReadHead() {
    // A Beast parser serves one message, so each request gets a new one. buffer_ is kept, since it
    // may already hold the start of a pipelined next request.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(state_.limits.maxHeadBytes));
    stream_.expires_after(state_.limits.headDeadline);
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&Session::OnHead, shared_from_this()));
  }

  void OnHead(beast::error_code error, std::size_t) {
    // The client has left or run out of time, so the connection closes without an answer; other
    // errors get a status below.
    if (error == http::error::end_of_stream || error == beast::error::timeout ||
        error == asio::error::operation_aborted || error == asio::error::connection_reset ||
        error == asio::error::eof) {
      return Close();
    }
    if (error == http::error::header_limit) {
      return Refuse(431, "the request head is over " +
                             std::to_string(state_.limits.maxHeadBytes / 1024) + " KiB");
    }
    if (error) return Refuse(400, "malformed request: " + error.message());
    stream_.expires_never();

    const auto &message = parser_->get();
    version_ = message.version();
    keepAlive_ = message.keep_alive();
    head_ = message.method() == http::verb::head;
    const std::size_t fields =
        static_cast<std::size_t>(std::distance(message.begin(), message.end()));
    if (fields > state_.limits.maxHeaderFields) {
      return Refuse(431, "the request has " + std::to_string(fields) + " header fields, over " +
                             std::to_string(state_.limits.maxHeaderFields));
    }
    if (message.method() != http::verb::get && !head_) {
      return Refuse(405, "only GET and HEAD are served");
    }
    // With an empty_body parser the head completes the message unless it announces a body, by a
    // Content-Length above 0 or by chunked coding. The body itself is not waited for.
    if (!parser_->is_done()) return Refuse(413, "requests here take no body");
    const auto host = message.find(http::field::host);
    // Beast gives the version as ten times the major number plus the minor, so 11 is HTTP/1.1. An
    // older request may lack Host and then skips the name check.
    if (host == message.end() && version_ >= 11) {
      return Refuse(400, "an HTTP/1.1 request needs a Host field");
    }
    if (host != message.end() && !state_.HostAllowed(View(host->value()), local_)) {
      return Refuse(421,
                    "this server answers to localhost, 127.0.0.1, [::1] or the address "
                    "it listens on, not to another name");
    }
    const std::string_view target = View(message.target());
    if (target.size() > state_.limits.maxPathBytes) {
      return Refuse(414,
                    "the path is over " + std::to_string(state_.limits.maxPathBytes) + " bytes");
    }
    if (target.empty() || target[0] != '/') return Refuse(400, "the path must start with /");

    HttpRequest request;
    request.method = head_ ? "HEAD" : "GET";
    // The split comes before decoding, so an escaped question mark stays in the path: "/a%3Fb?c=1"
    // gives the path "/a?b" and the query "c=1". Without a '?', substr takes the whole target and
    // no query is parsed.
    const std::size_t question = target.find('?');
    if (!PercentDecode(target.substr(0, question), false, request.path) ||
        request.path.find('\0') != std::string::npos ||
        (question != std::string_view::npos &&
         !ParseQuery(target.substr(question + 1), request.params))) {
      return Refuse(400, "malformed escape in the path or query");
    }
    for (const auto &field : message) {
      request.headers.emplace_back(View(field.name_string()), View(field.value()));
    }
    response_ = std::make_unique<HttpResponse>();
    // `request` dies when this function returns, so work that a route leaves in `later` must own
    // copies of what it needs from it.
    Run([&](HttpResponse &response) { state_.router.Dispatch(request, response); });
    if (!response_->later) return Write();

    // Slow work: on the pool, then back here to write.
    std::function<void(HttpResponse &)> later = std::move(response_->later);
    response_->later = nullptr;
    {
      std::lock_guard<std::mutex> lock(state_.laterMutex);
      ++state_.laterRunning;
    }
    // The job keeps the session alive. No read or write is pending meanwhile, so response_ belongs
    // to the job until it posts Write back to the connection's own context.
    state_.pool.Run([self = shared_from_this(), later = std::move(later)]() mutable {
      HttpServer::State &state = self->state_;
      self->Run(later);
      self->response_->later = nullptr;
      asio::post(self->stream_.get_executor(), [self] { self->Write(); });
      // Lets go of the session before the count falls. Once laterRunning is zero the State may be
      // destroyed, and ~Session would then touch freed memory; `state` was taken beforehand for
      // the same reason.
      self.reset();
      std::lock_guard<std::mutex> lock(state.laterMutex);
      // Notifying under the lock keeps the destructor from going on to destroy laterDone during
      // the call.
      if (--state.laterRunning == 0) state.laterDone.notify_all();
    });
  }

  // Runs a route (or its later part) into response_, turning what escapes
  // it into a 500 or 503.
  template <class Work>
  void Run(Work &&work) {
    // An exception replaces the response whole, so nothing the route had half filled in, `later`
    // included, goes out with the error.
    try {
      work(*response_);
      return;
    } catch (const std::bad_alloc &) {
      *response_ = ErrorResponse(503, "out of memory");
    } catch (const std::exception &e) {
      // The text may name the server's files: it is for the log only.
      Note(std::string("a request failed: ") + e.what());
      *response_ = ErrorResponse(500, "the server could not make this answer (its log says why)");
    }
  }

  static HttpResponse ErrorResponse(int status, const std::string &message) {
    HttpResponse response;
    response.status = status;
    response.set_header("Cache-Control", "no-cache");
    // By default dump throws on text that is not valid UTF-8. Replacing the bad bytes matters
    // because this also runs in Run's catch blocks, where a second throw would escape.
    response.set_content(nlohmann::json{{"error", message}}.dump(
                             -1, ' ', false, nlohmann::json::error_handler_t::replace),
                         "application/json");
    return response;
  }

  // Queues the answer and marks the connection to end: OnWritten finds keepAlive_ false and
  // drains. A write is pending afterwards, so callers must return at once.
  void Refuse(int status, const std::string &message) {
    keepAlive_ = false;
    response_ = std::make_unique<HttpResponse>(ErrorResponse(status, message));
    Write();
  }

  void Write() {
    const HttpResponse &response = *response_;
    // A refusal of the route's own (a malformed number, say) ends the
    // connection as one of the server's does; "not found" and "not
    // modified" do not.
    if (response.status >= 400 && response.status != 404) keepAlive_ = false;
    // A member, not a local, because async_write refers to the message until OnWritten.
    out_.emplace();
    out_->version(version_);
    out_->result(static_cast<unsigned>(response.status));
    for (const auto &[name, value] : response.headers) out_->insert(name, value);
    if (!response.contentType.empty()) {
      out_->set(http::field::content_type, response.contentType);
    }
    out_->set("X-Content-Type-Options", "nosniff");
    out_->set("Cross-Origin-Resource-Policy", "same-origin");
    out_->keep_alive(keepAlive_);
    if (head_) {
      // A HEAD answer states the length GET would send but carries no body; prepare_payload would
      // count the empty body and state 0.
      out_->content_length(response.body.size());
    } else {
      // The span points at the route's bytes without copying them, so response_ must stay until
      // the write ends.
      out_->body() =
          http::span_body<const char>::value_type(response.body.data(), response.body.size());
      out_->prepare_payload();
    }
    // One deadline for the whole answer, not renewed by each piece written: a client that takes
    // longer to read a large body is cut off.
    stream_.expires_after(state_.limits.writeDeadline);
    http::async_write(stream_, *out_,
                      beast::bind_front_handler(&Session::OnWritten, shared_from_this()));
  }

  void OnWritten(beast::error_code error, std::size_t) {
    // out_ goes first because its body points into response_.
    out_.reset();
    response_.reset();
    if (error) return Close();
    if (!keepAlive_) return Drain();
    ReadHead();
  }

  // Ends the sending side, reads and drops what the client still sends
  // (bounded), then closes.
  void Drain() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kDrainTime);
    ReadToDrop();
  }

  void ReadToDrop() {
    stream_.async_read_some(
        asio::buffer(scratch_),
        [self = shared_from_this()](beast::error_code error, std::size_t bytes) {
          // The time limit set in Drain covers these reads together. For size, 16 full reads of
          // 4096 bytes make 65536, which is not yet over kDrainBytes; the 17th closes.
          self->drained_ += bytes;
          if (error || self->drained_ > kDrainBytes) return self->Close();
          self->ReadToDrop();
        });
  }

  void Close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  HttpServer::State &state_;
  beast::tcp_stream stream_;
  tcp::endpoint local_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  std::unique_ptr<HttpResponse> response_;
  std::optional<http::response<http::span_body<const char>>> out_;
  unsigned version_ = 11;
  bool keepAlive_ = true;
  bool head_ = false;
  std::size_t drained_ = 0;
  std::array<char, 4096> scratch_{};
};

}  // namespace

bool HttpServer::State::HostAllowed(std::string_view host, const tcp::endpoint &local) const {
  // "localhost:8080" splits into "localhost" and ":8080"; "[::1]:8080" is cut after the bracket,
  // as the address itself has colons. portText keeps its colon, so anything else after the
  // bracket, as in "[::1]x", fails the port comparison.
  std::string_view name = host;
  std::string_view portText;
  if (!host.empty() && host[0] == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(0, close + 1);
    portText = host.substr(close + 1);
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    portText = host.substr(colon);
  }
  if (!portText.empty() && portText != ":" + std::to_string(port)) return false;
  const std::string lower = Lower(name);
  return lower == "localhost" || lower == "127.0.0.1" || lower == "[::1]" || lower == boundName ||
         lower == HostName(local.address());
}

void HttpServer::State::Accept() {
  // With four contexts, successive accepts use 0, 1, 2, 3, then 0 again. The new socket is tied to
  // the chosen context, where its handlers will run.
  asio::io_context &context = *contexts[nextContext++ % contexts.size()];
  acceptor.async_accept(context, [this](beast::error_code error, tcp::socket socket) {
    if (error == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
        error == asio::error::no_memory) {
      if (!descriptorsReported.exchange(true)) {
        Note(
            "too many open files: new connections wait until others close (raise the limit "
            "with ulimit -n)");
      }
      // The waiting connection stays in the system's queue, so accepting again at once would fail
      // again and keep the thread spinning.
      acceptPause.expires_after(kAcceptPause);
      acceptPause.async_wait([this](beast::error_code) { Accept(); });
      return;
    }
    if (!error) {
      // Counted before the session exists, since ~Session takes it off again. With a limit of
      // 4096, the 4097th open connection is the first to get Busy.
      const bool tooMany = ++connections > limits.maxConnections;
      auto session = std::make_shared<Session>(*this, std::move(socket));
      if (tooMany) {
        session->Busy();
      } else {
        session->Start();
      }
    }
    Accept();
  });
}

// hardware_concurrency gives 0 when it cannot tell, which clamps to 2 threads; 6 processors give 3
// and 32 give 8.
HttpServer::HttpServer(const Router &router, TaskThreads &pool, const HttpLimits &limits,
                       std::size_t connectionThreads)
    : state_(std::make_shared<State>(
          router, pool, limits,
          connectionThreads != 0
              ? connectionThreads
              : std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 2, 8))) {}

// Does not join Run's threads, so Run must have returned first. Destroying the State afterwards
// frees the contexts, and with them the handlers and sessions still pending.
HttpServer::~HttpServer() {
  for (auto &context : state_->contexts) context->stop();
  std::unique_lock<std::mutex> lock(state_->laterMutex);
  state_->laterDone.wait(lock, [this] { return state_->laterRunning == 0; });
}

int HttpServer::Bind(const std::string &address, int port) {
  const std::string where = "cannot listen on " + address + " port " + std::to_string(port);
  beast::error_code error;
  // "localhost" means the IPv4 loopback without any lookup; another host name fails as not
  // numeric.
  const asio::ip::address ip = address == "localhost" ? asio::ip::address_v4::loopback()
                                                      : asio::ip::make_address(address, error);
  if (error) throw BindError(where + ": not a numeric IPv4 or IPv6 address");
  const tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
  tcp::acceptor &acceptor = state_->acceptor;
  // Each step runs only if those before it succeeded, so `error` still holds the first failure
  // when the messages are chosen.
  acceptor.open(endpoint.protocol(), error);
  // SO_REUSEADDR lets a restarted server listen while old connections of
  // the last one linger; on Linux it never lets two listeners share a port
  // (that is SO_REUSEPORT, which is not set).
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error == asio::error::address_in_use) {
    throw BindError(where + ": the port is in use (another server listens there)");
  }
  if (error.value() == EADDRNOTAVAIL) {
    throw BindError(where + ": not an address of this machine");
  }
  if (error == asio::error::access_denied) {
    throw BindError(where + ": not allowed (ports below 1024 need privileges)");
  }
  if (error == asio::error::no_descriptors) throw BindError(where + ": too many open files");
  if (error) throw BindError(where + ": " + error.message());
  // Read back from the socket because port 0 lets the system choose; HostAllowed compares Host
  // fields with this number.
  state_->port = acceptor.local_endpoint().port();
  state_->boundName = HostName(ip);
  return state_->port;
}

void HttpServer::Run() {
  // Called on the thread that runs the first context below, before the others start, so
  // nextContext needs no lock.
  state_->Accept();
  std::vector<std::thread> threads;
  // Each context runs until Stop, connections or none.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> busy;
  // Without a guard, run() returns as soon as its context has nothing to do, and a context still
  // waiting for its first connection would be lost.
  for (auto &context : state_->contexts) busy.push_back(asio::make_work_guard(*context));
  for (std::size_t i = 1; i < state_->contexts.size(); ++i) {
    threads.emplace_back([this, i] { state_->contexts[i]->run(); });
  }
  state_->contexts.front()->run();
  for (std::thread &thread : threads) thread.join();
}

void HttpServer::Stop() {
  asio::post(*state_->contexts.front(), [state = state_.get()] {
    beast::error_code ignored;
    state->acceptor.close(ignored);
  });
  // stop() makes each run() return as soon as it can, without waiting for pending handlers, so
  // answers still being written are cut off.
  for (auto &context : state_->contexts) context->stop();
}

}  // namespace tilechart::server
