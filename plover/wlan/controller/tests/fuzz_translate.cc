/*
 * The translation of arbitrary controller rows, with an oracle: the run
 * never ends early (there is a wlcAC row and memory), every command lies
 * in the families the translation owns and holds no control character,
 * an interface whose security failed ("akm none" for a profile that
 * asks for a security) is always written disabled, and every interface
 * written has its SSID and its radio.
 *
 * Every input decodes into rows: per table a row count, then per column a
 * value (small numbers most of the time, indexes 0 to 2 so that rows
 * meet), then the
 * relation index of each radio and interface row.
 */
#include "test_wtp.h"

#include <stdio.h>
#include <string.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Turns the fuzz input into table rows, runs the translation over them and checks the commands it
// writes. The reader hands out the input byte by byte, and the table list says which columns those
// bytes fill. Rows go into the shadow tables with their defaults first and the fuzzed values on
// top, and radio and interface rows may then get a relation. The commands are collected in a set,
// where the last checks look for the lines of an interface under the number its relation index
// gave it. A broken rule ends in fail, which aborts.
struct reader {
    const uint8_t *p;
    size_t n;
    // An exhausted input goes on reading as zero, so a short input still fills its rows.
    uint8_t byte() { return n ? (n--, *p++) : 0; }
    int64_t number()
    {
        uint8_t b = byte();
        // Without bit 7 a single byte makes a small number from -1 to 14: 0x05 gives 4.
        if (!(b & 0x80))
            return static_cast<int64_t>(b & 0x0f) - 1;
        uint32_t v = static_cast<uint32_t>(byte()) << 24 | static_cast<uint32_t>(byte()) << 16 |
                     static_cast<uint32_t>(byte()) << 8 | byte();
        // Bit 6 chooses between the signed 32-bit range and 0 to 9999999, which reaches the radio
        // ids 7000000 and 8000000.
        return b & 0x40 ? static_cast<int32_t>(v) : static_cast<int64_t>(v % 10000000);
    }
    std::string bytes(size_t max)
    {
        // The modulus max + 1 lets the length reach max itself: with max 4, a byte of 9 gives 4
        // and a byte of 10 gives an empty value.
        size_t len = byte() % (max + 1);
        std::string s;
        for (size_t i = 0; i < len; i++)
            s.push_back(static_cast<char>(byte()));
        return s;
    }
};

struct column {
    const char *name;
    int bytes; /* 0: a number; else the most bytes of a text or bits value */
};

struct table {
    int number;
    std::vector<column> columns;
};

// The order of tables and columns decides which input byte lands where, so moving an entry changes
// what a saved input means.
const std::vector<table> tables = {
    {94, {{"wlcSecProfileAdminCommunity", 33}}},
    {96, {{"wlcRadiusSrvProfileAddress", 4}, {"wlcRadiusSrvProfilePort", 0}, {"wlcRadiusSrvProfileSecret", 65}}},
    {102, {{"wlcLocalServicesProfileAdminStatus", 0}, {"wlcLocalServicesProfilePort", 0}}},
    {103,
     {{"wlcWlanIfIndex", 0}, {"wlcWlanIfRadioIndexWTP", 0}, {"wlcWlanIfChannel", 0}, {"wlcWlanIfAutoSelectedChannel", 0},
      {"wlcWlanIfTxPower", 0}, {"wlcWlanIfProfIndex", 0}, {"wlcWlanIfType", 0}}},
    {104,
     {{"wlcWlanIfProfileIndex", 0}, {"wlcWlanIfProfileType", 0}, {"wlcWlanIfProfileBand", 0}, {"wlcWlanIfProfileMode", 0},
      {"wlcWlanIfProfileCountry", 6}, {"wlcWlanIfProfileSkipChannels24GHz", 2}, {"wlcWlanIfProfileSkipChannels5GHz", 4},
      {"wlcWlanIfProfileShortGI", 0}, {"wlcWlanIfProfileBandwidth", 0}, {"wlcWlanIfProfileSpatialStreams", 0},
      {"wlcWlanIfProfileBeaconPeriod", 0}, {"wlcWlanIfProfileDTIMPeriod", 0}, {"wlcWlanIfProfileBgScanning", 0},
      {"wlcWlanIfProfileAirtimeFairness", 0}}},
    {106, {{"wlcVSSIndex", 0}, {"wlcVSSProfIndex", 0}, {"wlcVSSwlanIfIndex", 0}}},
    {107,
     {{"wlcVSSProfileIndex", 0}, {"wlcVSSProfileId", 33}, {"wlcVSSProfileSecurity", 0}, {"wlcVSSProfileWpaMixedMode", 0},
      {"wlcVSSProfilePMF", 0}, {"wlcVSSProfileKey1", 65}, {"wlcVSSProfileWPAUnicastCipher", 1},
      {"wlcVSSProfileRSNUnicastCipher", 1}, {"wlcVSSProfileRsnPreauthentication", 0}, {"wlcVSSProfileUAPSD", 0},
      {"wlcVSSProfileLocal", 0}, {"wlcVSSProfileHidden", 0}, {"wlcVSSProfileWMM", 0}, {"wlcVSSProfileVlanId", 0},
      {"wlcVSSProfileTotal", 0}, {"wlcVSSProfileSoftTotal", 0}, {"wlcVSSProfileRSSIThresholdValue", 0},
      {"wlcVSSProfileRSSIThresholdGraceTime", 0}, {"wlcVSSProfileBandSteeringPreference", 0},
      {"wlcVSSProfileAdminStatus", 0}}},
    {108, {{"wlcACLProfileIndex", 0}, {"wlcACLProfileAddress", 6}}},
    {110,
     {{"wlcWlanHWIndex", 0}, {"wlcWlanHWTxPowerSteps", 64}, {"wlcWlanHWNoSpatialRx", 0}, {"wlcWlanHWBands", 1},
      {"wlcWlanHWModes", 1}, {"wlcWlanHWSupportedBandwidth", 1}, {"wlcWlanHWShortGI", 0}}},
    {117, {{"wlcVSSAuthProfileWlcVSSProfIndex", 0}, {"wlcVSSAuthProfileGroupRekeyStrict", 0},
           {"wlcVSSAuthProfileGroupRekeyTime", 0}}},
    {127, {{"wlcRateControlIndex", 0}, {"wlcRateControlSupported24Ghz", 2}, {"wlcRateControlSupported5Ghz", 1}}},
    {128, {{"wlcVSSProfileExtIndex", 0}, {"wlcVSSProfileExtDot11K", 0}, {"wlcVSSProfileExtDot11V", 0},
           {"wlcVSSProfileExtDot11R", 0}}},
};

// These are matched as prefixes. An entry that ends in a space closes its last word, while one
// like "interfaces wlan wlan" goes on with a number.
const char *const families[] = {
    "system leds ", "service ssh", "service telnet", "service gui", "service kyt disable",
    "system login user admin authentication plaintext-password ", "system wlan band-steering ",
    "interfaces bridge br", "controllers wlan country ", "controllers wlan installation ",
    "controllers wlan radios wifi", "interfaces wlan wlan", "system wlan radius wtp auth ",
};

[[noreturn]] void fail(const char *why, const std::string &cmd)
{
    fprintf(stderr, "%s: %s\n", why, cmd.c_str());
    abort();
}

int64_t number_of(void *row, const char *column)
{
    // Starts at -1, so that a failed read that leaves v alone gives a fixed value.
    int64_t v = -1;
    capwap_row_getint(row, column, &v);
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    capwap_wtp_t *wtp = test_wtp_new(CAPWAP_STATE_RUN);
    reader in{data, size};
    capwap_row_setint(cglob->mib_ac, "wlcACLedMode", in.number(), 1, nullptr);
    /* Relation indexes are unique per table, as the relations make them. */
    std::set<int> used[2];
    std::map<int, int> vss_relation; /* wlcVSSTable row number -> interface */
    for (const auto &t : tables) {
        int rows = 1 + in.byte() % 3;
        for (int r = 0; r < rows; r++) {
            void *row = nullptr;
            int rowno;
            if (mib_insert(t.number + MIB_SHADOW_OFFSET, &rowno, &row, 0) != 0)
                continue;
            // The defaults must come before the fuzzed values, or they would wipe them out.
            mib_setdefaults(t.number + MIB_SHADOW_OFFSET, row);
            for (const auto &c : t.columns) {
                if (!c.bytes) {
                    // An index is cut to its low byte before the modulus, so -1 becomes 255 % 3 =
                    // 0 and not a negative remainder.
                    int64_t v = in.number();
                    // Offset 9 follows "wlcWlanIf", and of the columns listed for table 103 only
                    // wlcWlanIfRadioIndexWTP has an R there. This test must come before the one
                    // for "Index", which would match that name too. A value of 3 becomes 7000000,
                    // 4 becomes 8000000 and 5 stays 5.
                    if (t.number == 103 && c.name[9] == 'R') /* the radio module index */
                        v = v % 3 == 0 ? 7000000 : v % 3 == 1 ? 8000000 : v;
                    else if (strstr(c.name, "Index") || strstr(c.name, "ProfIndex")) /* rows meet */
                        v = (v & 0xff) % 3;
                    capwap_row_setint(row, c.name, v, 1, nullptr);
                } else {
                    std::string b = in.bytes(static_cast<size_t>(c.bytes));
                    // The text may hold any byte, control characters included, which is what gives
                    // the control character check below its work.
                    capwap_row_setbytes(row, c.name, b.data(), static_cast<int>(b.size()), 1, nullptr);
                }
            }
            mib_release(row, 0);
            bool is_vss = t.number == 106;
            if (t.number == 103 || is_vss) {
                int index = in.byte() % 17; /* 16: no relation */
                // A repeated index makes insert report false, and the row then stays without a
                // relation. used[0] serves the radios and used[1] the interfaces, so wifi0 and
                // wlan0 can both exist.
                if (index < 16 && used[is_vss].insert(index).second) {
                    zemorel_t *z = dll_zemorellist_insert_last(wtp, t.number + MIB_SHADOW_OFFSET, rowno,
                                                               is_vss ? "wlan" : "wifi");
                    if (z) {
                        // Replaces the number the list gave the relation with the fuzzed one.
                        z->index = index;
                        if (is_vss)
                            vss_relation[rowno] = index;
                    }
                }
            }
        }
    }
    wtp_cmdlist_t *list = wtp_cmdlist_new();
    if (wtp_config_translate(wtp, list) != 1)
        fail("the run ended", "");
    std::set<std::string> cmds;
    for (int i = 0; i < wtp_cmdlist_count(list); i++) {
        std::string c = wtp_cmdlist_get(list, i);
        cmds.insert(c);
        bool owned = false;
        // rfind from position 0 can match only at the start, so this is a prefix test.
        for (const char *f : families)
            owned = owned || c.rfind(f, 0) == 0;
        if (!owned)
            fail("outside the owned families", c);
        // The unsigned type matters: as signed characters, bytes from 0x80 up would be negative
        // and count as below 0x20.
        for (unsigned char ch : c)
            if (ch < 0x20 || ch == 0x7f)
                fail("control character", c);
        int n = -1;
        if ((sscanf(c.c_str(), "controllers wlan radios wifi%d ", &n) == 1 && (n < 0 || n > 15)) ||
            (sscanf(c.c_str(), "interfaces wlan wlan%d ", &n) == 1 && (n < 0 || n > 31)))
            fail("radio or interface number", c);
    }
    /* Every interface written has its SSID and its radio: the radio
     * configuration program refuses the whole device otherwise. */
    std::set<int> written;
    for (const std::string &c : cmds) {
        int n = -1;
        if (sscanf(c.c_str(), "interfaces wlan wlan%d ", &n) == 1)
            written.insert(n);
    }
    for (int n : written) {
        // The space at the end keeps wlan1 from matching the lines of wlan10.
        std::string prefix = "interfaces wlan wlan" + std::to_string(n) + " ";
        bool ssid = false;
        // The SSID line is matched by its start because the name after it varies; the radio lines
        // are looked up whole.
        for (const std::string &c : cmds)
            ssid = ssid || c.rfind(prefix + "type access-point ssid ", 0) == 0;
        if (!ssid || (!cmds.count(prefix + "phy wifi0") && !cmds.count(prefix + "phy wifi1")))
            fail("interface without its SSID or radio", prefix);
    }
    /* A failed security is never an open network. */
    for (const auto &rel : vss_relation) {
        void *vss = nullptr;
        int len;
        if (mib_get(WTP_TBL_VSS, rel.first, 0, &vss, &len) != 0 || !vss)
            continue;
        void *profile = capwap_mib_find_row(WTP_TBL_VSS_PROFILE, "wlcVSSProfileIndex",
                                            number_of(vss, "wlcVSSProfIndex"), nullptr);
        mib_release(vss, 0);
        if (!profile)
            continue;
        int64_t s = number_of(profile, "wlcVSSProfileSecurity");
        int64_t w = number_of(profile, "wlcVSSProfileWpaMixedMode");
        mib_release(profile, 0);
        std::string prefix = "interfaces wlan wlan" + std::to_string(rel.second) + " ";
        // Open by intent are security 1, and security 4 with a mixed mode outside 1 to 5: 4 with
        // mode 0 is open, 4 with mode 3 is not.
        bool open = s == 1 || (s == 4 && (w < 1 || w > 5));
        // The line "akm none" may stand for a profile that is not open only if the same interface
        // is also disabled.
        if (!open && cmds.count(prefix + "type access-point security akm none") && !cmds.count(prefix + "disable"))
            fail("failed security without disable", prefix);
    }
    wtp_cmdlist_free(list);
    test_wtp_free(wtp);
    return 0;
}
