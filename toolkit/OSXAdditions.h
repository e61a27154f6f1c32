// Reaching past the toolkit to the native windows behind it: title bar,
// appearances, the screen view's layer, system images, borders, the file
// browser and bringing the program forward. On GTK most of these looks do
// not exist and the calls check their arguments and return; the screen
// layer is our own (a bitmap drawn in the window, see OSXCreateLayerBackedView).
#pragma once

#include <wx/bmpbndl.h>
#include <wx/defs.h>
#include <wx/image.h>

class wxWindow;
class wxDC;

namespace QWX {

// The native view of a toolkit window, as its GetHandle() gives it.
using NativeView = WXWidget;

// Title-bar looks; the window manager draws GTK title bars, so these only
// accept the call.
void OSXHideWindowTitle(NativeView view, bool hide);
void OSXSetupTransparentTitlebar(NativeView view);
void OSXSetWindowDraggableByBackground(NativeView view, bool draggable);
void OSXSetBezelStyle(NativeView view, int style);
void OSXSetAppearanceDark(NativeView view, bool dark);
// No visual-effect view exists here: returns null and leaves the view as is.
NativeView OSXVisualEffectsView(NativeView view, bool dark);

// A text field or label takes the desktop's inactive (grey) text colour.
void OSXSetForegroundColorToInactive(wxWindow* window);

// Opens the folder (or the folder that holds the file) in the desktop's
// file browser. An empty path does nothing.
void OSXActivateFileViewer(const char* path, bool isFolder);

// The screen layer. OSXCreateLayerBackedView gives the window a layer that
// shows one picture over the whole window; OSXSetLayerImage replaces the
// picture at once (no cross-fade) and repaints. The layer magnifies
// nearest-neighbour with one uniform scale, centred in the window, the rest
// in the window's background colour. A window without a layer ignores
// OSXSetLayerImage.
void OSXCreateLayerBackedView(wxWindow* window);
void OSXSetLayerImage(wxWindow* window, const wxImage& image);
// Draws what the window's layer shows into a context of the window's client
// size; false when the window has no layer or the layer no picture.
bool OSXRenderLayer(wxWindow* window, wxDC& dc);

// The named icon of the desktop's icon theme, or an empty bundle.
wxBitmapBundle OSXBitmapBundleFromImage(const char* name, bool isTemplate);

void OSXApplyScrollViewBorders(wxWindow* window);

// Raises every shown top-level window of the program.
void OSXActivateAllWindows();

}  // namespace QWX
