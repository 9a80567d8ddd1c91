// The network profile: one access-point interface per radio that lists the
// profile, with its security, client limits, band steering, MAC filter,
// VLAN bridge and radio-resource options. A network whose security cannot be
// mapped, or whose SSID or pre-shared key the radio configuration would
// refuse, is left out whole.
#include "RestAPI_GetAPConfiguration.h"

#include "ConfigText.h"
#include "Logger.h"
#include "WlanMapHelper.h"

#include <algorithm>

namespace kyt {

using Tree = RestAPI_GetAPConfiguration::Tree;

namespace {

// Stands in for an absent field. It matches no security mode, framework or cipher known here, so
// the absence surfaces as a "Bad ..." warning that quotes it or names the path.
const char* const notSpecified = "<not specified>";

// The radio configuration program refuses a 32-byte SSID (802.11 allows
// it), and one refused interface fails its whole run.
constexpr std::size_t maxSsidLength = 31;

// The MAC filter entries the radio configuration program holds per
// interface. It drops the rest without failing, which would lock out the
// clients of an allow-list beyond them.
constexpr std::size_t maxAclEntries = 64;

const StringMap bandSteeringWords = makeIdentityMap(std::vector<std::string>{"none", "5GHz"});

// One server word can stand for several CLI values: "tkip-aes" yields two pairwise-ciphers
// commands, the others one.
const ModeMap ciphers = {
    {"tkip", {"tkip"}},
    {"aes", {"aes-ccmp"}},
    {"tkip-aes", {"tkip", "aes-ccmp"}},
};

// One framework node to write for a wpa-mode, with the place of its ciphers.
struct Framework {
    // Only the rsn half of "wpa-wpa2" reads cipher2; plain "wpa2" takes its ciphers from cipher.
    bool second;        // cipher2 instead of cipher
    const char* suffix; // below the security path
    const char* word;
};

// The server's wpa-mode to the frameworks it enables, written in the order listed. A mode missing
// here makes mapSecurity refuse the network.
const std::map<std::string, std::vector<Framework>> frameworks = {
    {"wpa", {{false, "wpav1 pairwise-ciphers", "wpav1"}}},
    {"wpa2", {{false, "pairwise-ciphers", "rsn"}}},
    {"wpa-wpa2", {{false, "wpav1 pairwise-ciphers", "wpav1"}, {true, "pairwise-ciphers", "rsn"}}},
};

bool isControl(char c)
{
    // Without the cast, the bytes of a UTF-8 SSID would be negative where char is signed, and
    // would count as control characters.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
}

// 8 to 63 printable characters, or 64 hexadecimal digits: what a WPA
// pre-shared key may be.
bool validPassPhrase(const std::string& key)
{
    // Bytes above 0x7e fail whether char is signed or not: they are either negative or too large.
    const auto printable = [](char c) { return c >= 0x20 && c <= 0x7e; };
    const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    if (key.size() >= 8 && key.size() <= 63)
        return std::all_of(key.begin(), key.end(), printable);
    // At 64 characters only hex digits pass, so a 64-character phrase with a "g" in it is refused.
    return key.size() == 64 && std::all_of(key.begin(), key.end(), hex);
}

} // namespace

// The security fields of one network as the server sent them, gathered first so that mapSecurity
// can judge them together without the document.
struct RestAPI_GetAPConfiguration::Security {
    std::string security;
    bool rsnPreauth;
    std::string wpaMode;
    std::string cipher;
    std::string cipher2;
    // Counts from 1, so 1 selects keys[0]; mapSecurity checks the range before it indexes.
    int keyDefault;
    std::array<boost::optional<std::string>, 4> keys;
};

// Stages the commands of one network on one radio. Both numbers count from 1: index 1 with
// referrer 1 is the first network on wifi0. A bad SSID or security setting only clears valid, and
// the mapping goes on, so the remaining fields still give their warnings; the decision between
// commit and discard falls at the end.
void RestAPI_GetAPConfiguration::mapNetworkProfile(const Tree& node, Tree& track, int index, int referrer)
{
    // Everything set from here on is held back until commitPending, which is why a bad SSID can be
    // staged below without harm.
    beginPending();
    // The sets change with the staged commands: a network left out must not
    // keep a later one from writing its bridge or steering entry.
    const StringSet steeringBefore = bandSteeringSsids_;
    const IntSet vlansBefore = bridgeVlans_;
    const int u = referrer - 1;
    // referrer must be at least 1: a 0 would turn into a huge index into the per-radio settings.
    const std::size_t ui = static_cast<std::size_t>(u);
    const std::string interface = "interfaces wlan " + WlanMapHelper::getNetworkName(u, index - 1);
    const std::string ap = interface + " type access-point";
    const std::string security = ap + " security";
    bool valid = true;

    // A disabled network is still mapped in full and merely gets the disable node as well.
    if (!getBoolField(node, track, "enable", true).value_or(true)) {
        Logger::log(7, "-> Network disabled");
        setCliVal(interface, "disable", false);
    }
    setCliVal(interface + " phy", "wifi" + std::to_string(u), false);
    setBoolCommand(ap + " airtime-fairness", radioAirtimeFairness_[ui]);
    setCliVal(ap + " dtim", radioDtim_[ui], false);
    ignoreField(node, track, "name", true);

    const std::string ssid = getStringField(node, track, "ssid", true).value_or("");
    // The length counts bytes, not characters: a two-byte UTF-8 letter uses up two of the 31. An
    // absent SSID arrives here as "" and fails too.
    if (ssid.empty() || ssid.size() > maxSsidLength || std::any_of(ssid.begin(), ssid.end(), isControl)) {
        warn("Bad SSID (" + std::to_string(ssid.size()) + " bytes, 1 to " + std::to_string(maxSsidLength)
             + " without control characters) for: " + interface);
        valid = false;
    }
    setCliVal(ap + " ssid", ssid, true);
    if (getBoolField(node, track, "ssid-suppress", true).value_or(false))
        setCliVal(ap, "disable-broadcast-ssid", false);
    if (getBoolField(node, track, "client-isolation", true).value_or(false))
        setCliVal(ap, "client-isolation", false);
    mapBoolField(node, track, "wmm", true, ap + " wmm", true);
    if (!getBoolField(node, track, "arp-processing", true).value_or(false))
        warn("Cannot fulfil server-request to disable ARP-processing");

    Security s;
    s.security = getStringField(node, track, "security", true).value_or(notSpecified);
    s.rsnPreauth = getBoolField(node, track, "rsn-preauth", true).value_or(true);
    s.wpaMode = getStringField(node, track, "wpa-mode", true).value_or(notSpecified);
    s.cipher = getStringField(node, track, "cipher", true).value_or(notSpecified);
    s.cipher2 = getStringField(node, track, "cipher2", false).value_or(notSpecified);
    s.keyDefault = getIntField(node, track, "key-default", true).value_or(1);
    // key1 to key4 land in keys[0] to keys[3]; an absent one stays empty and matters only if
    // key-default selects it.
    for (std::size_t i = 0; i < s.keys.size(); ++i)
        s.keys[i] = getEncryptedHexKeyField(node, track, "key" + std::to_string(i + 1), false);
    // The call stands left of the &&, so security is checked and its warnings are logged even when
    // the SSID has already failed.
    valid = mapSecurity(security, s) && valid;

    mapIntRangeField(node, track, "hard-load-balancing", true, 1, 255, true, ap + " max-clients hard-limit", 32);
    mapIntRangeField(node, track, "soft-load-balancing", true, 1, 255, true, ap + " max-clients soft-limit", 28);

    const std::string steering = getStringField(node, track, "band-steering", true).value_or(notSpecified);
    // The insert comes last, so only a network that asks for 5GHz enters its SSID. It fails for an
    // SSID already listed, for instance by the same network on the other radio, and the entry is
    // written once.
    if (lookupEnum(steering, bandSteeringWords, "band-steering") == std::string("5GHz")
        && bandSteeringSsids_.insert(ssid).second)
        setCliVal("system wlan band-steering ssids", ssid, true);

    const StringSet acl = getStringListField(node, track, "acl");
    if (getBoolField(node, track, "media-access-control", true).value_or(false)) {
        // Dashes become colons before the set removes duplicates, so one address written in both
        // ways counts once towards the limit.
        StringSet addresses;
        for (std::string mac : acl) {
            std::replace(mac.begin(), mac.end(), '-', ':');
            addresses.insert(mac);
        }
        // Refused whole: a shortened allow-list is not the one the server
        // holds, and leaving the network out would drop its clients too.
        if (addresses.size() > maxAclEntries)
            throw ConfigParseError("network profile " + std::to_string(index) + " lists "
                                   + std::to_string(addresses.size()) + " MAC filter entries, the device holds "
                                   + std::to_string(maxAclEntries) + " per network");
        for (const auto& mac : addresses)
            setCliVal(ap + " mac-filter allow-mac", mac, true);
    }

    ignoreField(node, track, "rx-shaping", true);
    ignoreField(node, track, "tx-shaping", true);
    mapSubSection(node, track, "Blacklist", true, &RestAPI_GetAPConfiguration::mapBlacklist, 0, 0);

    // 0 and 1 mean no VLAN; 4095 is reserved by 802.1Q.
    int vlan = getIntRangeField(node, track, "vlan-id", true, 0, 4094, false).value_or(0);
    // VLAN 1 joins the untagged case, so both 0 and 1 end up on br0.
    if (vlan == 1)
        vlan = 0;
    const std::string bridge = "br" + std::to_string(vlan);
    // The first network on a VLAN creates its bridge and ties both Ethernet ports to it: VLAN 20
    // gives br20 with vif 20 on eth0 and eth1. Later networks on that VLAN only join it below. No
    // command here creates br0.
    if (vlan > 0 && bridgeVlans_.insert(vlan).second) {
        setCliVal("interfaces bridge", bridge, false);
        for (const char* ethernet : {"eth0", "eth1"})
            setCliVal(std::string("interfaces ethernet ") + ethernet + " vif " + std::to_string(vlan)
                          + " bridge-group bridge",
                      bridge, false);
    }
    setCliVal(interface + " bridge-group bridge", bridge, false);

    mapSubSection(node, track, "RFOptimization", false, &RestAPI_GetAPConfiguration::mapRFOptimization, index,
                  referrer);
    if (valid) {
        commitPending();
        return;
    }
    discardPending();
    // If this network was the first on VLAN 20, its br20 commands are gone now; with 20 out of the
    // set again, the next network there stages them itself.
    bandSteeringSsids_ = steeringBefore;
    bridgeVlans_ = vlansBefore;
}

// Returns false when the network must be left out. Commands may already be staged by then, such as
// the akm before a bad cipher, so the caller has to discard them. The open modes return early;
// "wpa-psk" and "wpa" go on to the framework and ciphers.
bool RestAPI_GetAPConfiguration::mapSecurity(const std::string& path, const Security& s)
{
    if (s.security == "none") {
        setCliVal(path + " akm", "none", false);
        return true;
    }
    if (s.security == "wep40" || s.security == "wep104") {
        warn("WEP no longer supported -> Fallback to NO security: " + path);
        setCliVal(path + " akm", "none", false);
        return true;
    }
    if (s.security == "wpa-psk") {
        const std::string index = std::to_string(s.keyDefault);
        if (s.keyDefault < 1 || s.keyDefault > 4) {
            warn("Got bad default-key-index " + index + ": " + path);
            return false;
        }
        const auto& key = s.keys[static_cast<std::size_t>(s.keyDefault - 1)];
        if (!key) {
            warn("Missing pass-phrase[" + index + "] for pre-shared-key-mode: " + path);
            return false;
        }
        // Only the selected key is checked; a malformed one in another slot does not matter.
        if (!validPassPhrase(*key)) {
            warn("Bad pass-phrase[" + index + "] (not 8 to 63 printable characters or 64 hex digits): " + path);
            return false;
        }
        setCliVal(path + " akm", "psk", false);
        setCliVal(path + " psk-passphrase", *key, true);
    } else if (s.security == "wpa") {
        // Guards the front() below, which needs a non-empty list. The RADIUS names must therefore
        // be known before an enterprise network is mapped.
        if (radiusServerNames_.empty()) {
            warn("Missing RADIUS-profile for 802.11x/enterprise-mode: " + path);
            return false;
        }
        setCliVal(path + " akm", "dot1x", false);
        setCliVal(path + " radius-profile", radiusServerNames_.front(), false);
        if (s.rsnPreauth)
            setCliVal(path + " preauth-interfaces", "br0", false);
    } else {
        warn("Bad security-mode: " + path + ": '" + s.security + "'");
        return false;
    }

    const auto found = frameworks.find(s.wpaMode);
    if (found == frameworks.end()) {
        warn("Bad framework: " + path + ": '" + s.wpaMode + "'");
        return false;
    }
    // With "wpa-wpa2", cipher "tkip" and cipher2 "aes", this writes framework wpav1 with tkip,
    // then framework rsn with aes-ccmp.
    for (const auto& framework : found->second) {
        const auto set = lookupEnumSet(framework.second ? s.cipher2 : s.cipher, ciphers,
                                       framework.second ? "cipher2" : "cipher");
        if (!set) {
            warn(std::string("Bad ") + framework.word + "-cipher-mode: " + path);
            return false;
        }
        setCliVal(path + " framework", framework.word, false);
        for (const auto& cipher : *set)
            setCliVal(path + " " + framework.suffix, cipher, false);
    }
    return true;
}

// Maps nothing to the device. The two unnamed numbers only fit the signature mapSubSection calls.
void RestAPI_GetAPConfiguration::mapBlacklist(const Tree& node, Tree& track, int, int)
{
    for (const char* field : {"enabled", "attempts", "time", "duration"})
        ignoreField(node, track, field, true);
}

void RestAPI_GetAPConfiguration::mapRFOptimization(const Tree& node, Tree& track, int network, int radio)
{
    // Must name the same interface as mapNetworkProfile, whose staged commands these join: if the
    // network is left out, they go with it.
    const std::string ap = "interfaces wlan " + WlanMapHelper::getNetworkName(radio - 1, network - 1)
                           + " type access-point";
    const StringSet none;
    // Radio 1 takes its rates from the basic list as 802.11g, radio 2 from the supported list as
    // 802.11a; the list that does not apply is ignored.
    if (radio == 1) {
        mapListField(node, track, "data-trimming-basic", true, wlan_->getRates(0), ap + " disable-rates 802.11g",
                     none, true, true);
        ignoreField(node, track, "data-trimming-supported", false);
    } else if (radio == 2) {
        ignoreField(node, track, "data-trimming-basic", false);
        mapListField(node, track, "data-trimming-supported", true, wlan_->getRates(1),
                     ap + " disable-rates 802.11a", none, true, true);
    } else {
        ignoreField(node, track, "data-trimming-basic", false);
        ignoreField(node, track, "data-trimming-supported", false);
    }
    const auto snr = getIntRangeField(node, track, "snr-management-threshold", false, 0, 50, true);
    const auto rssi = getIntRangeField(node, track, "sticky-client-rssi-threshold", false, -110, -60, true);
    // The SNR threshold wins; otherwise adding 110 shifts the RSSI range of -110 to -60 onto the
    // same 0 to 50, so -80 becomes 30. With neither field, 0 is written.
    setCliVal(ap + " snr-threshold threshold", snr ? *snr : rssi ? *rssi + 110 : 0, false);
    const auto grace = getIntRangeField(node, track, "snr-management-grace-time", false, 0, 60, true);
    const auto stickyGrace = getIntRangeField(node, track, "sticky-client-rssi-threshold-grace-time", false, 0, 60, true);
    // Chosen independently of the threshold: an SNR threshold can go with the sticky-client grace
    // time if only that one was sent.
    setCliVal(ap + " snr-threshold grace-time", grace ? *grace : stickyGrace ? *stickyGrace : 0, false);
}

} // namespace kyt
