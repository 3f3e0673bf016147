// Guest programs run with their code compiled by our generator give what
// they give on the interpreter: TTY output, exit status, registers, RAM and
// the guest cycle count.
#include <gtest/gtest.h>

#include "native_run.h"

namespace {

class NativeGuest : public ::testing::TestWithParam<const char*> {};

TEST_P(NativeGuest, SameAsInterpreted) { native_run::expect_same(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Programs, NativeGuest,
                         ::testing::Values("hello", "cputest", "libtest", "kerneltest", "gtetest", "dmatest",
                                           "timertest", "swirqtest", "vblanktest", "benchcpu"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
