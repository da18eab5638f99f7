// SPDX-License-Identifier: MIT
#include "support/library_access.h"
#include "update/update_fixture.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/update_job.h"
#include "korvane.h"

namespace korvane::testing {

namespace {

// Guards the recorded values and both actions. The library's callbacks carry no context argument,
// so this state is file-wide instead of part of the fixture.
std::mutex progressLock;
std::vector<int> progressValues;
std::function<void(int)> progressAction;
std::function<void()> deviceListAction;

// The value is stored first, so the action already finds it in Progress(). The action is copied
// and run after the lock is released, because it may call Progress() or OnProgress(), which take
// the same non-recursive mutex.
void KORVANE_CALL RecordProgress(int32_t percent) {
  std::function<void(int)> action;
  {
    std::lock_guard lock(progressLock);
    progressValues.push_back(percent);
    action = progressAction;
  }
  if (action) action(percent);
}

void KORVANE_CALL DeviceListArrived(DeviceList* /*list*/) {
  std::function<void()> action;
  {
    std::lock_guard lock(progressLock);
    action = deviceListAction;
  }
  if (action) action();
}

}  // namespace

// The same size gives the same bytes each time. The i / 251 term breaks the 256-byte repeat of i *
// 7: byte 0 is 3 but byte 256 is 4, so shifted data is noticed.
std::vector<uint8_t> ImageBytes(std::size_t size) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251 + 3);
  return bytes;
}

// The logs are written in text mode; read back the same way, a platform that
// translates line ends gives back the text that was written.
std::string ReadText(const std::filesystem::path& path) {
  // A missing file reads as an empty string; check for existence separately where that matters.
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The text must not exceed 50 characters, or the unsigned subtraction wraps and the string
// constructor throws.
std::string Filled(const std::string& text) { return text + std::string(50 - text.size(), ' '); }

std::string Banner() { return "\r\n" + std::string(93, '*') + "\r\n"; }

// Sums from up to but not including to, and keeps the low 8 bits: 200 + 100 gives 44.
uint8_t Sum8(const std::vector<uint8_t>& bytes, std::size_t from, std::size_t to) {
  unsigned total = 0;
  for (std::size_t i = from; i < to; ++i) total += bytes[i];
  return static_cast<uint8_t>(total);
}

uint16_t Sum16(const std::vector<uint8_t>& bytes, std::size_t from, std::size_t to) {
  unsigned total = 0;
  for (std::size_t i = from; i < to; ++i) total += bytes[i];
  return static_cast<uint16_t>(total);
}

void UpdateFixture::SetUp() {
  SimFixture::SetUp();
  bus.SetWallClockBase(kFixedWallClock);
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string leaf = "korvane-" + std::string(test->test_suite_name()) + "-" + test->name() + "-" +
                     std::to_string(::getpid());
  // A slash would turn the name into nested folders, and TearDown() would remove only the
  // innermost.
  for (char& c : leaf) {
    if (c == '/') c = '_';  // parameterised names
  }
  folder_ = std::filesystem::temp_directory_path() / leaf;
  std::filesystem::remove_all(folder_);
  std::filesystem::create_directories(folder_);
  {
    // Cleared before the callbacks are registered, so nothing from an earlier test is seen or run.
    std::lock_guard lock(progressLock);
    progressValues.clear();
    progressAction = nullptr;
    deviceListAction = nullptr;
  }
  ReflashStatusCallBack(RecordProgress);
  DllRcvCallBack(DeviceListArrived);
}

void UpdateFixture::TearDown() {
  // Comes first: a running worker could still use the callbacks, the device and the folder removed
  // below.
  WaitForJob();
  EXPECT_FALSE(Library().updateJob.Held()) << "the job is still held after its worker ended";
  ReflashStatusCallBack(nullptr);
  DllRcvCallBack(nullptr);
  {
    std::lock_guard lock(progressLock);
    // The actions may hold references to locals of the finished test.
    progressAction = nullptr;
    deviceListAction = nullptr;
  }
  SimFixture::TearDown();
  std::filesystem::remove_all(folder_);
}

std::shared_ptr<sim::ZentGateway> UpdateFixture::OpenGateway(bool typeOne) {
  // The flag picks both the model variant and the product id, which have to agree.
  auto model = std::make_shared<sim::ZentGateway>(typeOne ? sim::ZentGateway::Variant::Gateway
                                                          : sim::ZentGateway::Variant::Other);
  deviceId = Attach(typeOne ? kGatewayProductId : kOtherGatewayProductId, model);
  OpenSlot0();
  return model;
}

std::shared_ptr<sim::LoggerBootloader> UpdateFixture::OpenLogger() {
  auto model = std::make_shared<sim::LoggerBootloader>();
  deviceId = Attach(kLoggerProductId, model);
  OpenSlot0();
  return model;
}

std::filesystem::path UpdateFixture::WriteImage(std::size_t size, const std::string& name) {
  const std::filesystem::path path = folder_ / name;
  const std::vector<uint8_t> bytes = ImageBytes(size);
  // Binary mode keeps the bytes exact on platforms that translate line ends. The file is closed on
  // return, before the caller uses the path.
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

void UpdateFixture::WaitForJob() {
  // Every thread the library starts goes through the platform.
  bus.JoinThreads();
}

// Reads the clock at the moment of the call, so take it right next to the action whose log it
// should match.
std::string UpdateFixture::TimeTextNow() { return bus.CTimeText(bus.Now().seconds); }

std::vector<int> UpdateFixture::Progress() {
  std::lock_guard lock(progressLock);
  return progressValues;
}

void UpdateFixture::OnProgress(std::function<void(int)> action) {
  std::lock_guard lock(progressLock);
  progressAction = std::move(action);
}

void UpdateFixture::OnDeviceList(std::function<void()> action) {
  std::lock_guard lock(progressLock);
  deviceListAction = std::move(action);
}

}  // namespace korvane::testing
