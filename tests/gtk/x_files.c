/* Offers files to an X program the way a file manager does.
 *
 *   x_files drop WINDOW-ID FILE...   over the XDND protocol: enter, position at the window's
 *                                    centre, the drop once the target accepts, until the target
 *                                    reports it has finished. Exit 0 when it took the drop.
 *   x_files copy FILE...             holds the clipboard with the files for 10 seconds (or until
 *                                    killed), as a text/uri-list and nothing else.
 * Either way the file list is served as text/uri-list whenever it is asked for.
 *   x_files hold-alt KEY             holds Alt+KEY (an X key name such as "q") as a global
 *                                    shortcut, as another program would, until killed (at most
 *                                    300 s: a busy machine may start the program slowly).
 *   x_files target X Y W H           a window that takes drops the way an editor does: it says
 *                                    "ready WINDOW-ID", accepts the first drag over it as a
 *                                    copy, asks for the text/uri-list on the drop, prints it and
 *                                    reports the drop finished. Exit 0 once it got a list (20 s).
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>

static Display* dpy;
static Atom a_aware, a_enter, a_position, a_status, a_drop, a_finished, a_leave, a_selection,
    a_copy, a_uri_list;

static void send_msg(Window target, Window source, Atom type, long l1, long l2, long l3, long l4) {
  XEvent e;
  memset(&e, 0, sizeof e);
  e.xclient.type = ClientMessage;
  e.xclient.display = dpy;
  e.xclient.window = target;
  e.xclient.message_type = type;
  e.xclient.format = 32;
  e.xclient.data.l[0] = (long)source;
  e.xclient.data.l[1] = l1;
  e.xclient.data.l[2] = l2;
  e.xclient.data.l[3] = l3;
  e.xclient.data.l[4] = l4;
  XSendEvent(dpy, target, False, NoEventMask, &e);
  XFlush(dpy);
}

/* file:// addresses with every byte outside the unreserved set percent-encoded. */
static char* uri_list(int n, char** paths) {
  size_t cap = 16;
  for (int i = 0; i < n; ++i) cap += strlen(paths[i]) * 3 + 16;
  char* out = malloc(cap);
  char* p = out;
  for (int i = 0; i < n; ++i) {
    p += sprintf(p, "file://");
    for (const unsigned char* c = (const unsigned char*)paths[i]; *c; ++c) {
      if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
          strchr("/-._~", *c))
        *p++ = (char)*c;
      else
        p += sprintf(p, "%%%02X", *c);
    }
    p += sprintf(p, "\r\n");
  }
  *p = 0;
  return out;
}

/* Answers one selection request: the list for text/uri-list, a refusal for anything else. */
static void serve(XSelectionRequestEvent* r, const char* data) {
  XEvent reply;
  memset(&reply, 0, sizeof reply);
  reply.xselection.type = SelectionNotify;
  reply.xselection.requestor = r->requestor;
  reply.xselection.selection = r->selection;
  reply.xselection.target = r->target;
  reply.xselection.time = r->time;
  reply.xselection.property = None;
  if (r->target == a_uri_list) {
    Atom into = r->property != None ? r->property : r->target;
    XChangeProperty(dpy, r->requestor, into, a_uri_list, 8, PropModeReplace, (unsigned char*)data, (int)strlen(data));
    reply.xselection.property = into;
  }
  XSendEvent(dpy, r->requestor, False, NoEventMask, &reply);
  XFlush(dpy);
}

/* The next event within the time left; 0 when the time is up. */
static int next_event(XEvent* e, double deadline);

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

static int next_event(XEvent* e, double deadline) {
  while (now() < deadline) {
    if (XPending(dpy)) {
      XNextEvent(dpy, e);
      return 1;
    }
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(ConnectionNumber(dpy), &fds);
    struct timeval tv = {0, 100000};
    select(ConnectionNumber(dpy) + 1, &fds, NULL, NULL, &tv);
  }
  return 0;
}

static int copy(int n, char** paths) {
  char* data = uri_list(n, paths);
  Window owner = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(dpy, XInternAtom(dpy, "CLIPBOARD", False), owner, CurrentTime);
  XFlush(dpy);
  XEvent e;
  double deadline = now() + 10;
  while (next_event(&e, deadline))
    if (e.type == SelectionRequest) serve(&e.xselectionrequest, data);
  free(data);
  return 0;
}

static int hold_alt(const char* key) {
  KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(key));
  if (!code) return 2;
  unsigned extra[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
  for (int i = 0; i < 4; ++i)
    XGrabKey(dpy, code, Mod1Mask | extra[i], DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync);
  XSync(dpy, False);
  printf("held\n");
  fflush(stdout);
  XEvent e;
  double deadline = now() + 300;
  while (next_event(&e, deadline)) {
  }
  return 0;
}

static int drop(Window target, int nfiles, char** paths);
static int target(int x, int y, int w, int h);

int main(int argc, char** argv) {
  if (argc < 3 ||
      (strcmp(argv[1], "drop") != 0 && strcmp(argv[1], "copy") != 0 && strcmp(argv[1], "hold-alt") != 0 &&
       strcmp(argv[1], "target") != 0) ||
      (strcmp(argv[1], "drop") == 0 && argc < 4) || (strcmp(argv[1], "target") == 0 && argc < 6)) {
    fprintf(stderr, "usage: x_files drop WINDOW-ID FILE... | copy FILE... | hold-alt KEY | target X Y W H\n");
    return 2;
  }
  dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "x_files: no display\n");
    return 2;
  }
  a_aware = XInternAtom(dpy, "XdndAware", False);
  a_enter = XInternAtom(dpy, "XdndEnter", False);
  a_position = XInternAtom(dpy, "XdndPosition", False);
  a_status = XInternAtom(dpy, "XdndStatus", False);
  a_drop = XInternAtom(dpy, "XdndDrop", False);
  a_finished = XInternAtom(dpy, "XdndFinished", False);
  a_leave = XInternAtom(dpy, "XdndLeave", False);
  a_selection = XInternAtom(dpy, "XdndSelection", False);
  a_copy = XInternAtom(dpy, "XdndActionCopy", False);
  a_uri_list = XInternAtom(dpy, "text/uri-list", False);
  if (strcmp(argv[1], "copy") == 0) return copy(argc - 2, argv + 2);
  if (strcmp(argv[1], "hold-alt") == 0) return hold_alt(argv[2]);
  if (strcmp(argv[1], "target") == 0) return target(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), atoi(argv[5]));
  return drop((Window)strtoul(argv[2], NULL, 0), argc - 3, argv + 3);
}

static int drop(Window target, int nfiles, char** paths) {
  char* data = uri_list(nfiles, paths);

  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* prop = NULL;
  long version = 0;
  if (XGetWindowProperty(dpy, target, a_aware, 0, 1, False, AnyPropertyType, &type, &format, &n, &after,
                         &prop) == Success && prop && n == 1) {
    version = *(long*)prop;
  }
  if (prop) XFree(prop);
  if (version < 3) {
    fprintf(stderr, "x_files: window %#lx takes no drops\n", target);
    return 1;
  }
  if (version > 5) version = 5;

  XWindowAttributes wa;
  XGetWindowAttributes(dpy, target, &wa);
  int rx = 0, ry = 0;
  Window child;
  XTranslateCoordinates(dpy, target, DefaultRootWindow(dpy), wa.width / 2, wa.height / 2, &rx, &ry, &child);

  Window source = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(dpy, a_selection, source, CurrentTime);
  send_msg(target, source, a_enter, version << 24, (long)a_uri_list, 0, 0);
  send_msg(target, source, a_position, 0, (rx << 16) | ry, CurrentTime, (long)a_copy);

  int dropped = 0, accepted = 0;
  double deadline = now() + 10;
  XEvent e;
  while (next_event(&e, deadline)) {
    if (e.type == SelectionRequest) {
      serve(&e.xselectionrequest, data);
    } else if (e.type == ClientMessage && e.xclient.message_type == a_status) {
      if (!accepted && (e.xclient.data.l[1] & 1)) {
        accepted = 1;
        send_msg(target, source, a_drop, 0, CurrentTime, 0, 0);
      }
    } else if (e.type == ClientMessage && e.xclient.message_type == a_finished) {
      dropped = version < 5 || (e.xclient.data.l[1] & 1);
      break;
    }
  }
  if (!accepted) send_msg(target, source, a_leave, 0, 0, 0, 0);
  XCloseDisplay(dpy);
  free(data);
  if (!dropped) fprintf(stderr, "x_files: the drop was %s\n", accepted ? "not finished" : "not accepted");
  return dropped ? 0 : 1;
}

static int target(int x, int y, int w, int h) {
  Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), x, y, (unsigned)w, (unsigned)h, 0, 0, 0xffffff);
  XSetWindowAttributes attrs;
  attrs.override_redirect = True;  /* placed where asked, window manager or not */
  XChangeWindowAttributes(dpy, win, CWOverrideRedirect, &attrs);
  long version = 5;
  XChangeProperty(dpy, win, a_aware, XA_ATOM, 32, PropModeReplace, (unsigned char*)&version, 1);
  XSelectInput(dpy, win, PropertyChangeMask);
  XMapRaised(dpy, win);
  XSync(dpy, False);
  printf("ready %#lx\n", win);
  fflush(stdout);

  Atom into = XInternAtom(dpy, "TW_DROPPED", False);
  Window source = None;
  int got = 0;
  XEvent e;
  double deadline = now() + 20;
  while (!got && next_event(&e, deadline)) {
    if (e.type == ClientMessage && e.xclient.message_type == a_enter) {
      source = (Window)e.xclient.data.l[0];
    } else if (e.type == ClientMessage && e.xclient.message_type == a_position) {
      source = (Window)e.xclient.data.l[0];
      /* Accepted, as a copy, anywhere in the window. */
      send_msg(source, win, a_status, 1, 0, 0, (long)a_copy);
    } else if (e.type == ClientMessage && e.xclient.message_type == a_drop) {
      source = (Window)e.xclient.data.l[0];
      XConvertSelection(dpy, a_selection, a_uri_list, into, win, (Time)e.xclient.data.l[2]);
      XFlush(dpy);
    } else if (e.type == SelectionNotify) {
      if (e.xselection.property == None) break;
      Atom type;
      int format;
      unsigned long n = 0, after = 0;
      unsigned char* data = NULL;
      if (XGetWindowProperty(dpy, win, into, 0, 1 << 20, True, AnyPropertyType, &type, &format, &n, &after, &data) ==
              Success && data) {
        fwrite(data, 1, n, stdout);
        fflush(stdout);
        got = 1;
      }
      if (data) XFree(data);
      send_msg(source, win, a_finished, got ? 1 : 0, got ? (long)a_copy : 0, 0, 0);
    }
  }
  XCloseDisplay(dpy);
  if (!got) fprintf(stderr, "x_files: no list was dropped\n");
  return got ? 0 : 1;
}
