// qca-arix-conf: a one-shot run that brings the radios in line with the
// wireless configuration.  Arguments are ignored.
#include <syslog.h>

#include "arix_conf.h"

int main()
{
    openlog("qca-arix-conf", LOG_PID | LOG_CONS | LOG_NDELAY, LOG_DAEMON);
    syslog(LOG_INFO, "Starting program");
    const int code = arix_conf_process() == 1 ? 0 : 1;
    syslog(LOG_INFO, "Program ended with code '%d'", code);
    closelog();
    return code;
}
