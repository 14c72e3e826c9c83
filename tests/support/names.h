// Names and printing for the tables of parameterised tests.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

// Names each instance of a parameterised test after its case's `name`:
//   INSTANTIATE_TEST_SUITE_P(Files, LoadRefusal, ::testing::ValuesIn(cases), ByName());
struct ByName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return std::string(info.param.name);
    }
};

namespace testnames {

// Prints a case by its name, so that a failure message says which case it
// was rather than dumping its bytes. A test file takes it into its own
// namespace with `using testnames::operator<<;`.
template <typename Case>
auto operator<<(std::ostream& out, const Case& c) -> decltype(c.name, out) {
    return out << c.name;
}

}  // namespace testnames
