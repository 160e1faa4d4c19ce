/*
 * Turns the broker part of the settings form into BrokerSettings, then checks each thing those
 * settings name before any connection is tried. ParseBrokerUrl splits the URL into scheme, host
 * and port, and ValidCourseName checks the course as one topic level. ReadPasswordFile reads the
 * password, and CheckCaFile vets the certificate file. Each check returns its verdict; only on
 * refusal does it write one readable sentence into the caller's error string. The two file checks
 * open without blocking, look at fstat before reading, and close the descriptor before choosing
 * which reason to report.
 */
#include "broker_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "safe_file.h"

namespace zelvora {

// Copies the five broker fields as they stand; nothing is checked here, the functions below do
// that.
BrokerSettings BrokerSettingsOf(const SettingsForm& form) {
  BrokerSettings s;
  s.url = form.brokerUrl;
  s.course = form.brokerCourse;
  s.user = form.brokerUser;
  s.passwordFile = form.brokerPasswordFile;
  s.caFile = form.brokerCaFile;
  return s;
}

// Loads the whole form from the profile and keeps only its broker part, so the values are read
// exactly as LoadSettings reads them.
BrokerSettings ReadBrokerSettings(const IniProfile& ini) {
  SettingsForm form;
  LoadSettings(ini, form);
  return BrokerSettingsOf(form);
}

namespace {

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

bool IsIpv6Char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
         c == '.';
}

}  // namespace

std::optional<BrokerAddress> ParseBrokerUrl(std::string_view url, std::string& error) {
  // Only the first 200 characters go into messages, so a very long setting cannot swell the error
  // text.
  const std::string shown(url.substr(0, 200));
  auto fail = [&](const std::string& why) -> std::optional<BrokerAddress> {
    error = "The broker URL \"" + shown + "\" " + why;
    return std::nullopt;
  };
  BrokerAddress a;
  if (url.starts_with("mqtt://")) {
    url.remove_prefix(7);
    a.port = 1883;
  } else if (url.starts_with("mqtts://")) {
    url.remove_prefix(8);
    a.tls = true;
    a.port = 8883;
  } else {
    return fail("does not begin with mqtt:// or mqtts://");
  }
  // One trailing slash is dropped; any other path stays in the host or port text, where a later
  // check refuses it.
  if (url.ends_with('/')) url.remove_suffix(1);
  if (url.find('@') != std::string_view::npos) {
    return fail("holds a user name: give it as User, and the password as PasswordFile");
  }
  std::string_view port;
  // For bracketed IPv6 the host is what lies between the brackets, e.g. "[::1]:8884" gives host
  // "::1" and port text "8884"; a port may follow only as a colon right after "]".
  if (url.starts_with('[')) {
    const std::size_t close = url.find(']');
    if (close == std::string_view::npos) return fail("has an IPv6 address without its \"]\"");
    a.host = std::string(url.substr(1, close - 1));
    for (char c : a.host) {
      if (!IsIpv6Char(c)) return fail("has a malformed IPv6 address");
    }
    // Requiring a colon keeps a bracketed name made only of hex letters and dots, such as
    // "[cafe]", out.
    if (a.host.find(':') == std::string::npos) return fail("has a malformed IPv6 address");
    url.remove_prefix(close + 1);
    if (!url.empty()) {
      if (url.front() != ':') return fail("has something after the address");
      port = url.substr(1);
      if (port.empty()) return fail("has no port after \":\"");
    }
  } else {
    // Without brackets the first colon ends the host, so "fe80::1" gives host "fe80" and port text
    // ":1", which the digit check refuses.
    const std::size_t colon = url.find(':');
    a.host = std::string(url.substr(0, colon));
    if (colon != std::string_view::npos) {
      port = url.substr(colon + 1);
      if (port.empty()) return fail("has no port after \":\"");
    }
    for (char c : a.host) {
      if (!IsHostChar(c)) return fail("has a character that no host name holds");
    }
  }
  if (a.host.empty()) return fail("names no host");
  if (a.host.size() > 253) return fail("has a host name longer than 253 characters");
  if (!port.empty()) {
    int value = 0;
    // The value is checked after each digit, so it is refused before passing 65535; leading zeros
    // are accepted, "08883" giving 8883.
    for (char c : port) {
      if (c < '0' || c > '9') return fail("has a port that is not a number");
      value = value * 10 + (c - '0');
      if (value > 65535) return fail("has a port above 65535");
    }
    // An explicit ":0" is refused; with no port text the scheme's default from above stays.
    if (value == 0) return fail("has port 0");
    a.port = value;
  }
  return a;
}

bool ValidCourseName(std::string_view course, std::string& error) {
  if (course.empty()) {
    error = "The course name for the broker is empty";
    return false;
  }
  if (course.size() > 64) {
    error = "The course name for the broker is longer than 64 characters";
    return false;
  }
  // Bytes are tested unsigned, so UTF-8 bytes above 0x7F pass; only ASCII controls, DEL, "/", "+"
  // and "#" fail.
  for (unsigned char c : course) {
    if (c < 0x20 || c == 0x7F || c == '/' || c == '+' || c == '#') {
      error = "The course name \"" + std::string(course) +
              "\" holds a character a topic level cannot hold (/, +, # or a control character)";
      return false;
    }
  }
  return true;
}

std::optional<std::string> ReadPasswordFile(const std::string& path, std::string& error) {
  constexpr std::size_t kLimit = 1024;
  auto fail = [&](const std::string& why) -> std::optional<std::string> {
    error = "The password file " + path + " " + why;
    return std::nullopt;
  };
  // No link is followed, and a FIFO at the name must not hang the start.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // O_NOFOLLOW makes open fail with ELOOP when the last name is a symbolic link, which gets its
  // own message.
  if (fd < 0) {
    if (errno == ELOOP) return fail("is a symbolic link; name the file itself");
    return fail(std::string("cannot be opened: ") + std::strerror(errno));
  }
  struct stat st {};
  std::string bytes;
  bool readOk = false;
  const bool statOk = fstat(fd, &st) == 0;
  // Reading happens only when every check would pass; the checks are repeated after close so that
  // each refusal is reported with the descriptor already closed.
  if (statOk && S_ISREG(st.st_mode) && (st.st_mode & (S_IRGRP | S_IROTH)) == 0 &&
      static_cast<std::uint64_t>(st.st_size) <= kLimit) {
    readOk = ReadAll(fd, bytes);
  }
  close(fd);
  if (!statOk) return fail("cannot be read");
  if (!S_ISREG(st.st_mode)) return fail("is not a regular file");
  if (st.st_mode & (S_IRGRP | S_IROTH)) {
    return fail(
        "is readable by group or others; make it readable by its owner alone "
        "(chmod 600)");
  }
  // Both the fstat size and the bytes read are checked, since the file can grow between the two.
  if (static_cast<std::uint64_t>(st.st_size) > kLimit || bytes.size() > kLimit) {
    return fail("is larger than 1 KiB");
  }
  if (!readOk) return fail("cannot be read");
  // Only the first line is the password: "abc\nxyz" yields "abc"; an empty file, or one starting
  // with a newline, yields an empty string that is still returned.
  const std::size_t end = bytes.find_first_of("\r\n");
  if (end != std::string::npos) bytes.resize(end);
  return bytes;
}

bool CheckCaFile(const std::string& path, std::string& error) {
  constexpr std::size_t kLimit = 1024 * 1024;
  // An empty path means the system's authorities, and it passes without touching the disk.
  if (path.empty()) return true;
  auto fail = [&](const std::string& why) {
    error = "The certificate authority file " + path + " (CaFile) " + why;
    return false;
  };
  // A link is fine (the system's folder of authorities is made of them); a FIFO must not hang
  // the start.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(std::string("cannot be opened: ") + std::strerror(errno));
  struct stat st {};
  std::string bytes;
  // Each flag requires the one before, so a failed fstat reads as "not a regular file" and the
  // first false flag picks the message.
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const bool small = regular && static_cast<std::uint64_t>(st.st_size) <= kLimit;
  const bool read = small && ReadAll(fd, bytes) && bytes.size() <= kLimit;
  close(fd);
  if (!regular) return fail("is not a regular file");
  if (!small) return fail("is larger than 1 MiB");
  if (!read) return fail("cannot be read");
  // Only the PEM certificate marker is looked for; no certificate is parsed here.
  if (bytes.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    return fail("holds no certificate in PEM form");
  }
  return true;
}

}  // namespace zelvora
