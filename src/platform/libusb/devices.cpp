// SPDX-License-Identifier: MIT
#include "platform/libusb/devices.h"

#include <libusb.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>

#include "platform/libusb/mapping.h"

namespace korvane::libusb_backend {

namespace {

namespace mapping = libusb_mapping;

// The only vendor whose devices are opened to read their serial number.
constexpr uint16_t kSerialVendorId = 0x16D0;
// The status request that tells a live device from one that has gone.
constexpr unsigned kStatusTimeoutMs = 1000;

// One line of a sysfs attribute of the device at `location` ("1-2.3"),
// without its line feed; nothing when there is no such file.
std::optional<std::string> SysfsAttribute(const std::string& location, const char* name) {
  std::ifstream file("/sys/bus/usb/devices/" + location + "/" + name);
  std::string line;
  if (!file || !std::getline(file, line)) return std::nullopt;
  return line;
}

// The serial number the kernel read when the device enumerated, when the
// sysfs record at `location` is this very device (same address and ids) and
// the text is plain ASCII (the descriptor read gives '?' for other
// characters, so only then are both the same). No bus traffic.
std::optional<std::string> SysfsSerial(libusb_device* device, const libusb_device_descriptor& descriptor,
                                       const std::string& location) {
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04x:%04x", descriptor.idVendor, descriptor.idProduct);
  const auto devnum = SysfsAttribute(location, "devnum");
  const auto vendor = SysfsAttribute(location, "idVendor");
  const auto product = SysfsAttribute(location, "idProduct");
  if (!devnum || !vendor || !product || *vendor + ":" + *product != ids ||
      *devnum != std::to_string(libusb_get_device_address(device))) {
    return std::nullopt;
  }
  auto serial = SysfsAttribute(location, "serial");
  if (!serial || std::any_of(serial->begin(), serial->end(), [](char c) { return (c & 0x80) != 0; })) {
    return std::nullopt;
  }
  return serial;
}

std::vector<uint8_t> PortsOf(libusb_device* device) {
  uint8_t ports[8] = {};
  const int count = libusb_get_port_numbers(device, ports, sizeof ports);
  if (count <= 0) return {};
  return std::vector<uint8_t>(ports, ports + count);
}

}  // namespace

std::string DeviceLister::SerialOf(libusb_device* device, const libusb_device_descriptor& descriptor,
                                   const std::string& location, std::vector<std::string>& seen) {
  if (descriptor.idVendor != kSerialVendorId || descriptor.iSerialNumber == 0) return {};
  char key[96];
  std::snprintf(key, sizeof key, "%s@%u:%04X:%04X", location.c_str(),
                static_cast<unsigned>(libusb_get_device_address(device)), descriptor.idVendor,
                descriptor.idProduct);
  seen.emplace_back(key);
  {
    MutexLock lock(mutex_);
    auto cached = serials_.find(key);
    if (cached != serials_.end()) return cached->second;
  }
  // The kernel has the serial already where there is sysfs (Linux); the
  // descriptor is read from the device only where it has not.
  std::string serial;
  libusb_device_handle* handle = nullptr;
  if (auto known = SysfsSerial(device, descriptor, location)) {
    serial = std::move(*known);
  } else if (libusb_open(device, &handle) == LIBUSB_SUCCESS) {
    unsigned char text[256] = {};
    const int length = libusb_get_string_descriptor_ascii(handle, descriptor.iSerialNumber, text,
                                                          sizeof text - 1);
    if (length > 0) serial.assign(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
    libusb_close(handle);
  }
  MutexLock lock(mutex_);
  serials_[key] = serial;
  return serial;
}

std::vector<PresentDevice> DeviceLister::List(libusb_context* context) {
  std::vector<PresentDevice> present;
  libusb_device** list = nullptr;
  const ssize_t count = libusb_get_device_list(context, &list);
  if (count < 0) return present;
  std::vector<std::string> seen;
  for (ssize_t i = 0; i < count; ++i) {
    libusb_device* device = list[i];
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS) continue;
    const uint8_t bus = libusb_get_bus_number(device);
    const std::vector<uint8_t> ports = PortsOf(device);
    const std::string serial = SerialOf(device, descriptor, mapping::PortLocation(bus, ports), seen);
    present.push_back(PresentDevice{
        mapping::InstanceId(descriptor.idVendor, descriptor.idProduct, serial, bus, ports),
        mapping::InterfacePath(bus, ports)});
  }
  libusb_free_device_list(list, 1);
  MutexLock lock(mutex_);
  std::erase_if(serials_, [&](const auto& entry) {
    return std::find(seen.begin(), seen.end(), entry.first) == seen.end();
  });
  return present;
}

int OpenByPath(libusb_context* context, const char* path, libusb_device_handle** handle) {
  libusb_device** list = nullptr;
  const ssize_t count = libusb_get_device_list(context, &list);
  if (count < 0) return static_cast<int>(count);
  int result = LIBUSB_ERROR_NO_DEVICE;
  for (ssize_t i = 0; i < count; ++i) {
    if (mapping::InterfacePath(libusb_get_bus_number(list[i]), PortsOf(list[i])) == path) {
      result = libusb_open(list[i], handle);
      break;
    }
  }
  libusb_free_device_list(list, 1);
  return result;
}

bool StillAnswers(libusb_device_handle* device) {
  // A request on the handle's own usbfs file fails with ENODEV once its
  // device has gone (also when another device has come to the same port),
  // and moves nothing on the bus.
  const int driver = libusb_kernel_driver_active(device, kInterfaceNumber);
  if (driver == LIBUSB_ERROR_NO_DEVICE) return false;
  if (driver != LIBUSB_ERROR_NOT_SUPPORTED) return true;
  // Where that request does not exist (macOS): libusb may answer the
  // configuration from its cache by port, and a device plugged in again at
  // the same port has one too; a status request goes through this handle's
  // own connection, which ended with the old device.
  int configuration = 0;
  uint8_t status[2] = {};
  return libusb_get_configuration(device, &configuration) != LIBUSB_ERROR_NO_DEVICE &&
         libusb_control_transfer(device, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_STATUS, 0, 0, status,
                                 sizeof status, kStatusTimeoutMs) != LIBUSB_ERROR_NO_DEVICE;
}

IoError InterfaceDescriptor(libusb_device_handle* device, uint8_t alternateSetting, uint8_t descriptor[9]) {
  libusb_config_descriptor* config = nullptr;
  if (const int result = libusb_get_active_config_descriptor(libusb_get_device(device), &config);
      result != LIBUSB_SUCCESS) {
    return mapping::ErrorFromLibusbCode(result);
  }
  IoError error = IoError::Other;
  for (int i = 0; i < config->bNumInterfaces && error != IoError::None; ++i) {
    const libusb_interface& interface = config->interface[i];
    for (int a = 0; a < interface.num_altsetting && error != IoError::None; ++a) {
      const libusb_interface_descriptor& setting = interface.altsetting[a];
      if (setting.bInterfaceNumber != kInterfaceNumber || setting.bAlternateSetting != alternateSetting) continue;
      const uint8_t bytes[9] = {setting.bLength,          setting.bDescriptorType,
                                setting.bInterfaceNumber, setting.bAlternateSetting,
                                setting.bNumEndpoints,    setting.bInterfaceClass,
                                setting.bInterfaceSubClass, setting.bInterfaceProtocol,
                                setting.iInterface};
      std::memcpy(descriptor, bytes, sizeof bytes);
      error = IoError::None;
    }
  }
  libusb_free_config_descriptor(config);
  return error;
}

}  // namespace korvane::libusb_backend
