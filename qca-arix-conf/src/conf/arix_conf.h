/*
 * qca-arix-conf's front half: the session with the configuration daemon and
 * the discovery that reads the working configuration and the monitoring
 * tree into the device model (arix_conf_model.h), fills unset radio values
 * from the radios' capabilities and checks them against the regulatory
 * domain.  Nothing is written to either tree.
 *
 * Every step answers 1 for success and 0 for failure; messages go to syslog
 * (and some to standard output), never with a secret in them.
 */
#ifndef ARIX_CONF_H
#define ARIX_CONF_H

#include "arix_conf_model.h"
#include "ostrel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The whole run: 1 when the model was built and applied. */
int arix_conf_process(void);
/* The model, or NULL when discovery failed. */
conf_device_t *discover(ostrel_t *session);
void device_deinit(conf_device_t *device);
conf_controller_t *controllers_find(struct dl_list *list, const char *name);

/* Hands the model to the radios (one profile per radio); 1 or 0. */
int arix_to_acfg(conf_device_t *device);

#ifdef __cplusplus
}
#endif

#endif
