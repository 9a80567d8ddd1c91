/*
 * capwap_wtp_maintenance.cc - the device reset through the platform's
 * reboot script and the firmware update through the platform's image
 * script, whose progress the wlcWTPMaintenanceTable row reports.
 */
#include "capwap.h"

#include <stdio.h>
#include <string.h>
#include <sys/wait.h>

#include <string>

#include "mibdrv.h"

#define REBOOT_SCRIPT "/opt/tolmar/bin/sudo-users/tolmar-reboot.pl"
// The image script is started through sudo, while capwap_wtp_reset starts the reboot script
// directly.
#define SUDO "/usr/bin/sudo"
#define IMAGE_SCRIPT "/opt/tolmar/sbin/arix-file-operation.py"

/* Shadow table number of the rows this module handles. */
enum { T_MAINTENANCE = 246 };

/* ---- reset ------------------------------------------------------------------ */

static int rebooted;

// Returns 0 when the reboot script ended with status 0 or an earlier request already did so, and
// -1 when the reset is postponed or the script failed. Without a WTP the update check is skipped
// and the reboot still goes ahead.
extern "C" int capwap_wtp_reset(const char *reason)
{
    capwap_wtp_t *wtp = cglob->wtp;
    if (wtp && (wtp->wtpw->flags & WTPW_UPDATE_RUNNING)) {
        capwap_log(CAPWAP_LOG_WARNING, wtp, "Ignoring RESET cause update process is currently running!");
        // The request is kept, not lost: wtp_update_finished finds this flag and calls
        // capwap_wtp_reset again once the image script has ended. The caller sees -1 meanwhile.
        wtp->wtpw->flags |= WTPW_DO_RESET;
        return -1;
    }
    /* The device goes down with the first request; more would only repeat
     * it (the state machine's general rules still act in RESET). */
    if (rebooted) {
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "Reset already requested, ignoring reason '%s'", reason);
        return 0;
    }
    rebooted = 1;
    capwap_log(CAPWAP_LOG_INFO, wtp, "Resetting the system because reason '%s'!", reason);
    // The reason is one argument of its own, so blanks in it do not split it.
    char *argv[] = {const_cast<char *>(REBOOT_SCRIPT), const_cast<char *>("--action"),
                    const_cast<char *>("reboot"),      const_cast<char *>("--now"),
                    const_cast<char *>("--reason"),    const_cast<char *>(reason),
                    nullptr};
    int status = capwap_os_spawn(argv);
    if (status != 0) {
        /* The device stays up: a later request must be able to try again. */
        capwap_log(CAPWAP_LOG_ERR, wtp, "The reboot script failed (%d), reset not done", status);
        rebooted = 0;
        return -1;
    }
    return 0;
}

/* ---- firmware update ------------------------------------------------------------ */

/* The URL for a log line: without user information, control characters
 * escaped. The authority follows the scheme's colon with or without "//"
 * ("tftp:user:pw@host/file" is taken too) and ends at the first '/'. */
static const char *url_for_log(const char *url, char *out, int size)
{
    std::string shown(url);
    // The first colon is taken as the end of the scheme; text without a colon is logged uncut,
    // apart from the escaping.
    size_t colon = shown.find(':');
    if (colon != std::string::npos) {
        size_t host = colon + 1;
        if (shown.compare(host, 2, "//") == 0)
            host += 2;
        size_t end = shown.find('/', host);
        size_t at = shown.rfind('@', end == std::string::npos ? std::string::npos : end);
        if (at != std::string::npos && at >= host && (end == std::string::npos || at < end))
            shown.erase(host, at + 1 - host);
    }
    return capwap_log_safe(nullptr, shown.data(), static_cast<int>(shown.size()), out, size);
}

/* A URL that the script could take for an option or split into words. */
static bool url_refused(const char *url)
{
    if (url[0] == '-')
        return true;
    for (const char *p = url; *p; p++) {
        // Unsigned, because with a signed char every byte from 128 up would be negative and be
        // refused as a control character.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c <= ' ' || c == 127)
            return true;
    }
    return false;
}

// Returns 0 as soon as the image script has been started; how the update went arrives later
// through wtp_update_finished. Every -1 leaves the row and the update flag as they were.
extern "C" int wtp_firmware_update(void *row)
{
    capwap_wtp_t *wtp = cglob->wtp;
    if (!wtp || !row)
        return -1;
    char url[1024], shown[512];
    int n = capwap_row_getstr(row, "wlcWTPMaintenanceURL", url, sizeof(url));
    if (n < 0) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot read 'URL'");
        return -1;
    }
    if (n == 0) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "The 'URL' is empty");
        return -1;
    }
    // The limit is 255 characters although the buffer holds 1024, which leaves room to insert the
    // two slashes in place.
    if (n > 255) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "The 'URL' too big");
        return -1;
    }
    capwap_log(CAPWAP_LOG_DEBUG, wtp, "Update URL is '%s'", url_for_log(url, shown, sizeof(shown)));
    if (url_refused(url)) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Refusing the update URL '%s'", url_for_log(url, shown, sizeof(shown)));
        return -1;
    }
    if (strncmp(url, "tftp:", 5) == 0 && strncmp(url + 5, "//", 2) != 0) {
        if (n + 2 > 255) {
            capwap_log(CAPWAP_LOG_ERR, wtp, "Not enough buffer to process 'URL'");
            return -1;
        }
        memmove(url + 7, url + 5, static_cast<size_t>(n - 5 + 1));
        memcpy(url + 5, "//", 2);
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "New URL is '%s'", url_for_log(url, shown, sizeof(shown)));
    } else if (strcmp(url, "http:") == 0) {
        snprintf(url, sizeof(url), "%s", "default-url");
    }
    char *argv[] = {const_cast<char *>(SUDO), const_cast<char *>(IMAGE_SCRIPT),
                    const_cast<char *>("add-image"), const_cast<char *>("force"), url, nullptr};
    int pid = capwap_os_spawn_nowait(argv);
    if (pid < 0) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Can't spawn update process");
        return -1;
    }
    capwap_log(CAPWAP_LOG_INFO, wtp, "Update of system software started (%d)!", pid);
    // Set only once the script is running, since a flag left behind by a failed start would
    // postpone resets with no finish to release them.
    wtp->wtpw->flags |= WTPW_UPDATE_RUNNING;
    wtp->wtpw->update_pid = pid;
    // State 3 marks the row as being updated; wtp_update_finished looks for this value to find the
    // row again.
    capwap_row_setint(row, "wlcWTPMaintenanceState", 3, 1, nullptr);
    capwap_send_row(wtp, T_MAINTENANCE, mib_rowno(row), 4, 1);
    return 0;
}

extern "C" void wtp_update_finished(int pid, int status)
{
    capwap_wtp_t *wtp = cglob->wtp;
    // A script ended by a signal has no exit code; -1 then counts as an error like any other
    // unexpected code.
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const char *text = code == 0 ? "OK" : code == 9 ? "CANCELED (same image)" : "ERROR";
    if (code == 127)
        capwap_log(CAPWAP_LOG_INFO, wtp, "Script ended with status code %d", code);
    capwap_log(CAPWAP_LOG_DEBUG, wtp, "Process %d finished system updated with status %s (%d)", pid,
               text, code);
    if (!wtp)
        return;
    // This must come before the postponed reset below, because capwap_wtp_reset would otherwise
    // see the update as still running and postpone itself again.
    wtp->wtpw->flags &= static_cast<uint8_t>(~WTPW_UPDATE_RUNNING);
    void *row = nullptr;
    int rowno = 0, len = 0;
    while (mib_getnext(T_MAINTENANCE, &rowno, 0, &row, &len, 0) == 0 && row) {
        int64_t state = 0, command = 0;
        capwap_row_getint(row, "wlcWTPMaintenanceState", &state);
        capwap_row_getint(row, "wlcWTPMaintenanceCommand", &command);
        // The first row with state 3 and command 2 takes the result: exit code 0 becomes state 7,
        // 9 (same image) becomes 6 and anything else 5.
        if (state == 3 && command == 2) {
            capwap_row_setint(row, "wlcWTPMaintenanceState", code == 0 ? 7 : code == 9 ? 6 : 5, 1,
                              nullptr);
            mib_release(row, 0);
            capwap_send_row(wtp, T_MAINTENANCE, rowno, 4, 1);
            break;
        }
    }
    // While the WTP is not up, the postponed request stays flagged and no reset is made here.
    if ((cglob->flags & CAPWAP_GLOB_WTP_UP) && (wtp->wtpw->flags & WTPW_DO_RESET)) {
        capwap_log_reset(CAPWAP_LOG_DEBUG, wtp, "Delayed reset on finished firmware update");
        wtp->wtpw->flags &= static_cast<uint8_t>(~WTPW_DO_RESET);
        capwap_wtp_reset("6");
    }
}
