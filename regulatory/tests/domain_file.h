// Writes the regulatory-domain file at its fixed path.  The tests run in a
// private mount namespace (ISOLATED), so this never touches the host.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "regulatory.h"

inline void set_domain(const std::string &content)
{
    ::mkdir("/etc/zemo", 0755);
    FILE *f = std::fopen(SPECTRA_DOMAIN_FILE, "w");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), f), content.size());
    ASSERT_EQ(std::fclose(f), 0);
}

inline void remove_domain()
{
    std::remove(SPECTRA_DOMAIN_FILE);
}
