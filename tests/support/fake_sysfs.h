// A fake sysfs tree, and a fake /dev beside it, in a folder of their own: serial ports on
// on-board UARTs and on USB adapters, laid out as the kernel lays them out, for the adapter
// lookup and the port drop-down.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace zelvora::test {

class FakeSysfs {
 public:
  FakeSysfs() {
    char pattern[] = "/tmp/zelvora-sysfs-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = made;
    std::filesystem::create_directories(Root() + "/class/tty");
    std::filesystem::create_directories(Dev());
  }
  ~FakeSysfs() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  FakeSysfs(const FakeSysfs&) = delete;
  FakeSysfs& operator=(const FakeSysfs&) = delete;

  std::string Root() const { return folder_ + "/sys"; }
  std::string Dev() const { return folder_ + "/dev"; }

  struct Usb {
    std::string driver;  // "ftdi_sio", "cdc_acm", "cp210x"
    std::string vendorId, productId, product, manufacturer;
    int latencyMs = -1;         // a latency_timer file when >= 0
    std::string interval = "";  // the interrupt-in endpoint's interval ("1ms"), none when empty
  };

  // A USB adapter's port: ttyUSB* under its interface (usb-serial), ttyACM* the interface
  // itself (cdc_acm).
  void AddUsb(const std::string& tty, const Usb& usb) {
    const std::string device = Root() + "/devices/pci0000:00/usb1/1-" + std::to_string(++bus_);
    const std::string interface = device + "/" + device.substr(device.rfind('/') + 1) + ":1.0";
    Write(device + "/idVendor", usb.vendorId);
    Write(device + "/idProduct", usb.productId);
    Write(device + "/product", usb.product);
    if (!usb.manufacturer.empty()) Write(device + "/manufacturer", usb.manufacturer);
    if (!usb.interval.empty()) {
      Write(interface + "/ep_81/type", "Interrupt");
      Write(interface + "/ep_81/direction", "in");
      Write(interface + "/ep_81/interval", usb.interval);
      Write(interface + "/ep_02/type", "Bulk");
      Write(interface + "/ep_02/direction", "out");
      Write(interface + "/ep_02/interval", "0ms");
    }
    const bool acm = usb.driver == "cdc_acm";
    const std::string port = acm ? interface : interface + "/" + tty;
    std::filesystem::create_directories(port);
    const std::string driver =
        Root() + (acm ? "/bus/usb/drivers/" : "/bus/usb-serial/drivers/") + usb.driver;
    std::filesystem::create_directories(driver);
    std::filesystem::create_directory_symlink(driver, port + "/driver");
    if (usb.latencyMs >= 0) Write(port + "/latency_timer", std::to_string(usb.latencyMs));
    Link(tty, port);
  }

  // An on-board port; type 0 is a port with no UART behind it.
  void AddUart(const std::string& tty, int type = 4) {
    const std::string port = Root() + "/devices/platform/serial8250/" + tty;
    const std::string driver = Root() + "/bus/platform/drivers/serial8250";
    std::filesystem::create_directories(port);
    std::filesystem::create_directories(driver);
    std::error_code ec;
    std::filesystem::create_directory_symlink(driver, port + "/driver", ec);
    Link(tty, port);
    Write(Root() + "/class/tty/" + tty + "/type", std::to_string(type));
  }

  // The device node, as plugging in makes it, and its removal.
  void Plug(const std::string& tty) { Write(Dev() + "/" + tty, ""); }
  void Unplug(const std::string& tty) {
    std::filesystem::remove(Dev() + "/" + tty);
    std::filesystem::remove_all(Root() + "/class/tty/" + tty);
  }

  std::string LatencyFile(const std::string& tty) const {
    return Root() + "/class/tty/" + tty + "/device/latency_timer";
  }
  std::string ReadLatency(const std::string& tty) const {
    std::ifstream in(LatencyFile(tty));
    std::string text;
    std::getline(in, text);
    return text;
  }

  static void Write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text << "\n";
  }

 private:
  void Link(const std::string& tty, const std::string& device) {
    const std::string cls = Root() + "/class/tty/" + tty;
    std::filesystem::create_directories(cls);
    std::filesystem::create_directory_symlink(device, cls + "/device");
  }

  std::string folder_;
  int bus_ = 0;
};

}  // namespace zelvora::test
