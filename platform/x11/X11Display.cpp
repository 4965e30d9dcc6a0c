/*
 * Wraps one Xlib connection. Open connects to $DISPLAY and, when a local server seems to be
 * resetting, keeps retrying for a while. The constructor adopts the connection into X11ErrorTrap
 * and probes Composite and XFixes. HasShm proves MIT-SHM by attaching a real segment once and
 * caches the answer. Monitors and Windows read RandR monitors (falling back to one monitor
 * covering the root) and top-level windows with pid, minimised state, desktop and title, taken
 * from EWMH and ICCCM properties through ReadProperty.
 */
#include "X11Display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "X11ErrorTrap.h"

namespace qjx11 {
namespace {

// Reads a property as raw items; empty when missing, of another type or the window is gone.
std::vector<unsigned char> ReadProperty(Display* dpy, Window window, Atom property, Atom type,
                                        int* format, unsigned long* items) {
    std::vector<unsigned char> bytes;
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    *items = 0;
    // Asks for at most 1<<16 32-bit units (256 KiB) and does not delete the property; anything
    // beyond that stays unread.
    int rc = XGetWindowProperty(dpy, window, property, 0, 1 << 16, False, type, &actualType, &actualFormat,
                                &count, &after, &data);
    // A missing property gives actualType None and a type mismatch fails the comparison, so both
    // leave bytes empty and *items 0; *format is written only on success.
    if (rc == Success && data && actualType != None && (type == AnyPropertyType || actualType == type)) {
        // Xlib hands 32-bit items as longs.
        size_t itemSize = actualFormat == 32 ? sizeof(long) : actualFormat / 8;
        // With format 32 on an LP64 build, 3 items take 24 bytes, each item in the low half of a
        // long.
        bytes.assign(data, data + count * itemSize);
        *format = actualFormat;
        *items = count;
    }
    // Freed on every path, including when the result was rejected but Xlib still returned a
    // buffer.
    if (data) XFree(data);
    return bytes;
}

bool ReadCardinal(Display* dpy, Window window, Atom property, unsigned long* value) {
    int format = 0;
    unsigned long items = 0;
    auto bytes = ReadProperty(dpy, window, property, XA_CARDINAL, &format, &items);
    // Only the first item is used; an empty property or one of another format counts as absent.
    if (items < 1 || format != 32) return false;
    long v = 0;
    std::memcpy(&v, bytes.data(), sizeof v);
    *value = static_cast<unsigned long>(v) & 0xFFFFFFFFul;
    return true;
}

std::string Latin1ToUtf8(const unsigned char* text, size_t length) {
    std::string out;
    // Stops at the first NUL. Each byte becomes the code point of the same value: below 0x80 it is
    // copied, above that it takes two bytes, so 0xE9 gives 0xC3 0xA9.
    for (size_t i = 0; i < length && text[i]; ++i) {
        unsigned char c = text[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::string ReadTitle(Display* dpy, Window window) {
    int format = 0;
    unsigned long items = 0;
    // _NET_WM_NAME as UTF8_STRING comes first, WM_NAME as Latin-1 STRING is the fallback, and an
    // empty string is returned when neither is set.
    auto utf8 = ReadProperty(dpy, window, XInternAtom(dpy, "_NET_WM_NAME", False),
                             XInternAtom(dpy, "UTF8_STRING", False), &format, &items);
    if (format == 8 && items > 0) {
        std::string title(reinterpret_cast<const char*>(utf8.data()), items);
        // Cuts the title at an embedded NUL, so only the text before it is kept.
        title.resize(std::strlen(title.c_str()));
        return title;
    }
    auto legacy = ReadProperty(dpy, window, XA_WM_NAME, XA_STRING, &format, &items);
    if (format == 8 && items > 0) return Latin1ToUtf8(legacy.data(), items);
    return std::string();
}

// An X server whose last client has gone resets itself (unless started with -noreset),
// and a connection made meanwhile is refused: a program whose only connections are the
// short-lived ones of the screen enumeration got no capture connection at all, once in
// a few starts, and shared nothing for its whole life. The reset takes milliseconds on
// a quiet machine and took up to 3.6 s with every core busy.
constexpr int kServerResetWaitMs = 10000;
// With a 10 ms pause, the 10 s wait allows roughly a thousand connection attempts.
constexpr int kReconnectPauseMs = 10;

// True when the process named in a lock file lives (also when it is another account's).
bool LockHolderLives(const std::string& lockPath) {
    FILE* file = std::fopen(lockPath.c_str(), "r");
    if (!file) return false;
    char text[32] = {};
    // Reads at most 31 bytes; strtol takes the leading decimal number, and leading whitespace is
    // allowed.
    const size_t n = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[n] = '\0';
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    // No digits, a pid that is not positive, or one above the accepted bound counts as no living
    // holder.
    if (end == text || pid <= 0 || pid > 0x3fffffff) return false;
    // Signal 0 only checks that the process exists; EPERM means it exists under another user, so
    // it counts as alive.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// True when `name` (as in $DISPLAY) is a local server that runs: its socket is there and
// the server named in its lock file lives (a server started without a lock file counts
// by its socket). A refused connection then means a server that resets, not one that is
// missing or died, and is worth trying again.
bool LocalServerRunning(const char* name) {
    if (!name) return false;
    std::string text = name;
    // Erasing four characters turns "unix:0" into ":0".
    if (text.compare(0, 5, "unix:") == 0) text.erase(0, 4);
    // A host-qualified name such as "host:0" fails here, so only local displays are retried.
    if (text.size() < 2 || text[0] != ':') return false;
    const size_t screen = text.find('.');
    // The number lies between the colon and an optional screen suffix: ":12.0" gives "12".
    const std::string number = text.substr(1, screen == std::string::npos ? std::string::npos : screen - 1);
    // Digits only and at most six of them, so the number is put straight into the paths below.
    if (number.empty() || number.size() > 6 || number.find_first_not_of("0123456789") != std::string::npos)
        return false;
    struct stat info {};
    if (stat(("/tmp/.X11-unix/X" + number).c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return false;
    const std::string lockPath = "/tmp/.X" + number + "-lock";
    // A missing lock file counts as running on the strength of the socket alone.
    return access(lockPath.c_str(), F_OK) != 0 || LockHolderLives(lockPath);
}

}  // namespace

std::unique_ptr<X11Display> X11Display::Open() {
    Display* display = XOpenDisplay(nullptr);
    // Retries only when the first attempt failed and a local server answers the checks; a remote
    // or absent server gets null at once.
    if (!display && LocalServerRunning(std::getenv("DISPLAY"))) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerResetWaitMs);
        // The server is checked again each round, so one that really exits ends the wait before
        // the deadline.
        while (!display && std::chrono::steady_clock::now() < deadline && LocalServerRunning(std::getenv("DISPLAY"))) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kReconnectPauseMs));
            display = XOpenDisplay(nullptr);
        }
    }
    if (!display) return nullptr;
    return std::unique_ptr<X11Display>(new X11Display(display));
}

X11Display::X11Display(_XDisplay* display) : display_(display) {
    // Adopted before any request, so an X error during the probes below is printed instead of
    // ending the process.
    X11ErrorTrap::Adopt(display_);
    int eventBase = 0, errorBase = 0;
    hasComposite_ = XCompositeQueryExtension(display_, &eventBase, &errorBase) != 0;
    if (hasComposite_) {
        // minor is preset to 2 because XCompositeQueryVersion sends the version the client wants
        // and reads back the server's version in place.
        int major = 0, minor = 2;
        // Naming a window's pixmap needs version 0.2.
        hasComposite_ = XCompositeQueryVersion(display_, &major, &minor) && (major > 0 || minor >= 2);
    }
    hasFixes_ = XFixesQueryExtension(display_, &fixesEventBase_, &errorBase) != 0;
    if (hasFixes_) {
        // XFixes expects the client to announce its version before using the extension; the reply
        // itself is not used.
        int major = 4, minor = 0;
        XFixesQueryVersion(display_, &major, &minor);
    }
}

X11Display::~X11Display() {
    XCloseDisplay(display_);
    // Released after closing, so errors raised while closing still reach the capture-layer branch
    // of the handler.
    X11ErrorTrap::Release(display_);
}

bool X11Display::HasShm() {
    // Probed once per connection: later calls answer from shmState_, including after a failed
    // probe.
    if (shmState_ >= 0) return shmState_ == 1;
    // Set to "no" first so that every early return below leaves that answer.
    shmState_ = 0;
    if (!XShmQueryExtension(display_)) return false;
    // A remote server announces the extension but cannot reach our memory: attach a
    // small segment once to be sure.
    XShmSegmentInfo info{};
    info.shmid = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
    if (info.shmid < 0) return false;
    info.shmaddr = static_cast<char*>(shmat(info.shmid, nullptr, 0));
    // Marked for removal at once: the segment lives only while attached, so it does not outlive
    // this process's attach.
    shmctl(info.shmid, IPC_RMID, nullptr);
    if (info.shmaddr == reinterpret_cast<char*>(-1)) return false;
    info.readOnly = False;
    {
        // The trap turns a refused attach into an error code rather than ending the process; Sync
        // makes the server handle the attach before the code is read.
        X11ErrorTrap trap(display_);
        Status attached = XShmAttach(display_, &info);
        if (attached && trap.Sync() == 0) {
            shmState_ = 1;
            // Detached while the trap still lives, so an error from the detach is absorbed too.
            XShmDetach(display_, &info);
            trap.Sync();
        }
    }
    // Unmapped on every path that got as far as shmat.
    shmdt(info.shmaddr);
    return shmState_ == 1;
}

PixelRect X11Display::DesktopRect() const {
    Screen* screen = DefaultScreenOfDisplay(display_);
    PixelRect rect;
    rect.right = WidthOfScreen(screen);
    rect.bottom = HeightOfScreen(screen);
    return rect;
}

std::vector<MonitorInfo> X11Display::Monitors() const {
    std::vector<MonitorInfo> monitors;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    bool hasMonitors = XRRQueryExtension(display_, &eventBase, &errorBase) &&
                       XRRQueryVersion(display_, &major, &minor) && (major > 1 || (major == 1 && minor >= 5));
    if (hasMonitors) {
        int count = 0;
        // True asks for active monitors only.
        XRRMonitorInfo* list = XRRGetMonitors(display_, DefaultRootWindow(display_), True, &count);
        for (int i = 0; list && i < count; ++i) {
            MonitorInfo info;
            // A monitor without a name atom gets an empty key.
            char* name = list[i].name != None ? XGetAtomName(display_, list[i].name) : nullptr;
            info.key = name ? name : std::string();
            if (name) XFree(name);
            // RandR gives origin and size, converted here to edges: 1920x1080 at 1920,0 becomes
            // left 1920, top 0, right 3840, bottom 1080.
            info.rect = {list[i].x, list[i].y, list[i].x + list[i].width, list[i].y + list[i].height};
            info.primary = list[i].primary != 0;
            monitors.push_back(info);
        }
        if (list) XRRFreeMonitors(list);
    }
    // Also used when RandR 1.5 reports no monitors at all.
    if (monitors.empty()) {
        MonitorInfo whole;
        whole.key = "default";
        whole.rect = DesktopRect();
        whole.primary = true;
        monitors.push_back(whole);
    }
    return monitors;
}

std::vector<TopLevelWindow> X11Display::Windows() const {
    std::vector<TopLevelWindow> windows;
    Window root = DefaultRootWindow(display_);
    // One trap covers the whole walk: windows can vanish between listing and reading, and the
    // resulting errors are absorbed rather than ending the process.
    X11ErrorTrap trap(display_);

    std::vector<Window> ids;
    bool managed = false;
    {
        int format = 0;
        unsigned long items = 0;
        auto bytes = ReadProperty(display_, root, XInternAtom(display_, "_NET_CLIENT_LIST", False), XA_WINDOW,
                                  &format, &items);
        // A _NET_CLIENT_LIST in format 32 means a window manager keeps the list, and those ids are
        // used as given.
        if (format == 32) {
            managed = true;
            // Items arrive as longs (see ReadProperty), so they are read through a long pointer.
            const long* list = reinterpret_cast<const long*>(bytes.data());
            for (unsigned long i = 0; i < items; ++i) ids.push_back(static_cast<Window>(list[i]));
        }
    }
    if (!managed) {
        Window rootReturn = None, parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        // Without a window manager, the root's children become the candidates and are filtered
        // below.
        if (XQueryTree(display_, root, &rootReturn, &parent, &children, &count)) {
            ids.assign(children, children + count);
        }
        if (children) XFree(children);
    }

    unsigned long currentDesktop = 0;
    bool hasDesktops = ReadCardinal(display_, root, XInternAtom(display_, "_NET_CURRENT_DESKTOP", False),
                                    &currentDesktop);
    Atom wmPid = XInternAtom(display_, "_NET_WM_PID", False);
    Atom wmDesktop = XInternAtom(display_, "_NET_WM_DESKTOP", False);
    Atom wmState = XInternAtom(display_, "_NET_WM_STATE", False);
    Atom wmHidden = XInternAtom(display_, "_NET_WM_STATE_HIDDEN", False);
    Atom icccmState = XInternAtom(display_, "WM_STATE", False);

    for (Window id : ids) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display_, id, &attributes)) continue;  // gone meanwhile
        // Only the unmanaged path drops override-redirect and input-only windows; entries from the
        // client list are kept as they are.
        if (!managed && (attributes.override_redirect || attributes.c_class == InputOnly)) continue;
        TopLevelWindow info;
        info.id = static_cast<uint32_t>(id);
        info.viewable = attributes.map_state == IsViewable;
        unsigned long value = 0;
        if (ReadCardinal(display_, id, wmPid, &value)) info.pid = static_cast<long>(value);
        int format = 0;
        unsigned long items = 0;
        // The first item of ICCCM WM_STATE is the state, and IconicState marks a minimised window.
        auto state = ReadProperty(display_, id, icccmState, icccmState, &format, &items);
        if (format == 32 && items >= 1) {
            long s = 0;
            std::memcpy(&s, state.data(), sizeof s);
            if (s == IconicState) info.minimised = true;
        }
        // _NET_WM_STATE_HIDDEN in the EWMH state list also marks it minimised; either source is
        // enough.
        auto netState = ReadProperty(display_, id, wmState, XA_ATOM, &format, &items);
        if (format == 32) {
            const long* atoms = reinterpret_cast<const long*>(netState.data());
            for (unsigned long i = 0; i < items; ++i) {
                if (static_cast<Atom>(atoms[i]) == wmHidden) info.minimised = true;
            }
        }
        // Set only when both the root's current desktop and the window's desktop are known;
        // 0xFFFFFFFF is the EWMH value for a window shown on every desktop.
        if (hasDesktops && ReadCardinal(display_, id, wmDesktop, &value)) {
            info.onCurrentDesktop = value == 0xFFFFFFFFul || value == currentDesktop;
        }
        info.title = ReadTitle(display_, id);
        windows.push_back(std::move(info));
    }
    return windows;
}

}  // namespace qjx11
