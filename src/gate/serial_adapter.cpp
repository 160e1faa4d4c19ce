#include "serial_adapter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <tuple>

namespace zelvora {

namespace fs = std::filesystem;

namespace {

// A sysfs attribute holds a line; anything longer is not one.
constexpr std::size_t kMaxAttribute = 256;
// A product string longer than this would only push the rest of the text out of sight.
constexpr std::size_t kMaxShown = 64;

std::optional<std::string> ReadAttribute(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  char buf[kMaxAttribute];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n < 0) return std::nullopt;
  std::string text(buf, static_cast<std::size_t>(n));
  if (const auto nl = text.find('\n'); nl != std::string::npos) text.resize(nl);
  return text;
}

// The device chooses its product and maker strings: keep printable text only, and not much.
std::string Shown(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7f) out += c;
  }
  if (out.size() > kMaxShown) {
    std::size_t cut = kMaxShown;
    // Not inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xc0) == 0x80) --cut;
    out.resize(cut);
  }
  const auto first = out.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

std::string Attribute(const fs::path& path) {
  return Shown(ReadAttribute(path).value_or(std::string()));
}

// Hex ids only: they go into texts and nothing else.
std::string HexId(const fs::path& path) {
  std::string id = Attribute(path);
  if (id.size() > 4 || id.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return {};
  }
  return id;
}

// A kernel name of a tty: letters, digits and a few marks, nothing that climbs out of a folder.
bool PlainName(const std::string& name) {
  if (name.empty() || name.size() > 64 || name == "." || name == "..") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
  });
}

std::optional<fs::path> Canonical(const fs::path& path) {
  std::error_code ec;
  fs::path p = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return p;
}

bool Within(const fs::path& path, const fs::path& root) {
  const auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return r == root.end();
}

// The kernel's name of the port behind a device path: the link's target for /dev/serial/by-id.
std::string TtyName(const std::string& device) {
  const auto real = Canonical(device);
  return (real ? *real : fs::path(device)).filename().string();
}

// "125us", "1ms", "16ms", as sysfs gives an endpoint's interval.
int IntervalUs(const std::string& text) {
  char* end = nullptr;
  const long n = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || n <= 0 || n > 100'000) return -1;
  const std::string unit = end;
  if (unit == "us") return static_cast<int>(n);
  if (unit == "ms") return static_cast<int>(n * 1000);
  return -1;
}

// The interrupt-in endpoint of a USB interface carries the line states.
int StatusIntervalUs(const fs::path& interface) {
  std::error_code ec;
  int best = -1;
  for (const auto& entry : fs::directory_iterator(interface, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("ep_", 0) != 0) continue;
    if (Attribute(entry.path() / "type") != "Interrupt") continue;
    if (Attribute(entry.path() / "direction") != "in") continue;
    const int us = IntervalUs(Attribute(entry.path() / "interval"));
    if (us > 0 && (best < 0 || us < best)) best = us;
  }
  return best;
}

}  // namespace

int ReadLatencyTimer(const std::string& tty, const std::string& sysfsRoot) {
  if (!PlainName(tty)) return -1;
  const auto text = ReadAttribute(fs::path(sysfsRoot) / "class/tty" / tty / "device/latency_timer");
  if (!text) return -1;
  char* end = nullptr;
  const long ms = std::strtol(text->c_str(), &end, 10);
  if (end == text->c_str() || ms < 0 || ms > 255) return -1;
  return static_cast<int>(ms);
}

GateAdapter ReadSerialAdapter(const std::string& device, const std::string& sysfsRoot) {
  GateAdapter a;
  const std::string tty = TtyName(device);
  if (!PlainName(tty)) return a;
  a.tty = tty;
  const auto root = Canonical(sysfsRoot);
  const auto dev = Canonical(fs::path(sysfsRoot) / "class/tty" / tty / "device");
  if (!root || !dev || !Within(*dev, *root)) return a;
  if (const auto driver = Canonical(*dev / "driver")) a.driver = Shown(driver->filename().string());
  // The USB device is the first folder up the tree with ids; the one below it on the way is the
  // interface the port belongs to.
  fs::path interface = *dev;
  for (fs::path p = *dev; Within(p, *root) && p != *root; p = p.parent_path()) {
    std::error_code ec;
    if (fs::exists(p / "idVendor", ec)) {
      a.usb = true;
      a.vendorId = HexId(p / "idVendor");
      a.productId = HexId(p / "idProduct");
      a.product = Attribute(p / "product");
      a.manufacturer = Attribute(p / "manufacturer");
      a.statusIntervalUs = StatusIntervalUs(interface);
      break;
    }
    interface = p;
  }
  a.latencyMs = ReadLatencyTimer(tty, sysfsRoot);
  return a;
}

std::vector<SerialPortEntry> ListSerialPorts(const std::string& devRoot,
                                             const std::string& sysfsRoot) {
  static const char* const kFamilies[] = {"ttyS", "ttyUSB", "ttyACM"};
  // Family, then number, so that ttyS2 comes before ttyS10.
  std::vector<std::tuple<int, long, std::string>> found;
  if (DIR* dir = ::opendir(devRoot.c_str())) {
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      for (int f = 0; f < 3; ++f) {
        const std::string prefix = kFamilies[f];
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string digits = name.substr(prefix.size());
        if (digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos) {
          continue;
        }
        // A built-in port with no UART behind it says so with type 0.
        if (f == 0 && ReadAttribute(fs::path(sysfsRoot) / "class/tty" / name / "type") == "0") {
          continue;
        }
        found.emplace_back(f, std::stol(digits), name);
      }
    }
    ::closedir(dir);
  }
  std::sort(found.begin(), found.end());
  std::vector<SerialPortEntry> ports;
  const std::string devFolder = devRoot + "/";
  for (const auto& [family, number, name] : found) {
    const std::string path = devFolder + name;
    ports.push_back({path, ReadSerialAdapter(path, sysfsRoot)});
  }
  std::vector<std::string> links;
  if (DIR* dir = ::opendir((devRoot + "/serial/by-id").c_str())) {
    while (const dirent* e = ::readdir(dir)) {
      if (e->d_name[0] != '.') links.emplace_back(e->d_name);
    }
    ::closedir(dir);
  }
  std::sort(links.begin(), links.end());
  const std::string linkFolder = devRoot + "/serial/by-id/";
  for (const std::string& name : links) {
    const std::string path = linkFolder + name;
    ports.push_back({path, ReadSerialAdapter(path, sysfsRoot)});
  }
  return ports;
}

}  // namespace zelvora
