// What the acfg tests on the control-socket stand-in share: one ctrlsim for
// a whole suite, and VAP blocks at their unset values.
#pragma once

#include <gtest/gtest.h>

#include <stdio.h>

#include "acfg_profile.h"
#include "ctrlsim_testing.h"

namespace acfg_test {

class CtrlsimSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ctrl_ = new ctrlsim_testing::Daemon(); }
    static void TearDownTestSuite()
    {
        delete ctrl_;
        ctrl_ = nullptr;
    }
    static inline ctrlsim_testing::Daemon *ctrl_ = nullptr;
};

// A VAP block at its unset values with its name, radio wifi0 and mode.
inline acfg_wlan_profile_vap_params_t unsetVap(const char *name, uint32_t opmode)
{
    acfg_wlan_profile_vap_params_t v;
    acfg_init_vap_params(&v);
    snprintf(v.vap_name, sizeof v.vap_name, "%s", name);
    snprintf(v.radio_name, sizeof v.radio_name, "wifi0");
    v.opmode = opmode;
    return v;
}

} // namespace acfg_test
