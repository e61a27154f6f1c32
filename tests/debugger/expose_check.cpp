// Whether a process's main window repaints what was covered: it reads the
// window's area of the screen, covers it with a magenta window as another
// program's window would, takes the cover away and, after the wait, reads
// the area again. The window repainted when nothing of the cover is left
// and the area shows what it showed before. For the simulator held by the
// debugger, whose main thread lets only paint and size events run.
//
// Usage: qvexposecheck PID [wait in ms]. Exit status 0: repainted; 1: not;
// 2: no window or no X server.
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
    for (unsigned i = 0; i < count && found == 0; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
        Atom type;
        int format;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after,
                               &data) != Success || data == nullptr)
            continue;
        const bool ours = n == 1 && *reinterpret_cast<unsigned long*>(data) == pid;
        XFree(data);
        char* name = nullptr;
        if (ours && XFetchName(display, children[i], &name) && name != nullptr) {
            if (std::string(name).rfind("Quorvane Simulator", 0) == 0) found = children[i];
            XFree(name);
        }
    }
    if (children != nullptr) XFree(children);
    return found;
}

struct Area {
    int x = 0, y = 0;
    unsigned width = 0, height = 0;
};

std::vector<unsigned long> readScreen(Display* display, const Area& area)
{
    std::vector<unsigned long> pixels;
    XImage* image = XGetImage(display, DefaultRootWindow(display), area.x, area.y, area.width, area.height, AllPlanes,
                              ZPixmap);
    if (image == nullptr) return pixels;
    pixels.reserve(size_t(area.width) * area.height);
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
    const int wait = argc > 2 ? std::atoi(argv[2]) : 500;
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
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &area.x, &area.y, &child);
    area.width = unsigned(attributes.width);
    area.height = unsigned(attributes.height);
    const std::vector<unsigned long> before = readScreen(display, area);

    XColor magenta = {};
    magenta.red = 0xffff;
    magenta.green = 0;
    magenta.blue = 0xffff;
    XAllocColor(display, DefaultColormap(display, DefaultScreen(display)), &magenta);
    XSetWindowAttributes coverAttributes = {};
    coverAttributes.override_redirect = True;
    coverAttributes.background_pixel = magenta.pixel;
    const Window cover = XCreateWindow(display, DefaultRootWindow(display), area.x, area.y, area.width, area.height, 0,
                                       CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel,
                                       &coverAttributes);
    XMapRaised(display, cover);
    XSync(display, False);
    sleepFor(200);
    const std::vector<unsigned long> covered = readScreen(display, area);
    XUnmapWindow(display, cover);
    XSync(display, False);
    sleepFor(wait);
    const std::vector<unsigned long> after = readScreen(display, area);
    XDestroyWindow(display, cover);
    XCloseDisplay(display);

    if (before.empty() || after.size() != before.size() || covered.size() != before.size()) {
        std::fprintf(stderr, "the screen could not be read\n");
        return 2;
    }
    size_t magentaBefore = 0, stillCovered = 0, changed = 0, coverShown = 0;
    for (size_t i = 0; i < before.size(); ++i) {
        magentaBefore += before[i] == magenta.pixel;
        coverShown += covered[i] == magenta.pixel;
        stillCovered += after[i] == magenta.pixel;
        changed += after[i] != before[i];
    }
    std::printf("%zu pixels: cover shown on %zu, left on %zu; %zu differ from before\n", before.size(), coverShown,
                stillCovered, changed);
    if (coverShown < before.size() / 2) {
        std::fprintf(stderr, "the cover did not show\n");
        return 2;
    }
    return stillCovered == magentaBefore && changed == 0 ? 0 : 1;
}
