/* The translation of the controller's rows into configuration commands:
 * tables of rows against exact command lists and the texts reported to
 * the controller, and hostile controller text through the configuration
 * thread into the stand-in configuration daemon. */
#include "capwap_fixture.h"

#include <time.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include "cfgd_testing.h"
#include "domain_file.h"
#include "ostrel.h"

namespace {

using cmds = std::vector<std::string>;

/* A column value for a row: a number, or bytes (texts, bits, addresses). */
struct val {
    // Tells which of the two values counts: s when true, i when false. set_cols() picks the row
    // setter by it, so a number given as text would go in as bytes.
    bool bytes = false;
    int64_t i = 0;
    std::string s;
    // The constructors are implicit so that a column list can mix numbers and texts. The int
    // overload is needed beside the int64_t one: a literal 0 would otherwise convert equally well
    // to int64_t and to a null const char *, and the call would be ambiguous.
    val(int64_t v) : i(v) {}
    val(int v) : i(v) {}
    // This form ends at the first zero byte. Binary values that hold zeros, such as the MAC
    // address 00:11:22:aa:bb:cc, have to come as a std::string with an explicit length.
    val(const char *t) : bytes(true), s(t) {}
    val(std::string t) : bytes(true), s(std::move(t)) {}
};
using cols = std::map<std::string, val>;

/* Bits columns as the row holds them: bit 0 is the lowest of byte 0. */
std::string bits(std::initializer_list<int> set, int nbytes)
{
    // bits({0, 12, 13}, 2) gives the bytes 0x01 0x30. An empty set gives nbytes zero bytes, which
    // is a value with nothing set and not an empty value. A bit must be below nbytes * 8, since
    // the index is not checked.
    std::string b(static_cast<size_t>(nbytes), '\0');
    for (int bit : set)
        b[static_cast<size_t>(bit / 8)] = static_cast<char>(b[static_cast<size_t>(bit / 8)] | (1 << (bit % 8)));
    return b;
}

// Writes the columns in name order, as the map holds them. A setter that fails is recorded with
// the column name and the loop goes on, so a misspelled column shows up as a failure of its own
// and not just as a puzzling command list later.
void set_cols(void *row, const cols &c)
{
    for (const auto &kv : c) {
        int r = kv.second.bytes ? capwap_row_setbytes(row, kv.first.c_str(), kv.second.s.data(),
                                                      static_cast<int>(kv.second.s.size()), 1, nullptr)
                                : capwap_row_setint(row, kv.first.c_str(), kv.second.i, 1, nullptr);
        EXPECT_EQ(r, 0) << "cannot set " << kv.first;
    }
}

/* Inserts a row of a plain table number with its defaults and c; the row
 * number comes back. */
int insert(int table, const cols &c)
{
    void *row = nullptr;
    int rowno = -1;
    EXPECT_EQ(mib_insert(table + MIB_SHADOW_OFFSET, &rowno, &row, 0), 0);
    // The defaults go in before the columns of the case; the other way round they would overwrite
    // them.
    mib_setdefaults(table + MIB_SHADOW_OFFSET, row);
    set_cols(row, c);
    // The row is released at once and stays in its table, where the translation's own table walks
    // find it. Translate::row() is the counterpart for calls that take row pointers.
    mib_release(row, 0);
    return rowno;
}

/* A held row for the direct calls; released by the fixture. */
cmds list_of(wtp_cmdlist_t *l)
{
    // Copies the texts out, so the result stays valid after the command list is freed. The tests
    // depend on that when they replace the list and still compare an earlier result.
    cmds out;
    for (int i = 0; i < wtp_cmdlist_count(l); i++)
        out.push_back(wtp_cmdlist_get(l, i));
    return out;
}

/* The 2.4 GHz radio every case starts from. */
const cols radio_if = {{"wlcWlanIfIndex", 1}, {"wlcWlanIfRadioIndexWTP", 7000000}, {"wlcWlanIfProfIndex", 10},
                       {"wlcWlanIfChannel", 6}, {"wlcWlanIfTxPower", 30}};
// Index 10 is what wlcWlanIfProfIndex of the radio row refers to. Mode 7 stands for 802.11b, g and
// n together, bandwidth 2 for 20MHz, and a country without a suffix for indoor and outdoor use.
const cols radio_profile = {{"wlcWlanIfProfileIndex", 10}, {"wlcWlanIfProfileBand", 1}, {"wlcWlanIfProfileMode", 7},
                            {"wlcWlanIfProfileCountry", "DE"}, {"wlcWlanIfProfileBandwidth", 2}};
// One bit for each 802.11 mode the hardware can do. Bit 5 is 802.11ax: the case that leaves it out
// gets the report that the mode is not supported.
const std::string all_modes = bits({0, 1, 2, 3, 4, 5}, 1);
// Hardware that can do everything the plain cases ask for. The power steps are in half dBm, so
// 40,34,28 means 20, 17 and 14 dBm. In the band bits, bit 0 is 2.4GHz and bit 1 is 5GHz; in the
// bandwidth bits, bit 2 is 80MHz.
const cols radio_hw = {{"wlcWlanHWIndex", 0}, {"wlcWlanHWTxPowerSteps", "40,34,28"},
                       {"wlcWlanHWNoSpatialRx", 2}, {"wlcWlanHWBands", bits({0, 1}, 1)},
                       {"wlcWlanHWModes", all_modes}, {"wlcWlanHWSupportedBandwidth", bits({0, 1, 2}, 1)},
                       {"wlcWlanHWShortGI", 1}};

// Returns a copy of base in which the columns of more win. The erase comes first because emplace
// leaves an existing key alone, and operator[] is no way out because val has no default
// constructor.
cols with(cols base, const cols &more)
{
    for (const auto &kv : more) {
        base.erase(kv.first);
        base.emplace(kv.first, kv.second);
    }
    return base;
}

// Fixture for calling the translation directly. It supplies a running WTP, the etsi domain and an
// empty command list. Rows from row() stay held and are passed as pointers, rows from insert() are
// found by table walks; commands() then shows what was written and reports() what the controller
// was told.
class Translate : public WtpTest {
protected:
    wtp_cmdlist_t *list = nullptr;
    std::vector<void *> held;

    void SetUp() override
    {
        WtpTest::SetUp();
        wtp->state = CAPWAP_STATE_RUN;
        // The domain text ends in a newline, but the reports name the domain as 'etsi', so the
        // newline must be stripped on reading.
        set_domain("etsi\n");
        list = wtp_cmdlist_new();
    }

    void TearDown() override
    {
        // Held rows and the list go before the base fixture is torn down, while the tables they
        // belong to still exist.
        for (void *r : held)
            mib_release(r, 0);
        wtp_cmdlist_free(list);
        WtpTest::TearDown();
    }

    // Inserts like insert() but keeps the row and returns its pointer, which stays valid until
    // clear_rows() or TearDown() releases it. Callers leave the release to these two.
    void *row(int table, const cols &c)
    {
        void *r = nullptr;
        int rowno;
        EXPECT_EQ(mib_insert(table + MIB_SHADOW_OFFSET, &rowno, &r, 0), 0);
        mib_setdefaults(table + MIB_SHADOW_OFFSET, r);
        set_cols(r, c);
        held.push_back(r);
        return r;
    }

    /* What the controller was told: "level:text". */
    cmds reports()
    {
        // Looks at WTP_INFO messages and skips other types. The tests call sent() and drop its
        // result before a case, so that what shows up here belongs to that case alone.
        cmds out;
        for (const auto &m : sent()) {
            if (m.type != CAPWAP_MSG_WTP_INFO)
                continue;
            /* One element: type, length, then level, text length, text. */
            auto e = m.elems();
            // Type and length take two bytes each, so the level is e[4], the text length e[5], and
            // the text starts at e[6]. Six bytes are the shortest complete element, one with an
            // empty text.
            if (e.size() < 6)
                continue;
            out.push_back(std::to_string(e[4]) + ":" + std::string(e.begin() + 6, e.end()));
        }
        return out;
    }

    cmds commands() { return list_of(list); }

    /* Every row the translation reads (held rows are released first). */
    void clear_rows()
    {
        // The rows are released before their tables are emptied, and held is cleared so that
        // TearDown() does not release them again. A test that inserts into a further table needs
        // that table in the list below, or its rows carry over into the next case.
        for (void *r : held)
            mib_release(r, 0);
        held.clear();
        for (int t : {WTP_TBL_SEC_PROFILE, WTP_TBL_RADIUS_PROFILE, WTP_TBL_LOCAL_SERVICES, WTP_TBL_WLANIF,
                      WTP_TBL_WLANIF_PROFILE, WTP_TBL_VSS, WTP_TBL_VSS_PROFILE, WTP_TBL_ACL_PROFILE,
                      WTP_TBL_WLAN_HW, WTP_TBL_VSS_AUTH, WTP_TBL_RATE_CONTROL, WTP_TBL_VSS_EXT})
            capwap_mib_delete_rows(t);
    }
};

/* ---- radios --------------------------------------------------------------- */

struct radio_case {
    const char *name;
    // Changes to radio_if, radio_profile and radio_hw, in that order. Empty columns leave the base
    // row as it is, so a case names just what it is about.
    cols wlanif, profile, hw;
    cmds expect; /* after "controllers wlan " */
    cmds reported;
};

TEST_F(Translate, RadioTable)
{
    // What the base rows give. Power 30 picks step 28, which is 14 dBm; beacon interval and
    // airtime fairness come from the table defaults. The positions matter, because the helpers and
    // several cases index into this list: 3 is the channel, 5 the band, 6 short-gi, 9 the beacon
    // interval and 10 airtime fairness.
    const cmds base = {"radios wifi0 mode 802.11b", "radios wifi0 mode 802.11g", "radios wifi0 mode 802.11n",
                       "radios wifi0 channel 6", "radios wifi0 tx-power dbm 14", "radios wifi0 band 2.4GHz",
                       "radios wifi0 short-gi true", "radios wifi0 spatial-streams 2",
                       "radios wifi0 bandwidth 20MHz", "radios wifi0 beacon-interval 100",
                       "radios wifi0 airtime-fairness false"};
    // Puts head in front of the base commands from position from on. tail(4, ...) replaces the
    // modes and the channel, tail(3, ...) just the modes, and tail(0, ...) puts commands in front
    // of the whole list.
    auto tail = [&](size_t from, cmds head) {
        head.insert(head.end(), base.begin() + static_cast<long>(from), base.end());
        return head;
    };
    // The base list with one command exchanged, for settings that change a value but not the
    // order.
    auto base_set = [&](size_t i, const char *c) {
        cmds r = base;
        r[i] = c;
        return r;
    };
    auto base_plus = [&](const char *c) {
        cmds r = base;
        r.push_back(c);
        return r;
    };
    // Stands alone when the country or the mode is refused, since these are checked before the
    // first command is written. A later refusal does not take back what is already in the list:
    // the commands up to that point stay and the disable follows them.
    const cmds disabled = {"radios wifi0 disable"};
    // In this table a level 3 report goes with a disabled radio, and this text then comes last.
    // Level 2 means that a setting was dropped or adjusted and the radio stays up.
    const char *dis = "3:Configuration: Radio module wifi0 has been disabled";
    /* 5 GHz: country and installation, channel 36. */
    const cols five = {{"wlcWlanIfProfileBand", 2}, {"wlcWlanIfProfileMode", 6}};
    // The 5 GHz counterpart of base from the mode on. It has one mode command in place of three,
    // because mode 6 is 802.11a alone.
    const cmds five_tail = {"radios wifi0 mode 802.11a", "radios wifi0 channel 36", "radios wifi0 tx-power dbm 14",
                            "radios wifi0 band 5GHz", "radios wifi0 short-gi true", "radios wifi0 spatial-streams 2",
                            "radios wifi0 bandwidth 20MHz", "radios wifi0 beacon-interval 100",
                            "radios wifi0 airtime-fairness false"};
    // Country and installation come before the radio's own commands, so positions in the result
    // shift with the length of head: the channel is at 3 after two commands and at 4 after three.
    auto with5 = [&](cmds head) {
        head.insert(head.end(), five_tail.begin(), five_tail.end());
        return head;
    };
    // The last letter of the country chooses the installation: DEI indoor, DEO outdoor, DE both.
    // Channel 36 is for indoor use, so it passes with DEI and is refused with DE, where 100
    // passes. Blocked channel bits count from channel 1, so bit 5 is channel 6, and bits 0, 12 and
    // 13 are 1, 13 and 14, of which the domain drops 14. A forbidden configured channel disables
    // the radio, while a forbidden or blocked auto-selected one falls back to auto.
    const radio_case table[] = {
        {"plain 2.4 GHz", {}, {}, {}, base, {}},
        {"5 GHz indoor", {{"wlcWlanIfChannel", 36}}, with(five, {{"wlcWlanIfProfileCountry", "DEI"}}), {},
         with5({"country DE", "installation indoor"}), {}},
        {"5 GHz outdoor", {{"wlcWlanIfChannel", 100}}, with(five, {{"wlcWlanIfProfileCountry", "DEO"}}), {},
         [&] {
             cmds c = with5({"country DE", "installation outdoor"});
             // Two commands of head and one mode come before the channel.
             c[3] = "radios wifi0 channel 100";
             return c;
         }(),
         {}},
        {"5 GHz both", {{"wlcWlanIfChannel", 100}}, five, {},
         [&] {
             cmds c = with5({"country DE", "installation indoor", "installation outdoor"});
             // With both installations there are three commands in front, so the channel moves to
             // position 4.
             c[4] = "radios wifi0 channel 100";
             return c;
         }(),
         {}},
        {"5 GHz both refuses an indoor-only channel", {{"wlcWlanIfChannel", 36}}, five, {},
         {"country DE", "installation indoor", "installation outdoor", "radios wifi0 mode 802.11a",
          "radios wifi0 disable"},
         {"3:Configuration: Channel '36' not allowed by the 'etsi' regulatory domain", dis}},
        {"country outside the domain", {}, {{"wlcWlanIfProfileCountry", "US"}}, {}, disabled,
         {"3:Configuration: Country 'US' doesn't belong to the 'etsi' regulatory domain", dis}},
        {"configured channel forbidden", {{"wlcWlanIfChannel", 14}}, {}, {},
         {"radios wifi0 mode 802.11b", "radios wifi0 mode 802.11g", "radios wifi0 mode 802.11n",
          "radios wifi0 disable"},
         {"3:Configuration: Channel '14' not allowed by the 'etsi' regulatory domain", dis}},
        {"auto-selected channel forbidden", {{"wlcWlanIfChannel", 0}, {"wlcWlanIfAutoSelectedChannel", 14}}, {}, {},
         tail(4, {"radios wifi0 mode 802.11b", "radios wifi0 mode 802.11g", "radios wifi0 mode 802.11n",
                  "radios wifi0 channel auto"}),
         {}},
        {"auto-selected channel blocked", {{"wlcWlanIfChannel", -1}, {"wlcWlanIfAutoSelectedChannel", 6}},
         {{"wlcWlanIfProfileSkipChannels24GHz", bits({5}, 2)}}, {},
         tail(4, {"radios wifi0 auto-channel-selection blocked-channels 6", "radios wifi0 mode 802.11b",
                  "radios wifi0 mode 802.11g", "radios wifi0 mode 802.11n", "radios wifi0 channel auto"}),
         {}},
        {"auto-selected channel free", {{"wlcWlanIfChannel", -1}, {"wlcWlanIfAutoSelectedChannel", 11}},
         {{"wlcWlanIfProfileSkipChannels24GHz", bits({5}, 2)}}, {},
         tail(4, {"radios wifi0 auto-channel-selection blocked-channels 6", "radios wifi0 mode 802.11b",
                  "radios wifi0 mode 802.11g", "radios wifi0 mode 802.11n", "radios wifi0 channel 11"}),
         {}},
        {"no channel at all", {{"wlcWlanIfChannel", -1}, {"wlcWlanIfAutoSelectedChannel", 0}}, {}, {},
         tail(4, {"radios wifi0 mode 802.11b", "radios wifi0 mode 802.11g", "radios wifi0 mode 802.11n",
                  "radios wifi0 channel auto"}),
         {}},
        {"blocked channels beyond the domain", {}, {{"wlcWlanIfProfileSkipChannels24GHz", bits({0, 12, 13}, 2)}}, {},
         tail(0, {"radios wifi0 auto-channel-selection blocked-channels 1,13"}),
         {"2:Configuration: Some blocked-channels were discarded due to regulatory domain restrictions"}},
        {"blocked channels of a missing band", {}, {{"wlcWlanIfProfileSkipChannels24GHz", bits({0}, 2)}},
         {{"wlcWlanHWBands", bits({1}, 1)}},
         {"radios wifi0 mode 802.11b", "radios wifi0 mode 802.11g", "radios wifi0 mode 802.11n",
          "radios wifi0 channel 6", "radios wifi0 tx-power dbm 14", "radios wifi0 disable"},
         {"2:Configuration: Radio module wifi0 doesn't support 2.4GHz blocked-channels",
          "3:Configuration: Radio module wifi0 doesn't support 2.4GHz band", dis}},
        {"mode 18 without 802.11ax", {}, {{"wlcWlanIfProfileMode", 18}}, {{"wlcWlanHWModes", bits({0, 1, 2, 3, 4}, 1)}},
         base, {"2:Configuration: Radio module wifi0 doesn't support mode '802.11ax'"}},
        {"mode 24 on all modes", {}, {{"wlcWlanIfProfileMode", 24}}, {},
         tail(3, {"radios wifi0 mode 802.11ax"}), {}},
        {"mode 12 has no word", {}, {{"wlcWlanIfProfileMode", 12}}, {}, disabled,
         {"3:Configuration: No valid mode available for radio module wifi0", dis}},
        {"tx power without steps", {}, {}, {{"wlcWlanHWTxPowerSteps", ""}},
         {"radios wifi0 mode 802.11b", "radios wifi0 mode 802.11g", "radios wifi0 mode 802.11n",
          "radios wifi0 channel 6", "radios wifi0 disable"},
         {dis}},
        {"band 4 writes no band", {}, {{"wlcWlanIfProfileBand", 4}}, {},
         [&] {
             // Position 5 is the band command. A band value without a word is passed over in
             // silence, and the radio stays enabled.
             cmds c = base;
             c.erase(c.begin() + 5);
             return c;
         }(),
         {}},
        {"short-gi off", {}, {{"wlcWlanIfProfileShortGI", 2}}, {},
         base_set(6, "radios wifi0 short-gi false"),
         {}},
        {"short-gi without hardware", {}, {}, {{"wlcWlanHWShortGI", 2}},
         [&] {
             // A profile that turns short-gi off still writes the command, with false. Hardware
             // that cannot do it gets no such command at all, only a report, hence the erased
             // position 6.
             cmds c = base;
             c.erase(c.begin() + 6);
             return c;
         }(),
         {"2:Configuration: Radio module wifi0 doesn't support 'short-gi'"}},
        {"spatial streams lowered", {}, {{"wlcWlanIfProfileSpatialStreams", 3}}, {}, base,
         {"2:Configuration: Radio module wifi0 supports up to '2' spatial streams"}},
        {"40 MHz in 2.4 GHz", {}, {{"wlcWlanIfProfileBandwidth", 3}}, {},
         {"radios wifi0 mode 802.11b", "radios wifi0 mode 802.11g", "radios wifi0 mode 802.11n",
          "radios wifi0 channel 6", "radios wifi0 tx-power dbm 14", "radios wifi0 band 2.4GHz",
          "radios wifi0 short-gi true", "radios wifi0 spatial-streams 2", "radios wifi0 disable"},
         {"3:Configuration: Only bandwidth '20MHz' is allowed in the 2.4GHz band", dis}},
        {"80 MHz missing in hardware", {}, {{"wlcWlanIfProfileBandwidth", 4}}, {{"wlcWlanHWSupportedBandwidth", bits({0, 1}, 1)}},
         {"radios wifi0 mode 802.11b", "radios wifi0 mode 802.11g", "radios wifi0 mode 802.11n",
          "radios wifi0 channel 6", "radios wifi0 tx-power dbm 14", "radios wifi0 band 2.4GHz",
          "radios wifi0 short-gi true", "radios wifi0 spatial-streams 2", "radios wifi0 disable"},
         {"3:Configuration: Radio module wifi0 doesn't support bandwidth '80MHz'", dis}},
        {"80 MHz with 802.11n at 5 GHz", {{"wlcWlanIfChannel", 100}},
         with(five, {{"wlcWlanIfProfileMode", 10}, {"wlcWlanIfProfileBandwidth", 4}}), {},
         {"country DE", "installation indoor", "installation outdoor", "radios wifi0 mode 802.11n",
          "radios wifi0 channel 100", "radios wifi0 tx-power dbm 14", "radios wifi0 band 5GHz",
          "radios wifi0 short-gi true", "radios wifi0 spatial-streams 2", "radios wifi0 disable"},
         {"3:Configuration: Bandwidth '80MHz' is not allowed for 802.11n", dis}},
        {"40 MHz with 802.11a at 5 GHz", {{"wlcWlanIfChannel", 100}}, with(five, {{"wlcWlanIfProfileBandwidth", 3}}), {},
         {"country DE", "installation indoor", "installation outdoor", "radios wifi0 mode 802.11a",
          "radios wifi0 channel 100", "radios wifi0 tx-power dbm 14", "radios wifi0 band 5GHz",
          "radios wifi0 short-gi true", "radios wifi0 spatial-streams 2", "radios wifi0 disable"},
         {"3:Configuration: Bandwidth '40MHz' is not allowed for 802.11a", dis}},
        {"40 MHz with 802.11a/n at 5 GHz", {{"wlcWlanIfChannel", 100}},
         with(five, {{"wlcWlanIfProfileMode", 11}, {"wlcWlanIfProfileBandwidth", 3}}), {},
         {"country DE", "installation indoor", "installation outdoor", "radios wifi0 mode 802.11n",
          "radios wifi0 mode 802.11a", "radios wifi0 channel 100", "radios wifi0 tx-power dbm 14",
          "radios wifi0 band 5GHz", "radios wifi0 short-gi true", "radios wifi0 spatial-streams 2",
          "radios wifi0 bandwidth 40MHz", "radios wifi0 beacon-interval 100", "radios wifi0 airtime-fairness false"},
         {}},
        {"5 GHz band missing", {{"wlcWlanIfChannel", 100}}, five, {{"wlcWlanHWBands", bits({0}, 1)}},
         {"country DE", "installation indoor", "installation outdoor", "radios wifi0 mode 802.11a",
          "radios wifi0 channel 100", "radios wifi0 tx-power dbm 14", "radios wifi0 disable"},
         {"3:Configuration: Radio module wifi0 doesn't support 5GHz band", dis}},
        {"beacon 20", {}, {{"wlcWlanIfProfileBeaconPeriod", 20}}, {},
         base_set(9, "radios wifi0 beacon-interval 40"),
         {"2:Configuration: Radio module wifi0 supports 'beacon-interval' from '40' up to '3500' ms"}},
        {"beacon 39", {}, {{"wlcWlanIfProfileBeaconPeriod", 39}}, {},
         base_set(9, "radios wifi0 beacon-interval 40"),
         {"2:Configuration: Radio module wifi0 supports 'beacon-interval' from '40' up to '3500' ms"}},
        {"beacon 40 passes", {}, {{"wlcWlanIfProfileBeaconPeriod", 40}}, {},
         base_set(9, "radios wifi0 beacon-interval 40"),
         {}},
        {"beacon 3501", {}, {{"wlcWlanIfProfileBeaconPeriod", 3501}}, {},
         base_set(9, "radios wifi0 beacon-interval 3500"),
         {"2:Configuration: Radio module wifi0 supports 'beacon-interval' from '40' up to '3500' ms"}},
        {"beacon 3500 passes", {}, {{"wlcWlanIfProfileBeaconPeriod", 3500}}, {},
         base_set(9, "radios wifi0 beacon-interval 3500"),
         {}},
        {"background scanning, fairness on", {},
         {{"wlcWlanIfProfileBgScanning", 2}, {"wlcWlanIfProfileAirtimeFairness", 1}}, {},
         [&] {
             // Background scanning is written just before airtime fairness, so it takes position
             // 10 and the fairness command, now true, moves to the end.
             cmds c = base;
             c[10] = "radios wifi0 background-scanning enable";
             c.push_back("radios wifi0 airtime-fairness true");
             return c;
         }(),
         {}},
        {"radio type off", {{"wlcWlanIfType", 1}}, {}, {},
         base_plus("radios wifi0 disable"),
         {}},
        {"profile type off", {}, {{"wlcWlanIfProfileType", 1}}, {},
         base_plus("radios wifi0 disable"),
         {}},
    };
    for (const auto &t : table) {
        SCOPED_TRACE(t.name);
        // A fresh list and drained messages for each case; otherwise the commands and reports of
        // earlier cases would count too. The rows of earlier cases stay held until teardown, which
        // does not disturb the result because the call is given its rows as arguments.
        wtp_cmdlist_free(list);
        list = wtp_cmdlist_new();
        sent();
        void *wi = row(103, with(radio_if, t.wlanif));
        void *pr = row(104, with(radio_profile, t.profile));
        void *hw = row(110, with(radio_hw, t.hw));
        // The result is 1 even when the radio ends up disabled: a refused setting is an outcome of
        // the translation, not a failure of the call.
        ASSERT_EQ(wtp_config_radio(list, 0, wi, pr, hw), 1);
        cmds expect;
        for (const auto &c : t.expect)
            expect.push_back("controllers wlan " + c);
        EXPECT_EQ(commands(), expect);
        EXPECT_EQ(reports(), t.reported);
    }
}

TEST_F(Translate, TxPowerTakesTheClosestStep)
{
    // The step with the smallest distance wins and is halved for the command. Power 30 is 2 away
    // from 28 and 4 from 34, giving 14. Power 31 is 3 away from both, and the tie goes to 34,
    // giving 17; likewise 37 goes to 40 and gives 20. Values outside the range, such as 0 and 100,
    // end at the nearest end of the list.
    const struct {
        int power;
        const char *steps;
        const char *dbm;
    } table[] = {{30, "40,34,28", "14"}, {31, "40,34,28", "17"}, {0, "40,34,28", "14"}, {100, "40,34,28", "20"},
                 {37, "40,34,28", "20"}, {36, "40,34,28", "17"}, {30, "24", "12"}};
    for (const auto &t : table) {
        SCOPED_TRACE(std::to_string(t.power) + " of " + t.steps);
        wtp_cmdlist_free(list);
        list = wtp_cmdlist_new();
        void *wi = row(103, with(radio_if, {{"wlcWlanIfTxPower", t.power}}));
        void *pr = row(104, radio_profile);
        void *hw = row(110, with(radio_hw, {{"wlcWlanHWTxPowerSteps", t.steps}}));
        ASSERT_EQ(wtp_config_radio(list, 0, wi, pr, hw), 1);
        // Position 4 follows the three mode commands and the channel.
        EXPECT_EQ(commands()[4], std::string("controllers wlan radios wifi0 tx-power dbm ") + t.dbm);
    }
}

/* ---- WLAN interfaces ------------------------------------------------------- */

const cols vss_profile = {{"wlcVSSProfileIndex", 5}, {"wlcVSSProfileId", "corp"}};

struct iface_case {
    const char *name;
    cols profile;
    std::vector<cols> extra; /* rows of other tables: {"#table", n} first */
    cmds expect;             /* after "interfaces wlan wlan3 " unless it starts with "/" */
    cmds reported;
    // When false, the translation gets a null pointer for the extension row and ext_cols is not
    // looked at.
    bool ext = false;
    cols ext_cols = {};
};

class Interface : public Translate {
protected:
    // Runs one case as interface number 3. The translation gets profile, extension and radio rows
    // as pointers, but finds MAC filters, rates, RADIUS servers and rekeying by walking tables.
    // That is why the extra rows go in through insert() and why the rows of the case before have
    // to be gone first. band reaches the radio profile and chooses the rate set.
    void run(const iface_case &t, int band = 1)
    {
        SCOPED_TRACE(t.name);
        mib_reset_all_rows();
        wtp_cmdlist_free(list);
        list = wtp_cmdlist_new();
        sent();
        for (const auto &r : t.extra) {
            // Works on a copy because the "#table" marker has to be removed: it is no column, and
            // set_cols() would report it as one that cannot be set.
            cols c = r;
            int table = static_cast<int>(c.at("#table").i);
            c.erase("#table");
            insert(table, c);
        }
        void *pr = row(107, with(vss_profile, t.profile));
        // Index 5 is the index of vss_profile. Rows in extra use the same number when they belong
        // to this profile, and 6 when the case wants them ignored.
        void *ext = t.ext ? row(128, with({{"wlcVSSProfileExtIndex", 5}}, t.ext_cols)) : nullptr;
        void *wi = row(103, radio_if);
        void *wp = row(104, with(radio_profile, {{"wlcWlanIfProfileBand", band}, {"wlcWlanIfProfileDTIMPeriod", 2}}));
        ASSERT_EQ(wtp_config_interface(list, 3, pr, ext, wi, wp), 1);
        cmds expect;
        for (const auto &c : t.expect)
            expect.push_back(c[0] == '/' ? c.substr(1) : "interfaces wlan wlan3 " + c);
        EXPECT_EQ(commands(), expect);
        EXPECT_EQ(reports(), t.reported);
    }

    /* Rows of earlier cases would be found by the table walks. */
    void mib_reset_all_rows() { clear_rows(); }
};

// The commands of an open network with default settings: bridge br0 without a VLAN, and both
// limits at 64. The akm command has to stay last, because open_with() and the security cases cut
// off exactly the last element to put something in its place or in front of it.
const cmds open_head = {"type access-point ssid \"corp\"", "phy wifi0", "type access-point dtim 2",
                        "type access-point wmm true", "bridge-group bridge br0", "type access-point max-clients hard-limit 64",
                        "type access-point max-clients soft-limit 64", "type access-point security akm none"};

// Builds an open network with additions. before_security goes in front of the akm command and
// after goes behind it, which follows the order in which the translation writes: settings,
// security, then filters, thresholds, rates and the final disable.
cmds open_with(std::initializer_list<std::string> after, std::initializer_list<std::string> before_security = {})
{
    cmds c(open_head.begin(), open_head.end() - 1);
    c.insert(c.end(), before_security);
    c.push_back(open_head.back());
    c.insert(c.end(), after);
    return c;
}

// Sent when a setting is refused but the interface is still written, with a disable at its end. An
// interface switched off by its AdminStatus ends in the same command without this report.
const char *const IF_DISABLED = "3:Configuration: Interface wlan3 has been disabled";
const char *const IF_LEFT_OUT = "3:Configuration: Interface wlan3 has been left out";

TEST_F(Interface, SettingsTable)
{
    // The limits are clamped to 1..255, but the comparison uses the configured values: with hard 0
    // and soft 1 the report says (1) against (0), although the hard limit was written as 1. The
    // signal threshold is the value plus 96, at most 50: -70 gives 26, -46 gives 50, -40 would
    // give 56 and is cut to 50, -95 gives 1, and -96 gives 0, for which nothing is written. The
    // grace time is 5 unless set.
    const iface_case table[] = {
        {"open defaults", {}, {}, open_head, {}},
        {"flags", {{"wlcVSSProfileUAPSD", 2}, {"wlcVSSProfileLocal", 2}, {"wlcVSSProfileHidden", 1},
                   {"wlcVSSProfileWMM", 1}, {"wlcVSSProfileVlanId", 7}},
         {},
         {"type access-point ssid \"corp\"", "phy wifi0", "type access-point no-u-apsd", "type access-point dtim 2",
          "type access-point client-isolation", "type access-point disable-broadcast-ssid", "type access-point wmm true",
          "bridge-group bridge br7", "type access-point max-clients hard-limit 64",
          "type access-point max-clients soft-limit 64", "type access-point security akm none"},
         {}},
        {"WMM off and VLAN 1 write nothing", {{"wlcVSSProfileWMM", 2}, {"wlcVSSProfileVlanId", 1}}, {},
         [] {
             // Position 3 is the WMM command, which disappears when WMM is off. VLAN 1 counts as
             // untagged: the bridge stays br0, whereas VLAN 7 in the case before leads to br7.
             cmds c = open_head;
             c.erase(c.begin() + 3);
             return c;
         }(),
         {}},
        {"hard limit 0 becomes 1, soft above it disables", {{"wlcVSSProfileTotal", 0}, {"wlcVSSProfileSoftTotal", 1}}, {},
         {"type access-point ssid \"corp\"", "phy wifi0", "type access-point dtim 2", "type access-point wmm true", "bridge-group bridge br0",
          "type access-point max-clients hard-limit 1", "type access-point security akm none", "disable"},
         {"2:Interface wlan3 supports 'hard-limit' from '1' up to '255'",
          "3:Configuration: The 'soft-limit' (1) must be smaller or equal than the 'hard-limit' (0)", IF_DISABLED}},
        {"limits 255 and 256", {{"wlcVSSProfileTotal", 256}, {"wlcVSSProfileSoftTotal", 255}}, {},
         {"type access-point ssid \"corp\"", "phy wifi0", "type access-point dtim 2", "type access-point wmm true", "bridge-group bridge br0",
          "type access-point max-clients hard-limit 255", "type access-point max-clients soft-limit 255",
          "type access-point security akm none"},
         {"2:Interface wlan3 supports 'hard-limit' from '1' up to '255'"}},
        {"soft limit 0 and equal limits", {{"wlcVSSProfileTotal", 1}, {"wlcVSSProfileSoftTotal", 0}}, {},
         {"type access-point ssid \"corp\"", "phy wifi0", "type access-point dtim 2", "type access-point wmm true", "bridge-group bridge br0",
          "type access-point max-clients hard-limit 1", "type access-point max-clients soft-limit 1",
          "type access-point security akm none"},
         {"2:Interface wlan3 supports 'soft-limit' from '1' up to '255'"}},
        {"threshold -70", {{"wlcVSSProfileRSSIThresholdValue", -70}, {"wlcVSSProfileRSSIThresholdGraceTime", 9}}, {},
         open_with({"type access-point snr-threshold threshold 26", "type access-point snr-threshold grace-time 9"}), {}},
        {"threshold -40 caps at 50", {{"wlcVSSProfileRSSIThresholdValue", -40}}, {},
         open_with({"type access-point snr-threshold threshold 50", "type access-point snr-threshold grace-time 5"}), {}},
        {"threshold -46 is 50", {{"wlcVSSProfileRSSIThresholdValue", -46}}, {},
         open_with({"type access-point snr-threshold threshold 50", "type access-point snr-threshold grace-time 5"}), {}},
        {"threshold -95 is 1", {{"wlcVSSProfileRSSIThresholdValue", -95}}, {},
         open_with({"type access-point snr-threshold threshold 1", "type access-point snr-threshold grace-time 5"}), {}},
        {"threshold -96 writes nothing", {{"wlcVSSProfileRSSIThresholdValue", -96}}, {}, open_head, {}},
        {"MAC filter of this profile only",
         {},
         {{{"#table", 108}, {"wlcACLProfileIndex", 5}, {"wlcACLProfileAddress", std::string("\x00\x11\x22\xaa\xbb\xcc", 6)}},
          {{"#table", 108}, {"wlcACLProfileIndex", 6}, {"wlcACLProfileAddress", std::string("\x00\x11\x22\x33\x44\x55", 6)}}},
         open_with({"type access-point mac-filter allow-mac 00:11:22:aa:bb:cc"}), {}},
        {"802.11k and v", {}, {}, open_with({"type access-point dot11k assisted-roaming", "type access-point dot11v bss-transition"}),
         {}, true, {{"wlcVSSProfileExtDot11K", 2}, {"wlcVSSProfileExtDot11V", 2}}},
        {"802.11k and v disabled", {}, {}, open_head, {}, true,
         {{"wlcVSSProfileExtDot11K", 1}, {"wlcVSSProfileExtDot11V", 1}}},
        {"AdminStatus 1 is disabled", {{"wlcVSSProfileAdminStatus", 1}}, {}, open_with({"disable"}), {}},
        {"AdminStatus 2 is enabled", {{"wlcVSSProfileAdminStatus", 2}}, {}, open_head, {}},
        {"SSID of 31 bytes", {{"wlcVSSProfileId", std::string(31, 's')}}, {},
         [] {
             // 31 bytes is the longest SSID that passes; one byte more and the interface is left
             // out. The limit counts bytes, so a letter outside ASCII uses up two or more.
             cmds c = open_head;
             c[0] = "type access-point ssid \"" + std::string(31, 's') + "\"";
             return c;
         }(),
         {}},
        /* A refused SSID leaves the interface out: no command at all, not
         * even "disable" (the radio configuration program would refuse the
         * whole device for an interface without an SSID). */
        {"SSID of 32 bytes is refused", {{"wlcVSSProfileId", std::string(32, 's')}}, {}, {},
         {"3:Configuration: SSID '" + std::string(32, 's') + "' is longer than 31 bytes", IF_LEFT_OUT}},
        {"empty SSID is refused", {{"wlcVSSProfileId", ""}}, {}, {}, {"3:Configuration: SSID is empty", IF_LEFT_OUT}},
        {"SSID of one byte", {{"wlcVSSProfileId", "s"}}, {},
         [] {
             cmds c = open_head;
             c[0] = "type access-point ssid \"s\"";
             return c;
         }(),
         {}},
        {"SSID with a C1 control", {{"wlcVSSProfileId", "a\xc2\x85z"}}, {}, {},
         {"3:Configuration: 'wlcVSSProfileId' holds control characters", IF_LEFT_OUT}},
        {"SSID with DEL", {{"wlcVSSProfileId", "a\x7fz"}}, {}, {},
         {"3:Configuration: 'wlcVSSProfileId' holds control characters", IF_LEFT_OUT}},
        {"SSID with a tab", {{"wlcVSSProfileId", "a\tz"}}, {}, {},
         {"3:Configuration: 'wlcVSSProfileId' holds control characters", IF_LEFT_OUT}},
        {"SSID with Latin-1 letters and the edges of C1", {{"wlcVSSProfileId", "\xc3\xa9\xc2\xa0\xc2\x7e"}}, {},
         [] {
             // The C1 controls are U+0080 to U+009F, in UTF-8 the byte 0xc2 followed by 0x80 to
             // 0x9f. The pair c2 a0 lies just above that range and c2 7e just below it, so both
             // pass, while c2 85 in an earlier case is refused. The bytes reach the command
             // unchanged.
             cmds c = open_head;
             c[0] = "type access-point ssid \"\xc3\xa9\xc2\xa0\xc2\x7e\"";
             return c;
         }(),
         {}},
    };
    for (const auto &t : table)
        run(t);

    /* The phy comes from the radio's module index. */
    mib_reset_all_rows();
    wtp_cmdlist_free(list);
    list = wtp_cmdlist_new();
    sent();
    void *pr = row(107, vss_profile);
    // Module 7000000 is wifi0 and 8000000 is wifi1. The name comes from this number and not from
    // the interface number, which is 3 here too.
    void *wi = row(103, with(radio_if, {{"wlcWlanIfRadioIndexWTP", 8000000}}));
    void *wp = row(104, radio_profile);
    ASSERT_EQ(wtp_config_interface(list, 3, pr, nullptr, wi, wp), 1);
    EXPECT_EQ(commands()[1], "interfaces wlan wlan3 phy wifi1");
    wtp_cmdlist_free(list);
    list = wtp_cmdlist_new();
    /* An unknown module leaves the interface out, reported. */
    sent();
    // The neighbours of the two known numbers, and zero. The match has to be exact: a check by
    // range or by dividing would let 7000001 through as wifi0.
    for (int64_t module : {int64_t(7000001), int64_t(6999999), int64_t(8000001), int64_t(0)}) {
        SCOPED_TRACE(module);
        wtp_cmdlist_free(list);
        list = wtp_cmdlist_new();
        void *other = row(103, with(radio_if, {{"wlcWlanIfRadioIndexWTP", module}}));
        ASSERT_EQ(wtp_config_interface(list, 3, pr, nullptr, other, wp), 1);
        EXPECT_EQ(commands(), cmds{});
        EXPECT_EQ(reports(), (cmds{"3:Configuration: Unknown radio module '" + std::to_string(module) + "'",
                                   IF_LEFT_OUT}));
        mib_release(other, 0);
    }
}

TEST_F(Interface, RatesTable)
{
    // The rows hold the supported rates and the command lists the ones to turn off, so the
    // expected text is the complement. For 2.4GHz the twelve bits stand for 1, 2, 5.5, 6, 9, 11,
    // 12, 18, 24, 36, 48 and 54; for 5GHz the eight bits start at 6. Bits 2 to 11 set therefore
    // leave 1,2 to disable. With nothing to disable no command is written.
    const struct {
        int band;
        std::string supported24, supported5;
        const char *expect; /* "" none */
    } table[] = {
        {1, bits({2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 2), bits({0, 1, 2, 3, 4, 5, 6, 7}, 1), "802.11g 1,2"},
        {1, bits({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 2), bits({}, 1), ""},
        {1, bits({}, 2), bits({}, 1), "802.11g 1,2,5.5,6,9,11,12,18,24,36,48,54"},
        {2, bits({}, 2), bits({0, 1, 2, 3, 4, 5, 6}, 1), "802.11a 54"},
        {2, bits({}, 2), bits({}, 1), "802.11a 6,9,12,18,24,36,48,54"},
        {4, bits({}, 2), bits({}, 1), ""},
    };
    for (const auto &t : table) {
        // The radio's band decides which of the two columns counts. The second case shows it: no
        // 5GHz rate is supported, but the radio is on 2.4GHz, where nothing needs disabling.
        iface_case c{"rates", {}, {{{"#table", 127}, {"wlcRateControlIndex", 5},
                                     {"wlcRateControlSupported24Ghz", t.supported24},
                                     {"wlcRateControlSupported5Ghz", t.supported5}}},
                     *t.expect ? open_with({std::string("type access-point disable-rates ") + t.expect}) : open_head, {}};
        run(c, t.band);
    }
    /* Another profile's rates do not count. */
    run({"other rates", {}, {{{"#table", 127}, {"wlcRateControlIndex", 6}, {"wlcRateControlSupported24Ghz", bits({}, 2)}}},
         open_head, {}});
}

/* ---- security ----------------------------------------------------------------- */

const cols radius_row = {{"#table", 96}, {"wlcRadiusSrvProfileAddress", std::string("\x0a\x00\x00\x07", 4)},
                         {"wlcRadiusSrvProfilePort", 1645}, {"wlcRadiusSrvProfileSecret", "s3cret"}};

TEST_F(Interface, SecurityTable)
{
    // Cipher bits as both the WPA and the RSN column hold them: 3 is TKIP, 4 is AES-CCMP. The
    // cases below also use 5 for CCMP-256, 6 for GCMP-128 and 7 for GCMP-256.
    const std::string aes = bits({4}, 1), tkip = bits({3}, 1), both = bits({3, 4}, 1);
    const char *S = "type access-point security ";
    // Replaces the final akm none by the given parts. Parts with a leading slash keep it here;
    // run() strips it later and takes the rest as a complete command.
    auto sec = [&](std::initializer_list<std::string> parts) {
        cmds c(open_head.begin(), open_head.end() - 1);
        for (const auto &p : parts)
            c.push_back(p[0] == '/' ? p : S + p);
        return c;
    };
    // A refused security setting leaves the commands of the open network in place, akm none
    // included. The disable at the end is therefore essential: without it the interface would come
    // up with no protection.
    auto failed = [&](std::initializer_list<std::string> more = {}) {
        cmds c = open_head;
        c.insert(c.end(), more);
        c.push_back("disable");
        return c;
    };
    // Security 4 is a pre-shared key. The WPA mode is left at its default, which means WPA2, so
    // the RSN cipher is the one that counts.
    const cols psk = {{"wlcVSSProfileSecurity", 4}, {"wlcVSSProfileKey1", "passw0rd"}, {"wlcVSSProfileRSNUnicastCipher", aes}};
    // Security 5 is 802.1X. It needs a RADIUS row as well, which a case has to add through extra.
    const cols wpa = {{"wlcVSSProfileSecurity", 5}, {"wlcVSSProfileRSNUnicastCipher", aes}};
    // WpaMixedMode 1 is WPA, 3 WPA and WPA2, 4 WPA3, 5 WPA2 and WPA3. PMF 2 is optional and 3
    // required; WPA3 insists on 3, the mixed WPA2 and WPA3 mode on 2. Security 7 is OWE, 8 OWE
    // with transition and 9 CNSA. Dot11R 2 turns fast transition on over the air and 3 over the
    // DS, which also changes the akm words; 1 leaves it off. A passphrase passes with 8 to 63
    // printable characters, while 64 have to be hexadecimal digits.
    const iface_case table[] = {
        {"wpa2 psk", psk, {}, sec({"akm psk", "psk-passphrase \"passw0rd\"", "framework rsn", "pairwise-ciphers aes-ccmp"}), {}},
        {"wpa psk", with(psk, {{"wlcVSSProfileWpaMixedMode", 1}, {"wlcVSSProfileWPAUnicastCipher", both}}), {},
         sec({"akm psk", "psk-passphrase \"passw0rd\"", "framework wpav1", "wpav1 pairwise-ciphers tkip",
              "wpav1 pairwise-ciphers aes-ccmp"}),
         {}},
        {"wpa psk without a WPA cipher", with(psk, {{"wlcVSSProfileWpaMixedMode", 1}}), {}, failed(),
         {"3:Configuration: Missing 'WPA' unicast cipher", IF_DISABLED}},
        {"wpa+wpa2 psk with fast transition",
         with(psk, {{"wlcVSSProfileWpaMixedMode", 3}, {"wlcVSSProfileWPAUnicastCipher", tkip},
                    {"wlcVSSProfileRSNUnicastCipher", both}, {"wlcVSSProfilePMF", 2}}),
         {},
         sec({"akm ft-psk", "psk-passphrase \"passw0rd\"", "framework wpav1", "wpav1 pairwise-ciphers tkip",
              "framework rsn", "pairwise-ciphers tkip", "pairwise-ciphers aes-ccmp", "pmf optional",
              "/interfaces wlan wlan3 type access-point dot11r fast-transition over-the-ds"}),
         {}, true, {{"wlcVSSProfileExtDot11R", 3}}},
        {"wpa2 psk without an RSN cipher", with(psk, {{"wlcVSSProfileRSNUnicastCipher", bits({}, 1)}}), {}, failed(),
         {"3:Configuration: Missing 'RSN' unicast cipher", IF_DISABLED}},
        {"wpa3 sae", with(psk, {{"wlcVSSProfileWpaMixedMode", 4}, {"wlcVSSProfilePMF", 3},
                                {"wlcVSSProfileRSNUnicastCipher", bits({4, 5, 6, 7}, 1)}}),
         {},
         sec({"akm sae", "psk-passphrase \"passw0rd\"", "framework rsn", "pairwise-ciphers aes-ccmp",
              "pairwise-ciphers aes-ccmp-256", "pairwise-ciphers aes-gcmp-128", "pairwise-ciphers aes-gcmp-256",
              "pmf required"}),
         {}},
        {"wpa3 sae with PMF optional", with(psk, {{"wlcVSSProfileWpaMixedMode", 4}, {"wlcVSSProfilePMF", 2}}), {},
         failed(), {"3:Configuration: 'PMF required' must be selected for 'WPA3' mode", IF_DISABLED}},
        {"wpa3 with TKIP", with(psk, {{"wlcVSSProfileWpaMixedMode", 4}, {"wlcVSSProfilePMF", 3},
                                      {"wlcVSSProfileRSNUnicastCipher", both}}),
         {}, failed(), {"3:Configuration: The 'TKIP RSN' unicast cipher is not allowed for 'WPA3' mode", IF_DISABLED}},
        {"wpa2+wpa3 with PMF required", with(psk, {{"wlcVSSProfileWpaMixedMode", 5}, {"wlcVSSProfilePMF", 3}}), {},
         failed(), {"3:Configuration: 'PMF optional' must be selected for 'WPA2/WPA3' mode", IF_DISABLED}},
        {"wpa2+wpa3 without AES", with(psk, {{"wlcVSSProfileWpaMixedMode", 5}, {"wlcVSSProfilePMF", 2},
                                             {"wlcVSSProfileRSNUnicastCipher", bits({7}, 1)}}),
         {}, failed(), {"3:Configuration: The 'AES RSN' unicast cipher must be set for 'WPA2/WPA3' mode", IF_DISABLED}},
        {"wpa2+wpa3 psk with fast transition", with(psk, {{"wlcVSSProfileWpaMixedMode", 5}, {"wlcVSSProfilePMF", 2}}), {},
         sec({"akm ft-psk", "akm ft-sae", "psk-passphrase \"passw0rd\"", "framework rsn", "pairwise-ciphers aes-ccmp",
              "pmf optional", "/interfaces wlan wlan3 type access-point dot11r fast-transition over-the-air"}),
         {}, true, {{"wlcVSSProfileExtDot11R", 2}}},
        {"wpa2+wpa3 psk", with(psk, {{"wlcVSSProfileWpaMixedMode", 5}, {"wlcVSSProfilePMF", 2}}), {},
         sec({"akm psk", "akm psk-256", "akm sae", "psk-passphrase \"passw0rd\"", "framework rsn",
              "pairwise-ciphers aes-ccmp", "pmf optional"}),
         {}, true, {{"wlcVSSProfileExtDot11R", 1}}},
        {"psk empty", with(psk, {{"wlcVSSProfileKey1", ""}}), {}, failed(),
         {"3:Configuration: Pre-shared key requires a non-empty passphrase", IF_DISABLED}},
        {"psk of 7", with(psk, {{"wlcVSSProfileKey1", "1234567"}}), {}, failed(),
         {"3:Configuration: Pre-shared key must be 8 to 63 printable characters or 64 hexadecimal digits", IF_DISABLED}},
        {"psk of 63", with(psk, {{"wlcVSSProfileKey1", std::string(63, 'k')}}), {},
         sec({"akm psk", "psk-passphrase \"" + std::string(63, 'k') + "\"", "framework rsn", "pairwise-ciphers aes-ccmp"}), {}},
        {"psk of 64 hex", with(psk, {{"wlcVSSProfileKey1", std::string(63, 'a') + "F"}}), {},
         sec({"akm psk", "psk-passphrase \"" + std::string(63, 'a') + "F\"", "framework rsn", "pairwise-ciphers aes-ccmp"}), {}},
        {"psk of 64 not hex", with(psk, {{"wlcVSSProfileKey1", std::string(63, 'a') + "g"}}), {}, failed(),
         {"3:Configuration: Pre-shared key must be 8 to 63 printable characters or 64 hexadecimal digits", IF_DISABLED}},
        {"psk with a Latin-1 letter", with(psk, {{"wlcVSSProfileKey1", "passw\xc3\xa9rd"}}), {}, failed(),
         {"3:Configuration: Pre-shared key must be 8 to 63 printable characters or 64 hexadecimal digits", IF_DISABLED}},
        {"psk with a control character", with(psk, {{"wlcVSSProfileKey1", "passw\nrd"}}), {}, failed(),
         {"3:Configuration: 'wlcVSSProfileKey1' holds control characters", IF_DISABLED}},
        {"wpa2 802.1X with preauthentication", with(wpa, {{"wlcVSSProfileRsnPreauthentication", 1}}), {radius_row},
         sec({"akm dot1x", "radius-profile wtp", "/system wlan radius wtp auth secret \"s3cret\"",
              "/system wlan radius wtp auth serverip 10.0.0.7", "/system wlan radius wtp auth port 1645",
              "preauth-interfaces br0", "framework rsn", "pairwise-ciphers aes-ccmp"}),
         {}},
        {"wpa3 802.1X with fast transition", with(wpa, {{"wlcVSSProfileWpaMixedMode", 4}, {"wlcVSSProfilePMF", 3}}), {radius_row},
         sec({"akm ft-dot1x", "radius-profile wtp", "/system wlan radius wtp auth secret \"s3cret\"",
              "/system wlan radius wtp auth serverip 10.0.0.7", "/system wlan radius wtp auth port 1645", "framework rsn",
              "pairwise-ciphers aes-ccmp", "pmf required",
              "/interfaces wlan wlan3 type access-point dot11r fast-transition over-the-air"}),
         {}, true, {{"wlcVSSProfileExtDot11R", 2}}},
        {"wpa2+wpa3 802.1X", with(wpa, {{"wlcVSSProfileWpaMixedMode", 5}, {"wlcVSSProfilePMF", 2}}), {radius_row},
         sec({"akm dot1x", "akm dot1x-256", "radius-profile wtp", "/system wlan radius wtp auth secret \"s3cret\"",
              "/system wlan radius wtp auth serverip 10.0.0.7", "/system wlan radius wtp auth port 1645", "framework rsn",
              "pairwise-ciphers aes-ccmp", "pmf optional"}),
         {}},
        {"802.1X without a RADIUS row", wpa, {}, failed(), {IF_DISABLED}},
        {"802.1X with an empty secret", wpa, {with(radius_row, {{"wlcRadiusSrvProfileSecret", ""}})}, failed(),
         {"3:Configuration: Radius requires a non-empty secret", IF_DISABLED}},
        {"owe", {{"wlcVSSProfileSecurity", 7}, {"wlcVSSProfileWpaMixedMode", 4}, {"wlcVSSProfilePMF", 3},
                 {"wlcVSSProfileRSNUnicastCipher", bits({6}, 1)}},
         {}, sec({"akm owe", "framework rsn", "pairwise-ciphers aes-gcmp-128", "pmf required"}), {}},
        {"owe in wpa2 mode", {{"wlcVSSProfileSecurity", 7}, {"wlcVSSProfilePMF", 3}}, {}, failed(),
         {"3:Configuration: 'WPA3' mode must be selected for 'OWE' security", IF_DISABLED}},
        {"owe with PMF optional", {{"wlcVSSProfileSecurity", 7}, {"wlcVSSProfileWpaMixedMode", 4}, {"wlcVSSProfilePMF", 2}},
         {}, failed(), {"3:Configuration: 'PMF required' must be selected for 'OWE' security", IF_DISABLED}},
        {"owe without a cipher", {{"wlcVSSProfileSecurity", 7}, {"wlcVSSProfileWpaMixedMode", 4}, {"wlcVSSProfilePMF", 3}},
         {}, failed(), {"3:Configuration: Missing 'RSN' unicast cipher", IF_DISABLED}},
        {"owe transition in wpa3 mode", {{"wlcVSSProfileSecurity", 8}, {"wlcVSSProfileWpaMixedMode", 4}, {"wlcVSSProfilePMF", 3}},
         {},
         [&] {
             // The SSID is written with its suffix before the security mode is checked, so the
             // refused interface already carries the name of the encrypted half.
             cmds c = failed();
             c[0] = "type access-point ssid \"corp-OWE\"";
             return c;
         }(), {"3:Configuration: 'WPA2/WPA3' mode must be selected for 'OWE' security", IF_DISABLED}},
        {"cnsa", {{"wlcVSSProfileSecurity", 9}, {"wlcVSSProfileWpaMixedMode", 4}, {"wlcVSSProfilePMF", 3},
                  {"wlcVSSProfileRSNUnicastCipher", bits({7}, 1)}},
         {radius_row},
         sec({"akm cnsa", "radius-profile wtp", "/system wlan radius wtp auth secret \"s3cret\"",
              "/system wlan radius wtp auth serverip 10.0.0.7", "/system wlan radius wtp auth port 1645", "framework rsn",
              "pairwise-ciphers aes-gcmp-256", "pmf required"}),
         {}},
        {"cnsa with aes too", {{"wlcVSSProfileSecurity", 9}, {"wlcVSSProfileWpaMixedMode", 4}, {"wlcVSSProfilePMF", 3},
                               {"wlcVSSProfileRSNUnicastCipher", bits({4, 7}, 1)}},
         {radius_row}, failed(),
         {"3:Configuration: The 'GCMP-256 RSN' unicast cipher must be set for 'CNSA' security", IF_DISABLED}},
        {"cnsa in wpa2 mode", {{"wlcVSSProfileSecurity", 9}, {"wlcVSSProfilePMF", 3}}, {}, failed(),
         {"3:Configuration: 'WPA3' mode must be selected for 'CNSA' security", IF_DISABLED}},
        {"cnsa with PMF optional", {{"wlcVSSProfileSecurity", 9}, {"wlcVSSProfileWpaMixedMode", 4}, {"wlcVSSProfilePMF", 2}},
         {}, failed(), {"3:Configuration: 'PMF required' must be selected for 'CNSA' security", IF_DISABLED}},
        {"wep", {{"wlcVSSProfileSecurity", 2}}, {}, failed(), {"3:Configuration: Security mode 2 is not allowed", IF_DISABLED}},
        {"802.1X alone", {{"wlcVSSProfileSecurity", 6}}, {}, failed(),
         {"3:Configuration: Security mode 6 is not allowed", IF_DISABLED}},
        {"group rekeying of this profile",
         {},
         {{{"#table", 117}, {"wlcVSSAuthProfileWlcVSSProfIndex", 5}, {"wlcVSSAuthProfileGroupRekeyStrict", 1},
           {"wlcVSSAuthProfileGroupRekeyTime", 600}},
          {{"#table", 117}, {"wlcVSSAuthProfileWlcVSSProfIndex", 6}, {"wlcVSSAuthProfileGroupRekeyStrict", 2}}},
         sec({"akm none", "group-rekeying strict true", "group-rekeying interval 600"}), {}},
        {"group rekeying strict false", {},
         {{{"#table", 117}, {"wlcVSSAuthProfileWlcVSSProfIndex", 5}, {"wlcVSSAuthProfileGroupRekeyStrict", 2}}},
         sec({"akm none", "group-rekeying strict false"}), {}},
    };
    for (const auto &t : table)
        run(t);
}

TEST_F(Interface, OweTransitionHasAnOpenCompanion)
{
    // One profile becomes two interfaces that name each other as transition partner. wlan3 is the
    // encrypted one, hidden and with -OWE added to its SSID; wlan19, which is 3 + 16, is open and
    // keeps the plain SSID for clients without OWE. The companion's commands stand in the middle
    // of the list, between the akm and the framework command of wlan3.
    iface_case t{"owe transition",
                 {{"wlcVSSProfileSecurity", 8}, {"wlcVSSProfileWpaMixedMode", 5}, {"wlcVSSProfilePMF", 3},
                  {"wlcVSSProfileRSNUnicastCipher", bits({4}, 1)}, {"wlcVSSProfileId", "cafe"}},
                 {},
                 {"type access-point ssid \"cafe-OWE\"", "phy wifi0", "type access-point dtim 2",
                  "type access-point wmm true", "bridge-group bridge br0", "type access-point max-clients hard-limit 64",
                  "type access-point max-clients soft-limit 64", "type access-point disable-broadcast-ssid",
                  "type access-point security akm owe transition wlan-ifc wlan19",
                  "/interfaces wlan wlan19 type access-point security akm none transition wlan-ifc wlan3",
                  "/interfaces wlan wlan19 type access-point ssid \"cafe\"", "/interfaces wlan wlan19 phy wifi0",
                  "/interfaces wlan wlan19 type access-point dtim 2", "/interfaces wlan wlan19 type access-point wmm true",
                  "/interfaces wlan wlan19 bridge-group bridge br0",
                  "/interfaces wlan wlan19 type access-point max-clients hard-limit 64",
                  "/interfaces wlan wlan19 type access-point max-clients soft-limit 64",
                  "/interfaces wlan wlan19 type access-point security akm none",
                  "type access-point security framework rsn", "type access-point security pairwise-ciphers aes-ccmp",
                  "type access-point security pmf required"},
                 {}};
    run(t);
    /* From 28 bytes on the SSID stays as it is; 27 takes the suffix. */
    for (int n : {27, 28}) {
        mib_reset_all_rows();
        wtp_cmdlist_free(list);
        list = wtp_cmdlist_new();
        // The suffix has four bytes: 27 + 4 = 31 just fits the longest SSID allowed, 28 + 4 = 32
        // would not.
        void *pr = row(107, with(t.profile, {{"wlcVSSProfileId", std::string(static_cast<size_t>(n), 'o')}}));
        void *wi = row(103, radio_if);
        void *wp = row(104, radio_profile);
        ASSERT_EQ(wtp_config_interface(list, 3, pr, nullptr, wi, wp), 1);
        EXPECT_EQ(commands()[0], "interfaces wlan wlan3 type access-point ssid \"" + std::string(static_cast<size_t>(n), 'o') +
                                     (n == 27 ? "-OWE\"" : "\""));
    }
}

/* ---- the whole run ---------------------------------------------------------- */

class Sync : public Translate {
protected:
    /* One radio (hardware index hw) with its relation index n. */
    void radio(int n, int hw, int if_index, int band)
    {
        // The three rows find each other by index: the interface row names profile 10 + hw, and
        // its module number selects hardware 0 or 1. On 5GHz the channel is 100 because the
        // country DE covers outdoor use as well, where channel 36 would be refused and the radio
        // disabled.
        int rowno = insert(103, with(radio_if, {{"wlcWlanIfIndex", if_index},
                                                {"wlcWlanIfRadioIndexWTP", hw == 0 ? 7000000 : 8000000},
                                                {"wlcWlanIfProfIndex", 10 + hw},
                                                {"wlcWlanIfChannel", band == 1 ? 6 : 100}}));
        insert(104, with(radio_profile, {{"wlcWlanIfProfileIndex", 10 + hw}, {"wlcWlanIfProfileBand", band},
                                         {"wlcWlanIfProfileMode", band == 1 ? 7 : 6}}));
        insert(110, with(radio_hw, {{"wlcWlanHWIndex", hw}}));
        // The relation index n is set apart from the hardware index, and the radio's name follows
        // from the hardware: hw 1 is wifi1.
        ASSERT_TRUE(capwap_zemorel_insert_ForTest(rowno, WTP_TBL_WLANIF, "wifi", n));
    }

    /* A VSS on a radio; n < 0: no relation. */
    void vss(int n, int index, int if_index, const cols &profile)
    {
        // Columns in profile win over the index, and both win over vss_profile. Profile and VSS
        // share one number here, while if_index has to match the wlcWlanIfIndex of a radio; a
        // number without a radio makes a VSS that belongs nowhere.
        insert(107, with(vss_profile, with({{"wlcVSSProfileIndex", index}}, profile)));
        int rowno = insert(106, {{"wlcVSSIndex", index}, {"wlcVSSProfIndex", index}, {"wlcVSSwlanIfIndex", if_index}});
        // n becomes the number in the interface name, so 5 leads to wlan5. Without a relation the
        // VSS has no name, and the translation reports it.
        if (n >= 0) {
            ASSERT_TRUE(capwap_zemorel_insert_ForTest(rowno, WTP_TBL_VSS, "wlan", n));
        }
    }

    bool capwap_zemorel_insert_ForTest(int rowno, int table, const char *prefix, int n)
    {
        /* The relations take the next free index; fill up to n. */
        zemorel_t *z = dll_zemorellist_insert_last(wtp, table, rowno, prefix);
        // No relation could be added; the caller's assertion turns the false into a test failure.
        if (!z)
            return false;
        // Overwrites the index that the insert gave out. This allows gaps and any order of calls,
        // for example 5 before 2, but keeping the numbers distinct is up to the caller.
        z->index = n;
        return true;
    }

    // An empty text still creates the row. The translation reports that differently from having no
    // row at all, and both end without a login command.
    void password(const char *pw)
    {
        insert(94, {{"wlcSecProfileAdminCommunity", pw}});
    }

    // Translates everything in the tables and relations, not just one interface, into a fresh
    // list. The result is a copy, so it can be kept across a second run. Reports pile up until a
    // test reads or drops them.
    cmds run()
    {
        wtp_cmdlist_free(list);
        list = wtp_cmdlist_new();
        EXPECT_EQ(wtp_config_translate(wtp, list), 1);
        return commands();
    }
};

TEST_F(Sync, DeviceSettingsTable)
{
    // The rows come from functions and not from plain data because they have to be inserted after
    // the tables of the previous case were cleared, and because some cases also change the AC row.
    const struct {
        const char *name;
        std::function<void()> rows;
        cmds expect;
        cmds reported;
    } table[] = {
        {"nothing from the controller", [] {},
         {"system leds normal", "service ssh", "service telnet", "service gui", "service kyt disable"},
         {"3:Configuration: No administrator password: no 'wlcSecProfile' entry"}},
        {"LEDs minimal, services enabled, password",
         [this] {
             // LED mode 1 is normal, 2 minimal and 3 off. The AC row is outside the tables that
             // clear_rows() empties, so the loop sets the mode back to 1 by hand before each case.
             capwap_row_setint(cglob->mib_ac, "wlcACLedMode", 2, 1, nullptr);
             // A service's command drops out when there is a row with status 1 for its port: 22
             // for ssh, 23 for telnet, 80 for gui. Here that holds for ssh alone, since port 23
             // has status 2 and port 81 belongs to no service.
             insert(102, {{"wlcLocalServicesProfileAdminStatus", 1}, {"wlcLocalServicesProfilePort", 22}});
             insert(102, {{"wlcLocalServicesProfileAdminStatus", 2}, {"wlcLocalServicesProfilePort", 23}});
             insert(102, {{"wlcLocalServicesProfileAdminStatus", 1}, {"wlcLocalServicesProfilePort", 81}});
             password("adm1n");
         },
         {"system leds minimal", "service telnet", "service gui", "service kyt disable",
          "system login user admin authentication plaintext-password \"adm1n\""},
         {}},
        {"LEDs off, empty password",
         [this] {
             capwap_row_setint(cglob->mib_ac, "wlcACLedMode", 3, 1, nullptr);
             insert(102, {{"wlcLocalServicesProfileAdminStatus", 1}, {"wlcLocalServicesProfilePort", 80}});
             insert(102, {{"wlcLocalServicesProfileAdminStatus", 1}, {"wlcLocalServicesProfilePort", 23}});
             password("");
         },
         {"system leds off", "service ssh", "service kyt disable"},
         {"3:Configuration: No administrator password: 'wlcSecProfileAdminCommunity' is empty"}},
        {"password with a control character",
         [this] { password("adm\x1bin"); },
         {"system leds normal", "service ssh", "service telnet", "service gui", "service kyt disable"},
         {"3:Configuration: 'wlcSecProfileAdminCommunity' holds control characters"}},
        {"band steering and bridges",
         [this] {
             password("pw");
             // Preference 3 puts the SSID on the steering list, and 5ghz_prio follows once after
             // the last of them. Preference 2 asks for 2.4GHz and is just reported. Bridges follow
             // the order of the profile rows, hence br12 before br2, and a profile without a VLAN
             // adds none. No VSS rows exist here, so these commands come from the profiles alone.
             insert(107, {{"wlcVSSProfileIndex", 1}, {"wlcVSSProfileId", "five"}, {"wlcVSSProfileBandSteeringPreference", 3},
                          {"wlcVSSProfileVlanId", 12}});
             insert(107, {{"wlcVSSProfileIndex", 2}, {"wlcVSSProfileId", "two"}, {"wlcVSSProfileBandSteeringPreference", 2},
                          {"wlcVSSProfileVlanId", 2}});
             insert(107, {{"wlcVSSProfileIndex", 3}, {"wlcVSSProfileId", "o'ne"}, {"wlcVSSProfileBandSteeringPreference", 3}});
             insert(107, {{"wlcVSSProfileIndex", 4}, {"wlcVSSProfileId", "bad\x01"}, {"wlcVSSProfileBandSteeringPreference", 3}});
         },
         {"system leds normal", "service ssh", "service telnet", "service gui", "service kyt disable",
          "system login user admin authentication plaintext-password \"pw\"", "system wlan band-steering ssids \"five\"",
          "system wlan band-steering ssids \"o'ne\"", "system wlan band-steering 5ghz_prio enable", "interfaces bridge br12",
          "interfaces bridge br2"},
         {"2:Configuration: Band Steering '2.4GHz' is not supported",
          "3:Configuration: 'wlcVSSProfileId' holds control characters"}},
    };
    for (const auto &t : table) {
        SCOPED_TRACE(t.name);
        // Clears before the case and not after it, so a failed case cannot leave rows behind for
        // the next one.
        clear_rows();
        capwap_row_setint(cglob->mib_ac, "wlcACLedMode", 1, 1, nullptr);
        sent();
        t.rows();
        cmds got = run();
        /* Interfaces and radios are other tables' business here. */
        got.erase(std::remove_if(got.begin(), got.end(),
                                 [](const std::string &c) { return c.rfind("interfaces wlan", 0) == 0; }),
                  got.end());
        EXPECT_EQ(got, t.expect);
        EXPECT_EQ(reports(), t.reported);
    }
}

TEST_F(Sync, NoAcRowEndsTheRun)
{
    // The pointer is kept and put back because the fixture still needs the row. The check in
    // between is an EXPECT, which does not leave the function, so the restore is reached even when
    // it fails.
    void *ac = cglob->mib_ac;
    cglob->mib_ac = nullptr;
    EXPECT_EQ(wtp_config_translate(wtp, list), 0);
    cglob->mib_ac = ac;
}

TEST_F(Sync, RadiosAndInterfacesByRelation)
{
    password("pw");
    radio(0, 0, 1, 1);
    radio(1, 1, 2, 2);
    // Four situations: a and b have a radio and a relation and become wlan0 and wlan5. c has no
    // relation and is reported. The last one has relation 2 but names interface index 9, which no
    // radio has, so it yields no wlan2 commands and no report either.
    vss(0, 1, 1, {{"wlcVSSProfileId", "a"}});
    vss(5, 2, 2, {{"wlcVSSProfileId", "b"}});
    vss(-1, 3, 2, {{"wlcVSSProfileId", "c"}});
    vss(2, 4, 9, {{"wlcVSSProfileId", "no radio"}});
    cmds got = run();
    // Compares whole commands, so a longer command that merely starts with the same words does not
    // count.
    auto has = [&](const std::string &c) { return std::find(got.begin(), got.end(), c) != got.end(); };
    EXPECT_TRUE(has("controllers wlan radios wifi0 band 2.4GHz"));
    EXPECT_TRUE(has("controllers wlan radios wifi1 band 5GHz"));
    EXPECT_TRUE(has("interfaces wlan wlan0 phy wifi0"));
    EXPECT_TRUE(has("interfaces wlan wlan5 phy wifi1"));
    EXPECT_TRUE(has("interfaces wlan wlan5 type access-point ssid \"b\""));
    for (const auto &c : got)
        EXPECT_EQ(c.find("\"c\""), std::string::npos) << c;
    EXPECT_FALSE(has("interfaces wlan wlan2 phy wifi0"));
    EXPECT_EQ(reports(), cmds{"3:Configuration: No WLAN interface left for 'wlcVSSIndex' '3'"});

    /* Rows created in the reverse order give the same commands. */
    cmds forward = got;
    clear_rows();
    // Clearing the rows does not touch the relations, which hang on the WTP. Left in place, they
    // would still point at the old row numbers when the new rows arrive.
    capwap_wtp_lists_clear(wtp);
    vss(2, 4, 9, {{"wlcVSSProfileId", "no radio"}});
    vss(-1, 3, 2, {{"wlcVSSProfileId", "c"}});
    vss(5, 2, 2, {{"wlcVSSProfileId", "b"}});
    vss(0, 1, 1, {{"wlcVSSProfileId", "a"}});
    radio(1, 1, 2, 2);
    radio(0, 0, 1, 1);
    password("pw");
    cmds backward = run();
    // The commands follow the order of the rows, so the two lists may differ in order. Sorting
    // both compares their contents, duplicates included.
    std::sort(forward.begin(), forward.end());
    std::sort(backward.begin(), backward.end());
    EXPECT_EQ(forward, backward);
}

/* ---- through the configuration thread into the configuration daemon ---------- */

class SyncToDaemon : public Sync {
protected:
    std::unique_ptr<cfgd_testing::Daemon> cfgd;

    void SetUp() override
    {
        Sync::SetUp();
        cfgd = std::make_unique<cfgd_testing::Daemon>();
        ostrel_t *o = nullptr;
        ASSERT_EQ(ostrel_init(&o), 0);
        // The WTP holds the session as a plain pointer, so the fixture owns it and frees it in
        // TearDown().
        wtp->ostrel = o;
        cglob->config = wtp_config_start();
        ASSERT_TRUE(cglob->config);
    }

    void TearDown() override
    {
        // The thread stops first, while the session and the daemon it may still be using exist;
        // then the session goes, and the daemon last.
        wtp_config_stop(cglob->config);
        cglob->config = nullptr;
        ostrel_free(static_cast<ostrel_t *>(wtp->ostrel));
        wtp->ostrel = nullptr;
        cfgd.reset();
        Sync::TearDown();
    }

    void sync_and_wait()
    {
        // Starts a sync and waits for the configuration thread to finish it, since the values
        // reach the daemon from there. The loop sleeps 1 ms at a time, up to 20000 times, so a
        // stuck thread fails the test after about 20 s and does not hang it.
        wtp->state = CAPWAP_STATE_DATA_CHECK;
        wtp_config_sync(wtp);
        for (int i = 0; i < 20000 && wtp_config_pending(); i++) {
            struct timespec ts = {0, 1000000};
            nanosleep(&ts, nullptr);
        }
        ASSERT_EQ(wtp_config_pending(), 0);
    }

    /* A fresh session reads a value back as the radio configuration
     * program does. */
    std::string value(const char *path)
    {
        ostrel_t *o = nullptr;
        EXPECT_EQ(ostrel_init(&o), 0);
        // A path that cannot be read comes back as "<absent>", which keeps it apart from a value
        // that exists and is empty. The path goes in as an argument of "%s", so a percent sign in
        // it would have no effect.
        char buf[256] = "";
        ostrel_code_t rc = ostrel_get_working_str(o, buf, sizeof(buf), "%s", path);
        ostrel_free(o);
        return rc == 0 ? buf : "<absent>";
    }
};

TEST_F(SyncToDaemon, HostileTextEndsAsExactlyThatWord)
{
    /* Apostrophe, blank, double quote, backslash, semicolon, Latin-1 letter;
     * each secret with a mark of its own that no log line may show. */
    const std::string word = "it's \"a\" b\\c;d \xc3\xa9";
    const std::string admin = "P;w's \"a\" b\\c \xc3\xa9";
    // This one has no Latin-1 letter, because a passphrase with one is refused and the interface
    // would end up disabled. Its 13 characters are within the 8 to 63 allowed.
    const std::string key = "K;y's \"a\" b\\c";
    const std::string secret = "S;c's \"a\" b\\c \xc3\xa9";
    // Tells the daemon that both ethernet ports are up before the sync runs; further down the test
    // expects the VLAN 9 bridge on eth1.
    for (const char *line : {"set monitor interfaces ethernet eth0 status up",
                             "set monitor interfaces ethernet eth1 status up"})
        cfgd->control(line);
    password(admin.c_str());
    radio(0, 0, 1, 1);
    vss(0, 1, 1, {{"wlcVSSProfileId", word}, {"wlcVSSProfileSecurity", 4}, {"wlcVSSProfileKey1", key},
                  {"wlcVSSProfileRSNUnicastCipher", bits({4}, 1)}, {"wlcVSSProfileVlanId", 9},
                  {"wlcVSSProfileBandSteeringPreference", 3}});
    // A second interface on the same radio, with 802.1X, because the RADIUS secret is written only
    // for an interface that uses it.
    vss(1, 2, 1, {{"wlcVSSProfileId", "radius"}, {"wlcVSSProfileSecurity", 5},
                  {"wlcVSSProfileRSNUnicastCipher", bits({4}, 1)}});
    cols server = with(radius_row, {{"wlcRadiusSrvProfileSecret", secret}});
    // insert() takes the table number as an argument, and the marker is no column of the row.
    server.erase("#table");
    insert(96, server);
    sync_and_wait();
    // Each value has to come back byte for byte. That covers the quoting on the way out and the
    // daemon's reading of it: a quote or semicolon that ended the word early would change the
    // value or add another setting.
    EXPECT_EQ(value("interfaces wlan wlan0 type access-point ssid"), word);
    EXPECT_EQ(value("interfaces wlan wlan0 type access-point security psk-passphrase"), key);
    EXPECT_EQ(value("system login user admin authentication plaintext-password"), admin);
    EXPECT_EQ(value("system wlan radius wtp auth secret"), secret);
    EXPECT_EQ(value("system wlan band-steering ssids"), word);
    EXPECT_EQ(value("interfaces wlan wlan1 type access-point security akm"), "dot1x");
    // VLAN 9 shows up on both sides: as a sub-interface of the ethernet port and as the bridge of
    // the wireless interface. Both have to name br9, or no traffic would pass between them.
    EXPECT_EQ(value("interfaces ethernet eth1 vif 9 bridge-group bridge"), "br9");
    EXPECT_EQ(value("interfaces wlan wlan0 bridge-group bridge"), "br9");
    EXPECT_EQ(value("controllers wlan radios wifi0 channel"), "6");
    EXPECT_EQ(value("service kyt"), "disable");
    /* No secret reached a log line (the thread stopped: it logs too). */
    wtp_config_stop(cglob->config);
    // Set to null so that TearDown() does not stop the same thread a second time.
    cglob->config = nullptr;
    for (const auto &l : captured_log())
        for (const char *mark : {"P;w", "K;y", "S;c"})
            EXPECT_EQ(l.find(mark), std::string::npos) << l;
}

} // namespace
