// EWMH state requests and XFixes input shapes.
#include "Platform/Desktop/X11PanelWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>

#include <cmath>
#include <string>

namespace parlix::platform {

namespace {

void sendToRoot(Display* d, Window window, const char* type, long a0, long a1, long a2, long a3) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, type, False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = a0;
  e.xclient.data.l[1] = a1;
  e.xclient.data.l[2] = a2;
  e.xclient.data.l[3] = a3;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

}  // namespace

void X11PanelWindow::keepAboveOnAllDesktops(Display* d, unsigned long window) {
  constexpr long kAdd = 1, kSourceApplication = 1;
  const auto atom = [&](const char* name) { return static_cast<long>(XInternAtom(d, name, False)); };
  sendToRoot(d, window, "_NET_WM_STATE", kAdd, atom("_NET_WM_STATE_ABOVE"), atom("_NET_WM_STATE_STICKY"), kSourceApplication);
  sendToRoot(d, window, "_NET_WM_STATE", kAdd, atom("_NET_WM_STATE_SKIP_TASKBAR"), atom("_NET_WM_STATE_SKIP_PAGER"),
             kSourceApplication);
  sendToRoot(d, window, "_NET_WM_DESKTOP", 0xFFFFFFFFL, kSourceApplication, 0, 0);
  XFlush(d);
}

void X11PanelWindow::setInputShape(Display* d, unsigned long window, const std::vector<Rect>& rects) {
  std::vector<XRectangle> xrects;
  for (const auto& r : rects) {
    const Rect s = r.standardized();
    if (s.isEmpty()) continue;
    const double x0 = std::floor(s.minX()), y0 = std::floor(s.minY());
    xrects.push_back({static_cast<short>(x0), static_cast<short>(y0), static_cast<unsigned short>(std::ceil(s.maxX()) - x0),
                      static_cast<unsigned short>(std::ceil(s.maxY()) - y0)});
  }
  const XserverRegion region = XFixesCreateRegion(d, xrects.data(), static_cast<int>(xrects.size()));
  XFixesSetWindowShapeRegion(d, window, ShapeInput, 0, 0, region);
  XFixesDestroyRegion(d, region);
  XFlush(d);
}

bool X11PanelWindow::hasCompositingManager(Display* d) {
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d));
  return XGetSelectionOwner(d, XInternAtom(d, name.c_str(), False)) != None;
}

}  // namespace parlix::platform
