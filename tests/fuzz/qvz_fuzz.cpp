// The compiled game file (".qvz") from arbitrary bytes, as a bundle's main
// file: its header and segment stream load into the game's state or fail
// with a load error; nothing it declares is allocated before its data is
// there.
#include "bundle_runner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const char info[] = "name=Fuzz\nbundleID=com.quorvane.fuzz\nqvxversion=20000\n";
    fuzzbundle::run(reinterpret_cast<const uint8_t*>(info), sizeof info - 1, data, size, 0);
    return 0;
}
