/*
 * Builds a mosquitto client from the broker settings and gives it the State as the user data of
 * every callback. The library's thread then connects, subscribes to the filter at QoS 1 whenever a
 * connection is accepted, and hands each message to the message sink, while link changes go to the
 * status sink as one line each. The callbacks mutex and the closing flag order the shutdown: the
 * destructor sets closing under the lock, so no callback reaches a sink afterwards, and only then
 * stops and destroys the client. A setting that fails leaves mosq null, so Ok() is false and the
 * destructor does nothing.
 */
#include "mqtt_subscriber.h"

#include <mosquitto.h>

#include <mutex>
#include <optional>

namespace zelvora {

struct MqttSubscriber::State {
  std::string filter;
  std::string where;
  MessageSink messages;
  StatusSink status;
  mosquitto* mosq = nullptr;
  // Held through every callback: once `closing` is set under it, no callback is inside the
  // sinks, and the library's thread can be stopped wherever it is.
  std::mutex callbacks;
  bool closing = false;

  // Subscribing here rather than once in the constructor means every reconnection subscribes
  // again: the client is made with a clean session, so the broker forgets the subscription
  // whenever the connection drops.
  static void OnConnect(mosquitto* mosq, void* self, int rc) {
    auto* s = static_cast<State*>(self);
    std::lock_guard lock(s->callbacks);
    if (s->closing) return;
    if (rc != 0) {
      s->status(std::string("The broker refused: ") + mosquitto_connack_string(rc));
      return;
    }
    mosquitto_subscribe(mosq, nullptr, s->filter.c_str(), 1);
  }
  // Only once the broker has the subscription is everything after it heard.
  static void OnSubscribe(mosquitto*, void* self, int, int, const int*) {
    auto* s = static_cast<State*>(self);
    std::lock_guard lock(s->callbacks);
    if (s->closing) return;
    s->status("Following " + s->filter + " on " + s->where);
  }
  static void OnDisconnect(mosquitto*, void* self, int) {
    auto* s = static_cast<State*>(self);
    std::lock_guard lock(s->callbacks);
    if (s->closing) return;
    s->status("Waiting for the broker at " + s->where);
  }
  // The payload is copied by its length, so it may hold zero bytes; a null or empty payload gives
  // an empty string.
  static void OnMessage(mosquitto*, void* self, const mosquitto_message* m) {
    auto* s = static_cast<State*>(self);
    std::lock_guard lock(s->callbacks);
    if (s->closing) return;
    Message msg;
    msg.topic = m->topic ? m->topic : "";
    if (m->payload && m->payloadlen > 0) {
      msg.payload.assign(static_cast<const char*>(m->payload),
                         static_cast<std::size_t>(m->payloadlen));
    }
    msg.retained = m->retain;
    s->messages(msg);
  }
};

MqttSubscriber::MqttSubscriber(const BrokerSettings& settings, std::string filter,
                               MessageSink messages, StatusSink status)
    : state_(std::make_unique<State>()) {
  // A function-local static, so mosquitto_lib_init runs once per process, however many subscribers
  // are made, and its first call is thread-safe.
  static const int init = mosquitto_lib_init();
  (void)init;
  State& s = *state_;
  s.filter = std::move(filter);
  s.where = settings.url;
  s.messages = std::move(messages);
  s.status = std::move(status);
  std::string error;
  // ParseBrokerUrl or ReadPasswordFile fills `error`, which is told once through status below.
  const std::optional<BrokerAddress> address = ParseBrokerUrl(settings.url, error);
  std::optional<std::string> password;
  if (address && !settings.passwordFile.empty()) {
    password = ReadPasswordFile(settings.passwordFile, error);
  }
  if (!address || (!settings.passwordFile.empty() && !password)) {
    s.status(error);
    return;
  }
  // The State sits behind a unique_ptr, so the address given as user data stays the same while the
  // subscriber lives.
  s.mosq = mosquitto_new(nullptr, true, &s);
  if (!s.mosq) {
    s.status("The broker link cannot start: out of memory");
    return;
  }
  mosquitto_int_option(s.mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_connect_callback_set(s.mosq, &State::OnConnect);
  mosquitto_disconnect_callback_set(s.mosq, &State::OnDisconnect);
  mosquitto_message_callback_set(s.mosq, &State::OnMessage);
  mosquitto_subscribe_callback_set(s.mosq, &State::OnSubscribe);
  // Reconnection waits start at 1 second and grow exponentially up to 5 seconds.
  mosquitto_reconnect_delay_set(s.mosq, 1, 5, true);
  if (!settings.user.empty() || password) {
    mosquitto_username_pw_set(s.mosq, settings.user.empty() ? nullptr : settings.user.c_str(),
                              password ? password->c_str() : nullptr);
  }
  if (address->tls) {
    // Without a CA file, the system's certificate folder is trusted instead.
    mosquitto_tls_set(s.mosq, settings.caFile.empty() ? nullptr : settings.caFile.c_str(),
                      settings.caFile.empty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr,
                      nullptr);
  }
  s.status("Waiting for the broker at " + s.where);
  // The library's thread connects, and keeps reconnecting while the broker is away.
  mosquitto_connect_async(s.mosq, address->host.c_str(), address->port, 10);
  // When the thread cannot start, the client is freed and mosq made null, so Ok() reports false
  // and the destructor skips it.
  if (mosquitto_loop_start(s.mosq) != MOSQ_ERR_SUCCESS) {
    s.status("The broker link cannot start its thread");
    mosquitto_destroy(s.mosq);
    s.mosq = nullptr;
  }
}

MqttSubscriber::~MqttSubscriber() {
  if (!state_->mosq) return;
  {
    std::lock_guard lock(state_->callbacks);
    state_->closing = true;
  }
  mosquitto_disconnect(state_->mosq);
  // Forced: the thread may be waiting on a connection to a host that does not answer.
  mosquitto_loop_stop(state_->mosq, true);
  mosquitto_destroy(state_->mosq);
}

bool MqttSubscriber::Ok() const {
  return state_->mosq != nullptr;
}

}  // namespace zelvora
