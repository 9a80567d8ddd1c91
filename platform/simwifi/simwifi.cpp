// The simulated Wi-Fi driver: state and journal in files under
// /run/simwifi, requests answered in the calling process.
#include "simwifi.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "acfg_os_req.h"
#include "simwifi_lock.h"

namespace {

using Words = std::vector<std::string>;

// The state file as lines of words; the requests that change the driver
// edit the words and write the file back.
struct State {
    // Blank lines and lines starting with "#" are not loaded, so the first request that saves the
    // state drops them from the file.
    std::vector<Words> lines;

    // The first matching record wins. The pointer leads into lines, so adding a record or
    // replacing lines invalidates it; use it before such an edit, not after.
    Words *find(const std::string &kind, const std::string &name)
    {
        for (Words &w : lines)
            if (w.size() >= 2 && w[0] == kind && w[1] == name)
                return &w;
        return nullptr;
    }
};

using simwifi_internal::Lock;

// A value with blanks (an SSID) stays one word in the file: blanks,
// control bytes and the backslash are written as \xNN.
std::string escapeWord(const std::string &word)
{
    // "My Net" becomes My\x20Net. The backslash is escaped too, so a value that really contains
    // the text \x20 is not turned into a blank when it is read back.
    std::string out;
    // The bytes are taken as unsigned so that those from 0x80 up compare greater than a blank and
    // pass unchanged, which keeps UTF-8 names as they are.
    for (unsigned char c : word) {
        if (c <= ' ' || c == '\\' || c == 0x7f) {
            // Room for the backslash, the x, two digits and the terminator.
            char hex[5];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += (char)c;
        }
    }
    return out;
}

// The inverse of escapeWord(). A backslash not followed by x and two hex digits is kept as an
// ordinary character, so a hand-written file may contain one.
std::string unescapeWord(const std::string &word)
{
    std::string out;
    for (size_t i = 0; i < word.size(); i++) {
        // With i + 3 inside the word all four characters of the escape exist, and the digit checks
        // mean std::stoi() gets only text it can convert.
        if (word[i] == '\\' && i + 3 < word.size() && word[i + 1] == 'x' && isxdigit((unsigned char)word[i + 2])
            && isxdigit((unsigned char)word[i + 3])) {
            out += (char)std::stoi(word.substr(i + 2, 2), nullptr, 16);
            // Together with the loop's own step this passes the four characters of the escape.
            i += 3;
        } else {
            out += word[i];
        }
    }
    return out;
}

// A state file that cannot be opened gives an empty State, in which no interface is known. The
// caller holds the Lock from here until after saveState().
State loadState()
{
    State state;
    std::ifstream in(SIMWIFI_STATE);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        Words w;
        // The line is split first and each word unescaped afterwards; the other way round, the
        // blank in an SSID would split it into two words.
        for (std::string word; words >> word;)
            w.push_back(unescapeWord(word));
        // Words read with >> are not empty and unescaping leaves at least one byte, so w[0][0]
        // exists once w has a word.
        if (!w.empty() && w[0][0] != '#')
            state.lines.push_back(w);
    }
    return state;
}

// Writes a complete new file beside the old one and renames it over the old one, so a program that
// opens the state without the lock finds either the old or the new contents, not half of them.
void saveState(const State &state)
{
    std::string tmp = std::string(SIMWIFI_STATE) + ".new";
    {
        // The inner block ends before rename(), so the stream is flushed and closed by the time
        // the file takes its final name.
        std::ofstream out(tmp, std::ios::trunc);
        for (const Words &w : state.lines) {
            for (size_t i = 0; i < w.size(); i++)
                out << (i ? " " : "") << escapeWord(w[i]);
            out << "\n";
        }
    }
    rename(tmp.c_str(), SIMWIFI_STATE);
}

// Opens the file anew for each line, so that it is created again after a test has removed it. When
// it cannot be opened the request goes on without a journal line.
void journal(const std::string &line)
{
    int fd = open(SIMWIFI_JOURNAL, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    // The newline goes out in the same write as the text, so the line is appended as one piece.
    std::string text = line + "\n";
    ssize_t written = write(fd, text.data(), text.size());
    (void)written;
    close(fd);
}

// Two lowercase digits a byte, high half first: the bytes 0x0a 0xff give "0aff".
std::string hex(const uint8_t *bytes, size_t len)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < len; i++) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// The value of KEY in a record (words after the record's own name), or
// fallback.
// Where a record's KEY VALUE pairs begin: after "sta VAP MAC", else after
// "KIND NAME" (the "radio RADIO" of a VAP is its first pair).
size_t firstKey(const Words &w)
{
    return w[0] == "sta" ? 3 : 2;
}

// A null record answers the fallback, so the result of radioOf() can be passed on unchecked. Of a
// repeated key the first value counts.
std::string get(const Words *w, const std::string &key, const std::string &fallback = "")
{
    if (!w)
        return fallback;
    // The bound i + 1 leaves out a last key that has no value.
    for (size_t i = firstKey(*w); i + 1 < w->size(); i += 2)
        if ((*w)[i] == key)
            return (*w)[i + 1];
    return fallback;
}

// Base 0 accepts 16, 0x10 and the octal 020 alike. The fallback stands in for a null record or a
// missing key; text that is not a number gives 0 instead.
long long num(const Words *w, const std::string &key, long long fallback = 0)
{
    std::string text = get(w, key);
    return text.empty() ? fallback : strtoll(text.c_str(), nullptr, 0);
}

// Replaces the value in place or appends a new pair. Unlike get() it needs a record, so callers
// check for null first.
void set(Words *w, const std::string &key, const std::string &value)
{
    for (size_t i = firstKey(*w); i + 1 < w->size(); i += 2) {
        if ((*w)[i] == key) {
            (*w)[i + 1] = value;
            return;
        }
    }
    w->push_back(key);
    w->push_back(value);
}

// Leaves mac untouched when the text does not parse, so callers clear it beforehand.
bool parseMac(const std::string &text, uint8_t mac[6])
{
    unsigned b[6];
    // Catches text after the sixth field: it would be a seventh conversion, and the result 7 is
    // rejected just as 5 is.
    char end;
    if (sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5],
               &end) != 6)
        return false;
    for (int i = 0; i < 6; i++)
        mac[i] = (uint8_t)b[i];
    return true;
}

// Two lowercase digits a field. Stations are looked up by comparing this text with the word in the
// file, so a "sta" or "stastats" record must spell its MAC the same way: aa:bb:cc:00:00:01, not
// AA:BB:CC:0:0:1.
std::string macText(const uint8_t mac[6])
{
    // Twelve digits, five colons and the terminator.
    char text[18];
    snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
             mac[4], mac[5]);
    return text;
}

int errnoValue(const std::string &text)
{
    static const std::map<std::string, int> names = {
        { "ENODEV", ENODEV }, { "EIO", EIO },       { "EINVAL", EINVAL }, { "ENOMEM", ENOMEM },
        { "EBUSY", EBUSY },   { "ENOENT", ENOENT }, { "EFAULT", EFAULT }, { "EOPNOTSUPP", EOPNOTSUPP },
        { "ENETDOWN", ENETDOWN }, { "EPERM", EPERM }, { "E2BIG", E2BIG },
    };
    auto it = names.find(text);
    // Text outside the table is read as a number: "19" gives 19. An unlisted name gives 0, which
    // simwifi_ioctl() takes as no fault, so a new name has to be added to the table before a test
    // can use it.
    return it != names.end() ? it->second : atoi(text.c_str());
}

// The errno of a fault armed for this request and interface, else 0.
int faultFor(const State &state, const std::string &request, const std::string &ifname)
{
    // The first matching record decides. One with only three words, such as "fault STA_INFO EIO",
    // applies to every interface; a fourth word limits it to that one.
    for (const Words &w : state.lines)
        if (w.size() >= 3 && w[0] == "fault" && w[1] == request &&
            (w.size() < 4 || w[3] == ifname))
            return errnoValue(w[2]);
    return 0;
}

// A quirk's value for this interface, or -1 when none is armed.
long long quirk(const State &state, const std::string &name, const std::string &ifname)
{
    // Matches like faultFor(). Callers test the result against -1 or for a positive value, so an
    // armed 0 can be told from no quirk at all.
    for (const Words &w : state.lines)
        if (w.size() >= 3 && w[0] == "quirk" && w[1] == name && (w.size() < 4 || w[3] == ifname))
            return strtoll(w[2].c_str(), nullptr, 0);
    return -1;
}

// Lets a handler end with one statement under the ioctl(2) contract. The failing request then
// returns without reaching saveState(), or reaches it with a result that prevents the save.
int fail(int err)
{
    errno = err;
    return -1;
}

// ---- private requests -------------------------------------------------------

Words *radioOf(State &state, Words *vap)
{
    // Null for a null VAP, and also when the VAP names a radio that has no record.
    return vap ? state.find("radio", get(vap, "radio")) : nullptr;
}

// Ids are compared as numbers, so a hand-written 0x10 and the id 16 are the same parameter. A new
// one is appended, which invalidates the record pointers the caller holds.
void setParam(State &state, const std::string &ifname, uint32_t id, uint32_t val)
{
    for (Words &w : state.lines) {
        if (w.size() >= 4 && w[0] == "param" && w[1] == ifname && strtoul(w[2].c_str(), nullptr, 0) == id) {
            w[3] = std::to_string(val);
            return;
        }
    }
    state.lines.push_back({ "param", ifname, std::to_string(id), std::to_string(val) });
}

// A parameter without a record fails with EINVAL and leaves *val as it was; there are no built-in
// defaults.
int getParam(State &state, const std::string &ifname, uint32_t id, uint32_t *val)
{
    for (Words &w : state.lines) {
        if (w.size() >= 4 && w[0] == "param" && w[1] == ifname && strtoul(w[2].c_str(), nullptr, 0) == id) {
            *val = (uint32_t)strtoul(w[3].c_str(), nullptr, 0);
            return 0;
        }
    }
    return fail(EINVAL);
}

// The record must have its first three words, which the callers check. Missing keys become 0,
// except nss and bands, which become 1, so a bare "sta VAP MAC" line is enough for a test.
void fillStation(const Words &w, acfg_sta_info_t *info)
{
    // The whole structure is copied out to the requester, so it is cleared first; a MAC that does
    // not parse then also reads as zeros.
    memset(info, 0, sizeof(*info));
    info->isi_len = sizeof(*info);
    parseMac(w[2], info->isi_macaddr);
    info->isi_inact = (uint16_t)num(&w, "inact");
    info->isi_stamode = (uint16_t)num(&w, "mode");
    info->isi_nss = (uint8_t)num(&w, "nss", 1);
    info->isi_operating_bands = (uint8_t)num(&w, "bands", 1);
    info->isi_rssi = (int8_t)num(&w, "rssi");
    info->isi_nf = (int32_t)num(&w, "nf");
    info->isi_tr069_assoc_time = (uint32_t)num(&w, "assoc");
    info->isi_authmodes = (uint32_t)num(&w, "authmodes");
    info->isi_uciphers = (uint32_t)num(&w, "ucipher");
    info->isi_mciphers = (uint32_t)num(&w, "mcipher");
    info->isi_mmgciphers = (uint32_t)num(&w, "mmgcipher");
    info->isi_ukeylen = (uint8_t)num(&w, "ukeylen");
    info->isi_mkeylen = (uint8_t)num(&w, "mkeylen");
    info->isi_keymgalgs = (uint32_t)num(&w, "keymgmt");
    info->isi_mmgkeylen = (uint8_t)num(&w, "mmgkeylen");
    info->isi_seccaps = (uint16_t)num(&w, "seccaps");
    // Starting from zeros gives a short address defined bytes: "10.1" is reported as 10.1.0.0.
    unsigned ip[4] = { 0, 0, 0, 0 };
    sscanf(get(&w, "ip", "0.0.0.0").c_str(), "%u.%u.%u.%u", &ip[0], &ip[1], &ip[2], &ip[3]);
    for (int i = 0; i < 4; i++)
        info->isi_ip_addr[i] = (uint8_t)ip[i];
}

// Answers one private request against the loaded state. changed is raised by the cases that edit
// the state, and simwifi_ioctl() then saves it; a new case that edits without raising it would
// lose its edit.
int privateRequest(State &state, bool &changed, const std::string &ifname, acfg_os_req_t *req)
{
    // Carries the request's input and takes the answer in the same memory, so a case must read its
    // input before it writes.
    acfg_data_t *d = &req->data;
    Words *radio = state.find("radio", ifname);
    Words *vap = state.find("vap", ifname);

    if (!radio && !vap)
        return fail(ENODEV);
    // A canned reply stands for whatever the driver would have written.
    for (const Words &w : state.lines) {
        // Checked ahead of the switch, so a canned reply also works for requests that have no case
        // below. A request that would change the driver changes nothing while a reply for it is in
        // place.
        if (w.size() >= 3 && w[0] == "reply" && strtoul(w[1].c_str(), nullptr, 0) == req->cmd &&
            (w.size() < 4 || w[3] == ifname)) {
            const std::string &h = w[2];
            memset(d, 0, sizeof(*d));
            // Takes two digits a byte: "0aff" sets bytes 0 and 1. An odd last digit and digits
            // beyond the size of the union are ignored.
            for (size_t i = 0; i + 1 < h.size() && i / 2 < sizeof(d->bytes); i += 2)
                d->bytes[i / 2] = (uint8_t)strtoul(h.substr(i, 2).c_str(), nullptr, 16);
            return 0;
        }
    }
    switch (req->cmd) {
    case ACFG_REQ_CBS_STATE:
        if (!radio)
            return fail(EINVAL);
        d->cbs_state = (uint32_t)num(radio, "cbs");
        return 0;
    case ACFG_REQ_PHY_CAPS:
        if (!radio)
            return fail(EINVAL);
        // A radio record without these keys still describes a usable radio: one band, one stream,
        // 16 VAPs and 128 clients.
        d->phy_caps.bands = (uint8_t)num(radio, "bands", 1);
        d->phy_caps.modes = (uint16_t)num(radio, "modes");
        d->phy_caps.bandwidths = (uint16_t)num(radio, "bw", 1);
        d->phy_caps.spatial_streams = (uint8_t)num(radio, "nss", 1);
        d->phy_caps.max_vaps = (uint8_t)num(radio, "maxvaps", 16);
        d->phy_caps.max_clients = (uint8_t)num(radio, "maxclients", 128);
        d->phy_caps.max_tx_power = (uint8_t)num(radio, "maxtxpow", 40);
        return 0;
    case ACFG_REQ_GET_RADIO_PARAM:
    case ACFG_REQ_GET_VAP_PARAM:
        // The status of a VAP comes from the "state" key of its own record; other parameters come
        // from "param" records.
        if (req->cmd == ACFG_REQ_GET_VAP_PARAM && vap && d->param_req.param == ACFG_PARAM_STATUS) {
            d->param_req.val = (uint32_t)num(vap, "state");
            return 0;
        }
        return getParam(state, ifname, d->param_req.param, &d->param_req.val);
    case ACFG_REQ_SET_RADIO_PARAM:
    case ACFG_REQ_SET_VAP_PARAM:
        setParam(state, ifname, d->param_req.param, d->param_req.val);
        changed = true;
        return 0;
    case ACFG_REQ_GET_PROFILE: {
        if (!radio)
            return fail(EINVAL);
        unsigned count = 0;
        // VAPs are listed in the order of the state file. Those beyond ACFG_MAX_VAPS are neither
        // written nor counted, which keeps the index inside the array.
        for (const Words &w : state.lines) {
            if (w.size() >= 2 && w[0] == "vap" && get(&w, "radio") == ifname && count < ACFG_MAX_VAPS) {
                strncpy(d->radio_vap_info.vap_info[count].vap_name, w[1].c_str(), ACFG_IFNAME_LEN - 1);
                count++;
            }
        }
        strncpy(d->radio_vap_info.radio_name, ifname.c_str(), ACFG_IFNAME_LEN - 1);
        // Runs after the names are filled in, so that it overwrites the first one in full,
        // terminator included.
        if (quirk(state, "profile_unterminated", ifname) > 0)
            memset(d->radio_vap_info.vap_info[0].vap_name, 'x', ACFG_IFNAME_LEN);
        // Replaces only the count; the names stay as filled in above. An armed 0 is reported as 0,
        // and the value is cut to one byte, so 300 arrives as 44.
        long long reported = quirk(state, "profile_count", ifname);
        d->radio_vap_info.num_vaps = (uint8_t)(reported >= 0 ? reported : count);
        return 0;
    }
    // The channel belongs to the radio. A VAP answers with that of its radio, or 0 when the radio
    // has no record.
    case ACFG_REQ_GET_CHANNEL:
        d->chan = (uint8_t)num(radio ? radio : radioOf(state, vap), "channel");
        return 0;
    case ACFG_REQ_SET_CHANNEL:
        // Setting it through a VAP edits the radio's record, so the other VAPs of that radio see
        // the new channel too. Without a radio record nothing changes and the request still
        // succeeds.
        if (Words *r = radio ? radio : radioOf(state, vap)) {
            set(r, "channel", std::to_string(d->chan));
            changed = true;
        }
        return 0;
    case ACFG_REQ_GET_OPMODE:
        if (!vap)
            return fail(EINVAL);
        d->opmode = (uint32_t)num(vap, "opmode", 3);
        return 0;
    case ACFG_REQ_GET_TXPOW:
        d->txpow = (uint32_t)num(radio ? radio : radioOf(state, vap), "txpow");
        return 0;
    case ACFG_REQ_GET_RATE:
        if (!vap)
            return fail(EINVAL);
        d->rate = (uint32_t)num(vap, "rate");
        return 0;
    case ACFG_REQ_GET_UNIQUE_ASSOC_STA_INFO: {
        // Taken out before fillStation() writes the answer into the same union.
        std::string mac = macText(d->sta_unique_info.sta_mac);
        for (const Words &w : state.lines) {
            if (w.size() >= 3 && w[0] == "sta" && w[1] == ifname && w[2] == mac) {
                fillStation(w, &d->sta_unique_info.info);
                return 0;
            }
        }
        return fail(EINVAL);
    }
    case ACFG_REQ_GET_RADIO_NAME:
        if (!vap)
            return fail(EINVAL);
        // The copy below writes at most ACFG_IFNAME_LEN - 1 bytes, so this clearing supplies the
        // terminator of a long name.
        memset(d->radio_name, 0, sizeof(d->radio_name));
        strncpy(d->radio_name, get(vap, "radio").c_str(), ACFG_IFNAME_LEN - 1);
        return 0;
    case ACFG_REQ_CREATE_VAP: {
        if (!radio)
            return fail(EINVAL);
        // The field need not be terminated, so its length is bounded by strnlen().
        std::string name(d->vap_info.name, strnlen(d->vap_info.name, ACFG_IFNAME_LEN));
        if (state.find("vap", name))
            return fail(EEXIST);
        // A new VAP starts down. An opmode of 1 in the request is stored as 2 and every other
        // value as 3. The append invalidates radio and vap, so the case returns without using them
        // again.
        state.lines.push_back({ "vap", name, "radio", ifname, "state", "0", "opmode",
                                std::to_string(d->vap_info.opmode == 1 ? 2 : 3) });
        changed = true;
        return 0;
    }
    case ACFG_REQ_DELETE_VAP: {
        if (!vap)
            return fail(EINVAL);
        std::vector<Words> kept;
        // Every record whose second word is the interface goes with the VAP: its stations,
        // parameters, statistics and scan results. Faults and quirks have a request or quirk name
        // in that place, so they are kept even if it happens to equal the interface name.
        for (const Words &w : state.lines)
            if (w.size() < 2 || (w[1] != ifname) || w[0] == "fault" || w[0] == "quirk")
                kept.push_back(w);
        state.lines = kept;
        changed = true;
        return 0;
    }
    // The SSID ends at its first zero byte or after ACFG_MAX_SSID_LEN bytes; the request's len
    // field is not consulted.
    case ACFG_REQ_SET_SSID:
        if (!vap)
            return fail(EINVAL);
        set(vap, "ssid", std::string((const char *)d->ssid.ssid,
                                     strnlen((const char *)d->ssid.ssid, ACFG_MAX_SSID_LEN)));
        changed = true;
        return 0;
    case ACFG_REQ_GET_SSID: {
        if (!vap)
            return fail(EINVAL);
        // The file may hold a longer value, so it is cut before the copy.
        std::string ssid = get(vap, "ssid").substr(0, ACFG_MAX_SSID_LEN);
        memset(&d->ssid, 0, sizeof(d->ssid));
        memcpy(d->ssid.ssid, ssid.data(), ssid.size());
        d->ssid.len = (int32_t)ssid.size();
        return 0;
    }
    // Stored as text under "mac", where SIOCGIFHWADDR reads it back.
    case ACFG_REQ_SET_HW_ADDR:
        set(radio ? radio : vap, "mac", macText(d->hwaddr.sa_data));
        changed = true;
        return 0;
    default:
        // Any other request is taken as the driver would: journaled only.
        return 0;
    }
}

// ---- other requests ---------------------------------------------------------

void putU64(uint8_t *block, size_t size, long offset, uint64_t value)
{
    // The offset comes from the state file, so one that is negative or whose eight bytes would
    // pass the end is ignored: in a block of 16 bytes, 8 is the last that fits. memcpy() allows
    // offsets that are not aligned.
    if (offset >= 0 && (size_t)offset + 8 <= size)
        memcpy(block + offset, &value, 8);
}

void putU32(uint8_t *block, size_t size, long offset, uint32_t value)
{
    if (offset >= 0 && (size_t)offset + 4 <= size)
        memcpy(block + offset, &value, 4);
}

// Writes only the offsets that have a "stats" record; the other bytes stay as the caller passed
// them. The block must hold ACFG_VAP_STATS_SIZE bytes, as no length comes with this request.
int vapStats(State &state, const std::string &ifname, uint8_t *block)
{
    if (!state.find("vap", ifname))
        return fail(ENODEV);
    for (const Words &w : state.lines)
        if (w.size() >= 4 && w[0] == "stats" && w[1] == ifname)
            putU64(block, ACFG_VAP_STATS_SIZE, strtol(w[2].c_str(), nullptr, 0),
                   strtoull(w[3].c_str(), nullptr, 0));
    return 0;
}

// The block is input and output: it arrives with the station's MAC in its first six bytes and is
// then filled with the statistics.
int staStats(State &state, const std::string &ifname, uint8_t *block, uint16_t length)
{
    if (length < ACFG_STA_STATS_SIZE)
        return fail(EINVAL);
    // Read before the loop below, since a counter at offset 0 overwrites it.
    std::string mac = macText(block);
    bool found = false;
    // A "sta" record is required; statistics alone do not make a station known.
    for (const Words &w : state.lines)
        found = found || (w.size() >= 3 && w[0] == "sta" && w[1] == ifname && w[2] == mac);
    if (!found)
        return fail(EINVAL);
    for (const Words &w : state.lines) {
        if (w.size() >= 5 && w[0] == "stastats" && w[1] == ifname && w[2] == mac) {
            long offset = strtol(w[3].c_str(), nullptr, 0);
            uint64_t value = strtoull(w[4].c_str(), nullptr, 0);
            // Counters are four bytes wide unless the record ends in 8. A four-byte one keeps only
            // the low 32 bits of its value.
            if (w.size() >= 6 && w[5] == "8")
                putU64(block, ACFG_STA_STATS_SIZE, offset, value);
            else
                putU32(block, ACFG_STA_STATS_SIZE, offset, (uint32_t)value);
        }
    }
    return 0;
}

// The length field holds the buffer's room on entry and the bytes used on success. A VAP without
// stations succeeds with length 0.
int staList(State &state, const std::string &ifname, acfg_iwreq_t *wrq)
{
    uint8_t *out = (uint8_t *)wrq->u.data.pointer;
    size_t room = wrq->u.data.length;
    size_t used = 0;
    long long len = quirk(state, "sta_len", ifname);

    if (!state.find("vap", ifname))
        return fail(ENODEV);
    for (const Words &w : state.lines) {
        if (w.size() >= 3 && w[0] == "sta" && w[1] == ifname) {
            // Checked for each record before it is copied. On E2BIG the length field is unchanged,
            // though the records that did fit are already in the buffer.
            if (used + sizeof(acfg_sta_info_t) > room)
                return fail(E2BIG);
            acfg_sta_info_t info;
            fillStation(w, &info);
            // Changes only the length a record claims; the records are still spaced by their real
            // size.
            if (len >= 0)
                info.isi_len = (uint16_t)len;
            memcpy(out + used, &info, sizeof(info));
            used += sizeof(info);
        }
    }
    long long reported = quirk(state, "stalist_len", ifname);
    wrq->u.data.length = (uint16_t)(reported >= 0 ? reported : (long long)used);
    return 0;
}

// The reply is the hex word of the "scanraw" record. Without such a record the request succeeds
// with length 0.
int scanResults(State &state, const std::string &ifname, acfg_iwreq_t *wrq)
{
    Words *raw = state.find("scanraw", ifname);
    std::string text = raw && raw->size() >= 3 ? (*raw)[2] : "";
    size_t len = text.size() / 2;

    if (!state.find("vap", ifname))
        return fail(ENODEV);
    // Checked before the first byte is copied, so a buffer that is too small stays untouched.
    if (len > wrq->u.data.length)
        return fail(E2BIG);
    for (size_t i = 0; i < len; i++)
        ((uint8_t *)wrq->u.data.pointer)[i] = (uint8_t)strtoul(text.substr(2 * i, 2).c_str(), nullptr, 16);
    wrq->u.data.length = (uint16_t)len;
    return 0;
}

// These names appear in the journal and select faults. A request without a name here is passed to
// the kernel, so a new simulated request needs a line here as well as a case in simwifi_ioctl().
const char *requestName(unsigned long request)
{
    switch (request) {
    case SIOCGIFFLAGS: return "SIOCGIFFLAGS";
    case SIOCSIFFLAGS: return "SIOCSIFFLAGS";
    case SIOCGIFHWADDR: return "SIOCGIFHWADDR";
    case LINUX_PVT_WIOCTL: return "pvt";
    case ACFG_SIOCG80211STATS: return "SIOCG80211STATS";
    case ACFG_SIOCGATHSTATS: return "SIOCGATHSTATS";
    case ACFG_SIOCGATHEXTENDED: return "SIOCGATHEXTENDED";
    case ACFG_IOCTL_STA_STATS: return "STA_STATS";
    case IEEE80211_IOCTL_STA_INFO: return "STA_INFO";
    case IEEE80211_IOCTL_SCAN_RESULTS: return "SCAN_RESULTS";
    case ACFG_SIOCSIWSCAN: return "SIOCSIWSCAN";
    default: return nullptr;
    }
}


} // namespace

// Each call loads the state, writes the journal line, looks for an armed fault, checks the
// interface, runs the request and saves the state if it changed. Nothing is remembered between
// calls, so edits a test makes to the state file count from the next request on.
extern "C" int simwifi_ioctl(int fd, unsigned long request, void *arg)
{
    const char *name = requestName(request);
    if (!name || !arg)
        return ioctl(fd, request, arg);

    // Both request forms begin with the interface name.
    std::string ifname((const char *)arg, strnlen((const char *)arg, IFNAMSIZ));
    // Held until the function returns, so that load, edit and save are one step; otherwise two
    // processes could load the same state and the later save would undo the earlier one.
    Lock lock;
    State state = loadState();
    Words *radio = state.find("radio", ifname);
    Words *vap = state.find("vap", ifname);
    struct ifreq *ifr = (struct ifreq *)arg;

    std::string line = std::string(name) + " " + ifname;
    // Only these three requests exist for ordinary interfaces. This comes before the fault lookup,
    // so faults do not affect them; other requests for an unknown name end in ENODEV below.
    if (!radio && !vap &&
        (request == SIOCGIFFLAGS || request == SIOCGIFHWADDR || request == SIOCSIFFLAGS)) {
        journal(line + " kernel");
        return ioctl(fd, request, arg);
    }

    if (request == LINUX_PVT_WIOCTL) {
        const acfg_os_req_t *req = (const acfg_os_req_t *)ifr->ifr_data;
        const uint8_t *data = (const uint8_t *)&req->data;
        size_t used = sizeof(req->data);
        // The union is large and mostly zero, so trailing zeros are cut: 05 00 07 00 00 is written
        // as 050007. Zeros in the middle stay, and data that is all zero leaves the field empty.
        while (used > 0 && data[used - 1] == 0)
            used--;
        line += " " + std::to_string(req->cmd) + " " + hex(data, used);
    } else if (request == SIOCSIFFLAGS) {
        line += " " + std::to_string((unsigned short)ifr->ifr_flags);
    } else if (request == ACFG_IOCTL_STA_STATS) {
        // The caller puts the station's MAC at the start of the buffer that will receive the
        // statistics.
        line += " " + macText((const uint8_t *)((acfg_iwreq_t *)arg)->u.data.pointer);
    }
    // Written before the fault and interface checks, so requests that fail are recorded as well.
    journal(line);

    std::string faultName = name;
    // All private requests share one ioctl number, so faults tell them apart by command: command 7
    // is looked up as "pvt:7".
    if (request == LINUX_PVT_WIOCTL)
        faultName = "pvt:" + std::to_string(((const acfg_os_req_t *)ifr->ifr_data)->cmd);
    if (int err = faultFor(state, faultName, ifname))
        return fail(err);
    if (!radio && !vap)
        return fail(ENODEV);

    // If a radio and a VAP have the same name, the radio is used.
    Words *node = radio ? radio : vap;
    bool changed = false;
    int res = 0;
    switch (request) {
    case SIOCGIFFLAGS: {
        // An interface counts as up unless its record says otherwise.
        bool up = num(node, "up", 1) != 0;
        ifr->ifr_flags = (short)(IFF_BROADCAST | IFF_MULTICAST | (up ? IFF_UP | IFF_RUNNING : 0));
        break;
    }
    case SIOCSIFFLAGS:
        set(node, "up", (ifr->ifr_flags & IFF_UP) ? "1" : "0");
        // Only the IFF_UP bit of the request is stored; SIOCGIFFLAGS builds the other flags
        // itself.
        changed = true;
        break;
    case SIOCGIFHWADDR:
        // Also makes the address all zeros when the stored text does not parse.
        memset(&ifr->ifr_hwaddr, 0, sizeof(ifr->ifr_hwaddr));
        ifr->ifr_hwaddr.sa_family = ARPHRD_ETHER;
        parseMac(get(node, "mac", "00:00:00:00:00:00"), (uint8_t *)ifr->ifr_hwaddr.sa_data);
        break;
    case LINUX_PVT_WIOCTL:
        res = privateRequest(state, changed, ifname, (acfg_os_req_t *)ifr->ifr_data);
        break;
    case ACFG_SIOCG80211STATS:
        res = vapStats(state, ifname, (uint8_t *)ifr->ifr_data);
        break;
    case ACFG_SIOCGATHSTATS: {
        acfg_ath_stats_t *st = (acfg_ath_stats_t *)ifr->ifr_data;
        // The size the caller states must cover the block, because the values below go to fixed
        // offsets in it. Only bytes 885, 886, 892 and 893 are written.
        if (!radio || st->size < ACFG_OL_STATS_SIZE)
            return fail(EINVAL);
        uint8_t *block = (uint8_t *)st->address;
        int16_t nf = (int16_t)num(radio, "nf");
        memcpy(block + 892, &nf, 2);
        block[885] = (uint8_t)num(radio, "busyself");
        block[886] = (uint8_t)num(radio, "busyothers");
        break;
    }
    case ACFG_SIOCGATHEXTENDED: {
        acfg_ath_extended_t *ext = (acfg_ath_extended_t *)ifr->ifr_data;
        if (!radio || ext->cmd != ACFG_THERMAL_CMD)
            return fail(EINVAL);
        int32_t temp = (int32_t)num(radio, "temp");
        // Fills bytes 132 to 135, so the caller's buffer must reach at least that far.
        memcpy((uint8_t *)ext->data + 132, &temp, 4);
        break;
    }
    case ACFG_IOCTL_STA_STATS: {
        acfg_iwreq_t *wrq = (acfg_iwreq_t *)arg;
        res = staStats(state, ifname, (uint8_t *)wrq->u.data.pointer, wrq->u.data.length);
        break;
    }
    case IEEE80211_IOCTL_STA_INFO:
        res = staList(state, ifname, (acfg_iwreq_t *)arg);
        break;
    case IEEE80211_IOCTL_SCAN_RESULTS:
        res = scanResults(state, ifname, (acfg_iwreq_t *)arg);
        break;
    // Starting a scan only succeeds; what it finds is whatever the "scanraw" record holds when the
    // results are requested.
    case ACFG_SIOCSIWSCAN:
        if (!vap)
            return fail(ENODEV);
        break;
    }
    // Requests that only read, and those that fail, leave the file as it is.
    if (res == 0 && changed)
        saveState(state);
    return res;
}
