// The access-point variant of the configuration fetch: the server's XML
// profile document mapped, section by section, onto the delete list and the
// set commands of the radio, interface, RADIUS and device settings.
//
// The document is organised in sections of profiles that refer to each
// other by index. The general section refers to access-point setting 1; that
// setting refers to the RADIUS and other profiles and, per radio, to one
// radio profile and up to 16 network profiles. A profile is mapped once for
// every radio or element that refers to it, and not at all when nothing
// does. Every value is checked against the radios' capabilities
// (WlanMapHelper), and the RADIUS, radio and network profiles contribute all
// of their commands or none (staging).
//
// Bad content never ends the mapping: a missing, unconvertible or refused
// field is one level-4 line (document text with its control characters
// escaped, decrypted values never) and counts as absent, so the caller's
// default or omission applies. What makes the whole document unusable is a
// ConfigParseError out of perform(): text that does not parse or is over the
// reader's limits, a document without the general section "WLAN.General",
// a network whose MAC filter is longer than the radios hold, an unusable
// provisioning file (the pass phrase of the encrypted fields), or radio
// capabilities that are not published yet.
//
// The files: RestAPI_GetAPConfiguration.cpp (sections, references,
// staging), APConfigFields.cpp (readers and writers), APConfigCrypto.cpp
// (encrypted fields), APConfigDevice.cpp (general, access-point setting,
// RADIUS, radio profile), APConfigNetwork.cpp (network profile).
#pragma once

#include "RestAPI_GetConfiguration.h"
#include "WlanTables.h"

#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>

#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kyt {

class WlanMapHelper;

class RestAPI_GetAPConfiguration : public RestAPI_GetConfiguration {
public:
    using Tree = boost::property_tree::ptree;
    using StringSet = std::set<std::string>;
    using IntSet = std::set<int>;
    // Indexed element of a section -> the elements (or radios) referring to it.
    using ReferenceMap = std::map<int, IntSet>;
    // (element, its tracking node, index, referrer)
    using Handler = void (RestAPI_GetAPConfiguration::*)(const Tree&, Tree&, int, int);

    // The reference maps, one per indexed section, in walk order.
    enum Reference {
        APSetting,
        SecurityProfile,
        GlobalProfile,
        RadiusProfile,
        AnalyticsProfile,
        HotspotProfile,
        DHCPProfile,
        LogHostProfile,
        LocalServicesProfile,
        EAPOLProfile,
        RadioProfile,
        NetworkProfile,
        ClientProfile,
        Reference__MAX,
        NoReference = -1,
    };

    struct Section {
        const char* path;    // "WLAN.RadioProfiles"
        const char* element; // "RadioProfile"; null for the general section
        Handler handler;
        Reference reference;
    };

    explicit RestAPI_GetAPConfiguration(const std::string& configId);
    ~RestAPI_GetAPConfiguration() override;

    // Maps a profile document (the text inside the reply's configuration
    // element) into the delete list and the set commands. Reads the active
    // configuration and the capability reader; ConfigParseError as above.
    void mapDocument(const std::string& text);

    // -- readers: absent for a missing (logged when required), unconvertible
    // or refused value. The field name is a path below node ('.' between
    // levels) and is recorded in the tracking node track.
    static const Tree* getChild(const Tree& node, Tree& track, const std::string& name, bool required);
    static boost::optional<std::string> getStringField(const Tree& node, Tree& track, const std::string& name,
                                                       bool required);
    static boost::optional<bool> getBoolField(const Tree& node, Tree& track, const std::string& name, bool required);
    static boost::optional<int> getIntField(const Tree& node, Tree& track, const std::string& name, bool required);
    static boost::optional<int> getIntRangeField(const Tree& node, Tree& track, const std::string& name,
                                                 bool required, int minimum, int maximum, bool clamp);
    static boost::optional<std::string> getIPv4Field(const Tree& node, Tree& track, const std::string& name,
                                                     bool required);
    // A comma list in one node: items trimmed, empty ones skipped, the first
    // word of each.
    static boost::optional<StringSet> getStringSetField(const Tree& node, Tree& track, const std::string& name,
                                                        bool required);
    // Every child named name (none: the empty set).
    static IntSet getIntListField(const Tree& node, Tree& track, const std::string& name);
    static StringSet getStringListField(const Tree& node, Tree& track, const std::string& name);
    static boost::optional<std::string> getBase64Field(const Tree& node, Tree& track, const std::string& name,
                                                       bool required);
    // Base64 of an 8-byte salt and the AES-256-CBC ciphertext of SHA-1(salt,
    // pass phrase, value) and the value; key and IV from the provisioned pass
    // phrase. Throws ProvisioningError when the pass phrase cannot be read.
    static boost::optional<std::string> getEncryptedField(const Tree& node, Tree& track, const std::string& name,
                                                          bool required);
    // An encrypted field holding "0x" and pairs of hexadecimal digits: the
    // bytes they give.
    static boost::optional<std::string> getEncryptedHexKeyField(const Tree& node, Tree& track,
                                                                const std::string& name, bool required);
    static void ignoreField(const Tree& node, Tree& track, const std::string& name, bool required);

    // The level-4 line of every problem the mapping finds in the document:
    // the text may quote the document, so its control characters are
    // escaped. Never given a decrypted value.
    static void warn(const std::string& text);

    // Translation through a table; a miss logs "Bad enum" with label.
    static boost::optional<std::string> lookupEnum(const std::string& value, const StringMap& table,
                                                   const std::string& label);
    static boost::optional<StringSet> lookupEnumSet(const std::string& value, const ModeMap& table,
                                                    const std::string& label);

    // -- section handlers, in the order of apConfigSections
    void mapGeneral(const Tree& node, Tree& track, int index, int referrer);
    void mapAPSetting(const Tree& node, Tree& track, int index, int referrer);
    void mapIgnoredProfile(const Tree& node, Tree& track, int index, int referrer);
    void mapRadiusProfile(const Tree& node, Tree& track, int index, int referrer);
    void mapRadioProfile(const Tree& node, Tree& track, int index, int referrer);
    void mapNetworkProfile(const Tree& node, Tree& track, int index, int referrer);

protected:
    bool onResponse() override;

private:
    struct Security;

    // -- walk (RestAPI_GetAPConfiguration.cpp)
    void mapMainSection(const Tree& document, Tree& track, const Section& row);
    void mapIndexedSection(const Section& row, const Tree& section, Tree& sectionTrack);
    // Records referrer for every index listed in the children named field.
    // With lowest <= highest, indices outside [lowest, highest] are refused
    // (so never mapped).
    void collectReferences(const Tree& node, Tree& track, const std::string& field, int minimum, int maximum,
                           Reference reference, int referrer, int lowest = 1, int highest = 0);
    void mapSubSection(const Tree& node, Tree& track, const std::string& name, bool required, Handler handler,
                       int first, int second);
    static void reportUnmapped(const Tree& node, const Tree& track, const std::string& prefix);
    void beginPending();
    void commitPending();
    void discardPending();

    // -- writers (APConfigFields.cpp); an empty value writes nothing
    // False when the value was refused (a control character in it, logged).
    bool setCliVal(const std::string& path, const std::string& value, bool quote);
    void setCliVal(const std::string& path, int value, bool quote);
    void setCliSet(const std::string& path, const StringSet& values);
    void setCliList(const std::string& path, const std::vector<std::string>& values);
    void setBoolCommand(const std::string& path, bool value);
    void mapBoolField(const Tree& node, Tree& track, const std::string& field, bool required, const std::string& path,
                      boost::optional<bool> fallback);
    void mapStringField(const Tree& node, Tree& track, const std::string& field, bool required,
                        const std::string& path, const boost::optional<std::string>& fallback, bool quote);
    void mapIPv4Field(const Tree& node, Tree& track, const std::string& field, bool required, const std::string& path,
                      const boost::optional<std::string>& fallback);
    void mapEncryptedField(const Tree& node, Tree& track, const std::string& field, bool required,
                           const std::string& path, const boost::optional<std::string>& fallback);
    void mapIntRangeField(const Tree& node, Tree& track, const std::string& field, bool required, int minimum,
                          int maximum, bool clamp, const std::string& path, boost::optional<int> fallback);
    void mapEnumValue(const boost::optional<std::string>& value, const StringMap& table, const std::string& path,
                      const boost::optional<std::string>& fallback);
    void mapEnumField(const Tree& node, Tree& track, const std::string& field, bool required, const StringMap& table,
                      const std::string& path, const boost::optional<std::string>& fallback);
    void mapEnumSetValue(const boost::optional<std::string>& value, const ModeMap& table, const std::string& path,
                         const boost::optional<std::string>& fallback);
    void mapListField(const Tree& node, Tree& track, const std::string& field, bool required, const StringMap& table,
                      const std::string& path, const boost::optional<StringSet>& fallback, bool emptyMeansAll,
                      bool invert);

    // -- sub-sections (APConfigDevice.cpp, APConfigNetwork.cpp)
    void mapRadio(const Tree& node, Tree& track, int radio, int unused);
    void mapBlacklist(const Tree& node, Tree& track, int unused1, int unused2);
    void mapRFOptimization(const Tree& node, Tree& track, int network, int radio);
    bool mapSecurity(const std::string& path, const Security& security);

    WlanMapHelper* wlan_ = nullptr;
    bool pending_ = false;
    PathList pendingCommands_;
    std::array<ReferenceMap, Reference__MAX> references_;
    int keepScanResults_ = 3600;
    std::vector<std::string> radiusServerNames_;
    std::vector<std::string> radioChannels_;
    std::vector<std::string> radioTxPowers_;
    std::vector<bool> radioAirtimeFairness_;
    std::vector<int> radioDtim_;
    StringSet bandSteeringSsids_;
    IntSet bridgeVlans_;
};

// The sections in walk order. A section whose reference map stays empty is
// never read.
extern const std::vector<RestAPI_GetAPConfiguration::Section> apConfigSections;
// Deleted before every access-point configuration is set.
extern const std::vector<std::string> apConfigDeletePaths;
// Start-up delays set to 30 s when they are configured.
extern const std::vector<std::string> apConfigStartupDelayPaths;

} // namespace kyt
