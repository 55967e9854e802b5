// The private desktop session's pieces are really there: a window manager managing a
// mapped window, an unlocked Secret Service, and a virtual microphone that records
// exactly the samples fed to it.
#include <fcntl.h>
#include <libsecret/secret.h>
#include <poll.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/Support/TestSupport.h"

// Last: Xlib's macros (None, Bool, Status) break headers included after it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace parlix {
namespace {

using namespace std::chrono_literals;

// The values of a 32-bit list property of `window` (windows, cardinals).
std::vector<unsigned long> listProperty(Display* display, Window window, const char* name, Atom type) {
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False, type, &actualType,
                         &format, &count, &after, &data) == Success &&
      data != nullptr && format == 32) {
    const auto* items = reinterpret_cast<unsigned long*>(data);
    values.assign(items, items + count);
  }
  if (data != nullptr) XFree(data);
  return values;
}

std::string utf8Property(Display* display, Window window, const char* name) {
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string value;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False,
                         XInternAtom(display, "UTF8_STRING", False), &actualType, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    value.assign(reinterpret_cast<char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  return value;
}

// Waits up to `limit` for an event of `type` on `window`.
bool waitForEvent(Display* display, Window window, int type, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  XEvent event;
  while (std::chrono::steady_clock::now() < deadline) {
    while (XPending(display) > 0) {
      XNextEvent(display, &event);
      if (event.type == type && event.xany.window == window) return true;
    }
    pollfd p{ConnectionNumber(display), POLLIN, 0};
    ::poll(&p, 1, 50);
  }
  return false;
}

TEST(DesktopSessionTest, AMappedWindowIsManagedByTheWindowManager) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr) << "no X display in the session";
  const Window root = DefaultRootWindow(display);

  const auto check = listProperty(display, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  ASSERT_EQ(check.size(), 1u) << "no EWMH window manager runs";
  EXPECT_EQ(utf8Property(display, check[0], "_NET_WM_NAME"), "Openbox");

  const Window window = XCreateSimpleWindow(display, root, 40, 40, 240, 120, 0, 0, 0xffffff);
  XStoreName(display, window, "parlix-session-check");
  XSelectInput(display, window, StructureNotifyMask);
  XMapWindow(display, window);
  ASSERT_TRUE(waitForEvent(display, window, MapNotify, 10s)) << "the window was never mapped";

  const bool managed = test::eventually(
      [&] {
        const auto clients = listProperty(display, root, "_NET_CLIENT_LIST", XA_WINDOW);
        return std::find(clients.begin(), clients.end(), window) != clients.end();
      },
      10s);
  EXPECT_TRUE(managed) << "the window manager does not list the window";
  EXPECT_EQ(listProperty(display, window, "_NET_FRAME_EXTENTS", XA_CARDINAL).size(), 4u)
      << "the window manager did not frame the window";

  XDestroyWindow(display, window);
  XCloseDisplay(display);
}

const SecretSchema kSchema = {"com.tovan.parlix.tests.Credential",
                              SECRET_SCHEMA_NONE,
                              {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                              0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

std::optional<std::string> lookup(const char* account) {
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(&kSchema, nullptr, &error, "service", "session-check", "account",
                                              account, nullptr);
  if (error != nullptr) {
    ADD_FAILURE() << "lookup failed: " << error->message;
    g_error_free(error);
  }
  if (secret == nullptr) return std::nullopt;
  std::string value(secret);
  secret_password_free(secret);
  return value;
}

TEST(DesktopSessionTest, TheSecretServiceStoresReadsAndClearsAnItem) {
  GError* error = nullptr;
  const gboolean stored = secret_password_store_sync(&kSchema, SECRET_COLLECTION_DEFAULT, "Parlix session check",
                                                     "s3cr3t-ü-✓", nullptr, &error, "service", "session-check",
                                                     "account", "default", nullptr);
  ASSERT_TRUE(stored) << (error != nullptr ? error->message : "not stored");

  EXPECT_EQ(lookup("default"), "s3cr3t-ü-✓");
  EXPECT_EQ(lookup("other"), std::nullopt);

  EXPECT_TRUE(secret_password_clear_sync(&kSchema, nullptr, &error, "service", "session-check", "account",
                                         "default", nullptr));
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(lookup("default"), std::nullopt);
}

TEST(DesktopSessionTest, RecordingTheVirtualMicrophoneReturnsTheFedSamples) {
  const char* fifo = std::getenv("PARLIX_DESKTOP_MIC_FIFO");
  ASSERT_NE(fifo, nullptr) << "not inside scripts/desktop-session";

  constexpr std::size_t kSamples = 16000;  // one second at 16 kHz
  std::vector<int16_t> fed(kSamples);
  uint32_t state = 12345;
  for (auto& sample : fed) {
    state = state * 1664525u + 1013904223u;
    sample = static_cast<int16_t>(state >> 16);
  }

  // The stream is connected before anything is fed: a source with no listener drops
  // what it reads.
  const pa_sample_spec spec{PA_SAMPLE_S16LE, 16000, 1};
  int error = 0;
  pa_simple* capture =
      pa_simple_new(nullptr, "parlix-tests", PA_STREAM_RECORD, nullptr, "mic check", &spec, nullptr, nullptr, &error);
  ASSERT_NE(capture, nullptr) << pa_strerror(error);

  // Silence after the samples keeps the source delivering if any sample were lost, so
  // the reads below end in a comparison failure instead of blocking.
  std::thread feeder([&] {
    const int fd = ::open(fifo, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::vector<int16_t> all = fed;
    all.resize(2 * kSamples, 0);
    const auto* bytes = reinterpret_cast<const char*>(all.data());
    for (std::size_t left = all.size() * 2; left > 0;) {
      const ssize_t n = ::write(fd, bytes, left);
      if (n <= 0) break;
      bytes += n;
      left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
  });

  std::vector<int16_t> recorded(kSamples);
  const int rc = pa_simple_read(capture, recorded.data(), recorded.size() * 2, &error);
  feeder.join();
  pa_simple_free(capture);
  ASSERT_EQ(rc, 0) << pa_strerror(error);
  EXPECT_TRUE(recorded == fed) << "the recording differs from the fed samples";
}

}  // namespace
}  // namespace parlix
