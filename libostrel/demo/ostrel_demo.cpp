// ostrel-demo: writes, commits and reads back configuration and monitoring
// values through both interfaces of libostrel, and prints what it read.
#include <cstdio>
#include <exception>
#include <memory>

#include "ostrel.h"

namespace {

// Takes ownership of node, which the text forms of getConfiguration and getMonitoring hand to the
// caller. The result is copied out before the tree is deleted; a null or childless node gives
// "(none)".
std::string valueOf(ostrel::TreeNode* node)
{
    std::unique_ptr<ostrel::TreeNode> owned(node);
    return node && !node->children.empty() ? node->children[0]->name : "(none)";
}

int classInterface()
{
    ostrel::Ostrel session;
    ostrel::Ostrel::ResultMap answer;
    // The last word of each path is the value, so the SSID with its blank has to be quoted to
    // remain one word.
    if (!session.setPaths({{"interfaces wlan wlan0 ssid " + ostrel::quoteWord("zemo demo")},
                           {"interfaces wlan wlan0 channel 36"}},
                          answer)) {
        std::fprintf(stderr, "ostrel-demo: set refused: %s\n", answer["message"].c_str());
        return 1;
    }
    std::string diff;
    // Read before the commit, while the changes still differ from the running configuration.
    session.getShow({}, diff, ostrel::CFGD_GET_SHOW_COMMANDS, ostrel::CFGD_GET_SHOW_DIFF);
    std::printf("ostrel-demo: working changes:\n%s", diff.c_str());
    if (!session.commit(answer, false)) {
        std::fprintf(stderr, "ostrel-demo: commit refused: %s\n", answer["message"].c_str());
        return 1;
    }
    std::printf("ostrel-demo: committed ssid = %s, channel = %s\n",
                valueOf(session.getConfiguration("interfaces wlan wlan0 ssid")).c_str(),
                valueOf(session.getConfiguration("interfaces wlan wlan0 channel")).c_str());

    // The root's own name is the first word of the path, so the values are read back below under
    // "controllers wlan radios wifi0". The second setPath reuses the nodes the first one made,
    // giving wifi0 two leaves, channel and noise-floor, each with its value as only child.
    ostrel::TreeNode monitor("controllers");
    monitor.setPath("wlan radios wifi0 channel")->addChild("36");
    monitor.setPath("wlan radios wifi0 noise-floor")->addChild("-95");
    if (!session.setMonitor(monitor)) {
        std::fprintf(stderr, "ostrel-demo: monitoring write refused\n");
        return 1;
    }
    std::printf("ostrel-demo: monitored wifi0 noise-floor = %s, commit-counter = %s\n",
                valueOf(session.getMonitoring("controllers wlan radios wifi0 noise-floor")).c_str(),
                valueOf(session.getMonitoring("system config-management commit-counter")).c_str());
    return 0;
}

// Each step runs only while rc is still OSTREL_SUCCESS, so the first failure skips the rest and
// its code is the one printed. The channel it reads is the 36 that classInterface wrote as
// monitoring data.
int plainInterface()
{
    ostrel_t* o = nullptr;
    if (ostrel_init(&o) != OSTREL_SUCCESS) {
        std::fprintf(stderr, "ostrel-demo: no session\n");
        return 1;
    }
    char* paths[] = {const_cast<char*>("system description \"written through the C interface\"")};
    // Starts null because the calls free and replace a map already in it; one cmap_free at the end
    // therefore covers both the set and the commit.
    cmap* out = nullptr;
    int rc = ostrel_set_paths(o, &out, paths, 1);
    if (rc == OSTREL_SUCCESS)
        rc = ostrel_commit(o, &out, 0);
    char description[128] = "";
    int channel = 0;
    if (rc == OSTREL_SUCCESS)
        rc = ostrel_get_config_str(o, description, sizeof description, "system description");
    if (rc == OSTREL_SUCCESS)
        rc = ostrel_get_monitor_int(o, &channel, "controllers wlan radios %s channel", "wifi0");
    if (rc == OSTREL_SUCCESS)
        std::printf("ostrel-demo: C interface read description = \"%s\", wifi0 channel = %d\n",
                    description, channel);
    else
        std::fprintf(stderr, "ostrel-demo: C interface: %s\n", ostrel_str_code(rc));
    // Reached on success and failure alike, so neither the map nor the session leaks.
    cmap_free(out);
    ostrel_free(o);
    return rc == OSTREL_SUCCESS ? 0 : 1;
}

} // namespace

int main()
{
    // Only the class interface raises exceptions; the C functions report through codes, so
    // plainInterface can run outside the try. It must come second, since it reads what the first
    // part wrote.
    try {
        if (classInterface() != 0)
            return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ostrel-demo: %s\n", e.what());
        return 1;
    }
    return plainInterface();
}
