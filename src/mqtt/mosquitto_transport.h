// The broker connection through libmosquitto, for the link's thread alone. The library's
// callbacks become the link's events once the library's call has returned, so that the link
// may end the connection in answer; the link's actions become library calls. The TLS options
// are set here. The library's header is included by the source file only.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "broker_link.h"
#include "broker_settings.h"

struct mosquitto;

namespace zelvora {

struct MosquittoTransportOptions {
  BrokerAddress address;
  std::string user;                     // empty: none
  std::optional<std::string> password;  // read at the start
  std::string caFile;                   // mqtts: empty for the system's authorities
  std::chrono::seconds keepAlive{10};
  std::string willTopic;  // "offline" goes there should the connection end unannounced
};

class MosquittoTransport final : public BrokerTransport {
 public:
  explicit MosquittoTransport(MosquittoTransportOptions options);
  ~MosquittoTransport() override;
  MosquittoTransport(const MosquittoTransport&) = delete;
  MosquittoTransport& operator=(const MosquittoTransport&) = delete;

  std::string Open() override;
  bool Reached() const override;
  std::optional<int> Publish(const std::string& topic, const std::string& payload,
                             std::string& error) override;
  void Close(bool politely) override;

  // Waits for the connection's socket, a write to `wakeFd` (read here), or the time.
  void Wait(int wakeFd, std::chrono::milliseconds timeout);
  // Reads, writes and keeps the connection alive after a Wait, and tells `link` what came of it.
  void Service(BrokerLink& link);

 private:
  static void OnConnect(mosquitto* mosq, void* self, int rc);
  static void OnDisconnect(mosquitto* mosq, void* self, int rc);
  static void OnPublish(mosquitto* mosq, void* self, int mid);
  static void OnLog(mosquitto* mosq, void* self, int level, const char* text);
  // Hands the link what the callbacks noted; false when the connection ended.
  bool Deliver(BrokerLink& link);
  std::string Failure(int rc) const;

  MosquittoTransportOptions options_;
  mosquitto* mosq_ = nullptr;
  bool tcpUp_ = false;      // the connection in progress is made
  bool connected_ = false;  // the broker accepted it, as the link was told
  bool readable_ = false;
  bool writable_ = false;
  // Noted by the callbacks, delivered after the library's call.
  bool accepted_ = false;
  std::string refused_;  // the broker's answer refused the connection
  bool lost_ = false;    // the library saw the connection end
  std::vector<int> acknowledged_;
  std::string tlsError_;  // the first TLS error the library logged for this attempt
};

}  // namespace zelvora
