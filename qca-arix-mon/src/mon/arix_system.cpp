/* System settings: the log level and the LED mode, and the LED refresh. */
#include "arix_system.h"

#include <string.h>
#include <syslog.h>

#include "arix_event.h"
#include "arix_inventory.h"
#include "arix_listener.h"
#include "arix_log.h"
#include "arix_persist.h"
#include "arix_utils.h"

// The size counts the terminator, so a setting word may have at most 15 characters; a longer one
// makes arix_utils_get_str fail and the setting is refused.
#define SETTING_WORD 16

// The index is the value kept in global_log_level and follows syslog's numbering, from LOG_EMERG 0
// to LOG_DEBUG 7, so the order must not change.
static const char *const level_names[] = { "emerg", "alert",  "crit", "err",
                                           "warning", "notice", "info", "debug" };
static const char *const leds_mode_str[] = { "normal", "off", "minimal", "normal" };
// Indexed by radio_led_status: 0 gives "disabled", 1 gives "0" and 2 gives "1".
static const char *const leds_status_str[] = { "disabled", "0", "1" };

/* The one word after key and a blank, ending the text. */
static int setting_word(char word[SETTING_WORD], const char *key, const char *text)
{
    size_t key_len = strlen(key);

    // The blank must follow at once, so "ledsoff" does not match the key "leds". When strncmp
    // succeeds, text has at least key_len characters and text[key_len] is at worst the terminator.
    if (strncmp(text, key, key_len) != 0 || text[key_len] != ' ')
        return 0;
    if (arix_utils_get_str(word, SETTING_WORD, key, text) != 0)
        return 0;
    // arix_utils_get_str skips extra blanks and stops at the next one, so this comparison refuses
    // "leds  off" with two blanks as well as "leds off x".
    return strcmp(text + key_len + 1, word) == 0;
}

static int find_name(const char *const *names, int count, const char *word)
{
    for (int i = 0; i < count; i++)
        if (strcmp(names[i], word) == 0)
            return i;
    return -1;
}

// Gives 2 when a VAP of the radio has a station, else 1 when a VAP is in the run state, else 0,
// also for an unknown radio.
static int radio_led_status(mon_context_t *context, const char *name)
{
    mon_controller_t *radio = arix_controllers_find(context, name);
    mon_interface_t *vap;
    int status = 0;

    if (!radio) {
        arix_log(LOG_ERR, "Cannot find controller '%s'", name);
        return 0;
    }
    dl_list_for_each(vap, &radio->interfaces, mon_interface_t, list) {
        if (!dl_list_empty(&vap->stations))
            return 2;
        if (vap->state == ARIX_IFACE_RUN)
            status = 1;
    }
    return status;
}

void event_reprocess_leds(mon_context_t *context, void *a, void *b)
{
    (void)a;
    (void)b;
    int wifi0 = radio_led_status(context, "wifi0");
    int wifi1 = radio_led_status(context, "wifi1");

    // The script runs only when one of the three values differs from the last applied set, so the
    // periodic call usually costs two list walks.
    if (context->leds_mode == context->leds_mode_applied && wifi0 == context->leds_status_wifi0 &&
        wifi1 == context->leds_status_wifi1)
        return;
    context->leds_mode_applied = context->leds_mode;
    context->leds_status_wifi0 = wifi0;
    context->leds_status_wifi1 = wifi1;
    // The mask keeps the index inside the four entries of leds_mode_str.
    const char *mode = leds_mode_str[context->leds_mode_applied & 3];
    arix_log(LOG_INFO, "Updating leds to status:%s, wifi0:%s, wifi1:%s", mode,
             leds_status_str[wifi0], leds_status_str[wifi1]);
    char *argv[] = { (char *)ARIX_LEDS_SCRIPT, (char *)mode, (char *)leds_status_str[wifi0],
                     (char *)leds_status_str[wifi1], NULL };
    /* Not retried before the next change: a broken script would otherwise
     * be started every 10 s. */
    if (arix_utils_exec(argv) != 0)
        arix_log(LOG_ERR, "Cannot update leds");
}

static void leds_timeout(void *ctx, void *user_data)
{
    mon_context_t *context = (mon_context_t *)ctx;

    (void)user_data;
    event_reprocess_leds(context, NULL, NULL);
    // Each run registers the next one, which makes the refresh periodic.
    arix_register_timeout(ARIX_LEDS_PERIOD, 0, leds_timeout, context, NULL);
}

int arix_system_init(mon_context_t *context)
{
    event_reprocess_leds(context, NULL, NULL);
    arix_register_timeout(ARIX_LEDS_PERIOD, 0, leds_timeout, context, NULL);
    arix_event_register(context, ARIX_EVENT_STATION_ADDED, event_reprocess_leds);
    arix_event_register(context, ARIX_EVENT_STATION_DELETED, event_reprocess_leds);
    arix_event_register(context, ARIX_EVENT_IFACE_DOWN, event_reprocess_leds);
    return 1;
}

void arix_system_deinit(mon_context_t *context)
{
    arix_cancel_timeout(leds_timeout, context, ARIX_ALL_CTX);
    // dl_list_init leaves a non-null link, so a null one marks a subscriber list that is not set
    // up and has nothing to unregister.
    if (!context->event_subs.next)
        return;
    arix_event_unregister(context, ARIX_EVENT_STATION_ADDED, event_reprocess_leds);
    arix_event_unregister(context, ARIX_EVENT_STATION_DELETED, event_reprocess_leds);
    arix_event_unregister(context, ARIX_EVENT_IFACE_DOWN, event_reprocess_leds);
}

int arix_system_set_path(mon_context_t *context, const char *text)
{
    char word[SETTING_WORD];
    int value;

    if (setting_word(word, "wlan log-level", text)) {
        value = find_name(level_names, 8, word);
        if (value < 0) {
            arix_log(LOG_ERR, "Unknown log level '%s'", word);
            return 0;
        }
        // Setting the current level again is not logged but still succeeds and rewrites the
        // persist file.
        if (value != global_log_level) {
            global_log_level = value;
            arix_log(LOG_INFO, "Log level is now '%s'", word);
        }
    } else if (setting_word(word, "leds", text)) {
        value = find_name(leds_mode_str, 4, word);
        /* "normal" is mode 3; index 0 is only the unset mode's text */
        if (value == 0)
            value = ARIX_LEDS_NORMAL;
        if (value < 0) {
            arix_log(LOG_ERR, "Unknown led mode '%s'", word);
            return 0;
        }
        context->leds_mode = value;
        // Applies the mode at once instead of at the next periodic refresh.
        event_reprocess_leds(context, NULL, NULL);
    } else {
        return 0;
    }
    arix_utils_write_persist(context);
    return 1;
}
