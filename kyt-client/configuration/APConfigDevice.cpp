// The device-wide sections of the profile document (general, access-point
// setting with its radio sub-sections, RADIUS servers) and the radio
// profile, checked against the radios' capabilities.
#include "RestAPI_GetAPConfiguration.h"

#include "Logger.h"
#include "WlanMapHelper.h"

#include <algorithm>

namespace kyt {

using Tree = RestAPI_GetAPConfiguration::Tree;

namespace {

const StringMap ledModes = makeIdentityMap(std::vector<std::string>{"normal", "minimal", "off"});

// The installation character of a country text ("DEO": outdoor).
const ModeMap installations = {
    {"I", {"indoor"}},
    {"O", {"outdoor"}},
    {" ", {"indoor", "outdoor"}},
};

// The channel numbers of a band ("2_4GHz", "5GHz"); any band's when the
// profile names none the radio knows.
struct ChannelRange {
    const char* band;
    int lowest;
    int highest;
};
const ChannelRange channelRanges[] = {{"2_4GHz", 1, 14}, {"5GHz", 32, 196}, {nullptr, 1, 196}};

// "auto" or a channel number of the band in decimal digits. The radio
// configuration program refuses its whole run over a channel it cannot
// read, so one bad value would keep every later configuration from the
// radios for as long as it stays.
bool validChannel(const std::string& text, const boost::optional<std::string>& band)
{
    if (text == "auto")
        return true;
    if (text.empty() || text.size() > 3
        || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const int channel = std::stoi(text);
    for (const auto& range : channelRanges)
        if (range.band == nullptr || (band && *band == range.band))
            return channel >= range.lowest && channel <= range.highest;
    return false;
}

} // namespace

// -- general, access-point setting, radio sub-sections -----------------------

void RestAPI_GetAPConfiguration::mapGeneral(const Tree& node, Tree& track, int, int referrer)
{
    for (const char* field : {"description", "version", "enable", "interface"})
        ignoreField(node, track, field, true);
    mapEncryptedField(node, track, "adminpwd", true, "system login user admin authentication plaintext-password",
                      boost::none);
    mapEnumField(node, track, "led-mode", true, ledModes, "system leds", std::string("normal"));
    if (const auto keep = getIntRangeField(node, track, "keep-scan-results", true, 60, 86400, true))
        keepScanResults_ = *keep;
    ignoreField(node, track, "host-for-multiple-locations", false);
    // The general section refers to access-point setting 1.
    references_[APSetting][1] = {referrer};
}

void RestAPI_GetAPConfiguration::mapAPSetting(const Tree& node, Tree& track, int index, int)
{
    ignoreField(node, track, "mac-address", true);
    ignoreField(node, track, "description", true);
    mapStringField(node, track, "name", true, "system description", boost::none, true);
    mapStringField(node, track, "location", true, "system location", boost::none, true);
    ignoreField(node, track, "encryption", true);

    const struct {
        const char* field;
        Reference reference;
        int maximum; // -1: any number
    } profiles[] = {
        {"analytics-profile", AnalyticsProfile, 1},
        {"sec-profile", SecurityProfile, 1},
        {"global-profile", GlobalProfile, 1},
        {"radius-profile", RadiusProfile, -1},
        {"hotspot-profile", HotspotProfile, -1},
        {"log-host-profile", LogHostProfile, 1},
        {"local-services-profile", LocalServicesProfile, 1},
    };
    for (const auto& p : profiles)
        collectReferences(node, track, p.field, 0, p.maximum, p.reference, index);

    for (const auto& radio : wlan_->getRadios())
        mapSubSection(node, track, radio.xmlName, radio.index == 0, &RestAPI_GetAPConfiguration::mapRadio,
                      radio.index + 1, 0);
}

void RestAPI_GetAPConfiguration::mapRadio(const Tree& node, Tree& track, int radio, int)
{
    const std::size_t u = static_cast<std::size_t>(radio - 1);
    collectReferences(node, track, "radio-profile", 1, 1, RadioProfile, radio);
    radioChannels_[u] = getStringField(node, track, "channel", false).value_or("auto");
    ignoreField(node, track, "secondary-channel", false);
    radioTxPowers_[u] = getStringField(node, track, "tx-power", false).value_or("20");
    // A profile index outside the radio's interface range would name an
    // interface of the next radio, one that another profile may own.
    collectReferences(node, track, "network-profile", 1, WlanMapHelper::getMaxNetworks(), NetworkProfile, radio, 1,
                      WlanMapHelper::getMaxNetworks());
}

// -- RADIUS servers --------------------------------------------------------

void RestAPI_GetAPConfiguration::mapRadiusProfile(const Tree& node, Tree& track, int index, int)
{
    beginPending();
    const std::string name = "kyt" + std::to_string(index);
    const std::string path = "system wlan radius " + name;
    bool skip = false;
    // Every field is read (and so tracked) also when the server is skipped.
    const auto enable = getBoolField(node, track, "enable", false);
    if (enable && !*enable) {
        Logger::log(7, "-> Server disabled");
        skip = true;
    }
    const std::string authType = getStringField(node, track, "auth-type", false).value_or("wlan-1x");
    if (!skip && authType != "wlan-1x") {
        warn("-> Skipping server of unsupported auth-type: " + authType);
        skip = true;
    }
    ignoreField(node, track, "vendor-mode", false);
    if (const auto ip = getIPv4Field(node, track, "ip", false)) {
        setCliVal(path + " auth serverip", *ip, false);
    } else if (!skip) {
        warn("-> Skipping server with no valid IPv4-address");
        skip = true;
    }
    ignoreField(node, track, "policy", false);
    mapIntRangeField(node, track, "port", true, 1, 65535, false, path + " auth port", 1812);
    // A server without the secret it was given would still be named by the
    // 802.1X networks: it is skipped, and they are left out.
    const std::string secret = getStringField(node, track, "secret", true).value_or(std::string());
    if (!setCliVal(path + " auth secret", secret, true))
        skip = true;
    for (const char* field : {"priority", "request-timeout", "request-retries", "keep-alive"})
        ignoreField(node, track, field, true);
    setCliVal(path + " description", name, true);
    if (skip) {
        discardPending();
        return;
    }
    commitPending();
    radiusServerNames_.push_back(name);
}

// -- radio profile ---------------------------------------------------------

void RestAPI_GetAPConfiguration::mapRadioProfile(const Tree& node, Tree& track, int, int referrer)
{
    beginPending();
    const int u = referrer - 1;
    const std::size_t ui = static_cast<std::size_t>(u);
    const std::string radio = "controllers wlan radios wifi" + std::to_string(u);

    ignoreField(node, track, "name", true);
    if (getStringField(node, track, "operation", true).value_or("access-point") != "access-point") {
        Logger::log(7, "-> Radio disabled");
        setCliVal(radio, "disable", false);
    }

    const auto band = getStringField(node, track, "band", true);
    if (band)
        mapEnumValue(band, wlan_->getBands(), radio + " band", boost::none);
    else
        setCliVal(radio + " band", "unknown", false);

    const std::string mode = getStringField(node, track, "mode802-11", true).value_or("unknown");
    const auto standards = lookupEnumSet(mode, wlan_->getIeeeModes(u), radio + " mode");
    if (standards)
        setCliSet(radio + " mode", *standards);
    else
        setCliVal(radio + " mode", "unknown", false);

    // The widest channel the modes allow on 5 GHz; an unknown mode (or
    // band) falls back to 20 MHz, which every radio supports.
    std::string bandwidth = "20MHz";
    if (band && *band == "5GHz" && standards) {
        if (standards->count("802.11ac"))
            bandwidth = "80MHz";
        else if (standards->count("802.11n"))
            bandwidth = "40MHz";
    }
    mapEnumField(node, track, "bandwidth", true, wlan_->getBandwidths(u), radio + " bandwidth", bandwidth);
    mapEnumField(node, track, "spatial-streams", true, wlan_->getSpatialStreams(u), radio + " spatial-streams",
                 std::string("2"));

    std::string country = getStringField(node, track, "country", true).value_or("DE ");
    std::string installation = " ";
    if (country.size() == 3) {
        installation = country.substr(2);
        country.resize(2);
    } else {
        warn("Cannot extract indoor/outdoor-character from country: '" + country + "'");
    }
    mapEnumValue(country, wlan_->getCountries(), "controllers wlan country", std::string("DE"));
    mapEnumSetValue(installation, installations, "controllers wlan installation", std::string(" "));

    ignoreField(node, track, "speed", true);
    ignoreField(node, track, "burst", true);
    radioAirtimeFairness_[ui] = getBoolField(node, track, "airtime-fairness", true).value_or(true);
    ignoreField(node, track, "presence-analytics", true);
    if (validChannel(radioChannels_[ui], band)) {
        setCliVal(radio + " channel", radioChannels_[ui], true);
    } else {
        warn("Bad channel: '" + radio + " channel': '" + radioChannels_[ui] + "'");
        setCliVal(radio + " channel", "auto", true);
    }
    mapEnumValue(radioTxPowers_[ui], wlan_->getTxPowers(u), radio + " tx-power dbm", std::string("20"));

    const std::string blocked = radio + " auto-channel-selection blocked-channels";
    for (const auto& [field, bandName] : {std::pair<const char*, const char*>{"skip-channels-2_4ghz", "2_4GHz"},
                                          std::pair<const char*, const char*>{"skip-channels-5ghz", "5GHz"}}) {
        if (band && *band == bandName) {
            if (const auto channels = getStringSetField(node, track, field, true))
                setCliList(blocked, std::vector<std::string>(channels->begin(), channels->end()));
        } else {
            ignoreField(node, track, field, false);
        }
    }

    ignoreField(node, track, "rts-threshold", true);
    ignoreField(node, track, "fragmentation-threshold", true);
    mapIntRangeField(node, track, "beacon-period", true, 40, 3500, true, radio + " beacon-interval", 100);
    radioDtim_[ui] = getIntRangeField(node, track, "dtim-period", true, 0, 100, true).value_or(2);
    mapBoolField(node, track, "shortgi", true, radio + " short-gi", false);
    ignoreField(node, track, "short-retry", true);
    ignoreField(node, track, "long-retry", true);
    if (getBoolField(node, track, "background-scan", true).value_or(false)) {
        setCliVal(radio + " background-scanning", "enable", false);
        setCliVal(radio + " background-scanning sweep-interval", keepScanResults_, false);
    }
    commitPending();
}

} // namespace kyt
