// Whether a process's main window repaints what was covered: it reads the
// window's area of the screen, covers it with a magenta window as another
// program's window would, takes the cover away and reads the area again
// until it shows what it showed before, with nothing of the cover left (or
// the limit passes). For the simulator held by the debugger, whose main
// thread lets only paint and size events run.
//
// Usage: qvexposecheck PID [limit in ms]. Exit status 0: repainted; 1: not
// within the limit; 2: no window or no X server.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// The viewable top-level window whose _NET_WM_PID is the process's and
// whose title starts with "Quorvane Simulator".
Window findWindow(Display* display, unsigned long pid)
{
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    // Only direct children of the root are listed, so a window that a window manager has put
    // inside a frame of its own is not found.
    for (unsigned i = 0; i < count && found == 0; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
        Atom type;
        int format;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        // A window without the property still gives Success, but with null data, hence the second
        // test.
        if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after,
                               &data) != Success || data == nullptr)
            continue;
        // Xlib hands back 32-bit property items as an array of long, whatever the size of long is,
        // so the value is read as unsigned long.
        const bool ours = n == 1 && *reinterpret_cast<unsigned long*>(data) == pid;
        XFree(data);
        char* name = nullptr;
        // The process may own other top-level windows, so the title decides among those with the
        // right PID.
        if (ours && XFetchName(display, children[i], &name) && name != nullptr) {
            if (std::string(name).rfind("Quorvane Simulator", 0) == 0) found = children[i];
            XFree(name);
        }
    }
    if (children != nullptr) XFree(children);
    return found;
}

// A rectangle in root window coordinates, as XGetImage on the root needs it.
struct Area {
    int x = 0, y = 0;
    unsigned width = 0, height = 0;
};

std::vector<unsigned long> readScreen(Display* display, const Area& area)
{
    // Stays empty when the image can't be fetched, which callers take as a failed reading.
    std::vector<unsigned long> pixels;
    XImage* image = XGetImage(display, DefaultRootWindow(display), area.x, area.y, area.width, area.height, AllPlanes,
                              ZPixmap);
    if (image == nullptr) return pixels;
    pixels.reserve(size_t(area.width) * area.height);
    // Row by row, so the same index means the same screen point in any two readings of one area.
    for (unsigned y = 0; y < area.height; ++y)
        for (unsigned x = 0; x < area.width; ++x) pixels.push_back(XGetPixel(image, int(x), int(y)));
    XDestroyImage(image);
    return pixels;
}

void sleepFor(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PID [wait in ms]\n", argv[0]);
        return 2;
    }
    const unsigned long pid = std::strtoul(argv[1], nullptr, 10);
    const int limit = argc > 2 ? std::atoi(argv[2]) : 20000;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "no X server\n");
        return 2;
    }
    const Window window = findWindow(display, pid);
    if (window == 0) {
        std::fprintf(stderr, "no simulator window of process %lu\n", pid);
        return 2;
    }
    XWindowAttributes attributes;
    XGetWindowAttributes(display, window, &attributes);
    Area area;
    Window child;
    // The attributes give a position relative to the parent, so the window's own corner (0, 0) is
    // translated to the root instead.
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &area.x, &area.y, &child);
    area.width = unsigned(attributes.width);
    area.height = unsigned(attributes.height);
    // Has to be read before the cover is mapped, because every later reading is compared with it.
    const std::vector<unsigned long> before = readScreen(display, area);

    XColor magenta = {};
    magenta.red = 0xffff;
    magenta.green = 0;
    magenta.blue = 0xffff;
    // Fills in magenta.pixel, the value that both paints the cover and is counted in the readings.
    XAllocColor(display, DefaultColormap(display, DefaultScreen(display)), &magenta);
    XSetWindowAttributes coverAttributes = {};
    // Keeps a window manager from moving, resizing or framing the cover, so it lies exactly over
    // the area.
    coverAttributes.override_redirect = True;
    coverAttributes.background_pixel = magenta.pixel;
    const Window cover = XCreateWindow(display, DefaultRootWindow(display), area.x, area.y, area.width, area.height, 0,
                                       CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel,
                                       &coverAttributes);
    if (before.empty()) {
        std::fprintf(stderr, "the screen could not be read\n");
        return 2;
    }
    // The window may show magenta of its own, so a cover that is gone means this count again and
    // not zero.
    size_t magentaBefore = 0;
    for (unsigned long pixel : before) magentaBefore += pixel == magenta.pixel;
    // Counts the magenta pixels and those that differ from the first reading. Returns false, with
    // both counts at 0, when a reading failed or has another size.
    const auto count = [&](const std::vector<unsigned long>& pixels, size_t& cover, size_t& changed) {
        cover = changed = 0;
        if (pixels.size() != before.size()) return false;
        for (size_t i = 0; i < before.size(); ++i) {
            cover += pixels[i] == magenta.pixel;
            changed += pixels[i] != before[i];
        }
        return true;
    };
    // One deadline for both waits: time spent until the cover shows is taken from the time left
    // for the repaint.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);

    XMapRaised(display, cover);
    XSync(display, False);
    size_t coverShown = 0, changed = 0;
    // XSync only means the server has handled the request; the picture can follow later, so the
    // screen is polled. Half the area is enough: for 400 by 240 pixels the wait ends at 48000 of
    // 96000.
    while (count(readScreen(display, area), coverShown, changed) && coverShown < before.size() / 2 &&
           std::chrono::steady_clock::now() < end)
        sleepFor(20);
    XUnmapWindow(display, cover);
    XSync(display, False);
    // Without a visible cover, an unchanged picture would prove nothing about repainting, so this
    // ends with status 2 and not 0 or 1.
    if (coverShown < before.size() / 2) {
        std::fprintf(stderr, "the cover did not show (on %zu of %zu pixels)\n", coverShown, before.size());
        XDestroyWindow(display, cover);
        XCloseDisplay(display);
        return 2;
    }
    size_t stillCovered = 0;
    bool repainted = false;
    // The reading comes before the deadline test, so the area is compared at least once even if
    // the cover used up the time.
    for (;;) {
        if (!count(readScreen(display, area), stillCovered, changed)) break;
        // A single differing pixel keeps the wait going, so the window's picture has to stand
        // still while this runs.
        repainted = stillCovered == magentaBefore && changed == 0;
        if (repainted || std::chrono::steady_clock::now() >= end) break;
        sleepFor(20);
    }
    XDestroyWindow(display, cover);
    XCloseDisplay(display);
    std::printf("%zu pixels: cover shown on %zu, left on %zu; %zu differ from before\n", before.size(), coverShown,
                stillCovered, changed);
    // A failed reading leaves the loop with repainted still false and so also ends with status 1.
    return repainted ? 0 : 1;
}
