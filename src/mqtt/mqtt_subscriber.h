// Follows topics on an MQTT broker (the audience monitor on another machine). The library's
// own thread keeps the connection, reconnects after a loss and subscribes again; both
// callbacks come on that thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "broker_settings.h"

namespace zelvora {

class MqttSubscriber {
 public:
  struct Message {
    std::string topic;
    std::string payload;
    bool retained = false;
  };
  using MessageSink = std::function<void(const Message&)>;
  // A line about the link: "Following zelvora/main on mqtt://..." or why not.
  using StatusSink = std::function<void(const std::string&)>;

  // `settings` gives the URL, user and password file; `filter` the topics ("zelvora/main/#").
  // Never throws: a setting that cannot work is told once through `status` and nothing more
  // happens (Ok() is false).
  MqttSubscriber(const BrokerSettings& settings, std::string filter, MessageSink messages,
                 StatusSink status);
  ~MqttSubscriber();
  MqttSubscriber(const MqttSubscriber&) = delete;
  MqttSubscriber& operator=(const MqttSubscriber&) = delete;

  bool Ok() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zelvora
