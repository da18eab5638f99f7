// SPDX-License-Identifier: MIT
// The libusb backend's discovery and device queries: the present devices
// with the ids the library matches, opening a device by its interface path,
// whether an open device still answers, its interface descriptor.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/thread_annotations.h"
#include "platform/platform.h"

struct libusb_context;
struct libusb_device;
struct libusb_device_descriptor;
struct libusb_device_handle;

namespace korvane::libusb_backend {

inline constexpr uint8_t kInterfaceNumber = 0;

// The present devices in libusb's order (hubs and root hubs too, as on
// Windows), with instance ids "USB\VID_xxxx&PID_xxxx\<serial or port>"
// and interface paths "usb:<bus>-<port>.<port>...". Only devices of vendor 0x16D0 get
// their serial number (once per enumeration: a device that enumerates again
// has a new address): from sysfs where the kernel has it, else read from
// the device; every other device is named by its port.
class DeviceLister {
 public:
  std::vector<PresentDevice> List(libusb_context* context);

 private:
  std::string SerialOf(libusb_device* device, const libusb_device_descriptor& descriptor,
                       const std::string& location, std::vector<std::string>& seen);

  Mutex mutex_;
  std::map<std::string, std::string> serials_ GUARDED_BY(mutex_);  // by location, address and ids
};

// Opens the device whose interface path is `path`; libusb's result.
int OpenByPath(libusb_context* context, const char* path, libusb_device_handle** handle);

// False once the device of this handle has gone. On Linux it asks the
// handle's usbfs file, without bus traffic.
bool StillAnswers(libusb_device_handle* device);

// The 9-byte descriptor of interface 0 in `alternateSetting`: None, or why
// there is none.
IoError InterfaceDescriptor(libusb_device_handle* device, uint8_t alternateSetting, uint8_t descriptor[9]);

}  // namespace korvane::libusb_backend
