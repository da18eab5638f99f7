// SPDX-License-Identifier: MIT
#include "raw_usb.h"

#include <libusb.h>

namespace korvane::vm {

// Talks to one USB device through libusb's blocking calls, with a separate libusb context for each
// object. Open must succeed before Write or Read, which need a claimed handle; Reopen reuses the
// context and product ID that Open stored. Close releases the interface, the handle and then the
// context, and leaves both pointers null, so calling it again does nothing.
RawUsbDevice::~RawUsbDevice() { Close(); }

bool RawUsbDevice::Open(uint16_t productId) {
  Close();
  if (libusb_init(&context_) != 0) {
    // Null tells Close that there is no context to exit.
    context_ = nullptr;
    return false;
  }
  productId_ = productId;
  handle_ = libusb_open_device_with_vid_pid(context_, 0x16D0, productId);
  if (handle_ == nullptr || libusb_claim_interface(handle_, 0) != 0) {
    Close();
    return false;
  }
  return true;
}

bool RawUsbDevice::Reopen() {
  if (context_ == nullptr) return false;
  if (handle_ != nullptr) {
    libusb_release_interface(handle_, 0);
    libusb_close(handle_);
  }
  // Overwrites the closed handle even when the open fails, so Close never sees the old pointer.
  handle_ = libusb_open_device_with_vid_pid(context_, 0x16D0, productId_);
  return handle_ != nullptr && libusb_claim_interface(handle_, 0) == 0;
}

void RawUsbDevice::Close() {
  if (handle_ != nullptr) {
    libusb_release_interface(handle_, 0);
    libusb_close(handle_);
    handle_ = nullptr;
  }
  if (context_ != nullptr) {
    libusb_exit(context_);
    context_ = nullptr;
  }
}

RawDescription RawUsbDevice::Describe() {
  RawDescription description;
  if (handle_ == nullptr) return description;
  libusb_device* device = libusb_get_device(handle_);
  libusb_device_descriptor deviceDescriptor;
  if (libusb_get_device_descriptor(device, &deviceDescriptor) != 0) return description;
  description.vendorId = deviceDescriptor.idVendor;
  description.productId = deviceDescriptor.idProduct;
  description.speed = libusb_get_device_speed(device);
  libusb_config_descriptor* config = nullptr;
  // On failure the vendor, product and speed are already filled in, and the rest keeps its
  // defaults.
  if (libusb_get_active_config_descriptor(device, &config) != 0) return description;
  description.interfaceCount = config->bNumInterfaces;
  if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
    const libusb_interface_descriptor& alt = config->interface[0].altsetting[0];
    description.interfaceClass = alt.bInterfaceClass;
    for (int i = 0; i < alt.bNumEndpoints; ++i) {
      const libusb_endpoint_descriptor& endpoint = alt.endpoint[i];
      description.endpoints.push_back({endpoint.bEndpointAddress, endpoint.bmAttributes, endpoint.wMaxPacketSize});
    }
  }
  // The endpoints were copied by value, so the description outlives the descriptor.
  libusb_free_config_descriptor(config);
  return description;
}

int RawUsbDevice::Write(uint8_t endpoint, const uint8_t* bytes, int length, unsigned timeoutMs) {
  int transferred = 0;
  const int result = libusb_bulk_transfer(handle_, endpoint, const_cast<uint8_t*>(bytes), length, &transferred, timeoutMs);
  // A transfer that timed out part way also gives -1; its partial count is dropped.
  return result == 0 ? transferred : -1;
}

int RawUsbDevice::Read(uint8_t endpoint, uint8_t* bytes, int length, unsigned timeoutMs) {
  int transferred = 0;
  const int result = libusb_bulk_transfer(handle_, endpoint, bytes, length, &transferred, timeoutMs);
  return result == 0 ? transferred : -1;
}

}  // namespace korvane::vm
