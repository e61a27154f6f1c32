// The system bell: every place of the host that rings it calls ringBell, so
// a test can count the rings instead of hearing them.
#pragma once

namespace qvhost {

// Rings the desktop's bell, or calls the installed hook in its place.
void ringBell();

using BellHook = void (*)();
// Installs the hook that replaces the bell (null rings the real one again)
// and returns the previous hook.
BellHook setBellHook(BellHook hook);

}  // namespace qvhost
