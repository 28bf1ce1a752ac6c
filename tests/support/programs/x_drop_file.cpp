// Drops a list of files onto an X window the way a file manager does, through the XDND
// protocol: enter, a position at the window's centre, the drop, the "text/uri-list" data
// handed over through the XdndSelection, and the target's finish.
//
//   x_drop_file <window id> <uri list>
//
// Prints "status <accepted 0|1>" for the target's last answer to the position and
// "finished <accepted 0|1>"; exits 0 once the target finished the drop, 1 when it did not
// within 20 s, 2 on bad arguments or no display.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

Display* display = nullptr;
Window source = 0, target = 0;
Atom uri_list, selection;

Atom atom(const char* name) { return XInternAtom(display, name, False); }

void send(const char* type, long l1, long l2, long l3, long l4) {
  XEvent event;
  std::memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = target;
  event.xclient.message_type = atom(type);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(source);
  event.xclient.data.l[1] = l1;
  event.xclient.data.l[2] = l2;
  event.xclient.data.l[3] = l3;
  event.xclient.data.l[4] = l4;
  XSendEvent(display, target, False, NoEventMask, &event);
  XFlush(display);
}

// A server timestamp: the time of a property change on the source window.
Time server_time() {
  XSelectInput(display, source, PropertyChangeMask);
  const Atom stamp = atom("TARVELIN_TIME");
  XChangeProperty(display, source, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == PropertyNotify && event.xproperty.atom == stamp) return event.xproperty.time;
  }
}

// Hands the data to the target when it asks for it.
void answer(const XSelectionRequestEvent& request, const std::string& uris) {
  XEvent reply;
  std::memset(&reply, 0, sizeof reply);
  reply.xselection.type = SelectionNotify;
  reply.xselection.requestor = request.requestor;
  reply.xselection.selection = request.selection;
  reply.xselection.target = request.target;
  reply.xselection.time = request.time;
  reply.xselection.property = None;
  if (request.selection == selection && request.target == uri_list) {
    const Atom property = request.property != None ? request.property : request.target;
    XChangeProperty(display, request.requestor, property, uri_list, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(uris.data()), static_cast<int>(uris.size()));
    reply.xselection.property = property;
  }
  XSendEvent(display, request.requestor, False, NoEventMask, &reply);
  XFlush(display);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  display = XOpenDisplay(nullptr);
  if (!display) return 2;
  target = static_cast<Window>(std::strtoul(argv[1], nullptr, 0));
  const std::string uris = argv[2];
  uri_list = atom("text/uri-list");
  selection = atom("XdndSelection");
  source = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  const Time time = server_time();
  XSetSelectionOwner(display, selection, source, time);

  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, target, &attributes)) return 2;
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(display, target, DefaultRootWindow(display), attributes.width / 2, attributes.height / 2, &x,
                        &y, &child);

  send("XdndEnter", 5L << 24, static_cast<long>(uri_list), None, None);
  send("XdndPosition", 0, (static_cast<long>(x) << 16) | y, static_cast<long>(time), static_cast<long>(atom("XdndActionCopy")));
  bool dropped = false;
  int accepted = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!XPending(display)) {
      pollfd p{ConnectionNumber(display), POLLIN, 0};
      (void)poll(&p, 1, 100);
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == SelectionRequest) {
      answer(event.xselectionrequest, uris);
    } else if (event.type == ClientMessage && event.xclient.message_type == atom("XdndStatus")) {
      accepted = static_cast<int>(event.xclient.data.l[1] & 1);
      if (!dropped) {
        std::printf("status %d\n", accepted);
        dropped = true;
        send("XdndDrop", 0, static_cast<long>(time), 0, 0);
      }
    } else if (event.type == ClientMessage && event.xclient.message_type == atom("XdndFinished")) {
      std::printf("finished %d\n", static_cast<int>(event.xclient.data.l[1] & 1));
      std::fflush(stdout);
      XCloseDisplay(display);
      return 0;
    }
  }
  if (!dropped) std::printf("no status\n");
  std::fflush(stdout);
  return 1;
}
