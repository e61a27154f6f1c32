// Serves the toolkit's own drawn pictures (made by qvskinart) to the art
// provider lookups by name, such as the preference pages' toolbar icons:
// "toolbar-prefs-controller" is the picture "toolbar_prefs_controller" in
// its 1x and 2x forms.
#pragma once

namespace QWX {

// Pushes the provider once; later calls do nothing.
void InstallSkinArtProvider();

}  // namespace QWX
