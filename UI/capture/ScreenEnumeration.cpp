/*
 * Each display query here opens its own X display connection and answers one question of the
 * source chooser: monitor indices, a monitor's key and rectangle, the shareable top-level windows,
 * or whether MIT-SHM is offered; the kernel version is read without X. Monitor indices are
 * positions in the display's monitor list. The key handed out by GetScreenDeviceKey is checked
 * again by GetScreenRect, so a monitor that was renamed or moved in the list between the two calls
 * yields the empty rectangle. Window titles and monitor keys are turned from UTF-8 into wide
 * strings by a local decoder.
 */
#include "ScreenEnumeration.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <mutex>

#include "WindowCaptureHelper.h"
#include "X11Display.h"

namespace qjdc {
namespace {

// Titles arrive as UTF-8; a malformed sequence becomes U+FFFD instead of ending the title.
std::wstring Utf8ToWide(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        int extra = -1;
        uint32_t code = 0;
        // The lead byte sets how many continuation bytes follow and which of its bits begin the
        // code point: for é, 0xC3 0xA9 gives 0x03 << 6 | 0x29 = 0xE9.
        if (c < 0x80) {
            extra = 0;
            code = c;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            code = c & 0x07;
        }
        // A sequence that would run past the end, a stray continuation byte, or a lead byte
        // followed by a non-continuation byte each give one U+FFFD and a one-byte step, so
        // decoding resumes at the very next byte.
        bool good = extra >= 0 && i + extra < text.size();
        for (int k = 1; good && k <= extra; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            good = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        if (!good) {
            out.push_back(static_cast<wchar_t>(0xFFFD));
            ++i;
            continue;
        }
        out.push_back(static_cast<wchar_t>(code));
        i += extra + 1;
    }
    return out;
}

std::wstring KeyOf(const qjx11::MonitorInfo& monitor) { return Utf8ToWide(monitor.key); }

std::mutex g_windowListLock;

}  // namespace

bool GetScreenIndices(std::vector<int>* indices) {
    auto display = qjx11::X11Display::Open();
    // With no display or no output vector nothing is appended, yet the result is still true, so an
    // unchanged vector is how a caller sees that no monitor was found.
    if (!display || !indices) return true;
    const auto monitors = display->Monitors();
    for (size_t i = 0; i < monitors.size(); ++i) indices->push_back(static_cast<int>(i));
    return true;
}

bool GetScreenDeviceKey(int screen, std::wstring* key) {
    if (!key) return false;
    if (screen == -1) {
        key->clear();
        return true;
    }
    if (screen < 0) return false;
    auto display = qjx11::X11Display::Open();
    if (!display) return false;
    const auto monitors = display->Monitors();
    if (static_cast<size_t>(screen) >= monitors.size()) return false;
    *key = KeyOf(monitors[screen]);
    return true;
}

DesktopRect GetScreenRect(int screen, const std::wstring& key) {
    auto display = qjx11::X11Display::Open();
    if (!display) return DesktopRect{};
    if (screen == -1) return display->DesktopRect();
    if (screen < 0) return DesktopRect{};
    const auto monitors = display->Monitors();
    if (static_cast<size_t>(screen) >= monitors.size()) return DesktopRect{};
    if (KeyOf(monitors[screen]) != key) return DesktopRect{};
    return monitors[screen].rect;
}

bool GetCapturableWindows(std::vector<WindowHandle>* windows, std::vector<std::wstring>* titles) {
    // Concurrent callers run one at a time, each with its own display connection.
    std::lock_guard<std::mutex> guard(g_windowListLock);
    std::vector<qjx11::TopLevelWindow> kept;
    if (auto display = qjx11::X11Display::Open()) {
        const long self = static_cast<long>(getpid());
        for (auto& window : display->Windows()) {
            if (window.pid == self) continue;
            if (!WindowCaptureHelper::IsWindowVisibleOnCurrentDesktop(window)) continue;
            kept.push_back(std::move(window));
        }
    }
    // Both outputs are cleared even when the display could not be opened, so that case gives two
    // empty lists and true.
    if (windows) windows->clear();
    if (titles) titles->clear();
    for (const auto& window : kept) {
        // Untitled windows are dropped only here, after the visibility filter; both lists are
        // pushed together so entry i of one matches entry i of the other.
        if (window.title.empty()) continue;
        if (windows) windows->push_back(window.id);
        if (titles) titles->push_back(Utf8ToWide(window.title));
    }
    return true;
}

bool GetOsVersion(int* major, int* minor, int* build) {
    struct utsname name;
    if (uname(&name) != 0) return false;
    int values[3] = {0, 0, 0};
    // Parsing the major number alone is enough; fields that do not parse keep 0, so a release
    // string with only two numbers gives build 0.
    if (std::sscanf(name.release, "%d.%d.%d", &values[0], &values[1], &values[2]) < 1) return false;
    if (major) *major = values[0];
    if (minor) *minor = values[1];
    if (build) *build = values[2];
    return true;
}

bool IsFastCaptureAvailable() {
    auto display = qjx11::X11Display::Open();
    // A display that cannot be opened counts as no fast path.
    return display && display->HasShm();
}

}  // namespace qjdc
