// Names for the cases of a parameterised test whose parameter is a plain
// record: "case0", "case1" ... Without it the test names print the record's
// bytes, which hold addresses that change from run to run, so CTest would
// look up names that no longer exist and run nothing.
#ifndef QV_TESTS_CASE_NAMES_H
#define QV_TESTS_CASE_NAMES_H

#include <gtest/gtest.h>

#include <string>

struct CaseIndexName {
    template <typename T>
    std::string operator()(const ::testing::TestParamInfo<T>& info) const
    {
        return "case" + std::to_string(info.index);
    }
};

#endif
