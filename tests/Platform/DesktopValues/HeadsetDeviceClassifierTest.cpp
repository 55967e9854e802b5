// Headset remotes are told apart from keyboards by where they hang in a device tree
// laid out like sysfs.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "Platform/Desktop/HeadsetDeviceClassifier.h"

namespace parlix::platform {
namespace {

namespace fs = std::filesystem;

class HeadsetDeviceClassifierTest : public ::testing::Test {
 protected:
  HeadsetDeviceClassifierTest() : root_(fs::path(std::getenv("HOME")) / "sys") {
    fs::create_directories(root_ / "class" / "input");
    fs::create_directories(root_ / "class" / "sound");
    fs::create_directories(root_ / "devices");
  }

  // An input device at `devicePath` (below devices/) with event node eventN.
  void addInput(const std::string& event, const fs::path& devicePath) {
    const fs::path input = root_ / "devices" / devicePath;
    fs::create_directories(input);
    const fs::path eventDir = input / event;
    fs::create_directories(eventDir);
    fs::create_directory_symlink(eventDir, root_ / "class" / "input" / event);
    fs::create_directory_symlink(input, eventDir / "device");
  }
  void markSubsystem(const fs::path& devicePath, const char* subsystem) {
    fs::create_directory_symlink(root_ / "class" / subsystem, root_ / "devices" / devicePath / "subsystem");
  }
  void write(const fs::path& devicePath, const char* file, const char* text) {
    fs::create_directories(root_ / "devices" / devicePath);
    std::ofstream(root_ / "devices" / devicePath / file) << text << "\n";
  }

  fs::path root_;
};

TEST_F(HeadsetDeviceClassifierTest, JackButtonsOfASoundCardAreAHeadset) {
  fs::create_directories(root_ / "devices/pci0000:00/0000:00:1f.3/sound/card0");
  markSubsystem("pci0000:00/0000:00:1f.3/sound/card0", "sound");
  addInput("event7", "pci0000:00/0000:00:1f.3/sound/card0/input12");
  EXPECT_TRUE(HeadsetDeviceClassifier(root_).isHeadset("/dev/input/event7"));
}

TEST_F(HeadsetDeviceClassifierTest, UsbDeviceWithAnAudioInterfaceIsAHeadset) {
  const fs::path usb = "pci0000:00/0000:00:14.0/usb1/1-2";
  write(usb, "idVendor", "046d");
  write(usb / "1-2:1.0", "bInterfaceClass", "01");
  write(usb / "1-2:1.3", "bInterfaceClass", "03");
  addInput("event9", usb / "1-2:1.3/0003:046D:0A8F.0004/input/input20");
  EXPECT_TRUE(HeadsetDeviceClassifier(root_).isHeadset("/dev/input/event9"));
}

TEST_F(HeadsetDeviceClassifierTest, KeyboardsVirtualDevicesAndUnknownNodesAreNot) {
  const fs::path keyboard = "pci0000:00/0000:00:14.0/usb1/1-3";
  write(keyboard, "idVendor", "04d9");
  write(keyboard / "1-3:1.0", "bInterfaceClass", "03");
  addInput("event3", keyboard / "1-3:1.0/0003:04D9:1702.0001/input/input5");
  addInput("event4", "virtual/input/input6");
  HeadsetDeviceClassifier classifier(root_);
  EXPECT_FALSE(classifier.isHeadset("/dev/input/event3"));
  EXPECT_FALSE(classifier.isHeadset("/dev/input/event4"));
  EXPECT_FALSE(classifier.isHeadset("/dev/input/event99"));
  EXPECT_FALSE(classifier.isHeadset("/tmp/event3"));
  EXPECT_FALSE(classifier.isHeadset(""));
}

}  // namespace
}  // namespace parlix::platform
