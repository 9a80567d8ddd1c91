/*
 * simwifi: a simulated Wi-Fi driver for tests and the demo.
 *
 * It answers, in the calling process, the requests that the radio monitor
 * and the acfg library send to the driver: the private request record, the
 * wireless and statistics requests, and the interface flag and address
 * requests for the simulated radios and VAPs.  For any other interface name
 * the flag and address requests go to the kernel.  Attach it by pointing a
 * program's driver door (arix_driver_ioctl, acfg_driver_ioctl) at
 * simwifi_ioctl.
 *
 * Its state lives in files, so a test, the daemon under test and other
 * programs share one simulated driver:
 *   /run/simwifi/state    the radios, VAPs, stations, parameters, statistics
 *                         and faults, one record a line (format below);
 *                         reread at every request, rewritten (atomically)
 *                         by the requests that change the driver
 *   /run/simwifi/journal  one line per request received, appended
 *
 * State lines (words separated by blanks; numbers in C notation; "#" starts
 * a comment line; in a word "\xNN" is the byte NN, so a value with blanks,
 * such as an SSID, is written as one word):
 *   radio NAME [KEY VALUE]...   keys: mac channel txpow up cbs bands modes
 *                               bw nss maxvaps maxclients maxtxpow temp nf
 *                               busyself busyothers
 *   vap NAME radio RADIO [KEY VALUE]...
 *                               keys: state (0 down, 1 up, 2 run, 3 cac,
 *                               4 scan) mac rate opmode (driver mode, 3 =
 *                               access point) up ssid
 *   sta VAP MAC [KEY VALUE]...  keys: inact mode nss bands rssi nf ip assoc
 *                               authmodes ucipher mcipher mmgcipher ukeylen
 *                               mkeylen keymgmt mmgkeylen seccaps
 *   param IFNAME ID VALUE       a driver parameter (VAP or radio)
 *   stats VAP OFFSET VALUE      uint64 in the VAP statistics block
 *   stastats VAP MAC OFFSET VALUE [8]
 *                               uint32 (or uint64 with 8) in a station's
 *                               statistics block
 *   scanraw VAP HEX             the bytes of the VAP's scan-results reply
 *   fault REQUEST ERRNO [IFNAME]
 *                               REQUEST fails with ERRNO (number or name);
 *                               REQUEST is a journal name (SIOCGIFFLAGS,
 *                               STA_INFO ...) or "pvt:N" for private
 *                               request N
 *   reply N HEX [IFNAME]        private request N is answered with these
 *                               bytes as its data union (zero past them)
 *   quirk NAME VALUE [IFNAME]   malformed replies: profile_count (num_vaps
 *                               reported), profile_unterminated (first VAP
 *                               name without terminator), sta_len (isi_len
 *                               of every station record), stalist_len
 *                               (length written back by STA_INFO)
 *
 * Journal lines: "pvt IFNAME CMD HEX" (the request record's data union, up
 * to its last non-zero byte), or "REQUEST IFNAME [DETAIL]"; DETAIL "kernel"
 * for a request handed to the kernel.
 */
#ifndef SIMWIFI_H
#define SIMWIFI_H

#ifdef __cplusplus
extern "C" {
#endif

#define SIMWIFI_DIR "/run/simwifi"
#define SIMWIFI_STATE SIMWIFI_DIR "/state"
#define SIMWIFI_JOURNAL SIMWIFI_DIR "/journal"

/* ioctl(2)'s contract: 0, or -1 with errno set. */
int simwifi_ioctl(int fd, unsigned long request, void *arg);

#ifdef __cplusplus
}
#endif

#endif
