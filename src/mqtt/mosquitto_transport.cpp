/*
 * Drives one libmosquitto client without the library's own thread. Open starts a non-blocking
 * connect. The owning thread then alternates Wait, which polls the socket and a wake descriptor,
 * with Service, which finishes the connect, runs the library's read, write and housekeeping steps
 * and reports to a BrokerLink. The static callbacks only note what happened in members; Deliver
 * hands those notes to the link after each library call returns. Close destroys the client and
 * resets every noted value, and Open calls it first, so each attempt starts clean.
 */
#include "mosquitto_transport.h"

#include <mosquitto.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

namespace zelvora {

namespace {

// Its constructor runs mosquitto_lib_init once, through the function-local static in InitLibrary.
struct LibraryInit {
  LibraryInit() { mosquitto_lib_init(); }
};

void InitLibrary() {
  // Never cleaned up: a publisher thread left behind at exit may still be inside the library.
  static LibraryInit init;
}

// MOSQ_ERR_ERRNO means the cause is in errno, so errno is read here, right after the failing call.
std::string ErrorText(int rc) {
  return rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno))
                              : std::string(mosquitto_strerror(rc));
}

}  // namespace

MosquittoTransport::MosquittoTransport(MosquittoTransportOptions options)
    : options_(std::move(options)) {
  InitLibrary();
}

MosquittoTransport::~MosquittoTransport() {
  Close(false);
}

std::string MosquittoTransport::Open() {
  Close(false);
  // A null id with a clean session lets the library make up a client id; `this` comes back as each
  // callback's user data, which is how the static callbacks reach this object.
  mosq_ = mosquitto_new(nullptr, true, this);
  if (!mosq_) return "out of memory";
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_connect_callback_set(mosq_, &MosquittoTransport::OnConnect);
  mosquitto_disconnect_callback_set(mosq_, &MosquittoTransport::OnDisconnect);
  mosquitto_publish_callback_set(mosq_, &MosquittoTransport::OnPublish);
  mosquitto_log_callback_set(mosq_, &MosquittoTransport::OnLog);
  // The will is the 7 bytes "offline", QoS 1, retained, which the broker sends to the will topic
  // if the connection ends without a DISCONNECT.
  mosquitto_will_set(mosq_, options_.willTopic.c_str(), 7, "offline", 1, true);
  // Credentials are set when either is present; the missing one goes as a null pointer, not an
  // empty string.
  if (!options_.user.empty() || options_.password) {
    mosquitto_username_pw_set(mosq_, options_.user.empty() ? nullptr : options_.user.c_str(),
                              options_.password ? options_.password->c_str() : nullptr);
  }
  if (options_.address.tls) {
    const std::string& ca = options_.caFile;
    // The file was checked at the start; it may have gone since.
    const int rc =
        ca.empty() ? mosquitto_tls_set(mosq_, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr)
                   : mosquitto_tls_set(mosq_, ca.c_str(), nullptr, nullptr, nullptr, nullptr);
    // On failure CheckCaFile runs again: if the file is now missing or bad, its reason is
    // returned, otherwise the library's own error text.
    if (rc != MOSQ_ERR_SUCCESS) {
      Close(false);
      std::string error;
      return CheckCaFile(ca, error) ? std::string("TLS: ") + mosquitto_strerror(rc) : error;
    }
  }
  // Without waiting for the connection: a host whose packets are dropped would hold the
  // thread, and the close, for minutes. The link times the attempt instead.
  const int rc =
      mosquitto_connect_async(mosq_, options_.address.host.c_str(), options_.address.port,
                              static_cast<int>(options_.keepAlive.count()));
  // The reason is taken before Close, whose calls could change errno for ErrorText.
  if (rc != MOSQ_ERR_SUCCESS) {
    const std::string why = ErrorText(rc);
    Close(false);
    return "cannot connect to " + HostPort(options_.address) + ": " + why;
  }
  // The answer (CONNACK) comes through Service.
  return {};
}

// getpeername succeeds only once the TCP connection is made, so this tells whether the host was
// reached even before any CONNACK.
bool MosquittoTransport::Reached() const {
  if (!mosq_) return false;
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  const int fd = mosquitto_socket(mosq_);
  return fd >= 0 && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0;
}

std::optional<int> MosquittoTransport::Publish(const std::string& topic, const std::string& payload,
                                               std::string& error) {
  if (!mosq_) {
    error = mosquitto_strerror(MOSQ_ERR_NO_CONN);
    return std::nullopt;
  }
  int mid = 0;
  // QoS 1 and retained; the returned id is what OnPublish later records and Deliver passes to the
  // link's Acknowledged.
  const int rc = mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                   payload.data(), 1, true);
  if (rc != MOSQ_ERR_SUCCESS) {
    error = mosquitto_strerror(rc);
    return std::nullopt;
  }
  return mid;
}

void MosquittoTransport::Close(bool politely) {
  if (mosq_) {
    // A polite close queues a DISCONNECT, so the broker drops the will, and tries one write to
    // send it before the client is destroyed.
    if (politely) {
      mosquitto_disconnect(mosq_);
      mosquitto_loop_write(mosq_, 1);
    }
    mosquitto_destroy(mosq_);
  }
  // Everything noted is reset, so callbacks from the old client never reach the link after a new
  // Open.
  mosq_ = nullptr;
  tcpUp_ = false;
  connected_ = false;
  accepted_ = false;
  refused_.clear();
  lost_ = false;
  acknowledged_.clear();
  tlsError_.clear();
}

void MosquittoTransport::Wait(int wakeFd, std::chrono::milliseconds timeout) {
  // Slot 0 is the wake descriptor; slot 1 is the broker socket, polled only when there is one.
  pollfd fds[2] = {{wakeFd, POLLIN, 0}, {-1, 0, 0}};
  nfds_t n = 1;
  if (mosq_ && mosquitto_socket(mosq_) >= 0) {
    fds[1].fd = mosquitto_socket(mosq_);
    // Writable once a connection in progress is made.
    fds[1].events =
        static_cast<short>(POLLIN | (!tcpUp_ || mosquitto_want_write(mosq_) ? POLLOUT : 0));
    n = 2;
  }
  const int count = poll(fds, n, static_cast<int>(timeout.count()));
  if (count > 0 && (fds[0].revents & POLLIN)) {
    std::uint64_t value;
    // Reading the eventfd resets its counter, so several Wakes before this collapse into one
    // wake-up.
    [[maybe_unused]] ssize_t r = read(wakeFd, &value, sizeof value);
  }
  // Errors and hang-ups count as both readable and writable, so Service runs and the library meets
  // the failure.
  readable_ = n == 2 && count > 0 && (fds[1].revents & (POLLIN | POLLERR | POLLHUP));
  writable_ = n == 2 && count > 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP));
}

void MosquittoTransport::Service(BrokerLink& link) {
  if (!mosq_) return;
  if (!tcpUp_) {
    // Until the non-blocking connect finishes, the socket turning readable or writable is the only
    // sign; SO_ERROR then tells whether it succeeded.
    if (!readable_ && !writable_) return;  // still on its way
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(mosquitto_socket(mosq_), SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
      error = errno;
    }
    if (error != 0) {
      link.Failed(BrokerLink::Clock::now(),
                  "cannot connect to " + HostPort(options_.address) + ": " + std::strerror(error));
      return;
    }
    tcpUp_ = true;
  }
  // rc keeps the first failing step; later steps are skipped once one fails, and Failure turns its
  // code into text.
  int rc = MOSQ_ERR_SUCCESS;
  // TLS may hold bytes that the socket no longer shows.
  if (readable_ || options_.address.tls) rc = mosquitto_loop_read(mosq_, 1);
  // Callbacks fired during the read are delivered before writing, so a refusal or loss stops
  // servicing at once.
  if (!Deliver(link)) return;
  if (rc == MOSQ_ERR_SUCCESS && (writable_ || mosquitto_want_write(mosq_))) {
    rc = mosquitto_loop_write(mosq_, 1);
  }
  if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop_misc(mosq_);
  if (!Deliver(link)) return;
  if (rc != MOSQ_ERR_SUCCESS) link.Failed(BrokerLink::Clock::now(), Failure(rc));
}

bool MosquittoTransport::Deliver(BrokerLink& link) {
  // The link hears of the connection before the acknowledgements and any failure noted in the same
  // library call.
  if (accepted_) {
    accepted_ = false;
    connected_ = true;
    link.Connected();
  }
  // Taken before a loss that follows them: those never go again.
  const std::vector<int> acknowledged = std::exchange(acknowledged_, {});
  for (const int mid : acknowledged) link.Acknowledged(mid);
  if (!refused_.empty()) {
    link.Failed(BrokerLink::Clock::now(), "the broker refused the connection: " + refused_);
    return false;
  }
  if (lost_) {
    link.Failed(BrokerLink::Clock::now(), "the broker closed the connection");
    return false;
  }
  // The link may close this transport during those calls; a null mosq_ then ends Service.
  return mosq_ != nullptr;
}

// Why the connection failed, in the words the operator needs.
std::string MosquittoTransport::Failure(int rc) const {
  // A logged TLS error is preferred over the return code, which only says that TLS failed; a
  // verification failure names the authorities that were used.
  if (!tlsError_.empty()) {
    if (tlsError_.find("certificate verify failed") != std::string::npos) {
      const std::string& ca = options_.caFile;
      return "the broker's certificate could not be verified against " +
             (ca.empty() ? std::string("the system's certificate authorities") : ca);
    }
    return "TLS: " + tlsError_;
  }
  const std::string why = ErrorText(rc);
  // connected_ tells a lost session apart from an attempt that never got an answer.
  return connected_ ? "the connection was lost: " + why : "no answer: " + why;
}

void MosquittoTransport::OnConnect(mosquitto*, void* self, int rc) {
  auto* t = static_cast<MosquittoTransport*>(self);
  // A non-zero CONNACK code becomes the library's text for it, which Deliver reports as a refusal.
  if (rc != 0) {
    t->refused_ = mosquitto_connack_string(rc);
  } else {
    t->accepted_ = true;
  }
}

void MosquittoTransport::OnDisconnect(mosquitto*, void* self, int) {
  static_cast<MosquittoTransport*>(self)->lost_ = true;
}

void MosquittoTransport::OnPublish(mosquitto*, void* self, int mid) {
  static_cast<MosquittoTransport*>(self)->acknowledged_.push_back(mid);
}

// The library tells a failed handshake only as "a TLS error": its log names the cause.
void MosquittoTransport::OnLog(mosquitto*, void* self, int level, const char* text) {
  auto* t = static_cast<MosquittoTransport*>(self);
  // Only the first OpenSSL error of an attempt is kept, taken after the "]: " that ends its prefix
  // and cut to 200 characters; Close clears it for the next attempt.
  if (level == MOSQ_LOG_ERR && text && std::strncmp(text, "OpenSSL Error", 13) == 0 &&
      t->tlsError_.empty()) {
    const char* colon = std::strstr(text, "]: ");
    t->tlsError_ = std::string(colon ? colon + 3 : text).substr(0, 200);
  }
}

}  // namespace zelvora
