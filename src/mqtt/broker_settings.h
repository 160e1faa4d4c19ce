// The broker section of the settings file, and the checks on what it names: the broker's URL,
// the course's name in the topics and the password file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "profile.h"
#include "settings.h"

namespace zelvora {

struct BrokerSettings {
  std::string url;  // empty: nothing is published
  std::string course = "main";
  std::string user;          // empty: no user name
  std::string passwordFile;  // empty: no password
  std::string caFile;        // mqtts only; empty: the system's certificate authorities
};

// The [Broker] section of the settings file, as the settings table reads it.
BrokerSettings BrokerSettingsOf(const SettingsForm& form);
BrokerSettings ReadBrokerSettings(const IniProfile& ini);

struct BrokerAddress {
  bool tls = false;
  std::string host;  // a name or an address, IPv6 without its brackets
  int port = 0;
};

// "mqtt://host[:port][/]" or "mqtts://host[:port][/]" (an IPv6 address in brackets); the port
// defaults to 1883 and 8883. Anything else is nullopt, with the reason in `error`. User names
// and passwords have keys of their own: a URL that carries them is refused, so that no password
// ever sits in the settings file.
std::optional<BrokerAddress> ParseBrokerUrl(std::string_view url, std::string& error);

// A course name is one topic level: printable, no "/", "+" or "#", at most 64 bytes.
bool ValidCourseName(std::string_view course, std::string& error);

// The password: the first line of `path`. Refused (nullopt, with the reason) unless the file is
// a regular file, not a link, readable by its owner alone and at most 1 KiB.
std::optional<std::string> ReadPasswordFile(const std::string& path, std::string& error);

// The certificate authority file for mqtts: "" (the system's authorities) passes; otherwise it
// must be a regular file that can be read, at most 1 MiB, holding a certificate in PEM form.
// False, with the reason, when it is not.
bool CheckCaFile(const std::string& path, std::string& error);

}  // namespace zelvora
