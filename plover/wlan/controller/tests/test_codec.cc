/* Elements, vendor elements, the session cipher and row text. */
#include "capwap_fixture.h"

#include <algorithm>

#include <sys/stat.h>

#include "cfgd_testing.h"
#include "ostrel.h"
#include "snmcodec.h"

namespace {

using Codec = WtpTest;

// Checks how the WTP turns elements, ciphertext and row text into state and back, by calling the
// coders directly and reading the rows, log lines and results they leave. The cipher is compared
// with known answers and with one-shot calls. Tests on the fixture share its hand-made WTP context
// and captured log, and those about whole requests add a configuration daemon and read what
// arrives at the controller socket. Tests that need the protection key write it to one fixed path
// under /etc, so they must not run side by side.
std::vector<uint8_t> hex(const char *h)
{
    std::vector<uint8_t> out;
    // Takes two digits at a time. An empty string gives no bytes, and a single digit left at the
    // end is dropped.
    for (; h[0] && h[1]; h += 2) {
        unsigned v;
        sscanf(h, "%2x", &v);
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

void write_key_file(const char *content, mode_t mode)
{
    // The result is not looked at, since the directory may be there already; the open below shows
    // whether the path can be used.
    mkdir("/etc/zemo", 0755);
    // Removed first, so that a link left at this path is replaced and not written through, and no
    // earlier mode carries over.
    unlink(CAPWAP_PROTECTION_KEY_FILE);
    FILE *f = fopen(CAPWAP_PROTECTION_KEY_FILE, "w");
    // A fatal assertion leaves only this helper; the calling test goes on.
    ASSERT_TRUE(f) << "run the test in a private namespace (root, private /etc)";
    fputs(content, f);
    fclose(f);
    // chmod sets the mode exactly, whereas a mode given at creation would be cut by the umask.
    chmod(CAPWAP_PROTECTION_KEY_FILE, mode);
}

/* ---- the cipher ---------------------------------------------------------- */

TEST(Cipher, KnownAnswers)
{
    /* openssl enc -aes-128-cbc -K 000102030405060708090a0b0c0d0e0f -iv 0 */
    struct {
        const char *plain;
        const char *cipher;
    } cases[] = {
        {"", "954f64f2e4e86e9eee82d20216684899"},
        {"00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a9e978e6d16b086570ef794ef97984232"},
    };
    std::vector<uint8_t> key = hex("000102030405060708090a0b0c0d0e0f");
    for (auto &c : cases) {
        std::vector<uint8_t> p = hex(c.plain), want = hex(c.cipher);
        uint8_t out[64];
        // Padding is added even to a text that ends on a block: no bytes give 16, and 16 bytes
        // give 32.
        int n = capwap_aes_encrypt(key.data(), p.data(), static_cast<int>(p.size()), out);
        // Fatal, because the next line builds a vector from n bytes of out.
        ASSERT_EQ(n, static_cast<int>(want.size())) << c.plain;
        EXPECT_EQ(std::vector<uint8_t>(out, out + n), want) << c.plain;
        uint8_t back[64];
        EXPECT_EQ(capwap_aes_decrypt(key.data(), out, n, back), static_cast<int>(p.size()));
        EXPECT_EQ(std::vector<uint8_t>(back, back + p.size()), p);
    }
    uint8_t junk[16] = {1}, out[32];
    // 15 bytes are not a whole block, so the call has to refuse them before any padding could be
    // judged.
    EXPECT_EQ(capwap_aes_decrypt(key.data(), junk, 15, out), -1);
}

TEST(Cipher, ProtectionKeyFile)
{
    uint8_t key[16];
    char why[160];
    // Content and mode are tried apart. One newline at the end, or none, and either letter case
    // are accepted. A second newline, 30 digits and a letter g are refused for their content,
    // while the 0640 file holds a good key and is refused for its mode alone.
    struct {
        const char *content;
        mode_t mode;
        bool ok;
        const char *reason;
    } cases[] = {
        {"3c1f8e27a94b06d2e5713f9c42b8d06a\n", 0600, true, ""},
        {"3C1F8E27A94B06D2E5713F9C42B8D06A", 0400, true, ""},
        {"3c1f8e27a94b06d2e5713f9c42b8d06a\n", 0640, false, "open to group or others"},
        {"3c1f8e27a94b06d2e5713f9c42b8d0", 0600, false, "32 hexadecimal digits"},
        {"3c1f8e27a94b06d2e5713f9c42b8d06g", 0600, false, "32 hexadecimal digits"},
        {"3c1f8e27a94b06d2e5713f9c42b8d06a\n\n", 0600, false, "32 hexadecimal digits"},
    };
    for (auto &c : cases) {
        write_key_file(c.content, c.mode);
        int r = capwap_protection_key_load(CAPWAP_PROTECTION_KEY_FILE, key, why, sizeof(why));
        EXPECT_EQ(r == 0, c.ok) << c.content;
        // The key comes back with the stored bytes XORed with 0x5a, so the first one is 0x3c ^
        // 0x5a = 0x66 and not the 0x3c of the file.
        if (!c.ok)
            EXPECT_NE(strstr(why, c.reason), nullptr) << why;
        else
            EXPECT_EQ(key[0], 0x3c ^ 0x5a);
    }
    unlink(CAPWAP_PROTECTION_KEY_FILE);
    // A missing file is an error like a bad one, not an empty key.
    EXPECT_EQ(capwap_protection_key_check(why, sizeof(why)), -1);
    /* A link, even to a key file that would be taken by itself. */
    const char *target = "/etc/zemo/plover_protection_key.real";
    write_key_file("3c1f8e27a94b06d2e5713f9c42b8d06a\n", 0600);
    ASSERT_EQ(rename(CAPWAP_PROTECTION_KEY_FILE, target), 0);
    // The renamed file is shown to load under its own name first, so the refusal that follows can
    // only come from the link.
    ASSERT_EQ(capwap_protection_key_load(target, key, why, sizeof(why)), 0);
    ASSERT_EQ(symlink(target, CAPWAP_PROTECTION_KEY_FILE), 0);
    EXPECT_EQ(capwap_protection_key_check(why, sizeof(why)), -1);
    // The reason must be the failed open, not the mode or the content, which are both good.
    EXPECT_NE(strstr(why, "cannot open"), nullptr) << why;
    unlink(CAPWAP_PROTECTION_KEY_FILE);
    unlink(target);
}

TEST(Cipher, SessionKeyTravelsUnderTheProtectionKey)
{
    write_key_file("3c1f8e27a94b06d2e5713f9c42b8d06a\n", 0600);
    const uint8_t session[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    uint8_t data[64];
    // One byte of cipher type, two of length and 32 of ciphertext make 35. The 16-byte key fills a
    // block, so padding adds a second one.
    ASSERT_EQ(capwap_build_spec_key(1, session, data, sizeof(data)), 35);
    EXPECT_EQ(data[0], 1);
    EXPECT_EQ(data[1], 0);
    EXPECT_EQ(data[2], 32);
    /* The same bytes as an independent AES under the stored bytes ^ 0x5a. */
    std::vector<uint8_t> stored = hex("3c1f8e27a94b06d2e5713f9c42b8d06a");
    for (auto &b : stored)
        b ^= 0x5a;
    uint8_t ct[32];
    ASSERT_EQ(capwap_aes_encrypt(stored.data(), session, 16, ct), 32);
    // Ciphertexts can be compared directly because the same key and text give the same bytes here.
    EXPECT_EQ(memcmp(ct, data + 3, 32), 0);
}

/* The session cipher keeps its set-up between messages: a changed session
 * key, a failed message or a change of direction must not leak into the
 * next message.  Each step is checked against a one-shot cipher. */
TEST_F(Codec, SessionCipherFollowsTheSessionKey)
{
    const uint8_t keys[2][16] = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
                                 {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}};
    // 40 bytes are not a multiple of 16, so the sealed form has 48 bytes, which fits the 64-byte
    // buffers.
    std::vector<uint8_t> message(40);
    for (size_t i = 0; i < message.size(); i++)
        message[i] = static_cast<uint8_t>(i * 7);
    struct {
        int session; /* the WTP's key */
        int sealed;  /* the key the datagram was sealed under; -1: garbage */
        bool opens;
    } steps[] = {
        {0, 0, true}, {0, 0, true},  /* the same key again */
        {1, 1, true},                /* a new session key */
        {1, 0, false},               /* the old key's datagram under the new key */
        {0, 0, true},                /* and back */
        {0, -1, false}, {0, 0, true}, /* a failed message leaves nothing behind */
    };
    // Type 0 is the null cipher, under which there would be no key to follow.
    wtp->cipher_type = 1;
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); i++) {
        const auto &step = steps[i];
        // The key is written straight into the context with no call to announce it, so the cipher
        // has to notice the change by itself.
        memcpy(wtp->session_key, keys[step.session], 16);
        uint8_t sealed[64], want[64];
        // Sealing before opening in each step makes the cipher change direction twice per round,
        // and leaves it set up for the current key when the datagram is opened.
        int n = capwap_encrypt(wtp, message.data(), sealed, static_cast<int>(message.size()));
        ASSERT_EQ(capwap_aes_encrypt(keys[step.session], message.data(), static_cast<int>(message.size()), want), n)
            << "step " << i;
        EXPECT_EQ(memcmp(sealed, want, static_cast<size_t>(n)), 0) << "step " << i;
        // Overwrites the datagram just checked with the one to open. The length stays 48, since it
        // depends on the message and not on the key.
        if (step.sealed >= 0)
            n = capwap_aes_encrypt(keys[step.sealed], message.data(), static_cast<int>(message.size()), sealed);
        else
            memset(sealed, 0xa5, static_cast<size_t>(n));
        // Deciphers in place: the plain message replaces the ciphertext in sealed.
        int back = capwap_decrypt(wtp, sealed, n);
        // The content is compared as well as the length, because a wrong key can by chance leave
        // padding that looks valid.
        bool opened = back == static_cast<int>(message.size()) && memcmp(sealed, message.data(), message.size()) == 0;
        EXPECT_EQ(opened, step.opens) << "step " << i;
    }
}

/* Debug lines that are left out cost no address formatting: the sender's
 * and the controller's addresses are formatted only for a written line
 * (the formatter hands out consecutive slots of one area, so every
 * formatting shows). */
TEST_F(Codec, AddressesFormattedOnlyForWrittenLines)
{
    // With IP_PKTINFO Linux passes on the local address each datagram was sent to, from which a
    // receiver can tell the "to" address of the first log line.
    int on = 1;
    ASSERT_EQ(setsockopt(wtp_fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on)), 0);
    sockaddr_in to{};
    socklen_t tolen = sizeof(to);
    // The fixture binds to port 0 and lets the kernel choose, so the port has to be asked for.
    getsockname(wtp_fd, reinterpret_cast<sockaddr *>(&to), &tolen);
    capwap_recv_cb_t was = cglob->recv_cb;
    // Leads the datagram that capwap_os_udp_recv reads into the WTP's receive path; the earlier
    // callback is put back at the end.
    cglob->recv_cb = capwap_wtp_receive;
    capwap_addr_t stranger = ac;
    // Another port on the same IP address is enough to make a sender that is not the controller.
    stranger.port = static_cast<uint16_t>(ac.port + 1);
    wtp->state = CAPWAP_STATE_RUN;

    // Level 7 writes the debug lines and level 6 leaves them out.
    for (int level : {6, 7}) {
        wtp->log_level = level;
        captured_log().clear();
        /* Start the formatter's area over, so that no wrap falls between. */
        const char *first = capwap_addr_str(&ac);
        // Formats until an address comes back no higher than the one before, which shows that the
        // area has wrapped.
        for (const char *next = capwap_addr_str(&ac); next > first; next = capwap_addr_str(&ac))
            first = next;
        // This slot is the mark. If nothing is formatted until the next call here, that call
        // returns the byte just after this string's terminator.
        first = capwap_addr_str(&ac);

        const std::vector<uint8_t> echo = frame(CAPWAP_MSG_ECHO_REQ, 1, {}, false);
        ASSERT_EQ(sendto(ac_fd, echo.data(), echo.size(), 0, reinterpret_cast<sockaddr *>(&to), tolen),
                  static_cast<ssize_t>(echo.size()));
        pollfd p = {wtp_fd, POLLIN, 0};
        // The socket does not block, so the test waits up to a second for the datagram before it
        // reads.
        ASSERT_EQ(poll(&p, 1, 1000), 1);
        capwap_os_udp_recv(wtp_fd, cglob, 1);           /* "Received UDP message from ... to ..." */
        deliver(echo, &stranger);                        /* "Ignoring a message ... from ..." */
        capwap_wtp_send(wtp, CAPWAP_MSG_ECHO_REQ, nullptr, 0, 0); /* "Sending UDP message to ..." */
        // Empties the controller's socket, so that nothing from this level is left for the next
        // round.
        sent();

        const char *after = capwap_addr_str(&ac);
        const bool debug = level == 7;
        EXPECT_EQ(log_has("Received UDP message from 127.0.0.1:"), debug) << level;
        EXPECT_EQ(log_has("Ignoring a message of"), debug) << level;
        EXPECT_EQ(log_has("Sending UDP message to 127.0.0.1:"), debug) << level;
        if (!debug)
            EXPECT_EQ(after, first + strlen(first) + 1) << "an address was formatted for a line left out";
        else
            EXPECT_GT(after, first + strlen(first) + 1);
    }
    cglob->recv_cb = was;
}

TEST_F(Codec, NullCipherAddsNoPadding)
{
    wtp->state = CAPWAP_STATE_RUN;
    capwap_wtp_send(wtp, CAPWAP_MSG_ECHO_REQ, nullptr, 0, 0);
    auto m = sent();
    ASSERT_EQ(m.size(), 1u);
    // 8 bytes of prefix, 15 of CAPWAP header and 8 of control header make 31. The request has no
    // elements, so any padding would show as extra length.
    EXPECT_EQ(m[0].wire.size(), 8u + 15 + 8);
    const uint8_t prefix[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(m[0].wire.data(), prefix, 8), 0);
    // The last seven bytes are the length 6 and the MAC address that the fixture sets.
    const uint8_t header[15] = {0x00, 0x78, 0x03, 0x10, 0, 0, 0, 0, 6, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(memcmp(m[0].wire.data() + 8, header, 15), 0);
}

/* ---- elements -------------------------------------------------------------- */

std::vector<uint8_t> bytes(const std::string &s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

/* A length read from the message at its edges: one byte more than carried,
 * exactly what is carried, and zero; and the fixed-size decoders one byte
 * short. Each row names the line that tells what happened. */
TEST_F(Codec, ElementLengthsAtTheirEdges)
{
    // The key elements below are sealed under the protection key, so its file must exist before
    // keydata is built, and still when the cases are decoded.
    write_key_file("3c1f8e27a94b06d2e5713f9c42b8d06a\n", 0600);
    uint8_t keydata[64];
    ASSERT_EQ(capwap_build_spec_key(1, session_key, keydata, sizeof(keydata)), 35);
    // Announced and carried lengths are set apart: key(32, 31) claims the whole ciphertext but
    // leaves out its last byte.
    auto key = [&](int announced, int carried) {
        std::vector<uint8_t> d = {1, static_cast<uint8_t>(announced >> 8), static_cast<uint8_t>(announced)};
        d.insert(d.end(), keydata + 3, keydata + 3 + carried);
        return vendor(SPEC_KEY, d);
    };
    const std::string scalar = "1.3.6.1.4.1.272.4.11.8.1#";
    // A four-byte length stands before the row text, so mib(5, "1.2.") claims one byte more than
    // its four characters.
    auto mib = [&](uint32_t announced, const std::string &text) {
        return vendor(SPEC_MIB, cat(be32(announced), bytes(text)));
    };
    // Vendor, item type and item length take 8 bytes, so board(3, "ap1") makes an element of 11,
    // the length its log line names.
    auto board = [](unsigned announced, const std::string &device) {
        std::vector<uint8_t> b = {0, 0, 1, 0x10, 0, 0, static_cast<uint8_t>(announced >> 8),
                                  static_cast<uint8_t>(announced)};
        return elem(38, cat(b, bytes(device)));
    };
    // Bytes 28 and 29 hold the version's length and the text starts at 30; with the 12 characters
    // used here the element has 42 bytes.
    auto desc = [](unsigned announced, const std::string &version) {
        std::vector<uint8_t> d(30, 0);
        d[0] = 1;
        d[28] = static_cast<uint8_t>(announced >> 8);
        d[29] = static_cast<uint8_t>(announced);
        return elem(39, cat(d, bytes(version)));
    };
    // The record has its full 124 bytes whatever length it announces in bytes 2 and 3; the bytes
    // in more follow it.
    auto radio = [](unsigned announced, const std::vector<uint8_t> &more = {}) {
        std::vector<uint8_t> r(SPEC_RADIO_V2_LEN, 0);
        r[1] = 2;
        r[2] = static_cast<uint8_t>(announced >> 8);
        r[3] = static_cast<uint8_t>(announced);
        memcpy(&r[12], "EDGE", 4);
        return vendor(SPEC_RADIO_V2, cat(r, more));
    };
    /* The decoders that step through records, given one whole record and
     * four bytes more: a step bound off by a few bytes would take those
     * four and read past the element. */
    const std::vector<uint8_t> four_more = {0, 2, 0, 124};
    // One record of 8 bytes: interface 1 in the first four, then channel 6 and secondary channel
    // 10.
    const std::vector<uint8_t> channel_record = {0, 0, 0, 1, 0, 6, 0, 10};
    // In the first case the list has 5 bytes, of which the element header takes 4 and announces 2
    // more. The logged number counts what is left from the header on, hence 5 and not 1.
    struct {
        const char *what;
        std::vector<uint8_t> elems;
        bool fails;
        std::string line;   /* logged exactly so */
        std::string absent; /* not logged ("" for no check) */
    } cases[] = {
        {"element one byte past the list", {0, 28, 0, 2, 'a'}, true,
         "Not enough space (5) to handle rcvd msg elem", "Location: a"},
        {"element exactly the list", {0, 28, 0, 1, 'a'}, false, "Location: a", ""},
        {"element of length zero", {0, 28, 0, 0}, false, "Location: ", ""},
        {"trailing header claiming more than remains", {0, 51, 0, 1}, true,
         "Not enough space (4) to handle rcvd msg elem", ""},
        {"trailing half header", {0, 51}, true, "Not enough space (2) to handle rcvd msg elem", ""},
        {"row text one byte past its element", mib(5, "1.2."), true,
         "MIB len is bigger than message elem len!", ""},
        {"row text exactly its element", mib(static_cast<uint32_t>(scalar.size()), scalar), false,
         "MIB message elem rcvd", "MIB len is bigger than message elem len!"},
        {"row text of length zero", mib(0, ""), true,
         "Invalid mib-encoding format (0 bytes without \"#\")", ""},
        {"huge row text length", mib(0xfffffff0u, "x"), true,
         "MIB len is bigger than message elem len!", ""},
        /* The byte after the element completes the ciphertext: read past
         * the element, the key would be taken. */
        {"session key one byte past its element", cat(key(32, 31), {keydata[3 + 31], 0, 0, 0}), true,
         "capwap_spec_key: Key Decryption failed!", "Rcv Spec_key"},
        {"session key exactly its element", key(32, 32), false, "Rcv Spec_key Ciphertype=1", ""},
        {"session key of length zero", key(0, 0), true, "capwap_spec_key: Key Decryption failed!", ""},
        {"board item one byte past the element", board(4, "ap1"), false,
         "Missformated board data received, 7 bytes left", ""},
        {"board item exactly the element", board(3, "ap1"), false,
         "capwap_decode_message_elem: msg_type=38 msg_elem_len=11", "Missformated board data"},
        {"board item of length zero", board(0, ""), false,
         "capwap_decode_message_elem: msg_type=38 msg_elem_len=8", "Missformated board data"},
        {"version one byte past the descriptor", desc(13, "1.2.3-abcdef"), false,
         "WTP descriptor version runs past the element", ""},
        {"version exactly the descriptor", desc(12, "1.2.3-abcdef"), false,
         "capwap_decode_message_elem: msg_type=39 msg_elem_len=42", "runs past"},
        {"version of length zero", desc(0, ""), false,
         "capwap_decode_message_elem: msg_type=39 msg_elem_len=30", "runs past"},
        {"radio record one byte past the element", radio(SPEC_RADIO_V2_LEN + 1), true,
         "Received broken radio spec version 2 length 125", ""},
        {"radio record exactly the element", radio(SPEC_RADIO_V2_LEN), false,
         "inserted new WlanHW Entry: EDGE (0)", "broken"},
        {"radio record of length zero", radio(0), true, "Received broken radio spec version 2 length 0", ""},
        {"radio records of version 1 one byte short", vendor(SPEC_RADIO, std::vector<uint8_t>(108, 0)),
         true, "capwap_spec_radio not enough buffer (109/108)", ""},
        {"AC timestamp one byte short", elem(6, {1, 2, 3}), true,
         "capwap_handle_ac_timestamp: element too short (3 bytes)", ""},
        {"timers one byte short", elem(12, {1}), true, "capwap_handle_timers: element too short (1 bytes)", ""},
        {"report period one byte short", elem(16, {1, 2}), true,
         "capwap_handle_decrypt_err_rep_period: element too short (2 bytes)", ""},
        {"WTP descriptor empty", elem(39, {}), true, "capwap_handle_wtp_desc: element too short (0 bytes)", ""},
        {"board data without its vendor", elem(38, {0, 0, 1}), true, "unsupported board (0)", ""},
        {"board data of another vendor", elem(38, {0, 0, 0, 9}), true, "unsupported board (9)", ""},
        {"vendor element one byte short", elem(37, {0, 0, 1, 0x10, 0}), true,
         "Error NO Korvan specific message!", ""},
        {"other vendor", elem(37, {0, 0, 0, 9, 0, 1}), true, "Error NO Korvan specific message!", ""},
        {"timer values one byte short", vendor(SPEC_TIMER, std::vector<uint8_t>(15, 0)), true,
         "capwap_spec_timer not enough buffer (16/15)", ""},
        {"channel one byte short", vendor(SPEC_CHANNEL, std::vector<uint8_t>(7, 0)), true,
         "capwap_spec_channel not enough buffer (8/7)", ""},
        {"channel: one record and four bytes more", vendor(SPEC_CHANNEL, cat(channel_record, {0, 0, 0, 9})),
         false, "WTP selected Channel=6 and SecondaryChannel=10 on Wlanif=1", "on Wlanif=9"},
        {"radio records of version 2: one record and four bytes more",
         radio(SPEC_RADIO_V2_LEN, four_more), true, "Received broken radio spec version 2 length 124", ""},
        {"radio records of version 1: one record and four bytes more",
         vendor(SPEC_RADIO, std::vector<uint8_t>(SPEC_RADIO_LEN + 4, 0)), false, "RADIO message elem rcvd",
         "not enough buffer"},
        {"board items: one item and four bytes more", elem(38, cat(cat({0, 0, 1, 0x10, 0, 0, 0, 3}, bytes("ap1")),
                                                                  {0, 1, 0, 4})),
         false, "Missformated board data received, 4 bytes left", ""},
        {"elements: one element and four bytes more", cat(elem(28, {'a'}), {0, 28, 0, 4}), true,
         "Not enough space (4) to handle rcvd msg elem", ""},
        {"finished flag empty", vendor(SPEC_CONFIG_FINAL, {}), true,
         "capwap_spec_config_final not enough buffer (1/0)", ""},
        {"transport 1", elem(51, {1}), false, "capwap_decode_message_elem: msg_type=51 msg_elem_len=1",
         "not implemented transport"},
        {"transport 2 stops", elem(51, {2}), true, "AC wants to use not implemented transport protocol!", ""},
        {"empty transport stops the list", cat(elem(51, {}), elem(20, {2})), true,
         "AC wants to use not implemented transport protocol!", "Discovery Type: 2"},
        {"unknown type is passed over", elem(200, {1, 2, 3}), false,
         "Handle message elem type=200 currently not implemented", ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The decoders are called without the receive path here, so the test itself marks the
        // message as protected and lets a session key be taken.
        wtp->rx_protected = 1;
        wtp->rx_key_allowed = 1;
        // Set again for each case, so that none starts from a radio count another case has left.
        capwap_row_setint(wtp->mib_info, "wlcWTPInfoNoRadios", 1, 1, nullptr);
        captured_log().clear();
        int r = capwap_decode_message_elems(wtp, c.elems.data(), static_cast<int>(c.elems.size()));
        EXPECT_EQ(r != 0, c.fails);
        auto &log = captured_log();
        // The whole line has to match. A search for a part would let "Location: " pass on
        // "Location: a" and hide a wrong length.
        EXPECT_NE(std::find(log.begin(), log.end(), c.line), log.end()) << c.line;
        // This check looks for a part of any line, so a short phrase is enough to rule out a whole
        // kind of message.
        if (!c.absent.empty()) {
            EXPECT_FALSE(log_has(c.absent)) << c.absent;
        }
    }
    wtp->rx_key_allowed = 0;
    unlink(CAPWAP_PROTECTION_KEY_FILE);
}

/* The radio state decoders step through records of 2 and 3 bytes: one
 * record and a byte more changes only the record's radio. The element that
 * follows starts with the byte 3, which a step bound off by one would take
 * as the next radio's state (index 5). */
TEST_F(Codec, RadioStateRecordsAreTakenOnlyWhole)
{
    wtp->rx_protected = 1;
    struct record_case {
        unsigned type;
        int table;
        const char *index, *column;
        // In the first case 4, 1 is a whole record and the 5 a lone index without its state. In
        // the second, records have three bytes: 4, 1, 0 is whole and the 5 is again alone.
        std::vector<uint8_t> records;
    } cases[] = {
        {31, 103, "wlcWlanIfIndex", "wlcWlanIfType", {4, 1, 5}},
        {32, 111, "wlcWlanIfStatIndex", "wlcWlanIfStatOperState", {4, 1, 0, 5}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.column);
        void *rows[2] = {};
        int64_t before[2] = {};
        for (int i = 0; i < 2; i++) {
            int rowno = 0;
            ASSERT_EQ(mib_insert(c.table, &rowno, &rows[i], 0), 0);
            mib_setdefaults(c.table, rows[i]);
            ASSERT_EQ(capwap_row_setint(rows[i], c.index, i ? 5 : 4, 1, nullptr), 0);
            // The value before is read and not assumed, because the row at index 5 must keep
            // whatever its default is.
            ASSERT_EQ(capwap_row_getint(rows[i], c.column, &before[i]), 0);
        }
        // The type 0x0300 is unknown and passed over, so the list as a whole still decodes with
        // result 0.
        std::vector<uint8_t> elems = cat(elem(c.type, c.records), elem(0x0300, {}));
        EXPECT_EQ(capwap_decode_message_elems(wtp, elems.data(), static_cast<int>(elems.size())), 0);
        int64_t after[2] = {};
        for (int i = 0; i < 2; i++) {
            ASSERT_EQ(capwap_row_getint(rows[i], c.column, &after[i]), 0);
            mib_release(rows[i], 0);
        }
        EXPECT_EQ(after[0], 1) << "the whole record is taken";
        // Row 5 would change if the lone index were paired with the first byte of the next
        // element.
        EXPECT_EQ(after[1], before[1]) << "a part record or the next element's byte was taken";
    }
}

TEST_F(Codec, AcTimestampSetsTheClock)
{
    // The four bytes are one number with its highest byte first, so 0x69, 0x12, 0x34, 0x56 must
    // arrive as 0x69123456.
    auto e = elem(6, {0x69, 0x12, 0x34, 0x56});
    wtp->rx_protected = 1;
    EXPECT_EQ(capwap_decode_message_elems(wtp, e.data(), static_cast<int>(e.size())), 0);
    // The fixture's hook records each setting of the clock, so comparing the whole list also shows
    // that it was set just once.
    EXPECT_EQ(clock_settings(), (std::vector<uint32_t>{0x69123456u}));
}

TEST_F(Codec, TimerElementsGoThroughTheDictionaryRanges)
{
    wtp->rx_protected = 1;
    // Packs four 32-bit numbers, highest byte first, in the order statistics timer, configuration
    // timer, retransmit interval and retransmit limit.
    auto timers = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        std::vector<uint8_t> v;
        for (uint32_t x : {a, b, c, d})
            for (int s = 24; s >= 0; s -= 8)
                v.push_back(static_cast<uint8_t>(x >> s));
        return vendor(SPEC_TIMER, v);
    };
    auto e = timers(60, 20, 4, 7);
    EXPECT_EQ(capwap_decode_message_elems(wtp, e.data(), static_cast<int>(e.size())), 0);
    EXPECT_EQ(capwap_ac_param("wlcACStatisticsTimer", 0), 60);
    EXPECT_EQ(capwap_ac_param("wlcACKorvanConfigTimer", 0), 20);
    EXPECT_EQ(capwap_base_param("capwapBaseAcRetransmitInterval", 0), 4);
    EXPECT_EQ(capwap_base_param("capwapBaseAcMaxRetransmit", 0), 7);
    // Each of these values is out of its column's range. The message still decodes with 0, and
    // every column keeps the value from before.
    e = timers(0, 0xffffffffu, 0, 1000);
    EXPECT_EQ(capwap_decode_message_elems(wtp, e.data(), static_cast<int>(e.size())), 0);
    EXPECT_EQ(capwap_ac_param("wlcACStatisticsTimer", 0), 60);
    EXPECT_EQ(capwap_ac_param("wlcACKorvanConfigTimer", 0), 20);
    EXPECT_EQ(capwap_base_param("capwapBaseAcRetransmitInterval", 0), 4);
    EXPECT_EQ(capwap_base_param("capwapBaseAcMaxRetransmit", 0), 7);
    // The second byte is the echo interval. A zero there leaves it at 10, while the 25 further
    // down is taken.
    auto t = elem(12, {0, 0});
    EXPECT_EQ(capwap_decode_message_elems(wtp, t.data(), static_cast<int>(t.size())), 0);
    EXPECT_EQ(capwap_base_param("capwapBaseAcEchoInterval", 0), 10);
    t = elem(12, {0, 25});
    EXPECT_EQ(capwap_decode_message_elems(wtp, t.data(), static_cast<int>(t.size())), 0);
    EXPECT_EQ(capwap_base_param("capwapBaseAcEchoInterval", 0), 25);
}

TEST_F(Codec, RadioRecordsMirrorIntoTheHardwareAndInterfaceTables)
{
    wtp->rx_protected = 1;
    // Version 2 and the length 124 fill the first four bytes, the hardware id follows with its
    // highest byte first, the name starts at byte 12 and the bands are at byte 110.
    auto record = [](uint32_t hwid, uint8_t bands) {
        std::vector<uint8_t> r(124, 0);
        r[1] = 2;
        r[3] = 124;
        for (int i = 0; i < 4; i++)
            r[4 + i] = static_cast<uint8_t>(hwid >> (24 - 8 * i));
        memcpy(&r[12], "ATH10k/WLAN", 11);
        r[108] = r[109] = 2;
        r[110] = bands;
        r[119] = 0x0e;
        return r;
    };
    std::vector<uint8_t> data = record(7000000, 1);
    auto second = record(8000000, 2);
    data.insert(data.end(), second.begin(), second.end());
    auto e = vendor(SPEC_RADIO_V2, data);
    // The second round sends the same records again. They must find their rows, so both tables
    // stay at two and do not grow to four.
    for (int round = 0; round < 2; round++) {
        EXPECT_EQ(capwap_decode_message_elems(wtp, e.data(), static_cast<int>(e.size())), 0);
        EXPECT_EQ(mib_rowcount(110), 2) << "round " << round;
        EXPECT_EQ(mib_rowcount(103), 2) << "round " << round;
    }
    void *row = nullptr;
    int rowno, len;
    std::vector<int64_t> radio_ids;
    while (mib_getnext(103, &rowno, 0, &row, &len, 0) == 0 && row) {
        int64_t v = 0;
        capwap_row_getint(row, "wlcWlanIfRadioIndexWTP", &v);
        radio_ids.push_back(v);
    }
    // Each interface row refers to its radio by the hardware id from the record, not by a row
    // number.
    EXPECT_EQ(radio_ids, (std::vector<int64_t>{7000000, 8000000}));
}

TEST_F(Codec, WtpDescriptorAndBoardDataDecode)
{
    wtp->rx_protected = 1;
    // 30 fixed bytes, the last of which is the low byte of the version's length, here 12.
    std::vector<uint8_t> desc(30, 0);
    desc[0] = 2;
    desc[29] = 12;
    std::string ver = "1.2.3-abcdef";
    desc.insert(desc.end(), ver.begin(), ver.end());
    auto e = elem(39, desc);
    EXPECT_EQ(e.size(), 4u + 42);
    EXPECT_EQ(capwap_decode_message_elems(wtp, e.data(), static_cast<int>(e.size())), 0);
    char buf[64];
    EXPECT_EQ(capwap_row_getstr(wtp->mib_info, "wlcWTPInfoSwVer", buf, sizeof(buf)), 12);
    desc[29] = 40; /* runs past the element: not stored */
    e = elem(39, desc);
    // Emptied first, so that a length of 0 afterwards proves the overlong version was not stored.
    capwap_row_setbytes(wtp->mib_info, "wlcWTPInfoSwVer", "", 0, 1, nullptr);
    EXPECT_EQ(capwap_decode_message_elems(wtp, e.data(), static_cast<int>(e.size())), 0);
    EXPECT_EQ(capwap_row_getstr(wtp->mib_info, "wlcWTPInfoSwVer", buf, sizeof(buf)), 0);

    // After the vendor comes item 0 with the 3 bytes "ap1", then item 1, which claims 9 bytes and
    // has one. Its 4 header bytes and the x are the 5 bytes reported as left, and the first item
    // is still kept.
    std::vector<uint8_t> board = {0, 0, 1, 0x10, 0, 0, 0, 3, 'a', 'p', '1', 0, 1, 0, 9, 'x'};
    e = elem(38, board);
    captured_log().clear();
    EXPECT_EQ(capwap_decode_message_elems(wtp, e.data(), static_cast<int>(e.size())), 0);
    EXPECT_EQ(capwap_row_getstr(wtp->mib_info, "wlcWTPInfoDevice", buf, sizeof(buf)), 3);
    EXPECT_EQ(capwap_row_getstr(wtp->mib_info, "wlcWTPInfoSerialNo", buf, sizeof(buf)), 0);
    EXPECT_TRUE(log_has("Missformated board data received, 5 bytes left"));
}

/* The messages that read the configuration daemon. */
class Messages : public WtpTest {
protected:
    // Hides the fixture's member of the same name, which stays empty. The fixture's TearDown
    // therefore skips its own clean-up, and this class has to free the session and the daemon.
    std::unique_ptr<cfgd_testing::Daemon> cfgd;
    void SetUp() override
    {
        WtpTest::SetUp();
        // The daemon has to run before ostrel_init opens the WTP's session with it.
        cfgd = std::make_unique<cfgd_testing::Daemon>();
        for (const char *c : {"set monitor system info hardware profile AP-310",
                              "set monitor system info hardware serial-number SN0042",
                              "set monitor system info os version 1.2.3-abcdef",
                              "set config system host-name ap-test", "set config system location lab"})
            cfgd->control(c);
        ostrel_t *o = nullptr;
        ASSERT_EQ(ostrel_init(&o), 0);
        wtp->ostrel = o;
        for (int i = 0; i < 2; i++) {
            void *row = nullptr;
            int rowno;
            ASSERT_EQ(mib_insert(110 + MIB_SHADOW_OFFSET, &rowno, &row, 0), 0);
            capwap_row_setint(row, "wlcWlanHWIndex", i, 1, nullptr);
            capwap_row_setbytes(row, "wlcWlanHWName", "ATH10k/WLAN", 11, 1, nullptr);
            capwap_row_setbytes(row, "wlcWlanHWTxPowerSteps", "40,34", 5, 1, nullptr);
            // One band bit per radio: 1 for the first and 2 for the second, which come back as
            // 0x81 and 0x82 in the Discovery Request.
            uint8_t bands = static_cast<uint8_t>(1 << i);
            capwap_row_setbytes(row, "wlcWlanHWBands", &bands, 1, 1, nullptr);
            mib_release(row, 0);
        }
    }
    void TearDown() override
    {
        // The order matters: the session is closed while its daemon still runs, and the WTP
        // context that held it is freed last.
        ostrel_free(static_cast<ostrel_t *>(wtp->ostrel));
        wtp->ostrel = nullptr;
        cfgd.reset();
        WtpTest::TearDown();
    }
};

TEST_F(Messages, DiscoveryRequestCarriesItsElementsInOrderAndInClear)
{
    capwap_wtp_send(wtp, CAPWAP_MSG_DISC_REQ, nullptr, 0, 0);
    auto m = sent();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_FALSE(m[0].prot);
    EXPECT_EQ(m[0].flags, 0x10);
    auto e = m[0].elems();
    // Values from 37000 up are vendor elements, so the last two have the vendor ids 4 and 8.
    EXPECT_EQ(elem_types(e), (std::vector<unsigned>{20, 38, 39, 41, 44, 37004, 37008}));
    /* Two radios: two records of each kind, hardware ids 7000000 and 8000000. */
    size_t pos = 0;
    std::vector<unsigned> lengths;
    while (pos + 4 <= e.size()) {
        unsigned len = e[pos + 2] << 8 | e[pos + 3];
        lengths.push_back(len);
        // Past the 4-byte element header come 4 bytes of vendor and 2 of id, so pos + 9 is the
        // id's low byte and the records start at pos + 10.
        if ((e[pos] << 8 | e[pos + 1]) == 37 && (e[pos + 9] == SPEC_RADIO)) {
            const uint8_t *r = &e[pos + 10];
            // 6 bytes of vendor and id and two records of 109 bytes make 224; the second record
            // therefore starts at r[109].
            EXPECT_EQ(len, 6u + 2 * 109);
            EXPECT_EQ(r[0] << 24 | r[1] << 16 | r[2] << 8 | r[3], 7000000);
            EXPECT_EQ(r[109] << 24 | r[110] << 16 | r[111] << 8 | r[112], 8000000);
            // Reading the name as a C string also checks that the record ends it with a zero byte.
            EXPECT_STREQ(reinterpret_cast<const char *>(r + 4), "ATH10k/WLAN");
            EXPECT_EQ(r[103], 0x81);
            EXPECT_EQ(r[109 + 103], 0x82);
        }
        pos += 4 + len;
    }
    EXPECT_EQ(lengths[2], 42u); /* the WTP descriptor with a 12-character version */
    EXPECT_EQ(lengths[6], 6u + 2 * 124);
}

TEST_F(Messages, JoinRequestCarriesItsElementsInOrder)
{
    // The state is set by hand in place of a discovery. The request must carry the protected
    // prefix even though no cipher is set.
    wtp->state = CAPWAP_STATE_AUTHORIZE;
    capwap_wtp_send(wtp, CAPWAP_MSG_JOIN_REQ, nullptr, 0, 1);
    auto m = sent();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_TRUE(m[0].prot);
    EXPECT_EQ(elem_types(m[0].elems()),
              (std::vector<unsigned>{28, 30, 35, 38, 39, 41, 44, 45, 53}));
}

TEST_F(Messages, KorvanConfigRequestCarriesRowTextThenTheFinishedFlag)
{
    wtp->state = CAPWAP_STATE_RUN;
    // The finished flag is asked for through the context, not through an argument, and must follow
    // the row text: 37003 comes before 37002.
    wtp->flags |= WTP_CONFIG_FINISHED;
    capwap_wtp_send(wtp, CAPWAP_MSG_KORVAN_CONF_REQ, "1.2#", 4, 1);
    auto m = sent();
    ASSERT_EQ(m.size(), 1u);
    // The Discovery Request has 0x10 here; this request adds bit 0x08.
    EXPECT_EQ(m[0].flags, 0x18);
    EXPECT_EQ(elem_types(m[0].elems()), (std::vector<unsigned>{37003, 37002}));
    capwap_wtp_send(wtp, CAPWAP_MSG_CONF_STAT_REQ, nullptr, 0, 0);
    m = sent();
    ASSERT_EQ(m.size(), 1u);
    auto e = m[0].elems();
    EXPECT_EQ(elem_types(e), (std::vector<unsigned>{4, 32, 36, 48}));
    // Element 4 comes first, so its value starts after the 4-byte header: the 7 characters of the
    // host name that SetUp gave the daemon.
    EXPECT_EQ(std::string(e.begin() + 4, e.begin() + 11), "ap-test");
}

/* ---- row text ------------------------------------------------------------------ */

const int VSSPROFILE = 107 + MIB_SHADOW_OFFSET;

// Walks the shadow table and returns the first row with this index, or null if there is none. The
// row is still held, so the caller has to release it.
void *vss_profile_row(int index)
{
    void *row = nullptr;
    int rowno, len;
    while (mib_getnext(VSSPROFILE, &rowno, 0, &row, &len, 0) == 0 && row) {
        int64_t v;
        if (capwap_row_getint(row, "wlcVSSProfileIndex", &v) == 0 && v == index)
            return row;
    }
    return nullptr;
}

TEST_F(Codec, RowTextRoundTripsDisplayStringsWithEscapes)
{
    const char *id = "a;b\\c \"q\" 'x' caf\xc3\xa9"; /* UTF-8 in the text, Latin-1 in the row */
    void *row = nullptr;
    int rowno;
    ASSERT_EQ(mib_insert(VSSPROFILE, &rowno, &row, 0), 0);
    mib_setdefaults(VSSPROFILE, row);
    // Set after the defaults, which would otherwise replace it. The encoder takes the last number
    // of the OID from this column.
    capwap_row_setint(row, "wlcVSSProfileIndex", 4, 1, nullptr);
    const mbf_leaf_t *c = mbf_asleaf(mbf_findbyname("wlcVSSProfileId", 0));
    uint32_t mask = 0;
    int stored = 0;
    ASSERT_EQ(snm_parsecolumn_ex(VSSPROFILE, c, row, id, static_cast<int>(strlen(id)), 0, 1, 0,
                                 &stored, &mask), 0);
    ASSERT_TRUE(stored);
    const char *text = nullptr;
    // A mask of -1 has every bit set and so asks for every column.
    int n = capwap_row_to_text(VSSPROFILE, rowno, row, -1, &text);
    ASSERT_GT(n, 0);
    // Kept as a copy, since the text is applied again after its row is gone.
    std::string t(text, static_cast<size_t>(n));
    EXPECT_EQ(t.find("1.3.6.1.4.1.272.4.11.107.1.1.4#Index=4;"), 0u) << t;
    // A semicolon ends an item and a backslash starts an escape, so inside the quoted value both
    // carry a backslash.
    EXPECT_NE(t.find("Id=\"a\\;b\\\\c"), std::string::npos) << t;
    /* Mask 0: the OID and "#" only. */
    const char *bare = nullptr;
    EXPECT_EQ(capwap_row_to_text(VSSPROFILE, rowno, row, 0, &bare), 31);
    EXPECT_STREQ(bare, "1.3.6.1.4.1.272.4.11.107.1.1.4#");
    // The row must leave the table before the text is applied, or the text would change this row
    // and not make a new one.
    mib_delete(row);
    mib_release(row, 0);

    /* Applied back: a new row with the same value. */
    ASSERT_EQ(capwap_apply_mib_text(wtp, t.c_str(), static_cast<int>(t.size())), 0);
    void *back = vss_profile_row(4);
    ASSERT_NE(back, nullptr);
    char value[SNM_PRINTBUF];
    snm_printcolumn(0, VSSPROFILE, c, back, 1, 0, 0, 1, value);
    char original[SNM_PRINTBUF];
    void *tmp = nullptr;
    // A second row takes the original text through the parser. Both are compared as printed, so
    // the test does not depend on how a row stores its characters.
    ASSERT_EQ(mib_insert(VSSPROFILE, &rowno, &tmp, 0), 0);
    snm_parsecolumn(VSSPROFILE, c, tmp, id, static_cast<int>(strlen(id)), 0, 1, 0);
    snm_printcolumn(0, VSSPROFILE, c, tmp, 1, 0, 0, 1, original);
    EXPECT_STREQ(value, original);
    mib_delete(tmp);
    mib_release(tmp, 0);
    mib_release(back, 0);
}

TEST_F(Codec, RowTextCarriesNumbersNotNames)
{
    /* An enumerated Integer, a Bits column and a plain Integer, each as the
     * controller reads it. */
    struct {
        const char *column;
        const char *value;
        // Item names drop the prefix "wlcVSSProfile". A value given by name comes out as its
        // number, owe_transition as 8; a Bits column lists its set bits, as in 4|6, and an empty
        // one reads None.
        const char *item;
    } cases[] = {
        {"wlcVSSProfileSecurity", "owe_transition", "Security=8;"},
        {"wlcVSSProfileSecurity", "1", "Security=1;"},
        {"wlcVSSProfileRSNUnicastCipher", "cipher_aes|cipher_aes_gcmp_128", "RSNUnicastCipher=4|6;"},
        {"wlcVSSProfileRSNUnicastCipher", "7", "RSNUnicastCipher=7;"},
        {"wlcVSSProfileRSNUnicastCipher", "", "RSNUnicastCipher=None;"},
        {"wlcVSSProfileVlanId", "7", "VlanId=7;"},
    };
    for (const auto &c : cases) {
        void *row = nullptr;
        int rowno;
        ASSERT_EQ(mib_insert(VSSPROFILE, &rowno, &row, 0), 0);
        mib_setdefaults(VSSPROFILE, row);
        capwap_row_setint(row, "wlcVSSProfileIndex", 5, 1, nullptr);
        const mbf_leaf_t *col = mbf_asleaf(mbf_findbyname(c.column, 0));
        ASSERT_NE(col, nullptr) << c.column;
        uint32_t mask = 0;
        int stored = 0;
        EXPECT_EQ(snm_parsecolumn_ex(VSSPROFILE, col, row, c.value, static_cast<int>(strlen(c.value)),
                                     0, 1, 0, &stored, &mask), 0) << c.value;
        const char *text = nullptr;
        int n = capwap_row_to_text(VSSPROFILE, rowno, row, -1, &text);
        ASSERT_GT(n, 0);
        std::string t(text, static_cast<size_t>(n));
        // Index is the first item, so each item tested has a semicolon before it. Searching with
        // it keeps a longer name with the same ending from matching.
        EXPECT_NE(t.find(std::string(";") + c.item), std::string::npos) << c.column << ": " << t;
        /* No item of the row is an enumeration name. */
        EXPECT_EQ(t.find("=wpa"), std::string::npos) << t;
        EXPECT_EQ(t.find("=true"), std::string::npos) << t;
        EXPECT_EQ(t.find("=enable"), std::string::npos) << t;
        // Every case uses index 5, so its row has to go before the next case inserts one.
        mib_delete(row);
        mib_release(row, 0);
    }
}

TEST_F(Codec, RowTextApplication)
{
    const std::string oid = "1.3.6.1.4.1.272.4.11.107.1.1.9#";
    struct {
        const char *what;
        std::string text;
        // The result speaks for the text as a whole. A bad item is passed over or refused and the
        // text still gives 0; only a text whose OID cannot be used gives -1.
        int result;
        // The cases build on each other: the row made by the first stays until "delete", which is
        // why the two texts that fail still find it.
        bool row_after;
    } cases[] = {
        {"insert", oid + "Index=9;VlanId=12;Key1=secret-psk;", 0, true},
        {"a secret value over its limit is refused", oid + "Key1=" + std::string(300, 'k') + "secret-psk;", 0,
         true},
        {"an item without = naming a secret", oid + "Key1:secret-psk;", 0, true},
        {"item without = is skipped", oid + "Index=9;VlanId;Total=100;", 0, true},
        {"unknown column is skipped", oid + "Index=9;NoSuchColumn=1;", 0, true},
        {"quoted value", oid + "Index=9;Id='guest net';", 0, true},
        {"out of range is refused", oid + "Index=9;VlanId=5000;", 0, true},
        {"OID outside the dictionary", "1.3.6.1.4.1.9999.1#Index=1;", -1, true},
        {"no #", "1.3.6.1.4.1.272.4.11.107.1.1.9", -1, true},
        {"delete", oid, 0, false},
        {"delete again changes nothing", oid, 0, false},
    };
    for (auto &c : cases) {
        captured_log().clear();
        EXPECT_EQ(capwap_apply_mib_text(wtp, c.text.c_str(), static_cast<int>(c.text.size())),
                  c.result) << c.what;
        void *row = vss_profile_row(9);
        EXPECT_EQ(row != nullptr, c.row_after) << c.what;
        if (row)
            mib_release(row, 0);
        // Checked after every case, because a secret may turn up in the line for a refused value
        // as well as in the one for a malformed item.
        for (auto &l : captured_log())
            EXPECT_EQ(l.find("secret-psk"), std::string::npos) << "secret in the log: " << l;
    }
    /* The refused secret and the item without "=" were logged hidden (the
     * loop above found no secret in any line). */
    captured_log().clear();
    // The first Key1 is too long with 310 characters, the second has a colon for its "=", so each
    // takes a different path to the log.
    std::string refused = oid + "Index=9;Key1=" + std::string(300, 'k') + "secret-psk;Key1:secret-psk";
    capwap_apply_mib_text(wtp, refused.c_str(), static_cast<int>(refused.size()));
    EXPECT_TRUE(log_has("column:Key1 value:<hidden>"));
    EXPECT_TRUE(log_has("Invalid MIB-value, missing \"=\" in wlcVSSProfileKey1 <hidden>"));
    for (auto &l : captured_log())
        EXPECT_EQ(l.find("secret-psk"), std::string::npos) << "secret in the log: " << l;
    // The refused text carried its Index and so made row 9 anew. It is removed here so that the
    // next text starts from an empty place.
    void *left = vss_profile_row(9);
    ASSERT_NE(left, nullptr);
    mib_delete(left);
    mib_release(left, 0);

    /* After the cases above the row was deleted; check the values on a new
     * one and that the refused value set no event bit. */
    std::string text = oid + "Index=9;VlanId=12;Id=\"guest net\";";
    ASSERT_EQ(capwap_apply_mib_text(wtp, text.c_str(), static_cast<int>(text.size())), 0);
    void *row = vss_profile_row(9);
    ASSERT_NE(row, nullptr);
    int64_t vlan = 0;
    capwap_row_getint(row, "wlcVSSProfileVlanId", &vlan);
    EXPECT_EQ(vlan, 12);
    char id[64];
    // The quotes are not part of the value, which leaves the 9 characters of guest net.
    EXPECT_EQ(capwap_row_getstr(row, "wlcVSSProfileId", id, sizeof(id)), 9);
    EXPECT_STREQ(id, "guest net");

    // Static, because the handler is passed as a plain function without captures and can reach
    // only static data.
    static uint32_t seen_mask;
    // A static is initialised once per process, so it is cleared here for a test that is run
    // repeatedly.
    seen_mask = 0;
    mib_addtraphandler(VSSPROFILE, -1,
                       [](void *, int, int, int events, void *) {
                           seen_mask = static_cast<uint32_t>(events);
                       },
                       nullptr);
    // No Index item is needed this time: row 9 exists, and the 9 at the end of the OID finds it.
    text = oid + "VlanId=5000;";
    ASSERT_EQ(capwap_apply_mib_text(wtp, text.c_str(), static_cast<int>(text.size())), 0);
    // Holds when the handler is not called and also when it is called with no event bits.
    EXPECT_EQ(seen_mask, 0u) << "a refused value set an event bit";
    EXPECT_TRUE(log_has("Invalid MIB-value"));
    mib_release(row, 0);
}

TEST_F(Codec, RowTextsWithoutTheirIndexStopAtTheTablesRowLimit)
{
    /* Without its index items a text cannot find the row it made before:
     * each makes a new one until the table's limit. */
    const std::string text = "1.3.6.1.4.1.272.4.11.107.1.1.9#VlanId=12;";
    int refused = 0;
    for (int i = 0; i < 1000; i++)
        refused += capwap_apply_mib_text(wtp, text.c_str(), static_cast<int>(text.size())) != 0;
    EXPECT_EQ(mib_rowcount(VSSPROFILE), 32);
    // The first 32 texts make rows and the other 968 must each report failure, not be dropped in
    // silence.
    EXPECT_EQ(refused, 1000 - 32);
    EXPECT_TRUE(log_has("Refusing a new wlcVSSProfileTable row: the table holds its limit of 32 rows"));
    /* Any other table has its own, larger limit. */
    const std::string acl = "1.3.6.1.4.1.272.4.11.108.1.1.9#";
    // Only the growth is measured, so rows that were there before do not count.
    int before = mib_rowcount(108 + MIB_SHADOW_OFFSET);
    // These texts do carry an Index, so they may find their row again. 300 is more than the limit
    // of 256, and the check sets only an upper bound.
    for (int i = 0; i < 300; i++) {
        std::string t = acl + "Index=9;";
        capwap_apply_mib_text(wtp, t.c_str(), static_cast<int>(t.size()));
    }
    EXPECT_LE(mib_rowcount(108 + MIB_SHADOW_OFFSET) - before, 256);
}

TEST_F(Codec, RelationsNumberPerTable)
{
    for (int r = 0; r < 3; r++)
        ASSERT_NE(dll_zemorellist_insert_last(wtp, 259, r, "wlan"), nullptr);
    ASSERT_NE(dll_zemorellist_insert_last(wtp, 256, 0, "wifi"), nullptr);
    // Numbers start at 0 in each table, so the third relation of table 259 is wlan2 while the
    // first of table 256 is wifi0.
    EXPECT_NE(capwap_zemorel_by_name(wtp, "wlan2"), nullptr);
    EXPECT_EQ(capwap_zemorel_remove(wtp, 259, 1), 1);
    // The result tells whether a relation was removed; a second try finds none and gives 0.
    EXPECT_EQ(capwap_zemorel_remove(wtp, 259, 1), 0);
    zemorel_t *z = dll_zemorellist_insert_last(wtp, 259, 7, "wlan");
    ASSERT_NE(z, nullptr);
    // The freed number 1 is not given out again: the new relation gets 3, and its row number 7
    // plays no part.
    EXPECT_EQ(z->index, 3);
    EXPECT_EQ(capwap_zemorel_by_name(wtp, "wlan1"), nullptr);
    EXPECT_EQ(capwap_zemorel_by_name(wtp, "wifi0")->table, 256);
}

TEST(Names, OutsideTheTables)
{
    EXPECT_STREQ(capwap_state_name(11), "KORVAN CONFIGURE");
    // Numbers without a name, such as state 13, timer 0 and element 54, must give "UNKNOWN" and
    // not a null pointer.
    EXPECT_STREQ(capwap_state_name(13), "UNKNOWN");
    EXPECT_STREQ(capwap_event_name(44), "CAPWAP_EVT_ZEMO_SYNC_TIMER");
    EXPECT_STREQ(capwap_timer_name(0), "UNKNOWN");
    EXPECT_STREQ(capwap_elem_name(37), "CAPWAP_VENDOR_SPEC_PAYLOAD");
    EXPECT_STREQ(capwap_elem_name(54), "UNKNOWN");
}

} // namespace
