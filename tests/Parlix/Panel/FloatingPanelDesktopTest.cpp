// The recorder capsule on a real X server with a window manager: it floats above the
// application the user types into without taking its focus, takes the pointer only over
// its controls, takes Escape only while it shows, and looks right in every state (the
// screenshots land in the build's screenshots/panel folder).
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include <filesystem>
#include <iostream>
#include <set>

#include <gtest/gtest.h>

#include "Parlix/App/QtMainContext.h"
#include "Parlix/Input/X11DesktopInput.h"
#include "Parlix/Panel/CapsuleContentView.h"
#include "Parlix/Panel/FloatingRecorderPanel.h"
#include "Parlix/Panel/FloatingWindowManager.h"
#include "Platform/System/ProcessInfo.h"
#include "Shared/Foundation/MainActor.h"
#include "tests/Support/FixtureApp.h"
#include "tests/Support/X11TestInput.h"

// Last: Xlib's macros break headers included after it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

namespace parlix {
namespace {

using namespace std::chrono_literals;

class FakeCoordinator final : public CapsuleSessionCoordinating {
 public:
  Subscription subscribe(Observer& o) override {
    observer = &o;
    return std::make_shared<int>(0);
  }
  RecordingState recordingState() const override { return state; }
  bool isHotkeyStartPending() const override { return false; }
  void cancelRecording(bool, std::function<void()> done) override {
    ++cancels;
    state = RecordingState::idle();
    observer->recordingStateChanged(state);
    done();
  }
  void cancelInjection() override { ++cancels; }
  void confirmInjection() override {}
  void handleUserErrorAction(const UserFacingError::Action&) override {
    state = RecordingState::idle();
    observer->recordingStateChanged(state);
  }
  void set(const RecordingState& s) {
    state = s;
    observer->recordingStateChanged(s);
  }
  Observer* observer = nullptr;
  RecordingState state = RecordingState::idle();
  int cancels = 0;
};

std::filesystem::path artifactFolder() {
  const auto folder = std::filesystem::path(PARLIX_SCREENSHOT_DIR) / "panel";
  std::filesystem::create_directories(folder);
  return folder;
}

// The atoms of a window's list property.
std::set<std::string> atomList(Display* d, Window w, const char* property) {
  std::set<std::string> names;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                         &data) == Success && data && format == 32) {
    auto* atoms = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      char* name = XGetAtomName(d, atoms[i]);
      names.insert(name);
      XFree(name);
    }
  }
  if (data) XFree(data);
  return names;
}

std::optional<unsigned long> cardinal(Display* d, Window w, const char* property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<unsigned long> value;
  if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 1, False, AnyPropertyType, &type, &format, &count,
                         &after, &data) == Success && data && count == 1) {
    value = *reinterpret_cast<unsigned long*>(data);
  }
  if (data) XFree(data);
  return value;
}

class FloatingPanelDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char arg0[] = "parlix_panel_desktop_tests";
    static char* argv[] = {arg0, nullptr};
    app_ = new QApplication(argc, argv);
    context_ = new QtMainContext();
    MainActor::install(context_->get_executor());
  }

  FloatingPanelDesktopTest() {
    display_ = XOpenDisplay(nullptr);
    input_ = X11DesktopInput::open(MainActor::executor());
    grabber_ = input_->makeKeyGrabber();
    state_ = std::make_unique<ParlixState>(scheduler_, typewriter_, coordinator_);
    manager_ = std::make_unique<FloatingWindowManager>(FloatingWindowManager::Dependencies{
        scheduler_, notifications_, nullptr, grabber_.get(), input_.get(), [] { return std::nullopt; }});
    manager_->setup(*state_);
  }
  ~FloatingPanelDesktopTest() override {
    manager_.reset();
    state_.reset();
    grabber_.reset();
    input_.reset();
    XCloseDisplay(display_);
  }

  FloatingRecorderPanel& panel() { return *manager_->panel(); }
  Window panelWindow() { return static_cast<Window>(panel().winId()); }
  // Processes events until `condition` holds (at most 10 s).
  bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 10000); }
  // Lets queued work and repaints run (the entrance lasts 0.3 s).
  void settle(std::chrono::milliseconds d = 450ms) { QTest::qWait(int(d.count())); }

  Window focusWindow() {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return focus;
  }
  // The process whose window holds the keyboard focus (the window or one of its parents
  // carries _NET_WM_PID); 0 when none.
  unsigned long focusOwnerPid() {
    for (Window w = focusWindow(); w > PointerRoot && w != DefaultRootWindow(display_);) {
      if (const auto pid = cardinal(display_, w, "_NET_WM_PID")) return *pid;
      Window root = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(display_, w, &root, &parent, &children, &count)) break;
      if (children) XFree(children);
      w = parent;
    }
    return 0;
  }

  // The capsule drawn by itself over a desktop-like backdrop, and the real screen.
  void screenshot(const std::string& name) {
    settle();
    const QPixmap capsule = panel().grab();
    QImage composed(capsule.size(), QImage::Format_ARGB32_Premultiplied);
    {
      QPainter p(&composed);
      QLinearGradient backdrop(0, 0, composed.width(), composed.height());
      const bool dark = panel().content().isDarkAppearance();
      backdrop.setColorAt(0, dark ? QColor(38, 52, 78) : QColor(214, 226, 240));
      backdrop.setColorAt(1, dark ? QColor(20, 24, 36) : QColor(236, 232, 244));
      p.fillRect(composed.rect(), backdrop);
      p.drawPixmap(0, 0, capsule);
    }
    const auto folder = artifactFolder();
    const auto file = folder / (name + ".png");
    ASSERT_TRUE(composed.save(QString::fromStdString(file.string())));
    const auto screen = folder / (name + "-screen.png");
    QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(screen.string()));
    std::cout << "screenshot: " << file.string() << "\n";
  }

  static inline QApplication* app_ = nullptr;
  static inline QtMainContext* context_ = nullptr;
  Display* display_ = nullptr;
  AsioMainScheduler scheduler_{MainActor::executor()};
  NotificationCenter notifications_{MainActor::executor()};
  std::unique_ptr<X11DesktopInput> input_;
  std::unique_ptr<KeyGrabbing> grabber_;
  std::shared_ptr<FakeCoordinator> coordinator_ = std::make_shared<FakeCoordinator>();
  TypewriterManagerReveal typewriter_{std::make_shared<TypewriterManager>(MainActor::executor(), TypewriterManager::Config{50})};
  std::unique_ptr<ParlixState> state_;
  std::unique_ptr<FloatingWindowManager> manager_;
};

TEST_F(FloatingPanelDesktopTest, FloatsAboveTheFocusedAppWithoutTakingFocusAndTakesThePointerOnlyOverItsControls) {
  test::FixtureApp fixture;
  ASSERT_TRUE(fixture.waitUntilReady());
  const auto fixturePid = static_cast<unsigned long>(fixture.pid());
  ASSERT_TRUE(waitFor([&] { return focusOwnerPid() == fixturePid; }));
  const Window focusBefore = focusWindow();

  coordinator_->set(RecordingState::recording());
  manager_->presentRecordingPanel(1, std::nullopt, platform::Point{400, 400});
  ASSERT_TRUE(waitFor([&] { return panel().isVisible() && !manager_->isEntranceMetricsFrozen(); }));
  settle();
  state_->audioLevelChanged(0.6, 0.8);
  settle();

  // The application in front keeps the keyboard.
  EXPECT_EQ(focusWindow(), focusBefore);
  EXPECT_EQ(focusOwnerPid(), fixturePid);
  // The window manager was asked for the floating state.
  XSync(display_, False);
  ASSERT_TRUE(waitFor([&] {
    const auto s = atomList(display_, panelWindow(), "_NET_WM_STATE");
    return s.count("_NET_WM_STATE_ABOVE") && s.count("_NET_WM_STATE_SKIP_TASKBAR") && s.count("_NET_WM_STATE_SKIP_PAGER");
  }));
  const auto states = atomList(display_, panelWindow(), "_NET_WM_STATE");
  // Sticky: listed, or (window managers that do not list it) on every desktop.
  // (Xlib hands 32-bit properties over as longs: -1 arrives sign-extended.)
  const auto desktop = cardinal(display_, panelWindow(), "_NET_WM_DESKTOP");
  EXPECT_TRUE(states.count("_NET_WM_STATE_STICKY") || (desktop && (*desktop & 0xFFFFFFFFul) == 0xFFFFFFFFul))
      << "neither sticky nor on all desktops: " << [&] {
           std::string all;
           for (const auto& n : states) all += n + " ";
           return all + "desktop=" + std::to_string(desktop.value_or(0));
         }();
  XWMHints* hints = XGetWMHints(display_, panelWindow());
  ASSERT_TRUE(hints);
  EXPECT_TRUE((hints->flags & InputHint) && !hints->input);
  XFree(hints);

  // The input shape is exactly the capsule's clickable areas.
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(display_, panelWindow(), ShapeInput, &count, &ordering);
  std::vector<QRect> shape;
  for (int i = 0; i < count; ++i) shape.emplace_back(rects[i].x, rects[i].y, rects[i].width, rects[i].height);
  if (rects) XFree(rects);
  std::vector<QRect> expected;
  for (const auto& r : panel().interactiveAreasInWindow()) expected.push_back(r.toAlignedRect());
  EXPECT_EQ(shape, expected);
  ASSERT_EQ(expected.size(), 1u);  // the plate; the buttons join while hovered
  EXPECT_EQ(expected[0].size(), QSize(344, int(CapsuleContentView::kListeningHeight)));
  screenshot("recording");

  // Hovering the plate shows the buttons, which then take the pointer too.
  const QPoint plateCenter = panel().mapToGlobal(expected[0].center());
  XTestFakeMotionEvent(display_, -1, plateCenter.x(), plateCenter.y(), CurrentTime);
  XSync(display_, False);
  ASSERT_TRUE(waitFor([&] { return state_->isPanelHovered(); }));
  ASSERT_TRUE(waitFor([&] { return panel().interactiveAreasInWindow().size() == 2; }));
  EXPECT_EQ(focusWindow(), focusBefore);
  screenshot("recording-hovered");
  XTestFakeMotionEvent(display_, -1, 5, 5, CurrentTime);
  XSync(display_, False);
  ASSERT_TRUE(waitFor([&] { return !state_->isPanelHovered(); }));
  EXPECT_EQ(focusWindow(), focusBefore);
  EXPECT_EQ(focusOwnerPid(), fixturePid);
}

TEST_F(FloatingPanelDesktopTest, ClicksOnTheTransparentMarginReachTheWindowBeneath) {
  // A window under the capsule that reports the clicks it gets.
  Window beneath = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1000, 700, 0, 0, 0x808080);
  XSetWindowAttributes a{};
  a.override_redirect = True;
  XChangeWindowAttributes(display_, beneath, CWOverrideRedirect, &a);
  XSelectInput(display_, beneath, ButtonPressMask);
  XMapWindow(display_, beneath);
  XSync(display_, False);

  coordinator_->set(RecordingState::recording());
  manager_->presentRecordingPanel(1, std::nullopt, platform::Point{400, 400});
  ASSERT_TRUE(waitFor([&] { return panel().isVisible(); }));
  settle();
  const QRect plate = panel().interactiveAreasInWindow().front().toAlignedRect();
  // In the margin, 30 points above the plate: the click goes through.
  const QPoint margin = panel().mapToGlobal(QPoint(plate.center().x(), plate.top() - 30));
  XTestFakeMotionEvent(display_, -1, margin.x(), margin.y(), CurrentTime);
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  XSync(display_, False);
  bool reached = waitFor([&] {
    XEvent e;
    return XCheckTypedWindowEvent(display_, beneath, ButtonPress, &e);
  });
  EXPECT_TRUE(reached);
  XDestroyWindow(display_, beneath);
  XSync(display_, False);
}

TEST_F(FloatingPanelDesktopTest, DraggedCapsuleStaysWhereItWasDroppedUntilTheNextRecording) {
  coordinator_->set(RecordingState::recording());
  manager_->presentRecordingPanel(1, std::nullopt, platform::Point{400, 400});
  ASSERT_TRUE(waitFor([&] { return panel().isVisible() && !manager_->isEntranceMetricsFrozen(); }));
  settle();
  const QPoint start = panel().mapToGlobal(panel().interactiveAreasInWindow().front().toAlignedRect().center());
  const QPoint before = panel().pos();
  XTestFakeMotionEvent(display_, -1, start.x(), start.y(), CurrentTime);
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  for (int step = 1; step <= 6; ++step) {
    XTestFakeMotionEvent(display_, -1, start.x() + 20 * step, start.y() + 10 * step, CurrentTime);
    XSync(display_, False);
    QTest::qWait(20);
  }
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  XSync(display_, False);
  ASSERT_TRUE(waitFor([&] { return panel().pos() == before + QPoint(120, 60); }));
  ASSERT_TRUE(manager_->sessionManualOrigin());
  settle(200ms);  // the snap-back check finds it where it was dropped
  EXPECT_EQ(panel().pos(), before + QPoint(120, 60));

  // Shown again for the same recording it keeps its place; the next recording is placed
  // afresh.
  manager_->hide(FloatingPanelHideReason::immediate);
  manager_->show();
  ASSERT_TRUE(waitFor([&] { return panel().isVisible(); }));
  EXPECT_EQ(panel().pos(), before + QPoint(120, 60));
  manager_->hide(FloatingPanelHideReason::immediate);
  manager_->presentRecordingPanel(2, std::nullopt, platform::Point{400, 400});
  ASSERT_TRUE(waitFor([&] { return panel().isVisible(); }));
  EXPECT_FALSE(manager_->sessionManualOrigin());
  EXPECT_EQ(panel().pos(), before);
}

TEST_F(FloatingPanelDesktopTest, EscapeCancelsOnlyWhileTheCapsuleShowsAndIsGivenBackAfter) {
  test::XTestDriver xtest;
  coordinator_->set(RecordingState::recording());
  manager_->presentRecordingPanel(1, std::nullopt, platform::Point{400, 400});
  ASSERT_TRUE(waitFor([&] { return panel().isVisible(); }));
  ASSERT_TRUE(manager_->escapeInterceptor()->isEnabled());
  input_->monitor().sync();
  xtest.key(XK_Escape, true);
  xtest.key(XK_Escape, false);
  ASSERT_TRUE(waitFor([&] { return coordinator_->cancels == 1 && !panel().isVisible(); }));
  EXPECT_FALSE(manager_->escapeInterceptor()->isEnabled());

  // Hidden: Escape goes to the focused window again, and cancels nothing.
  test::WitnessWindow witness;
  xtest.key(XK_Escape, true);
  xtest.key(XK_Escape, false);
  xtest.key(XK_z, true);
  xtest.key(XK_z, false);
  const auto reached = witness.pressesUntil(xtest.keycode(XK_z));
  EXPECT_EQ(std::count(reached.begin(), reached.end(), xtest.keycode(XK_Escape)), 1);
  settle(100ms);
  EXPECT_EQ(coordinator_->cancels, 1);
}

TEST_F(FloatingPanelDesktopTest, ScreenshotsOfEveryState) {
  coordinator_->set(RecordingState::recording());
  manager_->presentRecordingPanel(1, std::nullopt, platform::Point{400, 400});
  ASSERT_TRUE(waitFor([&] { return panel().isVisible(); }));

  // Live text, then a long text that scrolls, a rewrite with its badge and status.
  state_->currentTranscriptionChanged("明天下午三点和产品组开会，讨论 Parlix 的发布计划");
  ASSERT_EQ(state_->panelState().kind(), FloatingPanelState::Kind::processing);
  screenshot("processing");
  state_->currentTranscriptionChanged(
      "Let's move the launch review to Thursday afternoon so the design team can finish the onboarding flow, "
      "then walk through the pricing page together and agree on the release notes before Friday.");
  screenshot("processing-long");
  EXPECT_LE(panel().content().layout().plate.height(), 129);

  coordinator_->set(RecordingState::processing());
  state_->aiEnhancementUIStateChanged(
      {AIEnhancementUIState::Enhancing{std::chrono::system_clock::now() - std::chrono::milliseconds(2300), ""}});
  screenshot("rewriting");
  state_->aiEnhancementUIStateChanged({AIEnhancementUIState::Fallback{std::nullopt}});
  screenshot("rewrite-fallback");
  state_->aiEnhancementUIStateChanged(AIEnhancementUIState::idle());
  coordinator_->set(RecordingState::recording());
  state_->currentTranscriptionChanged("明天下午三点开会");
  state_->runtimeASRWarningMessageChanged(AppDisplayText::verbatim("Deepgram 连接失败，正在切换备用引擎"));
  screenshot("warning");

  // Recognition in steps: the text types itself out, with an ellipsis while batch
  // segments are still being transcribed.
  state_->runtimeASRWarningMessageChanged(std::nullopt);
  state_->streamingModeChanged(false);
  state_->pendingBatchSegmentsChanged({1});
  state_->currentTranscriptionChanged("明天下午三点开会，请大家准时参加");
  ASSERT_TRUE(waitFor([&] { return typewriter_.displayedText() == "明天下午三点开会，请大家准时参加"; }));
  screenshot("typewriter-batch-pending");
  state_->pendingBatchSegmentsChanged({});
  state_->streamingModeChanged(true);

  // Hover shows cancel and confirm.
  state_->setPanelHovered(true);
  screenshot("processing-hovered");
  state_->setPanelHovered(false);

  coordinator_->set(RecordingState::error(
      UserFacingError("识别失败", "Deepgram API Key 无效，请在设置中更新", {UserFacingError::Action::openSettings(UserFacingError::SettingsDestination::apiKeys), UserFacingError::Action::dismiss()}, true, false)));
  ASSERT_EQ(state_->panelState().kind(), FloatingPanelState::Kind::error);
  screenshot("error");

  // The light appearance of the same states.
  panel().content().setDarkAppearance(false);
  screenshot("error-light");
  coordinator_->set(RecordingState::idle());
  coordinator_->set(RecordingState::recording());
  manager_->presentRecordingPanel(2, std::nullopt, platform::Point{400, 400});
  screenshot("recording-light");
  state_->currentTranscriptionChanged("明天下午三点和产品组开会，讨论 Parlix 的发布计划");
  state_->setPanelHovered(true);
  screenshot("processing-light");
}

}  // namespace
}  // namespace parlix
