// The memory tools' test program: the game heap runs on the 16 MB pool the
// "MallocPoolSize" setting names, with its allocation log on, from before
// the first allocation, as the simulator starts it with the pool enabled.
#include "base/mem.h"
#include "wx_test_main.h"

int main(int argc, char** argv)
{
    setMemoryPoolSize(16645684);
    setLogMemoryPoolAllocations(1);
    qvtest::WxTestRun run;
    return qvtest::runWxTests(argc, argv, run);
}
