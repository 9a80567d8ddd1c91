#include "arix_event.h"

#include <stdlib.h>
#include <syslog.h>

#include "arix_log.h"

/* Nesting depth of arix_event_deliver.  While a delivery walks the list,
 * removed subscribers are only marked, so the walk never steps on a freed
 * record; the outermost delivery frees them. */
static int delivering;

int arix_event_init(mon_context_t *context)
{
    dl_list_init(&context->event_subs);
    delivering = 0;
    return 1;
}

void arix_event_deinit(mon_context_t *context)
{
    mon_event_sub_t *sub, *next;

    if (!context->event_subs.next)
        return;
    dl_list_for_each_safe(sub, next, &context->event_subs, mon_event_sub_t, list) {
        dl_list_del(&sub->list);
        free(sub);
    }
}

int arix_event_register(mon_context_t *context, mon_event_id_t id, arix_event_cb_t callback)
{
    mon_event_sub_t *sub = (mon_event_sub_t *)calloc(1, sizeof(*sub));

    if (!sub) {
        arix_log(LOG_ERR, "Cannot allocate 'event'");
        return 0;
    }
    sub->id = id;
    sub->callback = callback;
    dl_list_add(&context->event_subs, &sub->list);
    return 1;
}

void arix_event_unregister(mon_context_t *context, mon_event_id_t id, arix_event_cb_t callback)
{
    mon_event_sub_t *sub;

    dl_list_for_each(sub, &context->event_subs, mon_event_sub_t, list) {
        if (sub->id != (int)id || sub->callback != callback)
            continue;
        if (delivering) {
            sub->id = -1;
        } else {
            dl_list_del(&sub->list);
            free(sub);
        }
        return;
    }
}

static void sweep_removed(mon_context_t *context)
{
    mon_event_sub_t *sub, *next;

    dl_list_for_each_safe(sub, next, &context->event_subs, mon_event_sub_t, list) {
        if (sub->id == -1) {
            dl_list_del(&sub->list);
            free(sub);
        }
    }
}

void arix_event_deliver(mon_context_t *context, mon_event_id_t id, void *a, void *b)
{
    mon_event_sub_t *sub;

    /* A subscriber added by a callback lands at the head, behind the walk,
     * and first hears the next event. */
    delivering++;
    dl_list_for_each(sub, &context->event_subs, mon_event_sub_t, list) {
        if (sub->id == (int)id)
            sub->callback(context, a, b);
    }
    if (--delivering == 0)
        sweep_removed(context);
}
