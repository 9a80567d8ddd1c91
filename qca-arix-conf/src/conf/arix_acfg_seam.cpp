/*
 * NOT YET BUILT: the translation of the device model into radio profiles
 * and their apply.  Until it exists this seam logs "arix_to_acfg: not yet
 * built" and answers 0, so a run ends with exit status 1 after discovery
 * and nothing reaches the radios.  The issue that builds the translation
 * replaces and deletes this file.
 */
#include <syslog.h>

#include "arix_conf.h"

int arix_to_acfg(conf_device_t *device)
{
    (void)device;
    syslog(LOG_ERR, "arix_to_acfg: not yet built");
    return 0;
}
