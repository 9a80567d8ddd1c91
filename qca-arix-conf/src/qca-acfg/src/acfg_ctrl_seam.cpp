/*
 * Logs and answers -1 for each control request; reply and *reply_len stay as the caller left them.
 */
#include "acfg_ctrl_seam.h"

#include "acfg_api.h"

int acfg_ctrl_req(const char *name, const char *command, size_t length, char *reply,
                  size_t *reply_len, uint32_t opmode)
{
    (void)name;
    (void)command;
    (void)length;
    (void)reply;
    (void)reply_len;
    (void)opmode;
    _acfg_log_errstr("acfg_ctrl_req: control client not built\n");
    return -1;
}
