#include "../support/wx_test_main.h"

int main(int argc, char** argv) { return qvtest::runWxTests(argc, argv, qvtest::WxTestRun()); }
