// Modules and asset objects whose bindings are not written yet. Each entry
// point registers nothing (or stands in for the object with the block's
// address) so that games load and run; the bindings replace them.
#include "api/lua/modules.h"

extern "C" {


}
